// The effect processor: read/write order on the delay memory, all-pass
// feedback, reverb output taps, chorus weights and the chorus oscillator.
//
// Most cases run the first period after reset, where the oscillator phase
// is 0: the delay counter is then 0x3FFF, so offset o addresses word
// (o - 1) AND 0x3FFF, and the chorus weights are 0x4000 for tap A (its
// second word) and 0 for tap B (its first word).
#include <gtest/gtest.h>

#include "pcm/arith.h"
#include "models/pcm_arith.h"
#include "pcm_unit.h"

namespace {

using models::pcm::s20;
uint16_t word_at(uint16_t offset) { return static_cast<uint16_t>((offset - 1) & 0x3FFF); }

}  // namespace

TEST(PcmEffects, ChorusTapsSeeTheLastWritesInTheirOrder) {
    // Step 22 reads tap A's second word, writes W(28:9), reads tap B's second
    // and tap A's first word, writes W(29:4), reads tap B's first word,
    // writes W(29:5). A tap word on a written word sees the old or the new
    // value by that order. The values written: c6 = k9 + k5... made simple by
    // the coefficients h6 = l6 = 64 and zero elsewhere: c5 = k8 + k9, c6 =
    // k9 + c5; c7 = k4 + k5, c8 = k5 + c7.
    const int32_t k9 = 1000, k8 = 0, k5 = 300, k4 = 0;
    const int32_t c6 = k9 + (k8 + k9), c7 = k4 + k5, c8 = k5 + c7;
    struct Case {
        const char* name;
        uint16_t tap_a, tap_b;
        int32_t cho_a, cho_b;
    };
    const uint16_t o9 = 0x100, o4 = 0x200, o5 = 0x300;  // offsets of 28:9, 29:4, 29:5
    const Case cases[] = {
        {"A's second word before the write of 28:9", o9 - 1, 0x700, k9, 0},
        {"B's first word after the write of 28:9", 0x700, o9, 0, c6},
        {"B's first word after the write of 29:4", 0x700, o4, 0, c7},
        {"B's first word before the write of 29:5", 0x700, o5, 0, k5},
        {"A's second word before the write of 29:5", o5 - 1, 0x700, k5, 0},
    };
    for (const Case& c : cases) {
        PcmUnit u;
        u.ram2(28, slot::kRecircCOut, o9);
        u.ram2(29, slot::kRecircDIn, o4);
        u.ram2(29, slot::kRecircDOut, o5);
        u.ram2(28, slot::kRecircCIn, 0x400);
        u.ram2(30, slot::kRecircCoef, 0x4040);  // h6 = l6 = 64
        u.pcm().effect_ram[word_at(o9)] = pcm::enc(k9);
        u.pcm().effect_ram[word_at(o5)] = pcm::enc(k5);
        u.ram2(29, slot::kChorusTapA, c.tap_a);
        u.ram2(29, slot::kChorusTapB, c.tap_b);
        u.periods(1);
        EXPECT_EQ(s20(u.pcm().ram1[29][slot::kTemp5]), c.cho_a) << c.name;
        EXPECT_EQ(s20(u.pcm().ram1[28][slot::kTemp1]), c.cho_b) << c.name;
        EXPECT_EQ(pcm::dec(u.pcm().effect_ram[word_at(o9)]), c6);
        EXPECT_EQ(pcm::dec(u.pcm().effect_ram[word_at(o4)]), c7);
        EXPECT_EQ(pcm::dec(u.pcm().effect_ram[word_at(o5)]), c8);
    }
}

