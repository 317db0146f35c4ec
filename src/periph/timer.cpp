#include "app/emulator.h"

uint8_t devreg_read(Emulator& emu, uint8_t index) { return emu.devregs.regs[index & 0x7F]; }
void devreg_write(Emulator& emu, uint8_t index, uint8_t value) { emu.devregs.regs[index & 0x7F] = value; }
void timer_clock(Emulator&) {}
