#include "machine/work.h"

#include "machine/emulator.h"
#include "periph/clocks.h"

namespace {

// The sound chip's due periods, kept out of the pass: inlined, their frame
// would make every pass save and restore registers for the rare pass that
// runs a period.
[[gnu::noinline]] void run_due_periods(Emulator& emu) { pcm_update(emu, emu.mcu.cycles); }

}  // namespace

void work_pass(Emulator& emu) {
    mcu_step(emu);
    if (emu.pcm.time < emu.mcu.cycles) run_due_periods(emu);  // the test pcm_update makes
    timer_clock(emu);
    if (emu.flags.has_sub_mcu)
        sm_run(emu);
    else
        periph_clock::serial(emu);
    periph_clock::adc(emu);
    if (emu.flags.mk1) lcd_countdown_step(emu);
}

bool work_ring_full(Emulator& emu) {
    SampleRing& ring = emu.ring;
    const int32_t mask = (emu.pcm.output_mode & 0x40) ? ~3 : ~1;
    const int32_t wp = ring.write_pos.load(std::memory_order_relaxed) & mask;
    ring.write_pos.store(wp, std::memory_order_release);
    return ring.read_pos.load(std::memory_order_acquire) == wp;
}

bool work_ring_still_full(const Emulator& emu) {
    return emu.ring.read_pos.load(std::memory_order_acquire) ==
           emu.ring.write_pos.load(std::memory_order_relaxed);
}
