// The lane arithmetic of the playing voices (lanes.h), eight lanes at a
// time. The rules are written once, on GCC/Clang vector extensions (eight
// 32-bit lanes, per-lane shifts), and compiled into one or more forms:
//   - the portable form, for the target's baseline instruction set: two SSE2
//     registers per vector on x86-64, two NEON registers on ARM64, two
//     SIMD128 registers on WebAssembly built with -msimd128 (plain scalar
//     code where the target has no vectors);
//   - on x86, an AVX2 form (one register per vector, gathers for the table
//     reads), taken when the host supports it.
// The lane helpers below return vectors by value; they are all inlined into
// the entry points, so no call passes one.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "pcm/lanes.h"

#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVALE_LANES_AVX2 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "pcm/voice.h"

// The gather and scatter read a row of sixteen 16-bit slot words as eight
// 32-bit words with word 2m in the low half of word m, and the fetch reads a
// sample byte as the low byte of a 32-bit load: both hold on little-endian
// hosts only (every target built today).
static_assert(std::endian::native == std::endian::little, "the voice lanes assume a little-endian host");

namespace pcm {

namespace {

// Eight lanes of 32-bit numbers (one AVX2 register, two SSE2, NEON or
// SIMD128 registers in the portable form). Comparisons give all ones or 0
// per lane.
using V = int32_t __attribute__((vector_size(32)));
using U = uint32_t __attribute__((vector_size(32)));
using H = int16_t __attribute__((vector_size(32)));  // sixteen 16-bit lanes

// The fixed interleavings of the transposes (GCC 12 and Clang both know
// __builtin_shufflevector): lanes of a and b, 32, 64 or 128 bits at a time.
[[gnu::always_inline]] inline V lo32(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
}
[[gnu::always_inline]] inline V hi32(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
}
[[gnu::always_inline]] inline V lo64(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
}
[[gnu::always_inline]] inline V hi64(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
}
[[gnu::always_inline]] inline V lo128(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
}
[[gnu::always_inline]] inline V hi128(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Lane i of the result is lane idx[i] of the table (idx in 0-7): GCC's
// variable shuffle (one permute on AVX2, a table lookup on NEON), lane by
// lane elsewhere.
[[gnu::always_inline]] inline V lookup8(const V& table, const V& idx) {
#if defined(__GNUC__) && !defined(__clang__)
    return __builtin_shuffle(table, idx);
#else
    V r;
    for (int i = 0; i < 8; i++) r[i] = table[idx[i] & 7];
    return r;
#endif
}

[[gnu::always_inline]] inline V load(const int32_t* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store(int32_t* p, const V& v) { __builtin_memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline V splat(int32_t x) { return V{} + x; }

// a where the mask is all ones, b where it is 0 (one blend on AVX2).
[[gnu::always_inline]] inline V pick(const V& mask, const V& a, const V& b) { return mask ? a : b; }

// SAT, MUL, R6, R13 and DELTA without branches.
[[gnu::always_inline]] inline V sat_l(const V& x) {
    const V lo = splat(-524288), hi = splat(524287);
    const V y = x < lo ? lo : x;  // a max and a min where the target has them
    return y > hi ? hi : y;
}
// The reduction to 26 bits keeps the product's sign above bit 25; in range
// it changes nothing, so it is applied unconditionally. (|g| <= 128 and x in
// the 20-bit range: the product itself does not overflow.)
[[gnu::always_inline]] inline V mul_l(const V& g, const V& x) {
    const V p = g * x;
    return (p & 0x1FFFFFF) | ((p >> 31) & ~0x1FFFFFF);
}
[[gnu::always_inline]] inline V r6_l(const V& p) { return (p + 32) >> 6; }
[[gnu::always_inline]] inline V r13_l(const V& p) { return (p + 4096) >> 13; }
// The same roundings for any 32-bit value, without the wrap of adding first.
[[gnu::always_inline]] inline V r6_w(const V& p) { return (p >> 6) + ((p >> 5) & 1); }
[[gnu::always_inline]] inline V r13_w(const V& p) { return (p >> 13) + ((p >> 12) & 1); }
[[gnu::always_inline]] inline V delta_l(const V& s, const V& w, const V& sh) {
    const V y = (((s * w) >> 2) * 2) >> sh;
    return (y + 1) >> 1;
}
// DELTA with the weight 4096: for a sample byte, (s x 4096) >> 2 x 2 is
// s x 2048 exactly.
[[gnu::always_inline]] inline V delta1_l(const V& s, const V& sh) {
    const V y = (s * 2048) >> sh;
    return (y + 1) >> 1;
}
// Sign extensions through the unsigned type (no signed overflow).
[[gnu::always_inline]] inline V s20_l(const V& w) {
    return reinterpret_cast<V>(reinterpret_cast<U>(w) << 12) >> 12;
}
[[gnu::always_inline]] inline V hi8_l(const V& w) {
    return reinterpret_cast<V>(reinterpret_cast<U>(w) << 16) >> 24;
}
[[gnu::always_inline]] inline V lo8_l(const V& w) {
    return reinterpret_cast<V>(reinterpret_cast<U>(w) << 24) >> 24;
}
// Wrapping 32-bit arithmetic for the unsaturated filter.
[[gnu::always_inline]] inline V wrap_add(const V& a, const V& b) {
    return reinterpret_cast<V>(reinterpret_cast<U>(a) + reinterpret_cast<U>(b));
}
[[gnu::always_inline]] inline V wrap_sub(const V& a, const V& b) {
    return reinterpret_cast<V>(reinterpret_cast<U>(a) - reinterpret_cast<U>(b));
}
[[gnu::always_inline]] inline V wrap_mul(const V& a, const V& b) {
    return reinterpret_cast<V>(reinterpret_cast<U>(a) * reinterpret_cast<U>(b));
}
[[gnu::always_inline]] inline V amp_l(const V& z, const V& e) {
    const V p1 = mul_l(e >> 8, z), p2 = mul_l((e >> 1) & 0x7F, z);
    return sat_l((p1 >> 6) + (p2 >> 13) + (((p1 >> 5) | (p2 >> 12)) & 1));
}

// The transpose of eight rows of eight 32-bit words: word j of row i
// becomes word i of row j. Its own inverse.
[[gnu::always_inline]] inline void transpose8(V& r0, V& r1, V& r2, V& r3, V& r4, V& r5, V& r6, V& r7) {
    const V t0 = lo32(r0, r1), t1 = hi32(r0, r1);
    const V t2 = lo32(r2, r3), t3 = hi32(r2, r3);
    const V t4 = lo32(r4, r5), t5 = hi32(r4, r5);
    const V t6 = lo32(r6, r7), t7 = hi32(r6, r7);
    const V u0 = lo64(t0, t2), u1 = hi64(t0, t2);
    const V u2 = lo64(t1, t3), u3 = hi64(t1, t3);
    const V u4 = lo64(t4, t6), u5 = hi64(t4, t6);
    const V u6 = lo64(t5, t7), u7 = hi64(t5, t7);
    r0 = lo128(u0, u4);
    r4 = hi128(u0, u4);
    r1 = lo128(u1, u5);
    r5 = hi128(u1, u5);
    r2 = lo128(u2, u6);
    r6 = hi128(u2, u6);
    r3 = lo128(u3, u7);
    r7 = hi128(u3, u7);
}
[[gnu::always_inline]] inline void transpose8(V r[8]) {
    transpose8(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
}

// The output terms of lanes b .. b+7 slot by slot (terms[lane][0..3]).
[[gnu::always_inline]] inline void store_terms(VoiceLanes& l, int b) {
    const V o0 = load(&l.out[0][b]), o1 = load(&l.out[1][b]), o2 = load(&l.out[2][b]),
            o3 = load(&l.out[3][b]);
    const V t0 = lo32(o0, o1), t1 = hi32(o0, o1);
    const V t2 = lo32(o2, o3), t3 = hi32(o2, o3);
    // Lanes b, b+1, b+2, b+3 in the low halves, b+4 .. b+7 in the high ones.
    const V u[4] = {lo64(t0, t2), hi64(t0, t2), lo64(t1, t3), hi64(t1, t3)};
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
        __builtin_memcpy(l.terms[b + i], &u[i], 16);
        __builtin_memcpy(l.terms[b + 4 + i], reinterpret_cast<const char*>(&u[i]) + 16, 16);
    }
}

// The ramp clock as lanes.
struct LaneClock {
    V dither;  // of group g in lane g (0-4)
    V open;    // all ones in lane g when group g's gate lets the level be written (group 0: always)
};

// One ramp step of a voice that is on in a started chip (slow), the rules
// of ramp_core without branches. Returns the output, sets the new level.
template <bool kLevelOutput>
[[gnu::always_inline]] inline V ramp_l(const V& p, const V& state, const LaneClock& c, V& level_new) {
    const V level = state & 0x7FFF;
    const V t19 = (p >> 8) << 11;
    const V at_target = (p >> 8) << 7;
    const V l19 = level << 4;
    const V mode = (p >> 4) & 15;
    // Dither group: 0 for modes 0-0xB, 1-4 for 0xC-0xF.
    const V group = (mode - 11) & (mode > 11);
    const V dither = lookup8(c.dither, group);
    const V open = lookup8(c.open, group);

    // Linear (modes 0-0xA): shift 9 for mode 0, else 10 - mode.
    const V m0 = mode == 0;
    const V base = ((p & 15) << 9) | (~m0 & 8192);
    const V shift = pick(m0, splat(9), 10 - mode) & 15;
    const V falling = t19 < l19;
    const V step = pick(falling, -(base + 64), base);
    const V n_lin = l19 + dither + (step >> shift);
    const V reached = ((n_lin & ~15) > t19) ^ falling;
    const V moved_lin = (n_lin >> 4) & 0x7FFF;
    const V level_lin = pick(reached, at_target, moved_lin);
    const V out_lin = (kLevelOutput ? moved_lin : level_lin) & 0x7FFE;

    // Exponential (modes 0xB-0xF).
    const V k = (10 - (p & 15)) & 15;
    const V n_exp = dither + l19 + ((t19 - l19) >> k);
    const V moved_exp = (n_exp >> 4) & 0x7FFF;
    const V level_exp = pick(open, moved_exp, level);

    const V linear = mode <= 10;
    level_new = pick(linear, level_lin, level_exp);
    return pick(linear, out_lin, moved_exp & 0x7FFE);
}

// Lanes b .. b+7.
template <bool kMk1>
[[gnu::always_inline]] inline void arith8(VoiceLanes& l, int b, const LaneClock& c) {
    // Ramps: amplitude, second amplitude, cutoff (for the next period).
    V n0, n1, n2;
    const V env1 = ramp_l<true>(load(&l.ramp_param[0][b]), load(&l.ramp_state[0][b]), c, n0);
    const V env2 = ramp_l<false>(load(&l.ramp_param[1][b]), load(&l.ramp_state[1][b]), c, n1);
    ramp_l<false>(load(&l.ramp_param[2][b]), load(&l.ramp_state[2][b]), c, n2);
    store(&l.ramp_new[0][b], n0);
    store(&l.ramp_new[1][b], n1);
    store(&l.ramp_new[2][b], n2);

    const V s0 = load(&l.s[0][b]), s1 = load(&l.s[1][b]), s2 = load(&l.s[2][b]), s3 = load(&l.s[3][b]);
    // Per-sample shifts: the current block's for samples in A's block, the
    // next block's for the others.
    const V a0 = load(&l.a[0][b]);
    const V sh0 = (10 - ((load(&l.mode[b]) >> 12) & 15)) & 15, sh_next = (10 - load(&l.nib[b])) & 15;
    const V sh1 = pick(((load(&l.a[1][b]) ^ a0) & 0xFFFF0) != 0, sh_next, sh0);
    const V sh2 = pick(((load(&l.a[2][b]) ^ a0) & 0xFFFF0) != 0, sh_next, sh0);
    const V sh3 = pick(((load(&l.a[3][b]) ^ a0) & 0xFFFF0) != 0, sh_next, sh0);
    const V acc = load(&l.acc[b]);
    // Accumulator after k of the four deltas.
    const V a1 = sat_l(acc + delta1_l(s0, sh0));
    const V a2 = sat_l(a1 + delta1_l(s1, sh1));
    const V a3 = sat_l(a2 + delta1_l(s2, sh2));
    const V a4 = sat_l(a3 + delta1_l(s3, sh3));
    const V k = load(&l.k[b]);
    store(&l.acc2[b], pick(k == 0, acc, pick(k == 1, a1, pick(k == 2, a2, pick(k == 3, a3, a4)))));

    // Interpolation.
    const V x =
        sat_l(sat_l(sat_l(acc + delta_l(s0, load(&l.w[0][b]), sh0)) + delta_l(s1, load(&l.w[1][b]), sh1)) +
              delta_l(s2, load(&l.w[2][b]), sh2));

    // Filter.
    const V cw = load(&l.cutoff[b]), control = load(&l.control[b]);
    const V fa = hi8_l(cw), fb = (cw >> 1) & 0x7F, q = (control >> 8) & 0x7F;
    V hp, lp2;
    if constexpr (kMk1) {
        const V bp = s20_l(load(&l.bp[b])), lp = s20_l(load(&l.lp[b]));
        const V lp1 = sat_l(lp + r6_l(mul_l(fa, bp)));
        lp2 = sat_l(lp1 + r13_l(mul_l(fb, bp)));
        const V t = sat_l(lp2 + r6_l(mul_l(q, bp)));
        hp = sat_l(x - t);
        const V bp1 = sat_l(bp + r6_l(mul_l(fa, hp)));
        const V bp2 = sat_l(bp1 + r13_l(mul_l(fb, hp)));
        store(&l.bp2[b], bp2 & 0xFFFFF);
        store(&l.lp2[b], lp2 & 0xFFFFF);
    } else {
        const V bp = load(&l.bp[b]), lp = load(&l.lp[b]);
        lp2 = wrap_add(wrap_add(lp, r6_w(wrap_mul(bp, fa))), r13_w(wrap_mul(bp, fb)));
        hp = wrap_sub(wrap_sub(x, r6_w(wrap_mul(bp, q))), lp2);
        const V bp2 = wrap_add(wrap_add(bp, r6_w(wrap_mul(hp, fa))), r13_w(wrap_mul(hp, fb)));
        store(&l.bp2[b], bp2);
        store(&l.lp2[b], lp2);
    }
    const V filter_out = pick((control & 2) != 0, hp, lp2);

    // Amplitude and output terms.
    const V y = amp_l(amp_l(s20_l(filter_out), env1), env2);
    const V lv = load(&l.levels[b]), sd = load(&l.sends[b]);
    store(&l.out[0][b], r6_l(mul_l(hi8_l(lv), y)));
    store(&l.out[1][b], r6_l(mul_l(lo8_l(lv), y)));
    store(&l.out[2][b], r6_l(mul_l(hi8_l(sd), y)));
    store(&l.out[3][b], r6_l(mul_l(lo8_l(sd), y)));
    store_terms(l, b);
}

// Address advance of lanes b .. b+7: the straight run of advance() and the
// pitch of playing_voice_lane; lanes with a boundary in reach are left to
// the one-slot rules (straight clear).
[[gnu::always_inline]] inline void advance8(VoiceLanes& l, int b, int bank_shift) {
    const V A = load(&l.word_a[b]) & 0xFFFFF, E = load(&l.word_e[b]) & 0xFFFFF,
            S = load(&l.word_s[b]) & 0xFFFFF;
    const V mode = load(&l.mode[b]), phase = load(&l.phase[b]);
    const V pp = (mode & 0x40) != 0, rev = (mode & 0x80) != 0, d0 = (phase >> 15) & 1;
    const V d0m = d0 != 0;
    const V total = (phase & 0x3FFF) + load(&l.inc[b]);
    const V k = total >> 14;
    store(&l.k[b], k);
    store(&l.f[b], (phase >> 7) & 0x7F);
    const V bank = ((mode >> 8) & 15) << 20;
    store(&l.bank[b], bank);

    const V down = (pp & d0m) ^ rev;
    const V boundary0 = pick(d0m, S, E);
    const V ahead = pick(down, A - boundary0, boundary0 - A) & 0xFFFFF;
    const V straight = (pp | ~d0m) & (ahead >= 4);
    store(&l.straight[b], straight);
    const V u = pick(down, splat(-1), splat(1));
    const V a1 = (A + u) & 0xFFFFF, a2 = (A + 2 * u) & 0xFFFFF, a3 = (A + 3 * u) & 0xFFFFF;
    const V ak = (A + k * u) & 0xFFFFF;
    store(&l.a[0][b], A);
    store(&l.a[1][b], a1);
    store(&l.a[2][b], a2);
    store(&l.a[3][b], a3);
    store(&l.ak[b], ak);
    // One image lookup serves all four when the run keeps A's bank number
    // (with the bank field at bits 19-21, address bit 19 is part of it).
    const V b0 = ((A | bank) >> bank_shift) & 7, b3 = ((a3 | bank) >> bank_shift) & 7;
    store(&l.image[b], pick(b0 == b3, b0, splat(-1)));
    store(&l.phase_new[b], (total & 0x3FFF) | (phase & 0x4000) | (d0 << 15));
    const V moved = ((ak ^ A) & 0xFFFF0) != 0;
    store(&l.moved[b], moved);
    store(&l.need_nib[b], ~straight | moved | (((a3 ^ A) & 0xFFFF0) != 0));
    // Interrupt: enabled, not yet raised, and A past the compare address S.
    const V cmp = (((A + ((0x100000 - S) & 0xFFFFF)) >> 20) & 1) != 0;
    store(&l.irq[b], ((load(&l.control[b]) & 1) != 0) & ((phase & 0x4000) == 0) & (cmp ^ rev));
}

// The halves of 32-bit words (two 16-bit slot words), and a half into the
// high one.
[[gnu::always_inline]] inline V lo16(const V& w) { return w & 0xFFFF; }
[[gnu::always_inline]] inline V hi16(const V& w) { return reinterpret_cast<V>(reinterpret_cast<U>(w) >> 16); }
[[gnu::always_inline]] inline V shl16(const V& w) {
    return reinterpret_cast<V>(reinterpret_cast<U>(w) << 16);
}

// Bit i set where lane i has bit 31 set.
[[gnu::always_inline]] inline uint32_t sign_bits(const V& v) {
#if defined(__x86_64__) || defined(__i386__)
    // SSE's movemask, part of every x86-64.
    __m128i lo, hi;
    __builtin_memcpy(&lo, &v, 16);
    __builtin_memcpy(&hi, reinterpret_cast<const char*>(&v) + 16, 16);
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(lo)) |
                                 (_mm_movemask_ps(_mm_castsi128_ps(hi)) << 4));
#elif defined(__aarch64__)
    // NEON has no movemask: each lane's sign bit times its weight, summed.
    uint32x4_t lo, hi;
    __builtin_memcpy(&lo, &v, 16);
    __builtin_memcpy(&hi, reinterpret_cast<const char*>(&v) + 16, 16);
    const uint32x4_t weight = {1, 2, 4, 8};
    return vaddvq_u32(vmulq_u32(vshrq_n_u32(lo, 31), weight)) |
           (vaddvq_u32(vmulq_u32(vshrq_n_u32(hi, 31), weight)) << 4);
#elif defined(__wasm_simd128__)
    v128_t lo, hi;
    __builtin_memcpy(&lo, &v, 16);
    __builtin_memcpy(&hi, reinterpret_cast<const char*>(&v) + 16, 16);
    return wasm_i32x4_bitmask(lo) | (wasm_i32x4_bitmask(hi) << 4);
#else
    uint32_t bits = 0;
    for (int i = 0; i < 8; i++) bits |= (static_cast<uint32_t>(v[i]) >> 31) << i;
    return bits;
#endif
}

// Slot words of slots b .. b+7 into lanes b .. b+7; returns the key-on bits. A ram2 row of sixteen
// 16-bit words is eight 32-bit words, word 2m in the low half of word m.
// kAvx2: the pitch words are left to the AVX2 entry's gather.
template <bool kAvx2>
[[gnu::always_inline]] inline uint32_t gather8(const PcmChip& pcm, VoiceLanes& l, int b) {
    V r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) __builtin_memcpy(&r[i], pcm.ram1[b + i], sizeof r[i]);
    transpose8(r);
    store(&l.word_e[b], r[0]);
    store(&l.bp[b], r[1]);
    store(&l.word_s[b], r[2]);
    store(&l.lp[b], r[3]);
    store(&l.word_a[b], r[4]);
    store(&l.acc[b], s20_l(r[5]));
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) __builtin_memcpy(&r[i], pcm.ram2[b + i], sizeof r[i]);
    transpose8(r);
    store(&l.levels[b], hi16(r[0]));
    store(&l.sends[b], lo16(r[1]));
    store(&l.ramp_param[0][b], hi16(r[1]));
    store(&l.ramp_param[1][b], lo16(r[2]));
    store(&l.ramp_param[2][b], hi16(r[2]));
    store(&l.control[b], lo16(r[3]));
    store(&l.mode[b], hi16(r[3]));
    store(&l.phase[b], lo16(r[4]));
    store(&l.ramp_state[0][b], hi16(r[4]));
    store(&l.ramp_state[1][b], lo16(r[5]));
    store(&l.ramp_state[2][b], hi16(r[5]));
    store(&l.cutoff[b], hi16(r[5]));
    if constexpr (!kAvx2) {
#pragma GCC unroll 8
        for (int i = b; i < b + 8; i++) l.inc[i] = pcm.ram2[l.mode[i] & 0x1F][0];
    }
    return sign_bits(reinterpret_cast<V>(reinterpret_cast<U>(hi16(r[3])) << 26)) << b;
}

// The new words of the playing slots among b .. b+7 (bit i of `playing`
// for slot b+i), blended into their rows.
[[gnu::always_inline]] inline void scatter8(PcmChip& pcm, const VoiceLanes& l, int b, uint32_t playing) {
    const V z{};
    V r1[8] = {z, load(&l.bp2[b]), z, load(&l.lp2[b]), load(&l.ak[b]), load(&l.acc2[b]) & 0xFFFFF, z, z};
    transpose8(r1);
    const V mode = load(&l.mode[b]);
    const V mode_new = pick(load(&l.moved[b]), (mode & 0x0FFF) | (load(&l.nib[b]) << 12), mode);
    V r2[8] = {z,
               z,
               z,
               shl16(mode_new),
               (load(&l.phase_new[b]) & 0xFFFF) | shl16(load(&l.ramp_new[0][b])),
               (load(&l.ramp_new[1][b]) & 0xFFFF) | shl16(load(&l.ramp_new[2][b])),
               z,
               z};
    transpose8(r2);
    // ram1 words 1, 3, 4, 5; ram2 words 7-11.
    const V m1 = {0, -1, 0, -1, -1, -1, 0, 0};
    const H m2 = {0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, 0, 0, 0, 0};
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        if (playing != 0xFF && !((playing >> i) & 1)) continue;
        V w;
        __builtin_memcpy(&w, pcm.ram1[b + i], sizeof w);
        w = m1 ? r1[i] : w;
        __builtin_memcpy(pcm.ram1[b + i], &w, sizeof w);
        __builtin_memcpy(&w, pcm.ram2[b + i], sizeof w);
        w = reinterpret_cast<V>(m2 ? reinterpret_cast<H>(r2[i]) : reinterpret_cast<H>(w));
        __builtin_memcpy(pcm.ram2[b + i], &w, sizeof w);
    }
}

