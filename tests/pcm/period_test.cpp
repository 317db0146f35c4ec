// The period loop: time base per model, the output stage's modes, frames in
// the ring, and the mixing rows of the effect returns.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pcm/arith.h"
#include "pcm_unit.h"

namespace {

int32_t s20(uint32_t w) { return static_cast<int32_t>((w & 0xFFFFF) ^ 0x80000) - 0x80000; }

// The 16-bit noise generator: shift right, new bit 15 = bit 0 XOR bit 1 XOR
// bit 7 XOR bit 12.
uint16_t lfsr(uint16_t x) {
    const unsigned fb = ((x >> 0) ^ (x >> 1) ^ (x >> 7) ^ (x >> 12)) & 1;
    return static_cast<uint16_t>((x >> 1) | (fb << 15));
}

// One period with the given main-mix sums going into the output stage.
void period_with_mix(PcmUnit& u, int32_t l, int32_t r) {
    u.pcm().mix_l = static_cast<uint32_t>(l) & 0xFFFFF;
    u.pcm().mix_r = static_cast<uint32_t>(r) & 0xFFFFF;
    u.periods(1);
}

}  // namespace

TEST(PcmPeriod, PeriodLengthPerModel) {
    struct Case {
        RomSet set;
        int n;
        uint64_t length;
    };
    const Case cases[] = {
        {RomSet::SC55mk2, 23, 625}, {RomSet::JV880, 23, 538}, {RomSet::SC55mk1, 31, 825},
        {RomSet::JV880, 31, 711},   {RomSet::SC55mk2, 0, 50}, {RomSet::JV880, 0, 43},
    };
    for (const Case& c : cases) {
        PcmUnit u(c.set);
        u.write(0x3D, static_cast<uint8_t>(c.n));
        pcm_update(*u.emu, 1);
        EXPECT_EQ(u.pcm().time, c.length) << int(c.set) << " n " << c.n;
        pcm_update(*u.emu, c.length);  // due only once the count has passed it
        EXPECT_EQ(u.pcm().time, c.length);
        pcm_update(*u.emu, c.length + 1);
        EXPECT_EQ(u.pcm().time, 2 * c.length);
        // A call far ahead runs every period due before it.
        pcm_update(*u.emu, 10 * c.length + 1);
        EXPECT_EQ(u.pcm().time, 11 * c.length);
        EXPECT_EQ(u.frames().size(), 11u) << "one frame per period";
    }
}

TEST(PcmPeriod, ACallWithNoPeriodDueChangesNothing) {
    PcmUnit u;
    u.write(0x3D, 31);
    u.enable(0x0FFFFFFF);
    pcm_update(*u.emu, 5000);
    const PcmChip before = u.pcm();
    pcm_update(*u.emu, 100);
    pcm_update(*u.emu, u.pcm().time);
    EXPECT_EQ(std::memcmp(&before, &u.pcm(), sizeof(PcmChip)), 0);
    EXPECT_EQ(u.emu->sink.write_pos, 2 * 7);  // 5000 / 825 rounded up: 7 periods
}

TEST(PcmPeriod, PlainOutputIsTheSumShiftedRightByThreeAndClamped) {
    struct Case {
        int32_t mix;
        int16_t frame;
    };
    const Case cases[] = {
        {524287, 32767},   {-524288, -32768}, {262143, 32767}, {262144, 32767}, {262136, 32767},
        {-262144, -32768}, {-262152, -32768}, {100000, 12500}, {8, 1},          {7, 0},
        {-1, -1},          {-8, -1},          {-9, -2},
    };
    PcmUnit u;
    for (const Case& c : cases) {
        period_with_mix(u, c.mix, -c.mix - 1);
        const auto f = u.frames().back();
        EXPECT_EQ(f.first, c.frame) << c.mix;
        const int32_t r = (-c.mix - 1) >> 3;
        EXPECT_EQ(f.second, r < -32768 ? -32768 : (r > 32767 ? 32767 : r)) << c.mix;
    }
    EXPECT_EQ(u.pcm().ram1[30][slot::kShapeErrorL], 0u);
    EXPECT_EQ(u.pcm().ram1[30][slot::kShapeErrorR], 0u);
    EXPECT_EQ(u.frames().size(), std::size(cases));
}