TEST(PcmEffects, AllPassFeedbackBitsDecideWhetherTheDelayedValueIsSubtracted) {
    // Reverb input: filter lo = 64 passes send_rev; stage-1 gain hi = 64.
    // Delay words: a1 at 28:1, a2 at 28:2, a3 at 28:3. With feedback on,
    // u = input - a / 2; y = a + R6(coefficient x u).
    struct Case {
        uint16_t coef;
        bool feedback;
        int coefficient;
    };
    const Case cases[] = {{0x4040, false, 64}, {0x4000, false, 0}, {0x4010, true, 16}, {0x4030, true, 48}};
    const int32_t send = 5000, a1 = 2000, a2 = -600, a3 = 100;
    for (const Case& c : cases) {
        PcmUnit u;
        u.ram2(30, slot::kRevInputFilter, 0x0040);
        u.ram2(30, slot::kAllPassCoef, c.coef);
        u.ram2(28, slot::kAllPass1In, 0x10);
        u.ram2(28, slot::kAllPass1Out, 0x20);
        u.ram2(28, slot::kAllPass2Out, 0x30);
        u.ram2(28, slot::kAllPass3Out, 0x40);
        u.ram2(28, slot::kAllPass4Out, 0x50);
        u.pcm().effect_ram[word_at(0x20)] = pcm::enc(a1);
        u.pcm().effect_ram[word_at(0x30)] = pcm::enc(a2);
        u.pcm().effect_ram[word_at(0x40)] = pcm::enc(a3);
        u.pcm().send_rev = static_cast<uint32_t>(send);
        u.periods(1);
        auto rnd = [](int64_t p) {
            return static_cast<int32_t>(p >= -32 ? (p + 32) / 64 : -((-(p + 32) + 63) / 64));
        };
        const int32_t u1 = c.feedback ? send - a1 / 2 : send;
        const int32_t y1 = a1 + rnd(int64_t{c.coefficient} * u1);
        const int32_t u2 = c.feedback ? y1 - (a2 >> 1) : y1;
        const int32_t y2 = a2 + rnd(int64_t{c.coefficient} * u2);
        const int32_t u3 = c.feedback ? y2 - a3 / 2 : y2;
        EXPECT_EQ(s20(u.pcm().ram1[29][slot::kRevInput]), send) << "filtered reverb input";
        // The stage inputs go into the delay lines (all three values are
        // small enough to survive the encoding).
        EXPECT_EQ(pcm::dec(u.pcm().effect_ram[word_at(0x10)]), u1) << c.coef;
        EXPECT_EQ(pcm::dec(u.pcm().effect_ram[word_at(0x20)]), u2) << c.coef;
        EXPECT_EQ(pcm::dec(u.pcm().effect_ram[word_at(0x30)]), u3) << c.coef;
    }
}

TEST(PcmEffects, RecirculatingStagesWithDampingAndFeedback) {
    // Every offset distinct: 28:i at 0x10 (i + 1), 29:i at 0x200 + 0x10 i.
    // All-pass coefficients 0, so y4 is the delayed word a4. Damping filters
    // pass their inputs (lo = 64); feedback fb = 32; h6 = 64, l6 = 32. Every
    // product below is an exact multiple of 64, so R6 divides exactly.
    const int32_t a4 = 1000, d1 = 2000, d2 = 3000, a5 = 100, b1 = 200, k9 = 400, k5 = 500, k8 = 600, k4 = 700;
    auto o28 = [](int i) { return static_cast<uint16_t>(0x10 * (i + 1)); };
    auto o29 = [](int i) { return static_cast<uint16_t>(0x200 + 0x10 * i); };
    PcmUnit u;
    for (int i = 0; i < 12; i++) u.ram2(28, i, o28(i));
    for (int i = 0; i < 10; i++) u.ram2(29, i, o29(i));
    u.ram2(30, slot::kDamping1, 0x0040);
    u.ram2(30, slot::kDamping2, 0x0040);
    u.ram2(30, slot::kFeedbackLevel, 0x2000);
    u.ram2(30, slot::kRecircCoef, 0x4020);
    auto put = [&](uint16_t o, int32_t v) { u.pcm().effect_ram[word_at(o)] = pcm::enc(v); };
    put(o28(4), a4), put(o29(0), d1), put(o29(8), d2), put(o28(5), a5), put(o29(1), b1);
    put(o28(9), k9), put(o29(5), k5), put(o28(8), k8), put(o29(4), k4);
    u.periods(1);
    const int32_t s1 = a4 + d2 / 2, s2 = a4 + d1 / 2;  // y4 + fb x damping / 64
    const int32_t c1 = s2 + a5, c2 = a5 + c1 / 2;
    const int32_t c3 = s1 + b1, c4 = b1 + c3 / 2;
    const int32_t c5 = k8 + k9, c6 = k9 + c5 / 2;
    const int32_t c7 = k4 + k5, c8 = k5 + c7 / 2;
    auto at = [&](uint16_t o) { return pcm::dec(u.pcm().effect_ram[word_at(o)]); };
    EXPECT_EQ(s20(u.pcm().ram1[29][slot::kDamping1State]), d1);
    EXPECT_EQ(s20(u.pcm().ram1[29][slot::kDamping2State]), d2);
    EXPECT_EQ(at(o28(4)), c1);
    EXPECT_EQ(at(o28(5)), c2);
    EXPECT_EQ(at(o29(0)), c3);
    EXPECT_EQ(at(o29(1)), c4);
    EXPECT_EQ(at(o28(8)), c5);
    EXPECT_EQ(at(o28(9)), c6);
    EXPECT_EQ(at(o29(4)), c7);
    EXPECT_EQ(at(o29(5)), c8);
    EXPECT_EQ(at(o28(3)), 0) << "all-pass 4 input: the zero word a3";
}