// The interpolation weights as 32-bit words, for the vector loads.
struct Weights {
    int32_t w[3][128];
};
constexpr Weights widen_weights() {
    Weights t{};
    for (int f = 0; f < 128; f++) {
        t.w[0][f] = kW1[f];
        t.w[1][f] = kW2[f];
        t.w[2][f] = kW3[f];
    }
    return t;
}
constexpr Weights kWeights = widen_weights();

// The wave decoder per bank number as lanes.
struct FetchTables {
    V offset, mask;  // image offset from the origin (-1 for none) and address mask
    int bank_shift;
};

[[gnu::always_inline]] inline FetchTables fetch_tables(const WaveDecoder& wave) {
    FetchTables t;
    for (int b = 0; b < 8; b++) {
        t.offset[b] = wave.offset[b];
        t.mask[b] = static_cast<int32_t>(wave.mask[b]);
    }
    t.bank_shift = static_cast<int>(wave.bank_shift);
    return t;
}

// Offsets from the origin of the bytes at five chip addresses per lane (the
// four sample points and the header byte), 0 with `valid` clear where the
// bank has no image (the byte reads 0).
struct FetchOffsets {
    V off[5], valid[5];
    V low_nibble;  // all ones: the next block's shift is the header's low nibble
};

[[gnu::always_inline]] inline V image_offset(const FetchTables& t, const V& addr, V& valid) {
    const V b = (addr >> t.bank_shift) & 7;
    const V o = lookup8(t.offset, b);
    const V m = lookup8(t.mask, b);
    valid = o >= 0;
    return (o + (addr & m)) & valid;
}