TEST(PcmPeriod, DitherAndNoiseMaskPerMode) {
    // Every output mode with a silent mix: the first dithered value is
    // G OR (noise AND NM). The noise state 0x1E steps to 0x800F, whose low
    // four bits are all set, so the noise term is NM itself.
    for (int mode = 0; mode < 256; mode++) {
        const int width = (mode >> 4) & 3, g_sel = mode & 3, n_sel = (mode >> 2) & 3;
        int g = width ? (g_sel == 1 ? 256 : g_sel == 2 ? 1024 : 0) : (g_sel == 1 ? 64 : g_sel == 2 ? 256 : 0);
        if (width == 3) g += 0x1000;
        static constexpr int kWide[4] = {0, 3, 7, 15}, kNarrow[4] = {0, 0, 1, 3};
        const int nm = width ? kWide[n_sel] : kNarrow[n_sel];
        const int em = (mode & 0x80) ? (width ? 15 : 3) : 0;
        PcmUnit u;
        u.write(0x3C, static_cast<uint8_t>(mode));
        u.ram2(30, slot::kNoise, 0x001E);
        u.periods(1);
        EXPECT_EQ(u.pcm().ram1[30][slot::kOutL1], static_cast<uint32_t>(g | nm)) << "mode " << mode;
        EXPECT_EQ(u.pcm().ram1[30][slot::kOutR1], static_cast<uint32_t>(g | nm)) << "mode " << mode;
        const auto f = u.frames();
        ASSERT_EQ(f.size(), (mode & 0x40) ? 2u : 1u) << "mode " << mode;
        EXPECT_EQ(f[0].first, ((g | nm) & ~em) >> 3) << "mode " << mode;
        // The second noise value 0x4007 has the low bits 0111.
        const int d2 = g | (0x7 & nm);
        EXPECT_EQ(u.pcm().ram1[30][slot::kOutL2], static_cast<uint32_t>(d2)) << "mode " << mode;
        if (mode & 0x40) {
            EXPECT_EQ(f[1].first, (d2 & ~em) >> 3) << "mode " << mode;
            EXPECT_EQ(u.pcm().ram2[30][slot::kNoise], 0x4007) << "mode " << mode;
        } else {
            EXPECT_EQ(u.pcm().ram2[30][slot::kNoise], 0x800F) << "mode " << mode;
        }
    }
}

TEST(PcmPeriod, TwoFramesWithoutShapingDifferOnlyByTheirDither) {
    // Width 1, G = 256, NM = 15, two frames, no noise shaping.
    PcmUnit u;
    u.write(0x3C, 0x40 | 0x10 | 0x0C | 0x01);
    u.ram2(30, slot::kNoise, 0xACE1);
    uint16_t noise = 0xACE1;
    for (int t = 0; t < 50; t++) {
        const int32_t mix = 1000 * t - 20000;
        period_with_mix(u, mix, 3 * mix);
        const uint16_t n1 = lfsr(noise), n2 = lfsr(n1);
        noise = n2;
        const auto f = u.frames();
        ASSERT_EQ(f.size(), 2u * (t + 1));
        EXPECT_EQ(f[2 * t].first, (mix + (256 | (n1 & 15))) >> 3) << t;
        EXPECT_EQ(f[2 * t + 1].first, (mix + (256 | (n2 & 15))) >> 3) << t;
        EXPECT_EQ(f[2 * t + 1].second, (3 * mix + (256 | (n2 & 15))) >> 3) << t;
        EXPECT_EQ(u.pcm().ram2[30][slot::kNoise], noise);
    }
}

