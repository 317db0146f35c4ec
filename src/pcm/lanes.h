// The arithmetic of the playing voices, several slots at a time.
//
// The voices that are on in a started chip do not read each other's words,
// so the period loop runs their steps before the mixing, in passes over one
// lane per slot (VoiceLanes, lane v for slot v, eight slots at a time; the
// slots that are not playing come along but are never written back):
// lanes_gather transposes the slot words into lanes; lanes_advance runs
// the address advance and pitch (a voice with a loop boundary in reach
// takes the one-slot rules instead, near_boundary_lane in voice.h);
// lanes_fetch reads the sample bytes, the next block's shift and the
// interpolation weights; lanes_arith runs the ramps, accumulator,
// interpolation, filter, amplitude and output terms; lanes_scatter writes
// the new words of the playing slots back. The lane forms are the same
// rules as the scalar ones in arith.h, ramp.h and voice.h, written without
// branches (clamps for SAT, a mask for MUL's 26-bit reduction, both sides of
// a choice worked out and one taken). lanes_mix then adds the output terms
// and effect rows of a run of slots in slot order.
//
// Each pass is written once and compiled into the forms the target has
// (LaneForm): a portable one for the target's baseline instruction set and,
// on x86, an AVX2 one; the dispatching entries take the AVX2 form where the
// host has it.
#pragma once

#include <cstdint>

#include "pcm/internal.h"
#include "pcm/ramp.h"

namespace pcm {

inline constexpr int kLanes = 32;  // one per slot

// One array per quantity, one lane per slot.
struct VoiceLanes {
    // The slot words, gathered.
    int32_t word_a[kLanes], word_e[kLanes], word_s[kLanes];  // address, loop end, loop start
    int32_t mode[kLanes], phase[kLanes];                     // mode and phase words
    int32_t inc[kLanes];                                     // pitch increment (of the pitch slot)
    int32_t acc[kLanes];                                     // accumulator before this period's deltas
    int32_t bp[kLanes], lp[kLanes];                          // filter states as stored
    int32_t cutoff[kLanes];                                  // cutoff level of the previous period
    int32_t control[kLanes];                                 // control word
    int32_t ramp_param[3][kLanes];  // amplitude, second amplitude, cutoff ramp parameters
    int32_t ramp_state[3][kLanes];  // and their levels
    int32_t levels[kLanes], sends[kLanes];

    // Address advance (lanes_advance; a voice near a loop boundary is
    // stepped one slot at a time instead, which fills the same lanes).
    int32_t straight[kLanes];   // all ones: no boundary within four steps, the lanes below hold
    int32_t a[4][kLanes];       // addresses of p0-p3 (p0 is A)
    int32_t ak[kLanes];         // address of pk
    int32_t k[kLanes];          // whole sample steps (0-4)
    int32_t f[kLanes];          // interpolation index
    int32_t bank[kLanes];       // wave bank as address bits 20-23
    int32_t image[kLanes];      // bank number of p0-p3 when they share one, else -1
    int32_t phase_new[kLanes];  // the new phase word, before the interrupt bit
    int32_t need_nib[kLanes];   // all ones: the next block's shift is needed
    int32_t moved[kLanes];      // all ones: pk lies in another block
    int32_t irq[kLanes];        // all ones: the voice raises the interrupt unless one is pending

    // Fetch (lanes_fetch).
    int32_t s[4][kLanes];  // sample bytes at p0-p3
    int32_t nib[kLanes];   // shift value of the next block (taken only when needed)
    int32_t w[3][kLanes];  // interpolation weights W1, W2, W3 at the voice's index

    // Results.
    int32_t acc2[kLanes];                  // new accumulator
    int32_t bp2[kLanes], lp2[kLanes];      // new filter states (32-bit on the unsaturated filter)
    int32_t out[4][kLanes];                // left, right, reverb send, chorus send
    int32_t ramp_new[3][kLanes];           // the ramps' new levels
    alignas(16) int32_t terms[kLanes][4];  // out[0..3] again, the four terms of one lane together
};

// The address advance for lanes 0 .. count-1 (count a multiple of 8, at
// most kLanes): position, pitch and the flags of the slot-by-slot part.
// bank_shift is the wave decoder's (19 or 21).
void lanes_advance(VoiceLanes& l, int count, unsigned bank_shift);

// The arithmetic for lanes 0 .. count-1 (count a multiple of 8, at most
// kLanes), for the saturating (mk1) or the unsaturated filter, with the
// ramp clock of the period (the ramps of a voice that is on in a started
// chip: slow, plain or level-output).
void lanes_arith(VoiceLanes& l, int count, bool mk1, const RampClock& clock);

// The slot words of slots 0 .. count-1 into lanes 0 .. count-1 (count a
// multiple of 8, at most kLanes): word_a .. sends. Returns the key-on bits
// of the mode words (bit v for slot v).
uint32_t lanes_gather(const PcmChip& pcm, VoiceLanes& l, int count);

// The mixing of slots 0 .. count-1 (count at most 32) into the four sums
// (main mix left and right, reverb and chorus send, each a 20-bit value):
// slot by slot in order, first rows[v] where bit v of row_at is set, then
// terms[v] where bit v of `adds` is set, each of the four terms added to its
// sum with saturation.
void lanes_mix(int32_t sums[4], const int32_t (*rows)[4], uint32_t row_at, const int32_t (*terms)[4],
               uint32_t adds, int count);

// Bit i set where lane i of a flag lane (all ones or 0) is set, for lanes
// 0 .. count-1 (count a multiple of 8, at most kLanes).
uint32_t lanes_bits(const int32_t* flags, int count);

// The fetch for lanes 0 .. count-1 (count a multiple of 8, at most kLanes)
// after the address advance (and the one-slot rules where a lane needed
// them): the sample bytes s at a[0..3] (bank field from `bank`), the shift
// value nib of the block the voice enters next (next_block_shift of a voice
// that is on, from word_a, word_e, word_s, mode and phase), and the
// interpolation weights w at index f.
void lanes_fetch(VoiceLanes& l, int count, const WaveDecoder& wave);

// The write-back of the slots in `playing` (all below count): address ak,
// accumulator acc2, filter states bp2 and lp2, phase phase_new, the block
// shift nib into the mode word where moved, and the ramp levels ramp_new.
// Every other word of the slot RAM stays as it is.
void lanes_scatter(PcmChip& pcm, const VoiceLanes& l, int count, uint32_t playing);

// The compiled forms of the passes above, reachable for the tests and the
// benchmarks: "portable" (every target) and "avx2" (x86 hosts with AVX2).
struct LaneForm {
    const char* name;
    uint32_t (*gather)(const PcmChip& pcm, VoiceLanes& l, int count);
    void (*advance)(VoiceLanes& l, int count, unsigned bank_shift);
    void (*fetch)(VoiceLanes& l, int count, const WaveDecoder& wave);
    void (*arith)(VoiceLanes& l, int count, bool mk1, const RampClock& clock);
    void (*scatter)(PcmChip& pcm, const VoiceLanes& l, int count, uint32_t playing);
    void (*mix)(int32_t sums[4], const int32_t (*rows)[4], uint32_t row_at, const int32_t (*terms)[4],
                uint32_t adds, int count);
};
struct LaneForms {
    const LaneForm* form[2];
    int count;
};
// The forms this build has that the host can run, the portable one first;
// the dispatching entries take the last.
LaneForms lanes_forms();
// True where the build has the AVX2 form and the host can run it.
bool lanes_have_avx2();

}  // namespace pcm