// next_block_shift of a voice that is on, without branches: the header byte
// of the block after A's in the direction of play, or of the loop start's
// block when A's block holds the boundary of a one-way loop.
[[gnu::always_inline]] inline FetchOffsets fetch_offsets8(const VoiceLanes& l, int b, const FetchTables& t) {
    FetchOffsets f;
    const V bank = load(&l.bank[b]);
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) f.off[j] = image_offset(t, load(&l.a[j][b]) | bank, f.valid[j]);
    const V A = load(&l.a[0][b]);
    const V E = load(&l.word_e[b]) & 0xFFFFF, S = load(&l.word_s[b]) & 0xFFFFF;
    const V mode = load(&l.mode[b]), phase = load(&l.phase[b]);
    const V pp = (mode & 0x40) != 0, rev = (mode >> 7) & 1, d0 = (phase >> 15) & 1;
    const V same = ((A ^ pick(d0 != 0, S, E)) & 0xFFFF0) == 0;
    const V not_same = same + 1;
    const V b4a = (A >> 4) & 1, b4s = (S >> 4) & 1;
    const V ja = rev ^ b4a;
    const V ja_pp = (ja & (d0 ^ not_same)) - ((d0 == not_same) & (b4a == rev) & 1);
    const V from_a = ~same | pp;
    const V j = pick(pp, ja_pp, ja) & from_a;
    const V h = pick(from_a, A, S);
    const V header = (((h >> 5) + pick(rev != 0, -j, j)) & 0xFFFFF) | bank;
    f.off[4] = image_offset(t, header, f.valid[4]);
    f.low_nibble = pick(from_a, b4a, b4s) == (from_a & 1);
    return f;
}