TEST(PcmPeriod, NoiseShapingFeedsTheDroppedBitsBack) {
    // One frame per period, width 1 (EM = 15): the dropped low bits of each
    // frame return in the next, so the frames add up to the input minus what
    // is still held back.
    {
        PcmUnit u;
        u.write(0x3C, 0x80 | 0x10);
        int64_t emitted = 0;
        for (int t = 1; t <= 100; t++) {
            period_with_mix(u, 5, 5);
            emitted += u.frames().back().first * 8;
            EXPECT_EQ(emitted, 5 * t - (5 * t) % 16) << "period " << t;
            EXPECT_EQ(u.pcm().ram1[30][slot::kShapeErrorL], static_cast<uint32_t>((5 * t) % 16));
        }
    }
    // Width 0 (EM = 3): bits 0-1 are fed back, bit 2 is lost to the shift.
    // L runs 5, 6, 7, 8, 5, ...: frames (L AND NOT 3) >> 3 = 0, 0, 0, 1.
    {
        PcmUnit u;
        u.write(0x3C, 0x80);
        for (int t = 0; t < 12; t++) {
            period_with_mix(u, 5, 5);
            EXPECT_EQ(u.frames().back().first, t % 4 == 3 ? 1 : 0) << t;
            EXPECT_EQ(u.pcm().ram1[30][slot::kShapeErrorL], static_cast<uint32_t>((t + 1) % 4)) << t;
        }
    }
    // Two frames per period, worked by hand for a mix of 5 with EM = 15:
    // L = error + 5 gives frame 1; the second frame is from L + (L AND 15).
    PcmUnit u;
    u.write(0x3C, 0x80 | 0x40 | 0x10);
    const int16_t expected[][2] = {{0, 0}, {0, 2}, {2, 2}, {0, 2}, {0, 2}, {0, 2}};
    for (int t = 0; t < 6; t++) {
        period_with_mix(u, 5, 0);
        const auto f = u.frames();
        EXPECT_EQ(f[2 * t].first, expected[t][0]) << t;
        EXPECT_EQ(f[2 * t + 1].first, expected[t][1]) << t;
    }
    EXPECT_EQ(u.pcm().ram1[30][slot::kShapeErrorL], 6u);
}

TEST(PcmPeriod, FramesWrapAtTheRingEndAndAreDroppedWithoutARing) {
    PcmUnit u(RomSet::SC55mk2, 8);
    for (int t = 1; t <= 6; t++) period_with_mix(u, 8 * t, -8 * t);
    EXPECT_EQ(u.emu->sink.write_pos, 4);
    const std::vector<int16_t> expected = {5, -5, 6, -6, 3, -3, 4, -4};
    EXPECT_EQ(u.emu->sink.samples, expected);

    PcmUnit none(RomSet::SC55mk2, 0);
    none.write(0x3C, 0x40);
    for (int t = 0; t < 10; t++) period_with_mix(none, 1000, 1000);
    EXPECT_EQ(none.emu->sink.write_pos, 0);
    EXPECT_TRUE(none.pcm().started);
}

namespace {

// Effect returns made known for the first period after reset: with the
// oscillator phase 0 the delay counter is 0x3FFF, so offset o addresses
// word (o - 1) AND 0x3FFF; chorus weights are 0x4000 for tap A (its second
// word) and 0 for tap B (its first word). Every other offset and coefficient
// is 0, so the reverb's delay loops compute zeros.
constexpr int32_t kRevL = 1024, kRevR = 2048, kChoA = 3072, kChoB = 4096;

void program_returns(PcmUnit& u) {
    auto word = [](uint16_t o) { return (o - 1) & 0x3FFF; };
    u.ram2(28, slot::kRevTapL1, 0x100);  // a reverb-left tap
    u.pcm().effect_ram[word(0x100)] = pcm::enc(kRevL);
    u.ram2(29, slot::kRevTapR1, 0x101);  // a reverb-right tap
    u.pcm().effect_ram[word(0x101)] = pcm::enc(kRevR);
    u.ram2(29, slot::kChorusTapA, 0x200);  // chorus tap A: words 0x1FF, 0x200
    u.pcm().effect_ram[0x200] = pcm::enc(kChoA);
    u.ram2(29, slot::kChorusTapB, 0x300);  // chorus tap B: word 0x2FF
    u.pcm().effect_ram[0x2FF] = pcm::enc(kChoB);
    for (int w : {slot::kRevLeftOut, slot::kRevRightOut})
        u.ram2(30, w, 0x4040);  // level 64 to the mix and to the send
    for (int w : {slot::kChoALeft, slot::kChoARight, slot::kChoBLeft, slot::kChoBRight})
        u.ram2(31, w, 0x4040);
}

}  // namespace

