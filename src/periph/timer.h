// The three 16-bit free-running timers, the 8-bit timer and the on-chip
// register dispatch.
#pragma once

#include <cstdint>

struct Emulator;

struct Timers {
    uint64_t timer_ticks;  // one tick per two MCU cycles
};

// On-chip register file access with side effects, index = bus offset - 0xFF80.
uint8_t devreg_read(Emulator& emu, uint8_t index);
void devreg_write(Emulator& emu, uint8_t index, uint8_t value);

void timer_clock(Emulator& emu);