// The bytes read at the offsets (in the low byte of each word) into s and
// nib.
[[gnu::always_inline]] inline void fetch_finish8(VoiceLanes& l, int b, const FetchOffsets& f,
                                                 const V raw[5]) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++)
        store(&l.s[j][b], (reinterpret_cast<V>(reinterpret_cast<U>(raw[j]) << 24) >> 24) & f.valid[j]);
    store(&l.nib[b], pick(f.low_nibble, raw[4], raw[4] >> 4) & 15 & f.valid[4]);
}

template <bool kMk1>
[[gnu::always_inline]] inline void arith(VoiceLanes& l, int count, const LaneClock& c) {
    for (int b = 0; b < count; b += 8) arith8<kMk1>(l, b, c);
}

[[gnu::always_inline]] inline LaneClock lane_clock(const RampClock& clock) {
    LaneClock c{};
    for (int g = 0; g < 5; g++) {
        c.dither[g] = clock.dither[g];
        c.open[g] = g == 0 || clock.open[g] ? -1 : 0;
    }
    return c;
}

}  // namespace

// The portable form.

void lanes_advance_portable(VoiceLanes& l, int count, unsigned bank_shift) {
    for (int b = 0; b < count; b += 8) advance8(l, b, static_cast<int>(bank_shift));
}

