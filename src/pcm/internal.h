// The wave-ROM bank decoder in a form the voice loop can use per byte: one
// image pointer and address mask per bank number, built once per update.
#pragma once

#include <cstdint>

#include "pcm/pcm.h"

namespace pcm {

struct WaveDecoder {
    const uint8_t* base[8];  // image of bank b (a zero byte when the bank has none)
    uint32_t mask[8];        // address bits that reach into the image (0 for no image)
    unsigned bank_shift;     // 21 with slot_mode bit 5 set, else 19

    uint8_t read(uint32_t a) const {
        unsigned b = (a >> bank_shift) & 7;
        return base[b][a & mask[b]];
    }
};

// The decoder for the unit's model and the current slot_mode bit 5.
WaveDecoder wave_decoder(const Emulator& emu);

// pcm_voice_step with the decoder of the running update.
VoiceStepResult voice_step(Emulator& emu, int v, uint32_t enable_mask, const WaveDecoder& wave);

}  // namespace pcm
