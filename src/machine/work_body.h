// The body of one work-loop pass, shared by the plain pass (work.cpp) and the
// debugger's traced pass (debugger/debugger.cpp), which differ only in how they run
// the main-MCU step and the sub-MCU.
#pragma once

#include "machine/emulator.h"
#include "periph/clocks.h"

// The sound chip's due periods, kept out of the pass: inlined, their frame would
// make every pass save and restore registers for the rare pass that runs a period.
[[gnu::noinline]] void work_run_due_periods(Emulator& emu);

template <class StepMain, class RunSub>
[[gnu::always_inline]] inline void work_pass_body(Emulator& emu, StepMain&& step_main, RunSub&& run_sub) {
    step_main(emu);
    if (emu.pcm.time < emu.mcu.cycles) work_run_due_periods(emu);  // the test pcm_update makes
    timer_clock(emu);
    if (emu.flags.has_sub_mcu)
        run_sub(emu);
    else
        periph_clock::serial(emu);
    periph_clock::adc(emu);
    if (emu.flags.mk1) lcd_countdown_step(emu);
}