TEST(PcmEffects, ReverbSidesNestTheirSaturationsDifferently) {
    // Left: SAT(SAT(a + b) + SAT(c + d)); right: SAT(r + SAT(SAT(e + f) + g)).
    const int32_t big = 399936;  // 6249 x 64: exact in the delay format
    PcmUnit u;
    const uint16_t left[] = {0x10, 0x11, 0x12, 0x13};  // 28:6, 28:10, 29:2, 29:6
    const int32_t lv[] = {big, big, -big, -big};
    const uint16_t right[] = {0x20, 0x21, 0x22, 0x23};  // 29:3, 28:7, 28:11, 29:7
    const int32_t rv[] = {-big, big, big, 0};
    u.ram2(28, slot::kRevTapL1, left[0]), u.ram2(28, slot::kRevTapL2, left[1]),
        u.ram2(29, slot::kRevTapL3, left[2]), u.ram2(29, slot::kRevTapL4, left[3]);
    u.ram2(29, slot::kRevTapR1, right[0]), u.ram2(28, slot::kRevTapR2, right[1]),
        u.ram2(28, slot::kRevTapR3, right[2]), u.ram2(29, slot::kRevTapR4, right[3]);
    for (int i = 0; i < 4; i++) {
        u.pcm().effect_ram[word_at(left[i])] = pcm::enc(lv[i]);
        u.pcm().effect_ram[word_at(right[i])] = pcm::enc(rv[i]);
    }
    u.periods(1);
    EXPECT_EQ(s20(u.pcm().ram1[28][slot::kTemp5]), 524287 - 524288);
    EXPECT_EQ(s20(u.pcm().ram1[28][slot::kTemp2]), -big + 524287);
    EXPECT_EQ(static_cast<int32_t>(u.pcm().ram1[28][slot::kTemp3]), -big) << "stored as a 32-bit value";
}

TEST(PcmEffects, ChorusWeightsFromThePhase) {
    struct Case {
        uint16_t phase;
        uint16_t wa, wb;
    };
    const Case cases[] = {
        {0x0000, 0x4000, 0x0000}, {0x1000, 0x3000, 0x1000},
        {0x3FFF, 0x0001, 0x3FFF}, {0x9000, 0x1000, 0x3000},  // direction bit set: swapped
        {0x8000, 0x0000, 0x4000},
    };
    for (const Case& c : cases) {
        PcmUnit u;
        u.ram2(31, slot::kOscPhase, c.phase);
        u.periods(1);
        EXPECT_EQ(u.pcm().ram2[31][slot::kChoWeightA], c.wa) << std::hex << c.phase;
        EXPECT_EQ(u.pcm().ram2[31][slot::kChoWeightB], c.wb) << std::hex << c.phase;
    }
}

