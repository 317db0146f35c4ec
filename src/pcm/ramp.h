// The ramp generator: a 15-bit level moving once per sample period toward an
// 8-bit target, by a constant step (linear) or a fraction of the remaining
// distance (exponential), with a dither from the delay counter.
//
// Parameter word: bits 8-15 target T, bits 4-7 mode M, bits 0-3 rate Rt.
// State word: bits 0-14 level L; bit 15 is cleared by every step.
// Levels are compared on a 19-bit scale: L x 16 and T x 2048 (target 255 is
// level 32640).
//
// Inline so the voice loop can run its three ramps per slot without calls;
// the counter-dependent parts (dither values, slow gates) are worked out
// once per period in a RampClock. The out-of-line pcm_ramp_step (ramp.cpp)
// builds the clock and dispatches on the variant.
#pragma once

#include <cstdint>

#include "pcm/stages.h"

namespace pcm {

// Dither groups: 0 the default, 1-2 the lower group (counter bits 2 or 4,
// write-back one period in 4 or 16 when slow), 3-4 the upper group (bits 6
// or 8, one in 64 or 128).
struct RampClock {
    int32_t dither[5];  // the bit-reversed 4-bit counter field of each group
    bool open[5];       // the group's slow gate lets the level be written
};

// rev(k): the 4-bit counter field starting at bit k, bit-reversed (bit 0 of
// the result is counter bit k+3, bit 3 is counter bit k).
inline RampClock ramp_clock(uint16_t counter) {
    static constexpr uint8_t kReverse[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                             0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
    static constexpr int kBit[5] = {0, 2, 4, 6, 8};
    static constexpr uint16_t kGate[5] = {0x00, 0x03, 0x0F, 0x3F, 0x7F};  // the first mask is 0x7F, not 0xFF
    RampClock c;
#pragma GCC unroll 5
    for (int g = 0; g < 5; g++) {
        c.dither[g] = kReverse[(counter >> kBit[g]) & 15];
        c.open[g] = (counter & kGate[g]) == 0;
    }
    return c;
}

// Per mode M: the dither group, the linear shift (10 - M) AND 15 with M = 0
// counted as 1, and the 8192 added to the linear base for M != 0. Modes
// 0xC-0xF (bits 7 and 6 set) take a group: bit 5 upper or lower, bit 4 the
// field within it. A started chip steps linearly for M <= 0xA and
// exponentially above (0xB with the default dither); before the first
// period ends every step is exponential and nothing is written.
constexpr uint8_t kRampGroup[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
constexpr uint8_t kRampShift[16] = {9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11};

struct RampResult {
    uint16_t state;  // the state word after the step
    uint16_t out;    // the output value
};

// One step on a state word taken and returned by value.
template <RampVariant V>
[[gnu::always_inline]] inline RampResult ramp_core(uint16_t param, uint16_t state, bool slow,
                                                   const RampClock& clock, bool started) {
    constexpr bool zero_base = V == RampVariant::ZeroBase;
    if (zero_base && !started) return {state, 0};  // nothing moves, nothing is written

    const uint32_t p = param;
    const int32_t level = state & 0x7FFF;  // bit 15 is cleared in every case
    const int32_t t19 = static_cast<int32_t>(p >> 8) << 11;
    const int32_t at_target = static_cast<int32_t>(p >> 8) << 7;
    const int32_t l19 = zero_base ? 0 : level << 4;
    const uint32_t mode = (p >> 4) & 15;
    const int group = kRampGroup[mode];
    const int32_t dither = clock.dither[group];

    if (started && mode <= 10) {
        // Linear, never gated. base = Rt x 512, plus 8192 for M != 0.
        const int32_t base = static_cast<int32_t>(((p & 15) << 9) | (mode != 0 ? 8192u : 0u));
        const unsigned shift = kRampShift[mode];
        if constexpr (zero_base) {
            const int32_t n = base >> shift;  // no dither, never falling
            return {static_cast<uint16_t>((n & ~15) > t19 ? at_target : ((n >> 4) & 0x7FFF)), 0};
        }
        const bool falling = t19 < l19;
        const int32_t step = falling ? -(base + 64) : base;
        const int32_t n = l19 + dither + (step >> shift);
        // Rising: reached when N AND NOT 15 passes the target; falling: when
        // it is at or below it.
        const bool reached = ((n & ~15) > t19) != falling;
        const int32_t moved = (n >> 4) & 0x7FFF;
        const int32_t new_level = reached ? at_target : moved;
        // The plain output is the new level with bit 0 cleared (the target
        // level is even); the voice amplitude outputs the overshooting value.
        const int32_t out = (V == RampVariant::LevelOutput ? moved : new_level) & 0x7FFE;
        return {static_cast<uint16_t>(new_level), static_cast<uint16_t>(out)};
    }

    // Exponential.
    const unsigned k = (10 - (p & 15)) & 15;
    if constexpr (zero_base) {
        return {static_cast<uint16_t>(((dither + (t19 >> k)) >> 4) & 0x7FFF), 0};  // the gate never applies
    }
    const int32_t n = dither + l19 + ((t19 - l19) >> k);
    const int32_t moved = (n >> 4) & 0x7FFF;
    const bool write = started && (!slow || clock.open[group]);
    return {static_cast<uint16_t>(write ? moved : level), static_cast<uint16_t>(moved & 0x7FFE)};
}

template <RampVariant V>
[[gnu::always_inline]] inline uint16_t ramp_step(uint16_t param, uint16_t& state, bool slow,
                                                 const RampClock& clock, bool started) {
    const RampResult r = ramp_core<V>(param, state, slow, clock, started);
    state = r.state;
    return r.out;
}

}  // namespace pcm
