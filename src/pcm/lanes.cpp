// The lane arithmetic of the playing voices (lanes.h), compiled twice: for
// plain x86-64 and for AVX2 (eight 32-bit lanes with per-lane shifts), the
// second taken when the host supports it.
#include "pcm/lanes.h"

#include <algorithm>

namespace pcm {

namespace {

// SAT, MUL, R6, R13 and DELTA without branches.
[[gnu::always_inline]] inline int32_t sat_l(int32_t x) { return std::min(std::max(x, -524288), 524287); }
// a where the mask is all ones, b where it is 0.
[[gnu::always_inline]] inline int32_t pick(int32_t mask, int32_t a, int32_t b) {
    return (a & mask) | (b & ~mask);
}
[[gnu::always_inline]] inline int32_t mask_eq(int32_t a, int32_t b) { return -static_cast<int32_t>(a == b); }
// The reduction to 26 bits keeps the product's sign above bit 25; in range
// it changes nothing, so it is applied unconditionally.
[[gnu::always_inline]] inline int32_t mul_l(int32_t g, int32_t x) {
    const uint32_t p = static_cast<uint32_t>(g * x);
    const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(p) >> 31);
    return static_cast<int32_t>((p & 0x1FFFFFFu) | (sign & ~0x1FFFFFFu));
}
[[gnu::always_inline]] inline int32_t r6_l(int32_t p) { return (p + 32) >> 6; }
[[gnu::always_inline]] inline int32_t r13_l(int32_t p) { return (p + 4096) >> 13; }
// The same roundings for any 32-bit value, without the wrap of adding first.
[[gnu::always_inline]] inline int32_t r6_w(int32_t p) { return (p >> 6) + ((p >> 5) & 1); }
[[gnu::always_inline]] inline int32_t r13_w(int32_t p) { return (p >> 13) + ((p >> 12) & 1); }
[[gnu::always_inline]] inline int32_t delta_l(int32_t s, int32_t w, int32_t sh) {
    const int32_t y = (((s * w) >> 2) * 2) >> sh;
    return (y + 1) >> 1;
}
[[gnu::always_inline]] inline int32_t s20_l(int32_t w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w) << 12) >> 12;
}
[[gnu::always_inline]] inline int32_t hi8_l(int32_t w) {
    return static_cast<int8_t>(static_cast<uint8_t>(w >> 8));
}
[[gnu::always_inline]] inline int32_t lo8_l(int32_t w) {
    return static_cast<int8_t>(static_cast<uint8_t>(w));
}
[[gnu::always_inline]] inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
[[gnu::always_inline]] inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
[[gnu::always_inline]] inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
[[gnu::always_inline]] inline int32_t amp_l(int32_t z, int32_t e) {
    const int32_t p1 = mul_l(e >> 8, z), p2 = mul_l((e >> 1) & 0x7F, z);
    return sat_l((p1 >> 6) + (p2 >> 13) + (((p1 >> 5) | (p2 >> 12)) & 1));
}

template <bool kMk1>
[[gnu::always_inline]] inline void arith(VoiceLanes& l, int count) {
    for (int i = 0; i < count; i++) {
        const int32_t acc = l.acc[i];
        const int32_t d0 = delta_l(l.s[0][i], 4096, l.sh[0][i]);
        const int32_t d1 = delta_l(l.s[1][i], 4096, l.sh[1][i]);
        const int32_t d2 = delta_l(l.s[2][i], 4096, l.sh[2][i]);
        const int32_t d3 = delta_l(l.s[3][i], 4096, l.sh[3][i]);
        // Accumulator after k of the four deltas.
        const int32_t a1 = sat_l(acc + d0), a2 = sat_l(a1 + d1), a3 = sat_l(a2 + d2), a4 = sat_l(a3 + d3);
        const int32_t k = l.k[i];
        l.acc2[i] = pick(mask_eq(k, 0), acc,
                         pick(mask_eq(k, 1), a1, pick(mask_eq(k, 2), a2, pick(mask_eq(k, 3), a3, a4))));

        // Interpolation.
        const int32_t x = sat_l(sat_l(sat_l(acc + delta_l(l.s[0][i], l.w[0][i], l.sh[0][i])) +
                                      delta_l(l.s[1][i], l.w[1][i], l.sh[1][i])) +
                                delta_l(l.s[2][i], l.w[2][i], l.sh[2][i]));

        // Filter.
        const int32_t cw = l.cutoff[i], control = l.control[i];
        const int32_t fa = hi8_l(cw), fb = (cw >> 1) & 0x7F, q = (control >> 8) & 0x7F;
        int32_t hp, lp2, bp2;
        if constexpr (kMk1) {
            const int32_t bp = s20_l(l.bp[i]), lp = s20_l(l.lp[i]);
            const int32_t lp1 = sat_l(lp + r6_l(mul_l(fa, bp)));
            lp2 = sat_l(lp1 + r13_l(mul_l(fb, bp)));
            const int32_t t = sat_l(lp2 + r6_l(mul_l(q, bp)));
            hp = sat_l(x - t);
            const int32_t bp1 = sat_l(bp + r6_l(mul_l(fa, hp)));
            bp2 = sat_l(bp1 + r13_l(mul_l(fb, hp)));
            l.bp2[i] = bp2 & 0xFFFFF;
            l.lp2[i] = lp2 & 0xFFFFF;
        } else {
            const int32_t bp = l.bp[i], lp = l.lp[i];
            lp2 = wrap_add(wrap_add(lp, r6_w(wrap_mul(bp, fa))), r13_w(wrap_mul(bp, fb)));
            hp = wrap_sub(wrap_sub(x, r6_w(wrap_mul(bp, q))), lp2);
            bp2 = wrap_add(wrap_add(bp, r6_w(wrap_mul(hp, fa))), r13_w(wrap_mul(hp, fb)));
            l.bp2[i] = bp2;
            l.lp2[i] = lp2;
        }
        const int32_t filter_out = pick(-((control >> 1) & 1), hp, lp2);

        // Amplitude and output terms.
        const int32_t y = amp_l(amp_l(s20_l(filter_out), l.env1[i]), l.env2[i]);
        const int32_t lv = l.levels[i], sd = l.sends[i];
        l.out[0][i] = r6_l(mul_l(hi8_l(lv), y));
        l.out[1][i] = r6_l(mul_l(lo8_l(lv), y));
        l.out[2][i] = r6_l(mul_l(hi8_l(sd), y));
        l.out[3][i] = r6_l(mul_l(lo8_l(sd), y));
    }
}

}  // namespace

void lanes_arith_plain(VoiceLanes& l, int count, bool mk1) {
    if (mk1)
        arith<true>(l, count);
    else
        arith<false>(l, count);
}

[[gnu::target("avx2")]] void lanes_arith_avx2(VoiceLanes& l, int count, bool mk1) {
    if (mk1)
        arith<true>(l, count);
    else
        arith<false>(l, count);
}

bool lanes_have_avx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

void lanes_arith(VoiceLanes& l, int count, bool mk1) {
    if (lanes_have_avx2())
        lanes_arith_avx2(l, count, mk1);
    else
        lanes_arith_plain(l, count, mk1);
}

}  // namespace pcm