void lanes_arith_portable(VoiceLanes& l, int count, bool mk1, const RampClock& clock) {
    const LaneClock c = lane_clock(clock);
    if (mk1)
        arith<true>(l, count, c);
    else
        arith<false>(l, count, c);
}

void lanes_fetch_portable(VoiceLanes& l, int count, const WaveDecoder& wave) {
    const FetchTables t = fetch_tables(wave);
    for (int b = 0; b < count; b += 8) {
        const FetchOffsets f = fetch_offsets8(l, b, t);
        V raw[5];
        // GCC 12 for ARM64 takes the lane-by-lane fill of raw for a read of
        // it before it is set.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        for (int j = 0; j < 5; j++)
            for (int i = 0; i < 8; i++) raw[j][i] = wave.origin[f.off[j][i]];
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        fetch_finish8(l, b, f, raw);
        for (int j = 0; j < 3; j++)
            for (int i = b; i < b + 8; i++) l.w[j][i] = kWeights.w[j][l.f[i]];
    }
}

uint32_t lanes_gather_portable(const PcmChip& pcm, VoiceLanes& l, int count) {
    uint32_t keyon = 0;
    for (int b = 0; b < count; b += 8) keyon |= gather8<false>(pcm, l, b);
    return keyon;
}

void lanes_scatter_portable(PcmChip& pcm, const VoiceLanes& l, int count, uint32_t playing) {
    for (int b = 0; b < count; b += 8) scatter8(pcm, l, b, (playing >> b) & 0xFF);
}

