// The PCM sound generator: register window, wave-ROM decoder, voices,
// effects and output.
#pragma once

#include <cstdint>

struct Emulator;

struct PcmChip {
    uint8_t output_mode;  // register 0x3C; bit 6: two frames per sample period
};

void pcm_reset(Emulator& emu);
uint8_t pcm_read(Emulator& emu, uint8_t offset);
void pcm_write(Emulator& emu, uint8_t offset, uint8_t value);
void pcm_update(Emulator& emu, uint64_t now);
