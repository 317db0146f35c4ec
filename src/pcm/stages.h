// The values that pass between the sound chip's stages in one sample period:
// the ramp variants, a voice slot's outputs and the effect returns.
#pragma once

#include <cstdint>

enum class RampVariant : uint8_t {
    Plain,
    LevelOutput,  // voice amplitude: a reached linear step outputs the overshooting value
    ZeroBase,     // voice cutoff while the voice is not on
};

// The four level-scaled outputs of one voice slot and what its end-of-slot
// update needs.
struct VoiceStepResult {
    int32_t out_l, out_r, out_rev, out_cho;  // 0 unless the voice is on
    bool enabled;
    bool keyon_period;   // enabled with the key-on bit still clear
    bool block_changed;  // the new address lies in another 16-sample block
    uint8_t next_shift;  // shift value of the block the voice enters next
    uint16_t mode;       // the mode word (slot::kMode) as read at the start of the slot
};

struct EffectReturns {
    int32_t rev_l, rev_r, cho_a, cho_b;  // 20-bit values, mixed at fixed slots
};