#if ORVALE_LANES_AVX2

// The AVX2 form: the same passes compiled for AVX2, with gathers for the
// sample bytes, the weights and the pitch words.

[[gnu::target("avx2")]] void lanes_advance_avx2(VoiceLanes& l, int count, unsigned bank_shift) {
    for (int b = 0; b < count; b += 8) advance8(l, b, static_cast<int>(bank_shift));
}

[[gnu::target("avx2")]] void lanes_arith_avx2(VoiceLanes& l, int count, bool mk1, const RampClock& clock) {
    const LaneClock c = lane_clock(clock);
    if (mk1)
        arith<true>(l, count, c);
    else
        arith<false>(l, count, c);
}

[[gnu::target("avx2")]] void lanes_fetch_avx2(VoiceLanes& l, int count, const WaveDecoder& wave) {
    const FetchTables t = fetch_tables(wave);
    const int* const origin = reinterpret_cast<const int*>(wave.origin);
    for (int b = 0; b < count; b += 8) {
        const FetchOffsets f = fetch_offsets8(l, b, t);
        V raw[5];
#pragma GCC unroll 5
        for (int j = 0; j < 5; j++)
            raw[j] =
                reinterpret_cast<V>(_mm256_i32gather_epi32(origin, reinterpret_cast<__m256i>(f.off[j]), 1));
        fetch_finish8(l, b, f, raw);
        // (No call in an AVX2 body returns a vector: Clang holds that against
        // the calling convention even where the call is inlined.)
        __m256i fi;
        __builtin_memcpy(&fi, &l.f[b], sizeof fi);
#pragma GCC unroll 3
        for (int j = 0; j < 3; j++)
            store(&l.w[j][b], reinterpret_cast<V>(_mm256_i32gather_epi32(kWeights.w[j], fi, 4)));
    }
}

