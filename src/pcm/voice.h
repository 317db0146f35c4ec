// The voice engine: one voice slot per call, once per sample period.
//
// Inline, so the period loop runs it per slot without calls; voice.cpp has
// the out-of-line pcm_voice_step and pcm_voice_finish. The voices that are
// on in a started chip (nearly all the work) take the lane passes of
// lanes.h (and near_boundary_lane here) instead of voice_step: the same
// stages, several slots at a time.
//
// A voice walks its 20-bit sample address by the pitch increment through
// one-way or ping-pong loops, forward or in reverse. The wave data is stored
// as signed byte deltas in blocks of 16 samples, each block with a 4-bit shift
// value kept in a header (the byte at sample address block / 2 of the bank:
// even block in the low nibble, odd block in the high nibble). The running sum
// of the decoded deltas is the sample accumulator; four sample points around
// the current position are interpolated with cumulative weights, filtered by a
// two-pole state-variable filter and scaled by two amplitude ramps.
#pragma once

#include "machine/emulator.h"
#include "pcm/arith.h"
#include "pcm/internal.h"
#include "pcm/lanes.h"

namespace pcm {

// Cumulative interpolation weights on a 4096 scale, indexed by bits 7-13 of
// the pitch fraction. The four sample points get 4096 - W1, W1 - W2, W2 - W3
// and W3.
inline constexpr int16_t kW1[128] = {
    3385, 3401, 3417, 3432, 3448, 3463, 3478, 3492, 3506, 3521, 3534, 3548, 3562, 3575, 3588, 3601,  //   0
    3614, 3626, 3638, 3650, 3662, 3673, 3685, 3696, 3707, 3718, 3728, 3739, 3749, 3759, 3768, 3778,  //  16
    3787, 3796, 3805, 3814, 3823, 3831, 3839, 3847, 3855, 3863, 3870, 3878, 3885, 3892, 3899, 3905,  //  32
    3912, 3918, 3924, 3930, 3936, 3942, 3948, 3953, 3958, 3963, 3968, 3973, 3978, 3983, 3987, 3991,  //  48
    3995, 4000, 4004, 4007, 4011, 4015, 4018, 4022, 4025, 4028, 4031, 4034, 4037, 4040, 4042, 4045,  //  64
    4047, 4050, 4052, 4054, 4057, 4059, 4061, 4063, 4064, 4066, 4068, 4070, 4071, 4073, 4074, 4076,  //  80
    4077, 4078, 4079, 4081, 4082, 4083, 4084, 4085, 4086, 4086, 4087, 4088, 4089, 4089, 4090, 4091,  //  96
    4091, 4092, 4092, 4093, 4093, 4094, 4094, 4094, 4094, 4095, 4095, 4095, 4095, 4095, 4095, 4095,  // 112
};
inline constexpr int16_t kW2[128] = {
    710,  726,  742,  758,  775,  792,  809,  826,  844,  861,  879,  897,  915,  933,  952,  971,   //   0
    990,  1009, 1028, 1047, 1067, 1087, 1106, 1126, 1147, 1167, 1188, 1208, 1229, 1250, 1271, 1292,  //  16
    1314, 1335, 1357, 1379, 1400, 1423, 1445, 1467, 1489, 1512, 1534, 1557, 1580, 1602, 1625, 1648,  //  32
    1671, 1695, 1718, 1741, 1764, 1788, 1811, 1835, 1858, 1882, 1906, 1929, 1953, 1977, 2000, 2024,  //  48
    2048, 2069, 2095, 2119, 2143, 2166, 2190, 2214, 2237, 2261, 2284, 2308, 2331, 2355, 2378, 2401,  //  64
    2425, 2448, 2471, 2494, 2517, 2539, 2562, 2585, 2607, 2630, 2652, 2674, 2696, 2718, 2740, 2762,  //  80
    2783, 2805, 2826, 2847, 2868, 2889, 2910, 2931, 2951, 2971, 2991, 3011, 3031, 3051, 3070, 3089,  //  96
    3108, 3127, 3146, 3164, 3182, 3200, 3218, 3236, 3253, 3271, 3288, 3304, 3321, 3338, 3354, 3370,  // 112
};
inline constexpr int16_t kW3[128] = {
    0,   0,   0,   1,   1,   1,   2,   2,   3,   3,   3,   4,   4,   5,   5,   6,    //   0
    6,   7,   8,   8,   9,   10,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,   //  16
    20,  22,  23,  24,  26,  27,  29,  30,  32,  34,  36,  38,  40,  42,  44,  46,   //  32
    49,  51,  53,  56,  59,  62,  65,  68,  71,  74,  77,  81,  84,  88,  92,  96,   //  48
    100, 104, 109, 113, 118, 122, 127, 132, 137, 143, 148, 154, 160, 165, 171, 178,  //  64
    184, 191, 197, 204, 211, 219, 226, 234, 241, 249, 257, 266, 274, 283, 292, 301,  //  80
    310, 319, 329, 339, 349, 359, 369, 380, 391, 402, 413, 424, 436, 448, 460, 472,  //  96
    484, 497, 510, 523, 536, 549, 563, 577, 591, 605, 619, 634, 648, 663, 679, 694,  // 112
};

// Amplitude scaling by a 15-bit ramp output: coarse (bits 8-14, 1/64 steps)
// and fine (bits 1-7, 1/8192 steps) parts with a shared half-up bit.
[[gnu::always_inline]] inline int32_t amp(int32_t z, uint16_t e) {
    int32_t p1 = mul(e >> 8, z), p2 = mul((e >> 1) & 0x7F, z);
    return sat((p1 >> 6) + (p2 >> 13) + (((p1 >> 5) | (p2 >> 12)) & 1));
}

// The loop words of a voice as read at the start of its slot.
struct Loop {
    uint32_t A;     // current sample address
    uint32_t E;     // loop end (boundary going forward)
    uint32_t S;     // loop start (boundary going back, jump target)
    bool pp;        // ping-pong loop
    bool rev;       // reverse play
    unsigned d0;    // direction bit
    uint32_t bank;  // wave bank as address bits 20-23
};

[[gnu::always_inline]] inline Loop read_loop(const uint32_t* r1, uint16_t mode, uint16_t phase) {
    using namespace slot;
    return {r1[kAddress] & kAddressMask,
            r1[kLoopEnd] & kAddressMask,
            r1[kLoopStart] & kAddressMask,
            (mode & kModePingPong) != 0,
            (mode & kModeReverse) != 0,
            unsigned{phase} >> kPhaseDirectionShift,
            static_cast<uint32_t>((mode >> kModeBankShift) & kModeBankMask) << 20};
}

// The positions of one period: p0-p3 and the one reached after k steps.
struct Positions {
    uint32_t a[4];  // addresses of p0-p3
    uint32_t ak;    // address of pk
    unsigned dir3;  // direction of p(min(k, 3))
};

// The step rule at a boundary: a one-way loop jumps to S (direction 0); a
// ping-pong loop holds the address for one step and turns.
[[gnu::noinline]] inline Positions step_through_boundaries(uint32_t A, unsigned d0, uint32_t S, uint32_t E,
                                                           bool pp, bool rev, unsigned k) {
    uint32_t addr[5];
    unsigned dir[5];
    addr[0] = A;
    dir[0] = d0;
    for (int i = 0; i < 4; i++) {
        const uint32_t a = addr[i];
        const unsigned d = dir[i];
        if (a == (d ? S : E)) {
            addr[i + 1] = pp ? a : S;
            dir[i + 1] = pp ? d ^ 1 : 0;
        } else {
            uint32_t u = (pp && d) ? 0xFFFFFFFFu : 1u;
            if (rev) u = 0u - u;
            addr[i + 1] = (a + u) & slot::kAddressMask;
            dir[i + 1] = pp ? d : 0;
        }
    }
    return {{addr[0], addr[1], addr[2], addr[3]}, addr[k], dir[k < 3 ? k : 3]};
}

// Address advance: four sample steps from (A, d0). Mostly the boundary is
// more than four steps away, a straight run in one direction; otherwise
// (`near` set) the positions are stepped one at a time.
struct Advance {
    uint32_t a1, a2, a3;  // addresses of p1-p3 (p0 is A)
    uint32_t ak;          // address of pk
    unsigned dir3;        // direction of p(min(k, 3))
    bool near;            // a boundary in reach: positions may be anywhere
};

[[gnu::always_inline]] inline void advance(const Loop& l, unsigned k, Advance& adv) {
    const bool down = (l.pp && l.d0) != l.rev;
    const uint32_t boundary0 = l.d0 ? l.S : l.E;
    const uint32_t ahead = (down ? l.A - boundary0 : boundary0 - l.A) & slot::kAddressMask;
    if ((l.pp || l.d0 == 0) && ahead >= 4) {
        const uint32_t u = down ? 0xFFFFFFFFu : 1u;
        const uint32_t m = slot::kAddressMask;
        adv.a1 = (l.A + u) & m;
        adv.a2 = (l.A + 2 * u) & m;
        adv.a3 = (l.A + 3 * u) & m;
        adv.ak = (l.A + k * u) & m;
        adv.dir3 = l.d0;
        adv.near = false;
    } else {
        const Positions p = step_through_boundaries(l.A, l.d0, l.S, l.E, l.pp, l.rev, k);
        adv.a1 = p.a[1];
        adv.a2 = p.a[2];
        adv.a3 = p.a[3];
        adv.ak = p.ak;
        adv.dir3 = p.dir3;
        adv.near = true;
    }
}

// Fetch: the sample bytes at the first four positions. In a straight run
// that keeps the bank number of A (with the bank field at bits 19-21,
// address bit 19 is part of it) one image lookup serves all four.
[[gnu::always_inline]] inline void fetch(const WaveDecoder& wave, const Loop& l, const Advance& adv,
                                         int32_t s[4]) {
    const unsigned b0 = ((l.A | l.bank) >> wave.bank_shift) & 7;
    if (!adv.near && b0 == (((adv.a3 | l.bank) >> wave.bank_shift) & 7)) {
        const uint8_t* image = wave.base[b0];
        const uint32_t mask = wave.mask[b0];
        s[0] = static_cast<int8_t>(image[(l.A | l.bank) & mask]);
        s[1] = static_cast<int8_t>(image[(adv.a1 | l.bank) & mask]);
        s[2] = static_cast<int8_t>(image[(adv.a2 | l.bank) & mask]);
        s[3] = static_cast<int8_t>(image[(adv.a3 | l.bank) & mask]);
    } else {
        s[0] = static_cast<int8_t>(wave.read(l.A | l.bank));
        s[1] = static_cast<int8_t>(wave.read(adv.a1 | l.bank));
        s[2] = static_cast<int8_t>(wave.read(adv.a2 | l.bank));
        s[3] = static_cast<int8_t>(wave.read(adv.a3 | l.bank));
    }
}

// Shift value of the block the voice enters next (of its start block in the
// key-on period), from the block's header byte.
[[gnu::always_inline]] inline unsigned next_block_shift(const WaveDecoder& wave, const Loop& l,
                                                        unsigned keyon_bit, bool on) {
    const uint32_t boundary0 = l.d0 ? l.S : l.E;
    const unsigned same = ((l.A ^ boundary0) & slot::kBlockMask) == 0;
    const unsigned on_bit = on ? 1 : 0;
    uint32_t h;
    unsigned b4, sel;
    int32_t j;
    if (!same || l.pp) {
        h = l.A;
        b4 = (l.A >> 4) & 1;
        j = static_cast<int32_t>((unsigned{l.rev} ^ b4) & on_bit);
        if (l.pp) {
            const unsigned not_same = same ^ 1;
            j &= static_cast<int32_t>(l.d0 ^ not_same);
            if (l.d0 == not_same) j -= static_cast<int32_t>((b4 == unsigned{l.rev} ? 1u : 0u) & on_bit);
        }
        sel = 1;
    } else {
        h = l.S;
        b4 = (l.S >> 4) & 1;
        j = 0;
        sel = 0;
    }
    const uint32_t header_addr = ((h >> 5) + static_cast<uint32_t>(l.rev ? -j : j)) & slot::kAddressMask;
    const uint8_t header = wave.read(header_addr | l.bank);
    return (b4 == (keyon_bit & sel)) ? (header & 15u) : (header >> 4);
}

// Per-sample shifts: the current block's for samples in A's block, the next
// block's for the others (sh[0] is always the current block's).
[[gnu::always_inline]] inline void sample_shifts(uint32_t A, const Advance& adv, unsigned cur, unsigned nib,
                                                 unsigned sh[4]) {
    const unsigned sh_cur = (10 - cur) & 15, sh_next = (10 - nib) & 15;
    sh[0] = sh_cur;
    sh[1] = ((adv.a1 ^ A) & slot::kBlockMask) ? sh_next : sh_cur;
    sh[2] = ((adv.a2 ^ A) & slot::kBlockMask) ? sh_next : sh_cur;
    sh[3] = ((adv.a3 ^ A) & slot::kBlockMask) ? sh_next : sh_cur;
}

// Sample accumulator: the accumulator plus the deltas of the k samples
// passed.
[[gnu::always_inline]] inline int32_t accumulate(int32_t acc, const int32_t s[4], const unsigned sh[4],
                                                 unsigned k) {
    int32_t sums[5];
    sums[0] = acc;
    for (int i = 0; i < 4; i++) sums[i + 1] = sat(sums[i] + delta(s[i], 4096, sh[i]));
    return sums[k];
}

// Interpolation with the cumulative weights at index f, on the accumulator
// from before this period's deltas.
[[gnu::always_inline]] inline int32_t interpolate(int32_t acc, const int32_t s[4], const unsigned sh[4],
                                                  unsigned f) {
    return sat(sat(sat(acc + delta(s[0], kW1[f], sh[0])) + delta(s[1], kW2[f], sh[1])) +
               delta(s[2], kW3[f], sh[2]));
}

// The two-pole filter on the states bp and lp, with the cutoff ramp's level
// of the previous period.
struct FilterResult {
    uint32_t bp, lp;  // the new state words
    int32_t out;      // high-pass or low-pass output, as stored
};

[[gnu::always_inline]] inline FilterResult filter(bool mk1, uint32_t bp_word, uint32_t lp_word, int32_t x,
                                                  uint16_t cutoff, uint16_t control) {
    using namespace slot;
    const int32_t fa = hi8(cutoff);
    const int32_t fb = (cutoff >> 1) & 0x7F;
    const int32_t q = (control >> kControlDampingShift) & kControlDampingMask;
    const bool high_pass = control & kControlHighPass;
    if (mk1) {
        // Saturating, on 20-bit values.
        const int32_t bp = s20(bp_word), lp = s20(lp_word);
        const int32_t lp1 = sat(lp + r6(mul(fa, bp)));
        const int32_t lp2 = sat(lp1 + r13(mul(fb, bp)));
        const int32_t t = sat(lp2 + r6(mul(q, bp)));
        const int32_t hp = sat(x - t);
        const int32_t bp1 = sat(bp + r6(mul(fa, hp)));
        const int32_t bp2 = sat(bp1 + r13(mul(fb, hp)));
        return {u20(bp2), u20(lp2), high_pass ? hp : lp2};
    }
    // Unsaturated 32-bit arithmetic that wraps; the states may run past 20 bits.
    const int32_t bp = static_cast<int32_t>(bp_word), lp = static_cast<int32_t>(lp_word);
    const int32_t lp2 = wadd(wadd(lp, r6w(wmul(bp, fa))), r13w(wmul(bp, fb)));
    const int32_t hp = wsub(wsub(x, r6w(wmul(bp, q))), lp2);
    const int32_t bp2 = wadd(wadd(bp, r6w(wmul(hp, fa))), r13w(wmul(hp, fb)));
    return {static_cast<uint32_t>(bp2), static_cast<uint32_t>(lp2), high_pass ? hp : lp2};
}

// Voice interrupt compare: A has passed the compare address S (A >= S for
// S != 0; reversed voices raise it below S).
[[gnu::always_inline]] inline bool passed_compare(const Loop& l) {
    const uint32_t cmp = ((l.A + ((0x100000u - l.S) & slot::kAddressMask)) >> 20) & 1;
    return (cmp ^ unsigned{l.rev}) != 0;
}

inline void raise_voice_interrupt(Emulator& emu, int v) {
    emu.pcm.irq_pending = true;
    emu.pcm.irq_slot = static_cast<uint32_t>(v);
    if (emu.flags.jv880)
        irq_cause_level(emu, true);  // cause 5 on a rising line, External0 follows the register
    else
        mcu_set_request(emu, External0, true);
}

// Envelopes and cutoff: the three ramps of a voice, in order. The cutoff's
// new level is for the next period's filter.
struct Envelopes {
    uint16_t amp, amp2;
};

[[gnu::always_inline]] inline Envelopes voice_ramps(uint16_t* r2, bool on, const RampClock& clock,
                                                    bool started) {
    using namespace slot;
    const uint16_t env1 =
        ramp_step<RampVariant::LevelOutput>(r2[kAmpRamp], r2[kAmpLevel], on, clock, started);
    const uint16_t env2 = ramp_step<RampVariant::Plain>(r2[kAmp2Ramp], r2[kAmp2Level], on, clock, started);
    if (on)
        ramp_step<RampVariant::Plain>(r2[kCutoffRamp], r2[kCutoffLevel], on, clock, started);
    else
        ramp_step<RampVariant::ZeroBase>(r2[kCutoffRamp], r2[kCutoffLevel], on, clock, started);
    return {env1, env2};
}

// Output: the filter output scaled by both amplitudes, then the four
// level-scaled terms.
[[gnu::always_inline]] inline void output_terms(VoiceStepResult& r, int32_t filter_out, Envelopes env,
                                                uint16_t levels, uint16_t sends) {
    const int32_t y = amp(amp(s20(static_cast<uint32_t>(filter_out)), env.amp), env.amp2);
    r.out_l = r6(mul(hi8(levels), y));
    r.out_r = r6(mul(lo8(levels), y));
    r.out_rev = r6(mul(hi8(sends), y));
    r.out_cho = r6(mul(lo8(sends), y));
}

// How much of a slot's state the caller knows in advance: Disabled is a
// disabled slot of a started chip that still needs the full step (slot 31,
// whose filter states are the main-mix words): of its writes only the filter
// states and the cutoff level outlast the end of the slot, so the rest is
// left out; Any is every other slot. (A voice that is on in a started chip
// takes playing_voice_lane and the lane arithmetic instead.)
enum class SlotCase { Any, Disabled };

// Steps 1-13 of one slot: address advance, fetch, next block shift,
// accumulator and interpolation, filter, interrupt, ramps and output terms.
template <SlotCase kCase = SlotCase::Any>
[[gnu::always_inline]] inline VoiceStepResult voice_step(Emulator& emu, int v, uint32_t enable_mask,
                                                         const WaveDecoder& wave, const RampClock& clock) {
    using namespace slot;
    constexpr bool kDisabled = kCase == SlotCase::Disabled;
    PcmChip& pcm = emu.pcm;
    uint32_t* r1 = pcm.ram1[v];
    uint16_t* r2 = pcm.ram2[v];
    const bool started = kDisabled || pcm.started;

    const uint16_t mode = r2[kMode], phase = r2[kPhase];
    const bool enabled = !kDisabled && v < 28 && ((enable_mask >> v) & 1);
    const unsigned keyon_bit = (mode & kModeKeyOn) != 0;
    const bool on = enabled && keyon_bit;

    if (kCase == SlotCase::Any && !enabled && started && v != 31) {
        // A disabled slot of a started chip: everything steps 1-13 would
        // write is cleared again at the end of the slot, except the cutoff
        // level, and it contributes nothing to the sums. Only slot 31's filter
        // leaves a trace (its states are the main-mix words the mixing reads).
        ramp_step<RampVariant::ZeroBase>(r2[kCutoffRamp], r2[kCutoffLevel], false, clock, true);
        VoiceStepResult r{};
        r.mode = mode;
        return r;
    }

    // Every slot word is read before this step writes it: the cutoff level
    // before its ramp, the accumulator and filter states before their new
    // values.
    const Loop loop = read_loop(r1, mode, phase);

    // Pitch: k whole sample steps this period (0-4); the interpolation index
    // is from the fraction before the increment.
    const uint32_t total = (phase & kPhaseFraction) + pcm.ram2[mode & kModePitchSlot][kPitch];
    const unsigned k = total >> 14;
    const unsigned f = (phase >> 7) & 0x7F;

    Advance adv;
    advance(loop, k, adv);
    int32_t s[4];
    fetch(wave, loop, adv, s);

    // The next block's shift is needed only when one of the positions
    // reached lies in another block or in the key-on period; otherwise the
    // header read is skipped (it has no other effect).
    const bool keyon_period = enabled && !keyon_bit;
    unsigned nib = 0;
    if (adv.near || keyon_period || ((loop.A ^ adv.a3) & kBlockMask) || ((loop.A ^ adv.ak) & kBlockMask))
        nib = next_block_shift(wave, loop, keyon_bit, on);

    unsigned sh[4];
    sample_shifts(loop.A, adv, mode >> kModeBlockShiftShift, nib, sh);
    const int32_t acc = s20(r1[kAccumulator]);
    const int32_t acc2 = accumulate(acc, s, sh, k);
    const int32_t x = interpolate(acc, s, sh, f);

    const uint16_t control = r2[kControl];
    const FilterResult filt =
        filter(emu.flags.mk1, r1[kBandPass], r1[kLowPass], x, r2[kCutoffLevel], control);

    // Write-backs of pitch, position (after four steps the stored direction
    // is the one reached after the third), accumulator and filter.
    r1[kLowPass] = filt.lp;
    r1[kBandPass] = filt.bp;
    VoiceStepResult r;
    r.out_l = r.out_r = r.out_rev = r.out_cho = 0;
    r.enabled = enabled;
    r.keyon_period = keyon_period;
    r.block_changed = ((adv.ak ^ loop.A) & kBlockMask) != 0;
    r.next_shift = static_cast<uint8_t>(nib);
    r.mode = mode;
    if constexpr (kDisabled) {
        ramp_step<RampVariant::ZeroBase>(r2[kCutoffRamp], r2[kCutoffLevel], false, clock, true);
        return r;
    }
    uint16_t phase_new = phase;
    if (started)
        phase_new = static_cast<uint16_t>((total & kPhaseFraction) | (phase & kPhaseIrqRaised) |
                                          (adv.dir3 << kPhaseDirectionShift));
    if (on && started) r1[kAddress] = adv.ak;
    r1[kAccumulator] = u20(acc2);

    if (on && (control & kControlIrqEnable) && !(phase & kPhaseIrqRaised) && !pcm.irq_pending &&
        passed_compare(loop)) {
        if (started) phase_new |= kPhaseIrqRaised;
        raise_voice_interrupt(emu, v);
    }
    r2[kPhase] = phase_new;

    const Envelopes env = voice_ramps(r2, on, clock, started);
    if (on) output_terms(r, filt.out, env, r2[kMixLevels], r2[kSendLevels]);
    return r;
}

// The end-of-slot update (after the slot has been mixed): the key-on state
// and the block shift, and the running state cleared at key-on and while
// disabled.
[[gnu::always_inline]] inline void voice_finish(Emulator& emu, int v, const VoiceStepResult& r) {
    using namespace slot;
    PcmChip& pcm = emu.pcm;
    uint32_t* r1 = pcm.ram1[v];
    uint16_t* r2 = pcm.ram2[v];
    auto clear_running = [&](bool filter_and_accumulator) {
        if (filter_and_accumulator) r1[kBandPass] = r1[kLowPass] = r1[kAccumulator] = 0;
        r2[kPhase] = r2[kAmpLevel] = r2[kAmp2Level] = 0;
    };
    if (r.enabled) {
        if (pcm.started) {
            const unsigned shift =
                (r.keyon_period || r.block_changed) ? r.next_shift : (r.mode >> kModeBlockShiftShift);
            r2[kMode] =
                static_cast<uint16_t>((r.mode & kModeLow) | kModeKeyOn | (shift << kModeBlockShiftShift));
            if (r.keyon_period) clear_running(true);
        } else if (r.keyon_period) {
            clear_running(false);
        }
    } else {
        clear_running(pcm.started);
    }
}

// A playing voice v (lane v, lanes.h) with a boundary in reach, after
// lanes_advance: the one-slot rules (advance with step_through_boundaries)
// fill its advance lanes (positions, steps, new position and phase,
// interrupt, block change) for lanes_fetch and lanes_scatter.
[[gnu::noinline]] inline void near_boundary_lane(const PcmChip& pcm, int v, VoiceLanes& l) {
    using namespace slot;
    const uint16_t mode = static_cast<uint16_t>(l.mode[v]), phase = static_cast<uint16_t>(l.phase[v]);
    const Loop loop = read_loop(pcm.ram1[v], mode, phase);
    const uint32_t total = (phase & kPhaseFraction) + static_cast<uint32_t>(l.inc[v]);
    const unsigned k = total >> 14;
    Advance adv;
    advance(loop, k, adv);
    l.a[0][v] = static_cast<int32_t>(loop.A);
    l.a[1][v] = static_cast<int32_t>(adv.a1);
    l.a[2][v] = static_cast<int32_t>(adv.a2);
    l.a[3][v] = static_cast<int32_t>(adv.a3);
    l.k[v] = static_cast<int32_t>(k);
    l.ak[v] = static_cast<int32_t>(adv.ak);
    l.phase_new[v] = static_cast<int32_t>((total & kPhaseFraction) | (phase & kPhaseIrqRaised) |
                                          (adv.dir3 << kPhaseDirectionShift));
    l.irq[v] =
        (l.control[v] & kControlIrqEnable) && !(phase & kPhaseIrqRaised) && passed_compare(loop) ? -1 : 0;
    l.moved[v] = ((adv.ak ^ loop.A) & kBlockMask) ? -1 : 0;
}

}  // namespace pcm
