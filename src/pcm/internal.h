// Internals shared by the chip's files: the wave-ROM decoder in a form the
// voice loop can use per byte, and the per-period form of the effect
// processor.
#pragma once

#include <cstdint>

#include "pcm/pcm.h"
#include "pcm/ramp.h"

namespace pcm {

// One image pointer and address mask per bank number, built once per update.
struct WaveDecoder {
    const uint8_t* base[8];  // image of bank b (a zero byte when the bank has none)
    uint32_t mask[8];        // address bits that reach into the image (0 for no image)
    unsigned bank_shift;     // 21 with slot_mode bit 5 set, else 19
    // The same images as byte offsets from one origin (they all lie in one
    // RomImages record; -1 for a bank without an image). The three bytes
    // after any byte of an image lie inside the record too (the sub-MCU ROM
    // follows the last image), so a 32-bit read at an image byte is safe.
    const uint8_t* origin;
    int32_t offset[8];

    uint8_t read(uint32_t a) const {
        unsigned b = (a >> bank_shift) & 7;
        return base[b][a & mask[b]];
    }
};

// The decoder for the unit's model and the current slot_mode bit 5.
WaveDecoder wave_decoder(const Emulator& emu);

// pcm_effects_step with the ramp clock of the running period.
EffectReturns effects_step(Emulator& emu, const RampClock& clock);

}  // namespace pcm