[[gnu::target("avx2")]] uint32_t lanes_gather_avx2(const PcmChip& pcm, VoiceLanes& l, int count) {
    uint32_t keyon = 0;
    for (int b = 0; b < count; b += 8) {
        keyon |= gather8<true>(pcm, l, b);
        // Word 0 of the pitch slot's row is the low half of the row's first
        // 32-bit word: one gather of those words.
        V mode;
        __builtin_memcpy(&mode, &l.mode[b], sizeof mode);
        const V offset = (mode & 0x1F) * static_cast<int32_t>(sizeof pcm.ram2[0]);
        __m256i row;
        __builtin_memcpy(&row, &offset, sizeof row);
        const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(&pcm.ram2[0][0]), row, 1);
        V inc;
        __builtin_memcpy(&inc, &w, sizeof inc);
        store(&l.inc[b], inc & 0xFFFF);
    }
    return keyon;
}

[[gnu::target("avx2")]] void lanes_scatter_avx2(PcmChip& pcm, const VoiceLanes& l, int count,
                                                uint32_t playing) {
    for (int b = 0; b < count; b += 8) scatter8(pcm, l, b, (playing >> b) & 0xFF);
}

#endif  // ORVALE_LANES_AVX2

namespace {

// The four sums as one 128-bit vector: the lanes never meet, so one add and
// clamp is the four saturating sums.
using Sums = int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Sums add_sat4(Sums m, const int32_t* t) {
    Sums x;
    __builtin_memcpy(&x, t, sizeof x);
    const Sums lo = Sums{} - 524288, hi = Sums{} + 524287;
    m += x;
    m = m < lo ? lo : m;
    return m > hi ? hi : m;
}

[[gnu::always_inline]] inline void mix(int32_t sums[4], const int32_t (*rows)[4], uint32_t row_at,
                                       const int32_t (*terms)[4], uint32_t adds, int count) {
    Sums m;
    __builtin_memcpy(&m, sums, sizeof m);
    const uint32_t reach = count < 32 ? (1u << count) - 1 : ~0u;
    if ((adds & reach) == reach) {
        // Every slot has terms: straight runs of them between the rows.
        int v = 0;
        for (uint32_t todo = row_at & reach;; todo &= todo - 1) {
            const int next = todo ? __builtin_ctz(todo) : count;
            for (; v + 4 <= next; v += 4) {
                m = add_sat4(m, terms[v]);
                m = add_sat4(m, terms[v + 1]);
                m = add_sat4(m, terms[v + 2]);
                m = add_sat4(m, terms[v + 3]);
            }
            for (; v < next; v++) m = add_sat4(m, terms[v]);
            if (!todo) break;
            m = add_sat4(m, rows[next]);
        }
        __builtin_memcpy(sums, &m, sizeof m);
        return;
    }
    for (uint32_t todo = (row_at | adds) & reach; todo; todo &= todo - 1) {
        const int v = __builtin_ctz(todo);
        if ((row_at >> v) & 1) m = add_sat4(m, rows[v]);
        if ((adds >> v) & 1) m = add_sat4(m, terms[v]);
    }
    __builtin_memcpy(sums, &m, sizeof m);
}

}  // namespace

