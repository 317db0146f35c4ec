#include "machine/work.h"

#include <algorithm>

#include "machine/emulator.h"
#include "machine/work_body.h"
#include "submcu/sm_pass.h"

void work_run_due_periods(Emulator& emu) { pcm_update(emu, emu.mcu.cycles); }

namespace {

// The pass of work_pass and work_run.
[[gnu::always_inline]] inline void plain_pass(Emulator& emu) {
    work_pass_body(
        emu, [](Emulator& e) { mcu_step(e); }, [](Emulator& e) { sm_run_pass(e); });
}

}  // namespace

// Out of line: the benchmarks and tests that measure one pass find it by name.
[[gnu::noinline]] void work_pass(Emulator& emu) { plain_pass(emu); }

namespace {

constexpr uint64_t kCyclesPerPass = 12;

// Passes k = 1, 2, ... end at cycles + 12 k: the number of them that end at or
// before `last`.
inline uint64_t passes_ending_by(uint64_t cycles, uint64_t last) {
    return last < cycles ? 0 : (last - cycles) / kCyclesPerPass;
}

// For a main MCU whose steps only count (mcu_step_only_counts): how many of
// the next passes do nothing but count time in every device, each device's
// next event being the pass that ends the stretch.
uint64_t quiet_passes(const Emulator& emu) {
    const uint64_t c = emu.mcu.cycles;
    // The sound chip runs a period in the first pass that ends past pcm.time.
    uint64_t n = passes_ending_by(c, emu.pcm.time);
    // Tick next_event_tick is the first that does more than count; it falls
    // due in the first pass that ends at or past 2 next_event_tick + 1 cycles.
    const uint64_t event_tick = emu.timers.next_event_tick;
    if (event_tick < UINT64_MAX / 4) n = std::min(n, passes_ending_by(c, 2 * event_tick));
    if (emu.flags.has_sub_mcu) {
        n = std::min(n, passes_ending_by(c, sm_quiet_limit(emu) / 5));
    } else {
        // The serial port receives, or its transmitter empties, in the first
        // pass that ends at or past the ready time.
        const SerialPort& s = emu.serial;
        const uint8_t control = emu.devregs.regs[onchip::kSerialControl];
        if ((control & 0x10) && !(s.serial_status & periph_clock::kReceiveFull) &&
            midi_queue_pending(emu.midi))
            n = s.rx_ready_at == 0 ? 0 : std::min(n, passes_ending_by(c, s.rx_ready_at - 1));
        if ((control & 0x20) && !(s.serial_status & periph_clock::kTransmitEmpty))
            n = s.tx_ready_at == 0 ? 0 : std::min(n, passes_ending_by(c, s.tx_ready_at - 1));
    }
    // A conversion starts in the first pass that sees it busy, and completes
    // in the first that ends past adc_due.
    if (emu.devregs.regs[onchip::kAdcControl] & periph_clock::kAdcBusy)
        n = emu.adc.adc_due == 0 ? 0 : std::min(n, passes_ending_by(c, emu.adc.adc_due));
    // The countdown posts its cause in the pass that counts it to 0.
    if (emu.flags.mk1 && emu.lcd.lcd_countdown != 0) n = std::min<uint64_t>(n, emu.lcd.lcd_countdown - 1);
    return n;
}

// `n` passes of which quiet_passes promised that they only count: the
// devices' clocks, run once at the end, find nothing due either, and leave
// exactly what n runs would have left.
void skip_quiet_passes(Emulator& emu, uint64_t n) {
    emu.mcu.cycles += n * kCyclesPerPass;
    timer_clock(emu);
    // A MIDI byte posted meanwhile by another thread is taken at the end:
    // by the serial port here, by the sub-MCU in the next pass.
    if (emu.flags.has_sub_mcu)
        sm_skip_quiet(emu);
    else
        periph_clock::serial(emu);
    periph_clock::adc(emu);
    if (emu.flags.mk1 && emu.lcd.lcd_countdown != 0) emu.lcd.lcd_countdown -= uint32_t(n);
}

}  // namespace

uint64_t work_run(Emulator& emu, uint64_t max_passes) {
    const FrameSink& sink = emu.sink;
    uint64_t done = 0;
    while (done < max_passes) {
        const int32_t wp = work_align_write_pos(emu);
        if (emu.mcu.sleeping && mcu_step_only_counts(emu)) {
            const uint64_t n = std::min(quiet_passes(emu), max_passes - done);
            if (n != 0) {
                skip_quiet_passes(emu, n);
                done += n;
                continue;
            }
        }
        plain_pass(emu);
        ++done;
        if (sink.write_pos != wp) break;
    }
    return done;
}

int32_t work_align_write_pos(Emulator& emu) {
    FrameSink& sink = emu.sink;
    const int32_t mask = (emu.pcm.output_mode & 0x40) ? ~3 : ~1;
    sink.write_pos &= mask;
    return sink.write_pos;
}
