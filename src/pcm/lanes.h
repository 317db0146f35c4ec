// The arithmetic of the playing voices, several slots at a time.
//
// The voices that are on in a started chip do not read each other's words,
// so the period loop runs their steps before the mixing: first the
// addressing, fetch and ramps slot by slot (branchy, one slot at a time,
// voice.h), leaving each voice's numbers in one lane of VoiceLanes; then
// the three ramps, accumulator, interpolation, filter, amplitude and output
// terms for all lanes at once, which the compiler vectorises. The lane forms below are the
// same rules as the scalar ones in arith.h and voice.h, written without
// branches (clamps for SAT, a mask for MUL's 26-bit reduction); the mixing
// then adds the output terms in slot order.
#pragma once

#include <cstdint>

#include "pcm/ramp.h"

namespace pcm {

inline constexpr int kLanes = 32;  // room for 28 voices, rounded up to whole vectors

// One array per quantity, one lane per playing voice (in slot order).
struct VoiceLanes {
    // Inputs.
    int32_t s[4][kLanes];            // sample bytes at p0-p3
    int32_t sh[4][kLanes];           // their shifts
    int32_t acc[kLanes];             // accumulator before this period's deltas
    int32_t k[kLanes];               // whole sample steps (0-4)
    int32_t w[3][kLanes];            // interpolation weights W1, W2, W3 at the voice's index
    int32_t bp[kLanes], lp[kLanes];  // filter states as stored
    int32_t cutoff[kLanes];          // cutoff level of the previous period
    int32_t control[kLanes];         // control word
    int32_t ramp_param[3][kLanes];   // amplitude, second amplitude, cutoff ramp parameters
    int32_t ramp_state[3][kLanes];   // and their levels
    int32_t levels[kLanes], sends[kLanes];
    // Results.
    int32_t acc2[kLanes];              // new accumulator
    int32_t bp2[kLanes], lp2[kLanes];  // new filter states (32-bit on the unsaturated filter)
    int32_t out[4][kLanes];            // left, right, reverb send, chorus send
    int32_t ramp_new[3][kLanes];       // the ramps' new levels
};

// The arithmetic for lanes 0 .. count-1 (count a multiple of 8, at most
// kLanes), for the saturating (mk1) or the unsaturated filter, with the
// ramp clock of the period (the ramps of a voice that is on in a started
// chip: slow, plain or level-output).
void lanes_arith(VoiceLanes& l, int count, bool mk1, const RampClock& clock);
// The two compiled forms behind it, reachable for the tests: plain x86-64
// and AVX2 (taken when the host has it).
void lanes_arith_plain(VoiceLanes& l, int count, bool mk1, const RampClock& clock);
void lanes_arith_avx2(VoiceLanes& l, int count, bool mk1, const RampClock& clock);
bool lanes_have_avx2();

}  // namespace pcm