void lanes_mix_portable(int32_t sums[4], const int32_t (*rows)[4], uint32_t row_at, const int32_t (*terms)[4],
                        uint32_t adds, int count) {
    mix(sums, rows, row_at, terms, adds, count);
}

#if ORVALE_LANES_AVX2
[[gnu::target("avx2")]] void lanes_mix_avx2(int32_t sums[4], const int32_t (*rows)[4], uint32_t row_at,
                                            const int32_t (*terms)[4], uint32_t adds, int count) {
    mix(sums, rows, row_at, terms, adds, count);
}
#endif

uint32_t lanes_bits(const int32_t* flags, int count) {
    uint32_t bits = 0;
    for (int b = 0; b < count; b += 8) bits |= sign_bits(load(flags + b)) << b;
    return bits;
}

namespace {

constexpr LaneForm kPortableForm = {"portable",           lanes_gather_portable, lanes_advance_portable,
                                    lanes_fetch_portable, lanes_arith_portable,  lanes_scatter_portable,
                                    lanes_mix_portable};
#if ORVALE_LANES_AVX2
constexpr LaneForm kAvx2Form = {"avx2",           lanes_gather_avx2,  lanes_advance_avx2, lanes_fetch_avx2,
                                lanes_arith_avx2, lanes_scatter_avx2, lanes_mix_avx2};
#endif

}  // namespace

bool lanes_have_avx2() {
#if ORVALE_LANES_AVX2
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

LaneForms lanes_forms() {
    LaneForms forms{};
    forms.form[forms.count++] = &kPortableForm;
#if ORVALE_LANES_AVX2
    if (lanes_have_avx2()) forms.form[forms.count++] = &kAvx2Form;
#endif
    return forms;
}

// The entries the sound chip calls: the AVX2 form where the host has it.
#if ORVALE_LANES_AVX2
#define ORVALE_LANES_CALL(pass, ...) \
    (lanes_have_avx2() ? lanes_##pass##_avx2(__VA_ARGS__) : lanes_##pass##_portable(__VA_ARGS__))
#else
#define ORVALE_LANES_CALL(pass, ...) lanes_##pass##_portable(__VA_ARGS__)
#endif

uint32_t lanes_gather(const PcmChip& pcm, VoiceLanes& l, int count) {
    return ORVALE_LANES_CALL(gather, pcm, l, count);
}
void lanes_advance(VoiceLanes& l, int count, unsigned bank_shift) {
    ORVALE_LANES_CALL(advance, l, count, bank_shift);
}
void lanes_fetch(VoiceLanes& l, int count, const WaveDecoder& wave) {
    ORVALE_LANES_CALL(fetch, l, count, wave);
}
void lanes_arith(VoiceLanes& l, int count, bool mk1, const RampClock& clock) {
    ORVALE_LANES_CALL(arith, l, count, mk1, clock);
}
void lanes_scatter(PcmChip& pcm, const VoiceLanes& l, int count, uint32_t playing) {
    ORVALE_LANES_CALL(scatter, pcm, l, count, playing);
}
void lanes_mix(int32_t sums[4], const int32_t (*rows)[4], uint32_t row_at, const int32_t (*terms)[4],
               uint32_t adds, int count) {
    ORVALE_LANES_CALL(mix, sums, rows, row_at, terms, adds, count);
}

#undef ORVALE_LANES_CALL

}  // namespace pcm
