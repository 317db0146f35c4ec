// The ramp generator: kinds of step, dither, slow gates and the two variants.
//
// Scales used in the expectations: the level L is kept as L x 16 and the
// target T as T x 2048 on a 19-bit scale; the dither D (0-15) is added on
// that scale and is the bit-reversed 4-bit counter field.
#include <gtest/gtest.h>

#include "pcm/test_access.h"

namespace {

// The counter whose bits k..k+3 give the dither D (counter bit k is D's bit 3).
uint16_t counter_for(int d, int k = 0) {
    int c = 0;
    for (int i = 0; i < 4; i++)
        if (d & (1 << i)) c |= 1 << (3 - i);
    return static_cast<uint16_t>(c << k);
}

struct Step {
    uint16_t level;
    uint16_t out;
};

Step step(uint16_t param, uint16_t level, uint16_t counter, bool started = true, bool slow = false,
          RampVariant v = RampVariant::Plain) {
    uint16_t s = level;
    uint16_t out = pcm_ramp_step(param, s, slow, counter, started, v);
    return {s, out};
}

}  // namespace

TEST(PcmRamp, DitherIsTheBitReversedCounterField) {
    // Linear, M = 0, target 255: the step is Rt x 512 >> 9 = Rt on the
    // 19-bit scale, so from level 0 the level becomes 1 exactly when D + Rt >= 16.
    struct Case {
        uint16_t counter;
        uint16_t rate;
        uint16_t level;
    };
    const Case cases[] = {
        {0x1, 8, 1},  {0x1, 7, 0},   // counter bit 0 is D bit 3: D = 8
        {0x8, 15, 1}, {0x8, 14, 0},  // counter bit 3 is D bit 0: D = 1
        {0x3, 4, 1},  {0x3, 3, 0},   // D = 12
        {0xF0, 1, 0},                // only bits 0-3 count here
    };
    for (const Case& c : cases)
        EXPECT_EQ(step(static_cast<uint16_t>(0xFF00 | c.rate), 0, c.counter).level, c.level)
            << c.counter << " " << c.rate;
}

TEST(PcmRamp, BitFifteenIsClearedOnEveryCall) {
    // Written level (started), level not written (not started), gated level.
    EXPECT_EQ(step(0xFF00, 0x8000 | 100, 0).level, 100);  // linear with a zero step
    EXPECT_EQ(step(0x80FA, 0x8000 | 100, 0, false).level, 100);
    EXPECT_EQ(step(0x80FA, 0x8000 | 100, 1, true, true).level, 100);
}

TEST(PcmRamp, LinearRisingGrowsByAboutTwoLevelsAndSnapsToTheTarget) {
    // P = 0xFF1F: T = 255, M = 1, Rt = 15: base 7680 + 8192, shift 9, +31 per
    // period on the 19-bit scale, plus D. The level keeps whole units only, so
    // it grows by 1 when D = 0 and by 2 otherwise: 31 over 16 counter values.
    uint16_t level = 0;
    for (int c = 40; c > 24; c--) {
        const Step s = step(0xFF1F, level, static_cast<uint16_t>(c));
        EXPECT_EQ(s.level, level + ((c & 15) == 0 ? 1 : 2)) << c;
        EXPECT_EQ(s.out, s.level & 0x7FFE);
        level = s.level;
    }
    EXPECT_EQ(level, 31);

    // Near the target 32640 (522240 on the 19-bit scale): reached when
    // N AND NOT 15 passes 522240.
    struct Case {
        uint16_t level;
        int d;
        uint16_t new_level;
        uint16_t out_plain;
        uint16_t out_level;
    };
    const Case cases[] = {
        {32638, 0, 32639, 32638, 32638},  // N = 522239: below
        {32639, 0, 32640, 32640, 32640},  // N = 522255: N AND NOT 15 = 522240, not past
        {32639, 1, 32640, 32640, 32640},  // N = 522256: reached
        {32640, 5, 32640, 32640, 32642},  // N = 522276: the level output overshoots by one step
    };
    for (const Case& c : cases) {
        const Step p = step(0xFF1F, c.level, counter_for(c.d));
        const Step l = step(0xFF1F, c.level, counter_for(c.d), true, false, RampVariant::LevelOutput);
        EXPECT_EQ(p.level, c.new_level) << c.level << " " << c.d;
        EXPECT_EQ(l.level, c.new_level) << "the stored level never overshoots";
        EXPECT_EQ(p.out, c.out_plain) << c.level << " " << c.d;
        EXPECT_EQ(l.out, c.out_level) << c.level << " " << c.d;
    }
}

