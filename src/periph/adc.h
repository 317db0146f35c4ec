// A/D converter, ports with special reads and the front-panel key matrix.
#pragma once

#include <cstdint>

struct Emulator;

struct AdcState {
    uint64_t adc_due;
};

void adc_clock(Emulator& emu);
uint8_t key_matrix_scan(Emulator& emu, uint8_t select);