TEST(PcmPeriod, EffectReturnsReachTheMixAtTheirSlots) {
    // Rows: 16 reverb L -> left, chorus send; 17 reverb R -> right, chorus
    // send; 20 chorus A -> left, reverb send; 21 chorus A -> right, chorus
    // send; 22 chorus B -> left, reverb send; the last slot n (and slot 30)
    // chorus B -> right, chorus send.
    struct Case {
        int n;
        int32_t l, r, rev, cho;
    };
    const Case cases[] = {
        {15, 0, kChoB, 0, kChoB},
        {16, 0, kChoB, 0, kChoB},  // slot 16 takes the last row instead of its own
        {17, kRevL, kChoB, 0, kRevL + kChoB},
        {23, kRevL + kChoA + kChoB, kRevR + kChoA + kChoB, kChoA + kChoB, kRevL + kRevR + kChoA + kChoB},
        {31, kRevL + kChoA + kChoB, kRevR + kChoA + 2 * kChoB, kChoA + kChoB,
         kRevL + kRevR + kChoA + 2 * kChoB},
    };
    for (const Case& c : cases) {
        PcmUnit u;
        u.write(0x3D, static_cast<uint8_t>(c.n));
        program_returns(u);
        u.periods(1);
        if (c.n < 28) {
            EXPECT_EQ(s20(u.pcm().ram1[28][slot::kTemp5]), kRevL) << "reverb left return, stored";
        }
        EXPECT_EQ(s20(u.pcm().mix_l), c.l) << "n " << c.n;
        EXPECT_EQ(s20(u.pcm().mix_r), c.r) << "n " << c.n;
        EXPECT_EQ(s20(u.pcm().send_rev), c.rev) << "n " << c.n;
        EXPECT_EQ(s20(u.pcm().send_cho), c.cho) << "n " << c.n;
    }
}

TEST(PcmPeriod, EffectSlotsRunAsDisabledVoicesWhenNReachesThem) {
    // Words 8-10 of ram2 (a voice's kPhase, kAmpLevel, kAmp2Level) are
    // cleared for every processed disabled slot; word 8 is checked here.
    struct Case {
        int n;
        bool s28, s29, s30, s31;
    };
    const Case cases[] = {
        {27, false, false, false, false},
        {28, true, false, false, false},
        {29, true, true, false, false},
        {31, true, true, true, true},
    };
    for (const Case& c : cases) {
        PcmUnit u;
        u.write(0x3D, static_cast<uint8_t>(c.n));
        u.periods(1);
        u.ram2(28, slot::kRecircCIn, 0x1234);  // delay offsets
        u.ram2(29, slot::kDamping2In, 0x1234);
        u.ram2(30, slot::kDamping2, 0x0101);  // a damping coefficient
        u.ram2(31, slot::kOscPhase, 0x0123);  // oscillator phase
        u.periods(1);
        EXPECT_EQ(u.pcm().ram2[28][slot::kRecircCIn] == 0, c.s28) << c.n;
        EXPECT_EQ(u.pcm().ram2[29][slot::kDamping2In] == 0, c.s29) << c.n;
        EXPECT_EQ(u.pcm().ram2[30][slot::kDamping2] == 0, c.s30) << c.n;
        EXPECT_EQ(u.pcm().ram2[31][slot::kOscPhase] == 0, c.s31) << c.n;
    }
}