TEST(PcmRamp, LinearFallingStepsByBasePlus64) {
    struct Case {
        uint16_t param;
        uint16_t level;
        int d;
        uint16_t new_level;
    };
    const Case cases[] = {
        // T = 0, M = 1, Rt = 0: -(8192 + 64) >> 9 = -17.
        {0x0010, 1000, 0, 998},  // 16000 - 17 = 15983
        {0x0010, 1000, 3, 999},  // 15986
        {0x0010, 2, 1, 1},       // 32 - 17 + 1 = 16: not at or below the target yet
        {0x0010, 2, 0, 0},       // 15: AND NOT 15 = 0 <= 0: reached
        {0x0010, 1, 0, 0},       // -1: reached, the level is the target
        // T = 0, M = 0, Rt = 15: base 7680 (no 8192 for M = 0): -(7744) >> 9 = -16.
        {0x000F, 1000, 0, 999},
        // A falling step stops at a non-zero target: T = 1 (2048), from 130 (2080).
        {0x0110, 130, 0, 128},  // 2080 - 17 = 2063, AND NOT 15 = 2048 <= 2048: reached, T x 128
    };
    for (const Case& c : cases) {
        const Step s = step(c.param, c.level, counter_for(c.d));
        EXPECT_EQ(s.level, c.new_level) << std::hex << c.param << std::dec << " " << c.level << " " << c.d;
    }
}

TEST(PcmRamp, ExponentialApproachesByAFractionOfTheDistance) {
    // Mode 0xB: exponential with the default dither; k = (10 - Rt) AND 15.
    struct Case {
        uint16_t param;
        uint16_t level;
        int d;
        uint16_t new_level;
    };
    const Case cases[] = {
        {0x80BA, 0, 0, 16384},      // Rt = 10, k = 0: straight to the target
        {0x80BA, 0, 15, 16384},     // the dither stays below one level unit
        {0xFFBB, 0, 0, 0},          // Rt = 11, k = 15: 522240 >> 15 = 15, N = 15
        {0xFFBB, 0, 1, 1},          // N = 16
        {0xFFB5, 1000, 3, 1988},    // k = 5: 16000 + (506240 >> 5 = 15820) + 3 = 31823
        {0xFFB5, 1000, 4, 1989},    // 31824
        {0x00BA, 20000, 0, 0},      // falling, k = 0
        {0x00B9, 20000, 0, 10000},  // falling, k = 1: 320000 - 160000
        {0x00B5, 1, 0, 0},          // (0 - 16) >> 5 = -1 (rounds down): N = 15
        {0x00B5, 1, 1, 1},          // N = 16
    };
    for (const Case& c : cases) {
        const Step s = step(c.param, c.level, counter_for(c.d));
        EXPECT_EQ(s.level, c.new_level) << std::hex << c.param << std::dec << " " << c.level << " " << c.d;
        EXPECT_EQ(s.out, c.new_level & 0x7FFE);
    }
}

TEST(PcmRamp, KindOfStepPerModeAndStartedState) {
    // Linear and exponential told apart from level 0 toward T = 0x80 with
    // Rt = 10: exponential jumps to 16384, linear moves by a small step.
    struct Case {
        int mode;
        bool started;
        bool linear;
        bool written;
    };
    const Case cases[] = {
        {0x0, true, true, true},    {0x1, true, true, true},    {0x7, true, true, true},
        {0x8, true, true, true},    {0xA, true, true, true},    {0xB, true, false, true},
        {0xC, true, false, true},   {0xF, true, false, true},   {0x0, false, false, false},
        {0x1, false, false, false}, {0xC, false, false, false},
    };
    for (const Case& c : cases) {
        const uint16_t param = static_cast<uint16_t>(0x8000 | (c.mode << 4) | 10);
        const Step s = step(param, 0, 0, c.started);
        if (!c.written) {
            EXPECT_EQ(s.level, 0) << c.mode;
            EXPECT_EQ(s.out, 16384) << c.mode << ": exponential output even when nothing is written";
        } else if (c.linear) {
            // base = 5120 (+ 8192 for M != 0), shift (10 - M) AND 15 with M = 0 as 1.
            const int base = 5120 + (c.mode ? 8192 : 0);
            const int shift = (10 - (c.mode ? c.mode : 1)) & 15;
            EXPECT_EQ(s.level, (base >> shift) >> 4) << c.mode;
        } else {
            EXPECT_EQ(s.level, 16384) << c.mode;
        }
    }
}

