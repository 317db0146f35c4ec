// The sound chip's fixed-point arithmetic written out plainly for the tests:
// 64-bit values, explicit floor divisions and wraps, none of the chip code's
// shortcuts. The PCM tests and audits build their expected values from these.
//
// Values are 20-bit two's complement; gains and weights are the signed high
// and low bytes of 16-bit words.
#pragma once

#include <cstdint>

namespace models::pcm {

inline int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}
inline int64_t shr(int64_t a, int s) { return floor_div(a, int64_t{1} << s); }  // arithmetic shift
inline int64_t bit0(int64_t a) { return ((a % 2) + 2) % 2; }                    // lowest bit, two's complement

// The signed value of a 20-bit word, and the word of a value.
inline int64_t s20(uint64_t w) {
    const int64_t v = static_cast<int64_t>(w & 0xFFFFF);
    return v >= 0x80000 ? v - 0x100000 : v;
}
inline uint32_t u20(int64_t x) { return static_cast<uint32_t>(x & 0xFFFFF); }
// Saturation to the 20-bit range.
inline int64_t SAT(int64_t x) { return x < -524288 ? -524288 : (x > 524287 ? 524287 : x); }
inline int64_t hi(uint16_t w) { return static_cast<int64_t>(w >> 8) - ((w & 0x8000) ? 256 : 0); }
inline int64_t lo(uint16_t w) { return static_cast<int64_t>(w & 0xFF) - ((w & 0x80) ? 256 : 0); }
// g x s20(word) reduced to 26 bits, sign kept above bit 25.
inline int64_t MUL(int64_t g, int64_t word) {
    const int64_t p = g * s20(static_cast<uint64_t>(word));
    const int64_t low = p & 0x1FFFFFF;  // bits 0-24
    return p < 0 ? low - 0x2000000 : low;
}
// The same of a 20-bit value.
inline int64_t MULv(int64_t g, int64_t value) { return MUL(g, u20(value)); }
// Products rounded by 6 and by 13 bits.
inline int64_t R6(int64_t p) { return shr(p, 6) + bit0(shr(p, 5)); }
inline int64_t R13(int64_t p) { return shr(p, 13) + bit0(shr(p, 12)); }
// The ramp and pitch step of a slope s by a weight w, shifted by sh.
inline int64_t DELTA(int64_t s, int64_t w, int sh) {
    int64_t y = floor_div(s * w, 4) * 2;
    y = shr(y, sh);
    return shr(y, 1) + bit0(y);
}
// 32-bit two's-complement wrap.
inline int64_t w32(int64_t x) {
    const uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(x));
    return u >= 0x80000000u ? static_cast<int64_t>(u) - 0x100000000LL : static_cast<int64_t>(u);
}

// The effect memory's 16-bit words: a 14-bit mantissa and a 2-bit exponent of 4.
inline int64_t DEC(uint16_t w) {
    const int64_t e = w >> 14;
    int64_t m = w & 0x3FFF;
    if (m >= 0x2000) m -= 0x4000;
    int64_t scale = 1;
    for (int i = 0; i < e; i++) scale *= 4;
    return m * scale;
}
inline uint16_t ENC(int64_t x) {
    const uint32_t f = static_cast<uint32_t>(x) & 0xFFFFF;
    uint32_t t = (f >> 13) & 0x7F;
    if (f & 0x80000) t ^= 0x7F;
    const uint32_t e = t > 15 ? 3 : t > 3 ? 2 : t > 0 ? 1 : 0;
    return static_cast<uint16_t>(((f >> (2 * e)) & 0x3FFF) | (e << 14));
}
// Two products summed before one rounding.
inline int64_t MAC2(int64_t g1, int64_t x1, int64_t g2, int64_t x2) {
    const int64_t p1 = MULv(g1, x1), p2 = MULv(g2, x2);
    return SAT(shr(p1, 6) + shr(p2, 6) + bit0(shr(p1 | p2, 5)));
}
// Interpolation between two effect-memory words by the high byte of wt.
inline int64_t INTERP(uint16_t a, uint16_t b, uint16_t wt) {
    const int64_t g = hi(wt), va = DEC(a), vb = DEC(b);
    const int64_t t = SAT(va - shr(MULv(g, va), 6));
    return SAT(t + R6(MULv(g, vb)));
}
// The noise generator's next state.
inline uint16_t NEXT(uint16_t x) {
    const unsigned b = (x ^ (x >> 1) ^ (x >> 7) ^ (x >> 12)) & 1;
    return static_cast<uint16_t>((x >> 1) | (b << 15));
}

}  // namespace models::pcm
