// The 8-bit sub-MCU of the SC-55mk2, SC-55st and SC-155mk2, and the memory
// it shares with the main MCU.
#pragma once

#include <cstdint>

struct Emulator;

struct SubMcuState {
    uint16_t pc;
};

struct LinkMemory {
    uint8_t bytes[256];
};

void sm_reset(Emulator& emu);
void sm_run(Emulator& emu);
uint8_t link_read(Emulator& emu, uint8_t index);
void link_write(Emulator& emu, uint8_t index, uint8_t value);
