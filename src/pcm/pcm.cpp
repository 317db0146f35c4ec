/*
 * Reset zeroes the chip; reads give 0, writes and updates do nothing.
 */
#include "app/emulator.h"

void pcm_reset(Emulator& emu) { emu.pcm = PcmChip{}; }
uint8_t pcm_read(Emulator&, uint8_t) { return 0; }
void pcm_write(Emulator&, uint8_t, uint8_t) {}
void pcm_update(Emulator&, uint64_t) {}
