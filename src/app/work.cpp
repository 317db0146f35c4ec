/*
 * Runs one pass, main MCU first, so pcm_update gets the cycle count after the step.
 */
#include "app/work.h"

#include "app/emulator.h"

void work_pass(Emulator& emu) {
    mcu_step(emu);
    pcm_update(emu, emu.mcu.cycles);
    timer_clock(emu);
    if (emu.flags.has_sub_mcu)
        sm_run(emu);
    else
        serial_clock(emu);
    adc_clock(emu);
    if (emu.flags.mk1) lcd_countdown_step(emu);
}
