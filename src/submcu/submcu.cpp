/*
 * Reset zeroes the whole sub-MCU state, RAM included, but link bytes stay as last written.
 */
#include "app/emulator.h"

void sm_reset(Emulator& emu) { emu.sm = SubMcuState{}; }
void sm_run(Emulator&) {}
uint8_t link_read(Emulator& emu, uint8_t index) { return emu.link.bytes[index]; }
void link_write(Emulator& emu, uint8_t index, uint8_t value) { emu.link.bytes[index] = value; }