TEST(PcmEffects, SendReturnsFromTheChorusTwoPeriodsLater) {
    // A voice sends 846, then 1024 to the chorus. The send of period t is
    // filtered in period t + 1 (lo = 64 passes it) and written at offset 0;
    // in period t + 2 tap A (weight 0x4000, position 0) reads it one word
    // further on and row 20 mixes it to the left.
    PcmUnit u;
    u.roms->waverom1[0x1000] = 1;
    u.roms->waverom1[0x80] = 0xAA;  // shift 10
    u.write(0x3D, 23);
    u.periods(1);
    u.ram1(5, slot::kAddress, 0x1000), u.ram1(5, slot::kLoopEnd, 0x1FFF), u.ram1(5, slot::kLoopStart, 0x1000);
    u.ram2(5, slot::kPitch, 0x4000), u.ram2(5, slot::kMixLevels, 0x0000),
        u.ram2(5, slot::kSendLevels, 0x0040);  // chorus send only
    u.ram2(5, slot::kAmpRamp, 0x80BA), u.ram2(5, slot::kAmp2Ramp, 0x80BA), u.ram2(5, slot::kControl, 0x0002),
        u.ram2(5, slot::kMode, 5);
    u.ram2(31, slot::kChoInputFilter, 0x0040);
    u.ram2(31, slot::kChoALeft, 0x4000);
    u.enable(1u << 5);
    u.periods(1);  // key-on
    const int32_t expected[] = {0, 0, 846, 1024, 1024};
    for (int32_t e : expected) {
        u.periods(1);
        EXPECT_EQ(s20(u.pcm().mix_l), e);
    }
}

namespace {

struct Osc {
    uint32_t boundary, target, pos;  // oscillator start, end and position words
    uint16_t mode;                   // oscillator mode word without the increment slot
    uint16_t inc;
};

void program_osc(PcmUnit& u, const Osc& o) {
    u.ram1(31, slot::kOscStart, o.boundary);
    u.ram1(31, slot::kOscEnd, o.target);
    u.ram1(31, slot::kOscPosition, o.pos);
    u.ram2(31, slot::kOscMode, static_cast<uint16_t>(o.mode | 3));
    u.ram2(3, slot::kPitch, o.inc);  // the increment comes from slot 3
}

}  // namespace

