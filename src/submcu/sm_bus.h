// The sub-MCU bus, inline for the core: ROM and RAM are answered here, every
// other address by the register and shared-memory decoder in memory.cpp.
#pragma once

#include <cstdint>

#include "machine/emulator.h"

uint8_t sm_read_io(Emulator& emu, uint16_t a);               // a = address & 0x1FFF, a >= 0x80
void sm_write_io(Emulator& emu, uint16_t a, uint8_t value);  // a = address & 0x1FFF, a >= 0x80

// The timer (run.cpp): runs every tick before sub-MCU time `target` that
// has not run yet, exactly as tick-by-tick counting would, then schedules
// the next fire. Called before anything that reads the counters or changes
// the reload values, the stop bit or the core's stopped state.
void sm_timer_sync(Emulator& emu, uint64_t target);

__attribute__((always_inline)) inline uint8_t sm_bus_read(Emulator& emu, uint16_t address) {
    if (address & 0x1000) return emu.roms->sm_rom[address & 0xFFF];  // ROM: every address with bit 12
    const uint16_t a = address & 0x1FFF;
    if (a < 0x80) return emu.sm.ram[a];
    return sm_read_io(emu, a);
}

__attribute__((always_inline)) inline void sm_bus_write(Emulator& emu, uint16_t address, uint8_t value) {
    const uint16_t a = address & 0x1FFF;
    if (a < 0x80) {
        emu.sm.ram[a] = value;
        return;
    }
    sm_write_io(emu, a, value);
}
