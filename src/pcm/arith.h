// The sound chip's fixed-point operations.
//
// Signal values are 20-bit two's complement numbers held in the low 20 bits
// of a word. Everything wraps the way the chip's adders do; the C++ is kept
// free of signed overflow by doing wrapping arithmetic on uint32_t.
#pragma once

#include <cstdint>

namespace pcm {

// The 20-bit value in the low bits of a word (bit 19 is the sign).
constexpr int32_t s20(uint32_t w) { return static_cast<int32_t>(w << 12) >> 12; }

// Low 20 bits, as the chip stores a 20-bit result.
constexpr uint32_t u20(int32_t x) { return static_cast<uint32_t>(x) & 0xFFFFF; }

// Clamp to the 20-bit range.
// Sums rarely leave the range, so the test comes first and the clamp is the
// unlikely branch.
constexpr int32_t sat(int32_t x) {
    if (__builtin_expect(static_cast<uint32_t>(x) + 0x80000u >= 0x100000u, 0))
        return x < 0 ? -524288 : 524287;
    return x;
}

// High and low byte of a 16-bit word, each as a signed 8-bit number.
constexpr int32_t hi8(uint16_t w) { return static_cast<int8_t>(static_cast<uint8_t>(w >> 8)); }
constexpr int32_t lo8(uint16_t w) { return static_cast<int8_t>(static_cast<uint8_t>(w)); }

// MUL(g, x) = g x s20(x), reduced to 26 bits with the product's sign kept
// above bit 25. Every caller passes x already as a number in the 20-bit
// range (s20 of a word, a SAT result or a decoded work-RAM word), so s20 is
// the identity here. |g| <= 128 keeps the product inside 27 bits.
constexpr int32_t mul(int32_t g, int32_t x) {
    int32_t p = g * x;
    uint32_t u = static_cast<uint32_t>(p);
    if (__builtin_expect(u + 0x2000000u >= 0x4000000u, 0)) u = p < 0 ? (u | ~0x1FFFFFFu) : (u & 0x1FFFFFFu);
    return static_cast<int32_t>(u);
}

// Nearest integer of p / 64 and p / 8192, halves upward: (p >> 6) +
// ((p >> 5) AND 1), which is (p + 32) >> 6 for any p that does not wrap
// when 32 is added (every 26-bit product; the unsaturated filter uses the
// w forms, which hold for all 32-bit values).
constexpr int32_t r6(int32_t p) { return (p + 32) >> 6; }
constexpr int32_t r13(int32_t p) { return (p + 4096) >> 13; }
constexpr int32_t r6w(int32_t p) { return static_cast<int32_t>((int64_t{p} + 32) >> 6); }
constexpr int32_t r13w(int32_t p) { return static_cast<int32_t>((int64_t{p} + 4096) >> 13); }

// Decoded delta of sample byte s with weight w (4096 = 1) and shift sh
// (0-15): y = ((s x w) >> 2) x 2, y >>= sh, then (y >> 1) + (y AND 1),
// which is (y + 1) >> 1.
constexpr int32_t delta(int32_t s, int32_t w, unsigned sh) {
    const int32_t y = (((s * w) >> 2) * 2) >> sh;
    return (y + 1) >> 1;
}

// Work-RAM words: a 14-bit signed mantissa m and a 2-bit exponent e, m x 4^e.
constexpr int32_t dec(uint16_t w) {
    const uint32_t m = static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(w) << 18) >> 18);
    return static_cast<int32_t>(m << (2 * (w >> 14)));
}

// The exponent for the 7 bits t: 3 when t > 15, 2 when t > 3, 1 when t > 0.
inline constexpr uint8_t kEncExponent[128] = {
    0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  //   0
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  //  16
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  //  32
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  //  48
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  //  64
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  //  80
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  //  96
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 112
};

// The truncating inverse: the 20-bit value loses its lowest 2e bits. t is
// bits 13-19 of the 20-bit field, XORed with 0x7F for a negative value.
constexpr uint16_t enc(int32_t x) {
    const uint32_t f = static_cast<uint32_t>(x) & 0xFFFFF;
    const uint32_t t = ((f >> 13) ^ ((f & 0x80000) ? 0x7Fu : 0u)) & 0x7F;
    const uint32_t e = kEncExponent[t];
    return static_cast<uint16_t>(((f >> (2 * e)) & 0x3FFF) | (e << 14));
}

// SAT((P1 >> 6) + (P2 >> 6) + half-up bit), the half-up bit being the OR of
// bit 5 of both products.
constexpr int32_t mac2(int32_t g1, int32_t x1, int32_t g2, int32_t x2) {
    int32_t p1 = mul(g1, x1), p2 = mul(g2, x2);
    return sat((p1 >> 6) + (p2 >> 6) + (((p1 | p2) >> 5) & 1));
}

// Interpolation between two work-RAM words by the high byte of a weight word
// (64 = all of b).
constexpr int32_t interp(uint16_t a, uint16_t b, uint16_t wt) {
    int32_t g = hi8(wt);
    int32_t va = dec(a), vb = dec(b);
    int32_t t = sat(va - (mul(g, va) >> 6));
    return sat(t + r6(mul(g, vb)));
}

// Wrapping 32-bit arithmetic for the unsaturated filter.
constexpr int32_t wadd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wsub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wmul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace pcm