TEST(PcmEffects, OscillatorMovesTheChorusPosition) {
    // Word 0 of slot 31 is the boundary going forward and the jump target is
    // word 2 (as for a voice's loop end and start); bit 6 ping-pong, bit 7
    // reverse. Taps for the next period: A = st + en - P, B = P.
    struct Case {
        const char* name;
        Osc o;
        std::vector<uint32_t> positions;
        std::vector<unsigned> dirs;
    };
    const Case cases[] = {
        {"one-way", {0x103, 0x100, 0x101, 0x20, 0x4000}, {0x102, 0x103, 0x100, 0x101}, {0, 0, 0, 0}},
        {"a carry every second period",
         {0x103, 0x100, 0x101, 0x20, 0x2000},
         {0x101, 0x102, 0x102, 0x103},
         {0, 0, 0, 0}},
        {"ping-pong",
         {0x102, 0x100, 0x101, 0x60, 0x4000},
         {0x102, 0x102, 0x101, 0x100, 0x100, 0x101},
         {0, 1, 1, 1, 0, 0}},
        {"reverse", {0x0FD, 0x100, 0x0FF, 0xA0, 0x4000}, {0x0FE, 0x0FD, 0x100, 0x0FF}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        PcmUnit u;
        u.write(0x3D, 4);
        u.periods(1);  // not started: writes nothing back
        program_osc(u, c.o);
        for (size_t i = 0; i < c.positions.size(); i++) {
            u.periods(1);
            const uint32_t p = c.positions[i];
            EXPECT_EQ(u.pcm().ram1[31][slot::kOscPosition], p) << c.name << " " << i;
            EXPECT_EQ(u.pcm().ram2[31][slot::kOscPhase] >> 15, c.dirs[i]) << c.name << " " << i;
            EXPECT_EQ(u.pcm().ram2[29][slot::kChorusTapB], p & 0xFFFF) << c.name << " " << i;
            EXPECT_EQ(u.pcm().ram2[29][slot::kChorusTapA], (c.o.boundary + c.o.target - p) & 0xFFFF)
                << c.name << " " << i;
        }
    }
}

TEST(PcmEffects, OscillatorPositionUpdateNeedsModeBit5AndTheStartedChip) {
    PcmUnit u;
    u.write(0x3D, 4);
    program_osc(u, {0x200, 0x100, 0x150, 0x00, 0x4000});
    u.periods(1);  // not started: nothing written back, taps from the position
    EXPECT_EQ(u.pcm().ram1[31][slot::kOscPosition], 0x150u);
    EXPECT_EQ(u.pcm().ram2[31][slot::kOscPhase], 0x0000);
    EXPECT_EQ(u.pcm().ram2[29][slot::kChorusTapB], 0x150);
    EXPECT_EQ(u.pcm().ram2[29][slot::kChorusTapA], 0x200 + 0x100 - 0x150);
    EXPECT_EQ(u.pcm().ram2[31][slot::kOscMode] & 0x20, 0) << "set only at the end of started periods";
    u.ram2(3, slot::kPitch, 0x1000);
    u.periods(1);  // started, bit 5 clear: the phase moves, the position does not
    EXPECT_EQ(u.pcm().ram1[31][slot::kOscPosition], 0x150u);
    EXPECT_EQ(u.pcm().ram2[31][slot::kOscPhase], 0x1000);
    EXPECT_EQ(u.pcm().ram2[31][slot::kOscMode] & 0x20, 0x20) << "set by the chip";
    u.ram2(3, slot::kPitch, 0x3000);
    u.periods(1);  // now with bit 5: carry, one step
    EXPECT_EQ(u.pcm().ram1[31][slot::kOscPosition], 0x151u);
    EXPECT_EQ(u.pcm().ram2[31][slot::kOscPhase], 0x0000);
}

TEST(PcmEffects, FeedbackRampIsGatedOnceTheChipHasSetTheSlowFlag) {
    // Ramp 0x80FA: exponential to 0x80 x 128 in one step, upper group with
    // the 0x7F gate when slow. Slow is the oscillator mode word's bit 5, which the chip sets
    // at the end of each started period.
    PcmUnit u;
    u.ram2(30, slot::kFeedbackRamp, 0x80FA);
    u.periods(1);  // not started: the ramp does not move
    EXPECT_EQ(u.pcm().ram2[30][slot::kFeedbackLevel], 0);
    u.periods(1);  // started, not yet slow (counter 0x3FFE)
    EXPECT_EQ(u.pcm().ram2[30][slot::kFeedbackLevel], 0x4000);
    u.ram2(30, slot::kFeedbackRamp, 0x00FA);
    u.periods(1);  // slow, counter 0x3FFD: gate closed
    EXPECT_EQ(u.pcm().ram2[30][slot::kFeedbackLevel], 0x4000);
    EXPECT_EQ(u.pcm().delay_counter, 0x3FFD);
    // The gate opens at counter 0x3F80.
    while (u.pcm().delay_counter != 0x3F81) {
        u.periods(1);
        ASSERT_EQ(u.pcm().ram2[30][slot::kFeedbackLevel], 0x4000);
    }
    u.periods(1);
    EXPECT_EQ(u.pcm().ram2[30][slot::kFeedbackLevel], 0);
}
