#include "machine/work.h"

#include "machine/emulator.h"
#include "machine/work_body.h"

void work_run_due_periods(Emulator& emu) { pcm_update(emu, emu.mcu.cycles); }

void work_pass(Emulator& emu) {
    work_pass_body(
        emu, [](Emulator& e) { mcu_step(e); }, [](Emulator& e) { sm_run(e); });
}

int32_t work_align_write_pos(Emulator& emu) {
    SampleRing& ring = emu.ring;
    const int32_t mask = (emu.pcm.output_mode & 0x40) ? ~3 : ~1;
    const int32_t wp = ring.write_pos.load(std::memory_order_relaxed) & mask;
    ring.write_pos.store(wp, std::memory_order_release);
    return wp;
}

bool work_ring_full(Emulator& emu) {
    const int32_t wp = work_align_write_pos(emu);
    return emu.ring.read_pos.load(std::memory_order_acquire) == wp;
}

bool work_ring_still_full(const Emulator& emu) {
    return emu.ring.read_pos.load(std::memory_order_acquire) ==
           emu.ring.write_pos.load(std::memory_order_relaxed);
}