TEST(PcmRamp, DitherGroupsPickTheirCounterBits) {
    // From level 0 toward T = 0x10 with k = 15: 32768 >> 15 = 1, so the level
    // becomes 1 exactly when D = 15, i.e. when all four bits of the group's
    // counter field are set.
    struct Case {
        int mode;
        int k;
    };
    const Case cases[] = {{0xB, 0}, {0xC, 2}, {0xD, 4}, {0xE, 6}, {0xF, 8}};
    for (const Case& c : cases) {
        for (int kk : {0, 2, 4, 6, 8}) {
            const uint16_t param = static_cast<uint16_t>(0x1000 | (c.mode << 4) | 11);
            const Step s = step(param, 0, static_cast<uint16_t>(0xF << kk));
            EXPECT_EQ(s.level, kk == c.k ? 1 : 0) << "mode " << c.mode << " counter field " << kk;
        }
    }
}

TEST(PcmRamp, SlowGateWritesOnlyWhenTheCounterBitsAreZero) {
    struct Case {
        int mode;
        uint16_t mask;
    };
    const Case cases[] = {{0xC, 0x03}, {0xD, 0x0F}, {0xE, 0x3F}, {0xF, 0x7F}};
    for (const Case& c : cases) {
        const uint16_t param = static_cast<uint16_t>(0x8000 | (c.mode << 4) | 10);
        int writes = 0;
        for (int counter = 0; counter < 512; counter++) {
            const Step s = step(param, 0, static_cast<uint16_t>(counter), true, true);
            const bool open = (counter & c.mask) == 0;
            EXPECT_EQ(s.level, open ? 16384 : 0) << c.mode << " " << counter;
            EXPECT_EQ(s.out, 16384) << "the output moves even when the level is held";
            writes += open;
            // Without the slow flag there is no gate.
            EXPECT_EQ(step(param, 0, static_cast<uint16_t>(counter), true, false).level, 16384);
        }
        EXPECT_EQ(writes, 512 / (c.mask + 1));
    }
    // Mode 0xB (exponential, default dither) and the linear modes have no gate.
    EXPECT_EQ(step(0x80BA, 0, 1, true, true).level, 16384);
    EXPECT_EQ(step(0x807A, 0, 1, true, true).level, (8 + (13312 >> 3)) >> 4);  // mode 7: linear, D = 8
}

TEST(PcmRamp, ZeroBaseVariantStartsFromZeroAndIgnoresTheGate) {
    // Not started: nothing written at all.
    EXPECT_EQ(step(0x80CA, 0x8000 | 1234, 0, false, false, RampVariant::ZeroBase).level, 0x8000 | 1234);
    struct Case {
        uint16_t param;
        uint16_t counter;
        uint16_t level;
    };
    const Case cases[] = {
        {0x2010, 0, 1},                // linear, M = 1: N = 8192 >> 9 = 16, not past 65536
        {0x0010, 0, 0},                // target 0: 16 > 0, reached: T x 128
        {0x2010, 0xF, 1},              // no dither in the linear case
        {0x20BA, 0, 4096},             // exponential, k = 0: (D + 65536) >> 4
        {0x20BC, counter_for(12), 1},  // k = 14: 65536 >> 14 = 4, (12 + 4) >> 4
        {0x20BC, counter_for(11), 0},
        {0x20FA, 1, 4096},  // slow gate of mode 0xF does not apply
    };
    for (const Case& c : cases) {
        const Step s = step(c.param, 5000, c.counter, true, true, RampVariant::ZeroBase);
        EXPECT_EQ(s.level, c.level) << std::hex << c.param;
    }
}
