// The voice engine: one voice slot per call, once per sample period.
//
// A voice walks its 20-bit sample address by the pitch increment through
// one-way or ping-pong loops, forward or in reverse. The wave data is stored
// as signed byte deltas in blocks of 16 samples, each block with a 4-bit shift
// value kept in a header (the byte at sample address block / 2 of the bank:
// even block in the low nibble, odd block in the high nibble). The running sum
// of the decoded deltas is the sample accumulator; four sample points around
// the current position are interpolated with cumulative weights, filtered by a
// two-pole state-variable filter and scaled by two amplitude ramps.
#include "app/emulator.h"
#include "pcm/arith.h"
#include "pcm/wave.h"

namespace {

using namespace pcm;

// Cumulative interpolation weights on a 4096 scale, indexed by bits 7-13 of
// the pitch fraction. The four sample points get 4096 - W1, W1 - W2, W2 - W3
// and W3.
constexpr int16_t kW1[128] = {
    3385, 3401, 3417, 3432, 3448, 3463, 3478, 3492, 3506, 3521, 3534, 3548, 3562, 3575, 3588, 3601,  //   0
    3614, 3626, 3638, 3650, 3662, 3673, 3685, 3696, 3707, 3718, 3728, 3739, 3749, 3759, 3768, 3778,  //  16
    3787, 3796, 3805, 3814, 3823, 3831, 3839, 3847, 3855, 3863, 3870, 3878, 3885, 3892, 3899, 3905,  //  32
    3912, 3918, 3924, 3930, 3936, 3942, 3948, 3953, 3958, 3963, 3968, 3973, 3978, 3983, 3987, 3991,  //  48
    3995, 4000, 4004, 4007, 4011, 4015, 4018, 4022, 4025, 4028, 4031, 4034, 4037, 4040, 4042, 4045,  //  64
    4047, 4050, 4052, 4054, 4057, 4059, 4061, 4063, 4064, 4066, 4068, 4070, 4071, 4073, 4074, 4076,  //  80
    4077, 4078, 4079, 4081, 4082, 4083, 4084, 4085, 4086, 4086, 4087, 4088, 4089, 4089, 4090, 4091,  //  96
    4091, 4092, 4092, 4093, 4093, 4094, 4094, 4094, 4094, 4095, 4095, 4095, 4095, 4095, 4095, 4095,  // 112
};
constexpr int16_t kW2[128] = {
    710,  726,  742,  758,  775,  792,  809,  826,  844,  861,  879,  897,  915,  933,  952,  971,   //   0
    990,  1009, 1028, 1047, 1067, 1087, 1106, 1126, 1147, 1167, 1188, 1208, 1229, 1250, 1271, 1292,  //  16
    1314, 1335, 1357, 1379, 1400, 1423, 1445, 1467, 1489, 1512, 1534, 1557, 1580, 1602, 1625, 1648,  //  32
    1671, 1695, 1718, 1741, 1764, 1788, 1811, 1835, 1858, 1882, 1906, 1929, 1953, 1977, 2000, 2024,  //  48
    2048, 2069, 2095, 2119, 2143, 2166, 2190, 2214, 2237, 2261, 2284, 2308, 2331, 2355, 2378, 2401,  //  64
    2425, 2448, 2471, 2494, 2517, 2539, 2562, 2585, 2607, 2630, 2652, 2674, 2696, 2718, 2740, 2762,  //  80
    2783, 2805, 2826, 2847, 2868, 2889, 2910, 2931, 2951, 2971, 2991, 3011, 3031, 3051, 3070, 3089,  //  96
    3108, 3127, 3146, 3164, 3182, 3200, 3218, 3236, 3253, 3271, 3288, 3304, 3321, 3338, 3354, 3370,  // 112
};
constexpr int16_t kW3[128] = {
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
int32_t amp(int32_t z, uint16_t e) {
    int32_t p1 = mul(e >> 8, z), p2 = mul((e >> 1) & 0x7F, z);
    return sat((p1 >> 6) + (p2 >> 13) + (((p1 >> 5) | (p2 >> 12)) & 1));
}

}  // namespace

namespace pcm {

VoiceStepResult voice_step(Emulator& emu, int v, uint32_t enable_mask, const WaveDecoder& wave) {
    PcmChip& pcm = emu.pcm;
    uint32_t* r1 = pcm.ram1[v];
    uint16_t* r2 = pcm.ram2[v];
    const bool started = pcm.started;

    const uint32_t A = r1[4] & 0xFFFFF;  // current sample address
    const uint32_t E = r1[0] & 0xFFFFF;  // loop end (boundary going forward)
    const uint32_t S = r1[2] & 0xFFFFF;  // loop start (boundary going back, jump target)
    const uint16_t w7 = r2[7], w8 = r2[8];
    const bool pp = w7 & 0x40;
    const bool rev = w7 & 0x80;
    const unsigned keyon_bit = (w7 >> 5) & 1;
    const unsigned d0 = w8 >> 15;
    const uint32_t bank = uint32_t{(w7 >> 8) & 15u} << 20;
    const bool enabled = v < 28 && ((enable_mask >> v) & 1);
    const bool on = enabled && keyon_bit;

    // 1. Four sample steps from (A, d0). At the boundary of the direction a
    // one-way loop jumps to S; a ping-pong loop holds the address one step
    // and turns.
    uint32_t addr[5];
    unsigned dir[5];
    addr[0] = A;
    dir[0] = d0;
    for (int i = 0; i < 4; i++) {
        const uint32_t a = addr[i];
        const unsigned d = dir[i];
        const uint32_t boundary = d ? S : E;
        if (a == boundary) {
            addr[i + 1] = pp ? a : S;
            dir[i + 1] = pp ? d ^ 1 : 0;
        } else {
            uint32_t u = (pp && d) ? 0xFFFFFFFFu : 1u;
            if (rev) u = 0u - u;
            addr[i + 1] = (a + u) & 0xFFFFF;
            dir[i + 1] = pp ? d : 0;
        }
    }

    // 2. The sample bytes at the first four positions.
    int32_t s[4];
    for (int i = 0; i < 4; i++) s[i] = static_cast<int8_t>(wave.read(addr[i] | bank));

    // 3. Shift value of the block the voice enters next (of its start block
    // in the key-on period).
    const uint32_t boundary0 = d0 ? S : E;
    const unsigned same = ((A ^ boundary0) & 0xFFFF0) == 0;
    const unsigned on_bit = on ? 1 : 0;
    uint32_t h;
    unsigned b4, sel;
    int32_t j;
    if (!same || pp) {
        h = A;
        b4 = (A >> 4) & 1;
        j = static_cast<int32_t>((unsigned{rev} ^ b4) & on_bit);
        if (pp) {
            const unsigned not_same = same ^ 1;
            j &= static_cast<int32_t>(d0 ^ not_same);
            if (d0 == not_same) j -= static_cast<int32_t>((b4 == unsigned{rev} ? 1u : 0u) & on_bit);
        }
        sel = 1;
    } else {
        h = S;
        b4 = (S >> 4) & 1;
        j = 0;
        sel = 0;
    }
    const uint32_t header_addr = ((h >> 5) + static_cast<uint32_t>(rev ? -j : j)) & 0xFFFFF;
    const uint8_t header = wave.read(header_addr | bank);
    const unsigned nib = (b4 == (keyon_bit & sel)) ? (header & 15u) : (header >> 4);

    // 4. Pitch: k whole sample steps this period (0-4).
    const uint16_t inc = pcm.ram2[w7 & 0x1F][0];
    const uint32_t total = (w8 & 0x3FFFu) + inc;
    const unsigned k = total >> 14;
    const unsigned f = (w8 >> 7) & 0x7F;  // interpolation index, from the fraction before the increment
    if (started) r2[8] = static_cast<uint16_t>((total & 0x3FFF) | (w8 & 0xC000));

    // 5. New position. After four steps the stored direction is the one
    // reached after the third.
    if (started) r2[8] = static_cast<uint16_t>((r2[8] & 0x7FFF) | (dir[k < 3 ? k : 3] << 15));
    if (on && started) r1[4] = addr[k];

    // 6. Per-sample shifts: the current block's for samples in A's block,
    // the next block's for the others.
    const unsigned cur = w7 >> 12;
    const unsigned sh_cur = (10 - cur) & 15, sh_next = (10 - nib) & 15;
    unsigned sh[4];
    for (int i = 0; i < 4; i++) sh[i] = ((addr[i] ^ A) & 0xFFFF0) ? sh_next : sh_cur;

    // 7. Sample accumulator: add the deltas of the samples passed.
    const int32_t acc = s20(r1[5]);
    int32_t acc2 = acc;
    for (unsigned i = 0; i < k; i++) acc2 = sat(acc2 + delta(s[i], 4096, sh[i]));
    r1[5] = u20(acc2);

    // 8. Interpolation with the cumulative weights.
    const int32_t x = sat(sat(sat(acc + delta(s[0], kW1[f], sh[0])) + delta(s[1], kW2[f], sh[1])) +
                          delta(s[2], kW3[f], sh[2]));

    // 9. Filter, with the cutoff ramp's level of the previous period.
    const uint16_t cw = r2[11];
    const int32_t fa = hi8(cw);
    const int32_t fb = (cw >> 1) & 0x7F;
    const int32_t q = (r2[6] >> 8) & 0x7F;
    int32_t filter_out;
    if (emu.flags.mk1) {
        // Saturating, on 20-bit values.
        const int32_t bp = s20(r1[1]), lp = s20(r1[3]);
        const int32_t lp1 = sat(lp + r6(mul(fa, bp)));
        const int32_t lp2 = sat(lp1 + r13(mul(fb, bp)));
        const int32_t t = sat(lp2 + r6(mul(q, bp)));
        const int32_t hp = sat(x - t);
        const int32_t bp1 = sat(bp + r6(mul(fa, hp)));
        const int32_t bp2 = sat(bp1 + r13(mul(fb, hp)));
        r1[3] = u20(lp2);
        r1[1] = u20(bp2);
        filter_out = (r2[6] & 2) ? hp : lp2;
    } else {
        // Unsaturated 32-bit arithmetic that wraps; the states may run past 20 bits.
        const int32_t bp = static_cast<int32_t>(r1[1]), lp = static_cast<int32_t>(r1[3]);
        const int32_t lp2 = wadd(wadd(lp, r6(wmul(bp, fa))), r13(wmul(bp, fb)));
        const int32_t hp = wsub(wsub(x, r6(wmul(bp, q))), lp2);
        const int32_t bp2 = wadd(wadd(bp, r6(wmul(hp, fa))), r13(wmul(hp, fb)));
        r1[3] = static_cast<uint32_t>(lp2);
        r1[1] = static_cast<uint32_t>(bp2);
        filter_out = (r2[6] & 2) ? hp : lp2;
    }

    // 10. Voice interrupt when the voice passes its compare address S
    // (cmp = A >= S for S != 0; reversed voices raise it below S).
    const uint32_t cmp = ((A + ((0x100000u - S) & 0xFFFFF)) >> 20) & 1;
    if (on && (r2[6] & 1) && !(r2[8] & 0x4000) && !pcm.irq_pending && (cmp ^ unsigned{rev})) {
        if (started) r2[8] |= 0x4000;
        pcm.irq_pending = true;
        pcm.irq_slot = static_cast<uint32_t>(v);
        if (emu.flags.jv880)
            irq_cause_level(emu, true);  // cause 5 on a rising line, External0 follows the register
        else
            mcu_set_request(emu, External0, true);
    }

    // 11. Ramps: amplitude, second amplitude, cutoff (for the next period).
    const uint16_t counter = pcm.delay_counter;
    const uint16_t env1 = pcm_ramp_step(r2[3], r2[9], on, counter, started, RampVariant::LevelOutput);
    const uint16_t env2 = pcm_ramp_step(r2[4], r2[10], on, counter, started, RampVariant::Plain);
    pcm_ramp_step(r2[5], r2[11], on, counter, started, on ? RampVariant::Plain : RampVariant::ZeroBase);

    // 12-13. Amplitude and the four level-scaled outputs.
    VoiceStepResult r{};
    if (on) {
        const int32_t y = amp(amp(s20(static_cast<uint32_t>(filter_out)), env1), env2);
        r.out_l = r6(mul(hi8(r2[1]), y));
        r.out_r = r6(mul(lo8(r2[1]), y));
        r.out_rev = r6(mul(hi8(r2[2]), y));
        r.out_cho = r6(mul(lo8(r2[2]), y));
    }
    r.enabled = enabled;
    r.keyon_period = enabled && !keyon_bit;
    r.block_changed = ((addr[k] ^ A) & 0xFFFF0) != 0;
    r.next_shift = static_cast<uint8_t>(nib);
    r.w7 = w7;
    return r;
}

}  // namespace pcm

VoiceStepResult pcm_voice_step(Emulator& emu, int v, uint32_t enable_mask) {
    return pcm::voice_step(emu, v, enable_mask, pcm::wave_decoder(emu));
}

void pcm_voice_finish(Emulator& emu, int v, const VoiceStepResult& r) {
    PcmChip& pcm = emu.pcm;
    uint32_t* r1 = pcm.ram1[v];
    uint16_t* r2 = pcm.ram2[v];
    auto clear_running = [&](bool filter_and_accumulator) {
        if (filter_and_accumulator) r1[1] = r1[3] = r1[5] = 0;
        r2[8] = r2[9] = r2[10] = 0;
    };
    if (r.enabled) {
        if (pcm.started) {
            const unsigned shift = (r.keyon_period || r.block_changed) ? r.next_shift : (r.w7 >> 12);
            r2[7] = static_cast<uint16_t>((r.w7 & 0x0FFF) | 0x20 | (shift << 12));
            if (r.keyon_period) clear_running(true);
        } else if (r.keyon_period) {
            clear_running(false);
        }
    } else {
        clear_running(pcm.started);
    }
}
