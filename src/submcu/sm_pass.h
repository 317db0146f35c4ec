// The sub-MCU's share of a work-loop pass, with its usual outcome inline.
//
// Threading: work thread only.
#pragma once

#include "machine/emulator.h"

// sm_run, except that an idle core whose next step end is still inside the
// plan of sm_run's last quick return (Emulator::sm_quiet) only moves its time
// on here, without the call. A pass's 60 units are one or two steps.
[[gnu::always_inline]] inline void sm_run_pass(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    const uint64_t limit = kSmUnitsPerMainCycle * emu.mcu.cycles;
    uint64_t end = sm.cycles;
    if (end >= limit) return;
    if (!sm.irq_recheck && sm.pc == sm.idle_pc && sm.stopped == sm.idle_stopped) {
        do end += kSmUnitsPerInstruction;
        while (end < limit);
        if (end <= emu.sm_quiet.until && (end < emu.sm_quiet.rx_from || !midi_queue_pending(emu.midi))) {
            sm.cycles = end;
            return;
        }
    }
    sm_run(emu);
}
