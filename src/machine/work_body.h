// The body of one work-loop pass, shared by the plain pass (work.cpp) and the
// debugger's traced pass (debugger/debugger.cpp), which differ only in how they run
// the main-MCU step and the sub-MCU.
#pragma once

#include "machine/emulator.h"

template <class StepMain, class RunSub>
inline void work_pass_body(Emulator& emu, StepMain&& step_main, RunSub&& run_sub) {
    step_main(emu);
    pcm_update(emu, emu.mcu.cycles);
    timer_clock(emu);
    if (emu.flags.has_sub_mcu)
        run_sub(emu);
    else
        serial_clock(emu);
    adc_clock(emu);
    if (emu.flags.mk1) lcd_countdown_step(emu);
}
