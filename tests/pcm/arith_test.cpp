// The chip's fixed-point operations: MUL's 26-bit reduction, the rounding
// shifts, the delta decoder, the work-RAM word format and the interpolation.
#include "pcm/arith.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace pcm;

TEST(PcmArith, MulKeepsTwentySixBitsAndTheSign) {
    // Independent reduction: the product modulo 2^25, with all bits from 25
    // up set for a negative product and clear otherwise.
    auto reduce = [](int64_t p) {
        int64_t low = ((p % (1 << 25)) + (1 << 25)) % (1 << 25);
        return p < 0 ? low - (1 << 25) : low;
    };
    struct Case {
        int32_t g;
        int32_t x;
    };
    const Case cases[] = {
        {64, 1000},     {-128, 524287}, {127, 524287}, {-128, -524288},
        {127, -524288}, {1, 0xFFFFF},  // a 20-bit word: s20 gives -1
        {100, 0x7FFFF}, {-3, 300000},   {0, 123456},   {64, -1},
    };
    for (const Case& c : cases) {
        const int32_t x = s20(static_cast<uint32_t>(c.x));  // MUL takes s20 of its operand
        EXPECT_EQ(mul(c.g, x), reduce(int64_t{c.g} * x)) << c.g << " x " << c.x;
    }
    EXPECT_EQ(mul(-128, -524288), 0) << "2^26 wraps to 0";
    EXPECT_EQ(mul(-64, -524288), 0) << "+2^25 loses bit 25";
    EXPECT_EQ(mul(64, -524288), -(1 << 25)) << "-2^25 fits";
}

TEST(PcmArith, RoundingShiftsRoundHalvesUp) {
    auto floordiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    for (int32_t p = -20000; p <= 20000; p += 7) {
        EXPECT_EQ(r6(p), floordiv(p + 32, 64)) << p;
        EXPECT_EQ(r13(p * 300), floordiv(int64_t{p} * 300 + 4096, 8192)) << p;
    }
    // The forms for any 32-bit value (the unsaturated filter's products wrap).
    for (int64_t p : {int64_t{INT32_MIN}, int64_t{INT32_MIN} + 31, int64_t{-33}, int64_t{-32}, int64_t{31},
                      int64_t{32}, int64_t{INT32_MAX} - 32, int64_t{INT32_MAX} - 31, int64_t{INT32_MAX}}) {
        EXPECT_EQ(r6w(static_cast<int32_t>(p)), floordiv(p + 32, 64)) << p;
        EXPECT_EQ(r13w(static_cast<int32_t>(p)), floordiv(p + 4096, 8192)) << p;
    }
    EXPECT_EQ(r6(32), 1);
    EXPECT_EQ(r6(31), 0);
    EXPECT_EQ(r6(-32), 0);
    EXPECT_EQ(r6(-33), -1);
}

TEST(PcmArith, DeltaDecodesBlockShifts) {
    // Weight 4096 and shift (10 - x) AND 15 give s x 2^x for x = 0..10.
    for (int s = -128; s < 128; s++) {
        for (int x = 0; x <= 10; x++) EXPECT_EQ(delta(s, 4096, (10 - x) & 15), s * (1 << x)) << s << " " << x;
    }
    // Above 10 the shift wraps: x = 11 is a shift of 15.
    // y = 260096 >> 15 = 7, then (7 >> 1) + (7 AND 1) = 4.
    EXPECT_EQ(delta(127, 4096, 15), 4);
    EXPECT_EQ(delta(-128, 4096, 15), -4);  // -262144 >> 15 = -8, then -4 + 0
    // A weight with shift 0 is s x w / 4 rounded down.
    EXPECT_EQ(delta(1, 3385, 0), 846);
    EXPECT_EQ(delta(-1, 3385, 0), -847);
    EXPECT_EQ(delta(1, 711, 0), 177);
}

TEST(PcmArith, EncodeDecodeKeepsTheTopFourteenSignificantBits) {
    // DEC(ENC(x)) is x with its low 2e bits cleared, e from the magnitude:
    // 0 for -8192..8191, 1 up to 2^15, 2 up to 2^17, 3 beyond.
    for (int32_t x = -524288; x <= 524287; x++) {
        int e = 3;
        if (x >= -8192 && x < 8192)
            e = 0;
        else if (x >= -32768 && x < 32768)
            e = 1;
        else if (x >= -131072 && x < 131072)
            e = 2;
        const int32_t kept = x & ~((1 << (2 * e)) - 1);
        const uint16_t w = enc(x);
        ASSERT_EQ(w >> 14, e) << x;
        ASSERT_EQ(dec(w), kept) << x;
    }
    // The encoder looks at the 20-bit field: a 32-bit negative value encodes
    // like its low 20 bits.
    EXPECT_EQ(enc(-5), enc(static_cast<int32_t>(0xFFFFB)));
    EXPECT_EQ(dec(0x3FFF), -1);
    EXPECT_EQ(dec(0xE000), -8192 * 64);
    EXPECT_EQ(dec(0xDFFF), 8191 * 64);
}

TEST(PcmArith, InterpolationLimits) {
    const uint16_t words[] = {0x0000, 0x1234, 0x3FFF, 0x5555, 0x8001, 0xE000, 0xDFFF, 0x2000};
    for (uint16_t a : words) {
        for (uint16_t b : words) {
            EXPECT_EQ(interp(a, b, 0x4000), dec(b)) << a << " " << b;
            EXPECT_EQ(interp(a, b, 0x40FF), dec(b));
            EXPECT_EQ(interp(a, b, 0x00FF), dec(a)) << a << " " << b;
            EXPECT_EQ(interp(a, b, 0x0000), dec(a));
        }
    }
    // Halfway: va - MUL(32, va) >> 6 + R6(MUL(32, vb)).
    EXPECT_EQ(interp(1000, 3000, 0x2000), 1000 - 500 + 1500);
    EXPECT_EQ(interp(1001, 3001, 0x2000), 1001 - 500 + 1501);  // 32032 >> 6 = 500; R6(96032) = 1501
}

TEST(PcmArith, Mac2RoundsWithTheOrOfBothHalfBits) {
    // P1 = 64 x 1 and P2 = 32 x 1: (1) + (0) + ((64 | 32) >> 5 AND 1 = 1) = 2,
    // where rounding each product separately would give 1 + 1 = 2 too; with
    // P1 = P2 = 32: 0 + 0 + 1 = 1, not 2.
    EXPECT_EQ(mac2(32, 1, 32, 1), 1);
    EXPECT_EQ(mac2(64, 1000, 0, 0), 1000);
    EXPECT_EQ(mac2(127, 524287, 127, 524287), 524287) << "saturates";
}
