// The voice engine, driven through the register window and pcm_update.
//
// The voices here play with a transparent filter (coefficients 0, high-pass
// output = the interpolated value), both amplitude ramps at exactly 0x4000
// (unity) and a left level of 64 (unity), so the main-mix sum of a single
// voice in the last slot is the interpolated value itself. Wave blocks have
// shift value 10 unless a test says otherwise: a byte s decodes to s x 1024,
// and an interpolation term s x w / 4 rounded down.
#include <gtest/gtest.h>

#include <vector>

#include "models/pcm_arith.h"
#include "pcm_unit.h"

namespace {

constexpr int kVoice = 5;

using models::pcm::floor_div;
using models::pcm::s20;

// The block shift value x of a 16-sample block, in the header byte at
// sample address block / 2 (even block low nibble, odd block high nibble).
void set_block_shift(uint8_t* image, uint32_t block, int x) {
    uint8_t& b = image[block >> 1];
    b = (block & 1) ? static_cast<uint8_t>((b & 0x0F) | (x << 4)) : static_cast<uint8_t>((b & 0xF0) | x);
}
void set_shifts(uint8_t* image, uint32_t first_block, uint32_t count, int x) {
    for (uint32_t b = first_block; b < first_block + count; b++) set_block_shift(image, b, x);
}

struct Voice {
    uint32_t a = 0x1000, s = 0x1000, e = 0x1FFF;  // address, loop start, loop end
    uint16_t inc = 0x4000;
    bool pp = false, rev = false;
    uint16_t pan = 0x4000;    // left 64, right 0
    uint16_t sends = 0;       // reverb, chorus
    uint16_t control = 0x02;  // high-pass output, no damping, no interrupt
    int pitch_slot = kVoice;
};

void program(PcmUnit& u, int v, const Voice& p) {
    u.ram1(v, slot::kAddress, p.a);
    u.ram1(v, slot::kLoopEnd, p.e);
    u.ram1(v, slot::kLoopStart, p.s);
    u.ram2(p.pitch_slot, slot::kPitch, p.inc);
    u.ram2(v, slot::kMixLevels, p.pan);
    u.ram2(v, slot::kSendLevels, p.sends);
    u.ram2(v, slot::kAmpRamp, 0x80BA);  // exponential, k = 0: at 0x4000 from the first period on
    u.ram2(v, slot::kAmp2Ramp, 0x80BA);
    u.ram2(v, slot::kCutoffRamp, 0x0000);  // cutoff stays 0
    u.ram2(v, slot::kControl, p.control);
    u.ram2(v, slot::kMode, static_cast<uint16_t>(p.pitch_slot | (p.pp ? 0x40 : 0) | (p.rev ? 0x80 : 0)));
}

// A unit past its first (not started) period, with slot n = kVoice last.
PcmUnit& started(PcmUnit& u, int n = kVoice) {
    u.write(0x3D, static_cast<uint8_t>(n));
    u.periods(1);
    return u;
}

// Program, enable and run the key-on period: the next period plays.
void key_on(PcmUnit& u, int v, const Voice& p) {
    program(u, v, p);
    u.enable(1u << v);
    u.periods(1);
}

uint32_t address(PcmUnit& u, int v = kVoice) { return u.pcm().ram1[v][slot::kAddress]; }
unsigned direction(PcmUnit& u, int v = kVoice) { return u.pcm().ram2[v][slot::kPhase] >> 15; }
int32_t accumulator(PcmUnit& u, int v = kVoice) { return s20(u.pcm().ram1[v][slot::kAccumulator]); }
int32_t mix_left(PcmUnit& u) { return s20(u.pcm().mix_l); }

}  // namespace

TEST(PcmVoice, LoopModesStepTheAddress) {
    struct Case {
        const char* name;
        Voice v;
        std::vector<uint32_t> addresses;  // after each period
        std::vector<unsigned> directions;
    };
    auto voice = [](uint32_t a, uint32_t s, uint32_t e, bool pp, bool rev) {
        Voice v;
        v.a = a, v.s = s, v.e = e, v.pp = pp, v.rev = rev;
        return v;
    };
    const Case cases[] = {
        {"one-way: the end jumps to the start itself",
         voice(0x1000, 0x1000, 0x1003, false, false),
         {0x1001, 0x1002, 0x1003, 0x1000, 0x1001},
         {0, 0, 0, 0, 0}},
        {"one-way, entered in the middle",
         voice(0x1002, 0x1000, 0x1003, false, false),
         {0x1003, 0x1000, 0x1001},
         {0, 0, 0}},
        {"ping-pong holds one step at each end and turns",
         voice(0x1000, 0x1000, 0x1003, true, false),
         {0x1001, 0x1002, 0x1003, 0x1003, 0x1002, 0x1001, 0x1000, 0x1000, 0x1001},
         {0, 0, 0, 1, 1, 1, 1, 0, 0}},
        {"reverse one-way runs down to the end word and restarts at the start word",
         voice(0x1003, 0x1003, 0x1000, false, true),
         {0x1002, 0x1001, 0x1000, 0x1003, 0x1002},
         {0, 0, 0, 0, 0}},
        {"reverse ping-pong",
         voice(0x1003, 0x1003, 0x1000, true, true),
         {0x1002, 0x1001, 0x1000, 0x1000, 0x1001, 0x1002, 0x1003, 0x1003, 0x1002},
         {0, 0, 0, 1, 1, 1, 1, 0, 0}},
        {"addresses wrap at 2^20",
         voice(0xFFFFE, 0x70000, 0x80000, false, false),
         {0xFFFFF, 0x00000, 0x00001},
         {0, 0, 0}},
        {"reverse wraps below 0", voice(0x00001, 0x70000, 0x80000, false, true), {0x00000, 0xFFFFF}, {0, 0}},
    };
    for (const Case& c : cases) {
        PcmUnit u;
        started(u);
        key_on(u, kVoice, c.v);
        EXPECT_EQ(address(u), c.v.a) << c.name << ": the key-on period does not move the voice";
        for (size_t i = 0; i < c.addresses.size(); i++) {
            u.periods(1);
            EXPECT_EQ(address(u), c.addresses[i]) << c.name << ", period " << i;
            EXPECT_EQ(direction(u), c.directions[i]) << c.name << ", period " << i;
        }
    }
}

TEST(PcmVoice, FourStepsInOnePeriodStoreTheDirectionOfTheThird) {
    // Increment 0xFFFF: 3 steps in the first period (fraction 0x3FFF left),
    // then 4 per period.
    Voice v;
    v.a = 0x1000, v.s = 0x1000, v.e = 0x1006, v.pp = true, v.inc = 0xFFFF;
    PcmUnit u;
    started(u);
    key_on(u, kVoice, v);
    u.periods(1);  // 1001, 1002, 1003
    EXPECT_EQ(address(u), 0x1003u);
    u.periods(1);  // 1004, 1005, 1006, 1006 (turns on the fourth step: not stored)
    EXPECT_EQ(address(u), 0x1006u);
    EXPECT_EQ(direction(u), 0u);
    u.periods(1);  // at the end again going forward: 1006 (turns), 1005, 1004, 1003
    EXPECT_EQ(address(u), 0x1003u);
    EXPECT_EQ(direction(u), 1u);
}

TEST(PcmVoice, StepsPerPeriodFollowThePitchIncrement) {
    // All bytes 1 with shift 10: every sample passed adds 1024 to the
    // accumulator. Period t ends at A + floor(t x inc / 0x4000).
    for (uint16_t inc : {0x0000, 0x0FFF, 0x2000, 0x4000, 0x6001, 0x8000, 0xC000, 0xFFFF}) {
        PcmUnit u;
        for (uint32_t a = 0x1000; a < 0x1200; a++) u.roms->waverom1[a] = 1;
        set_shifts(u.roms->waverom1, 0x100, 0x20, 10);
        started(u);
        Voice v;
        v.inc = inc;
        v.pitch_slot = 9;  // the increment may come from any slot
        key_on(u, kVoice, v);
        for (int t = 1; t <= 24; t++) {
            u.periods(1);
            const uint32_t passed = static_cast<uint32_t>((uint64_t{inc} * t) >> 14);
            EXPECT_EQ(address(u), 0x1000 + passed) << "inc " << inc << " period " << t;
            EXPECT_EQ(accumulator(u), static_cast<int32_t>(1024 * passed))
                << "inc " << inc << " period " << t;
            EXPECT_EQ(u.pcm().ram2[kVoice][slot::kPhase] & 0x3FFF, (uint32_t{inc} * t) & 0x3FFF);
        }
    }
}

TEST(PcmVoice, InterpolationWeighsFourPointsAroundTheAddress) {
    // Bytes a, b, c at 0x1000-0x1002, zeros after. With increment 0x2000 the
    // interpolation index alternates 0 and 64 (W1 3385/3995, W2 710/2048,
    // W3 0/100) and the address moves every second period.
    const int a = 3, b = -7, c = 30;
    PcmUnit u;
    u.roms->waverom1[0x1000] = static_cast<uint8_t>(a);
    u.roms->waverom1[0x1001] = static_cast<uint8_t>(b);
    u.roms->waverom1[0x1002] = static_cast<uint8_t>(c);
    set_shifts(u.roms->waverom1, 0x100, 2, 10);
    started(u);
    Voice v;
    v.inc = 0x2000;
    key_on(u, kVoice, v);
    auto term = [](int s, int w) { return static_cast<int32_t>(floor_div(int64_t{s} * w, 4)); };
    const int32_t expected[] = {
        term(a, 3385) + term(b, 710) + term(c, 0),     // at 0x1000, index 0
        term(a, 3995) + term(b, 2048) + term(c, 100),  // at 0x1000, index 64
        1024 * a + term(b, 3385) + term(c, 710),       // at 0x1001
        1024 * a + term(b, 3995) + term(c, 2048),      //
        1024 * (a + b) + term(c, 3385),                // at 0x1002
        1024 * (a + b) + term(c, 3995),                //
        1024 * (a + b + c),
        1024 * (a + b + c),  // past the wave
    };
    for (size_t t = 0; t < std::size(expected); t++) {
        u.periods(1);
        EXPECT_EQ(mix_left(u), expected[t]) << "period " << t;
    }
    // The sum is heard in the next period's frame, shifted right by 3.
    const auto f = u.frames();
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[f.size() - 1].first, (1024 * (a + b + c)) >> 3);
    EXPECT_EQ(f[f.size() - 1].second, 0);
}

TEST(PcmVoice, LevelsScaleTheFourOutputs) {
    // A constant 1024 after the first sample; outputs R6(level x y).
    PcmUnit u;
    u.roms->waverom1[0x1000] = 1;
    set_shifts(u.roms->waverom1, 0x100, 1, 10);
    started(u);
    Voice v;
    v.pan = 0x40C0;    // left 64, right -64
    v.sends = 0x2011;  // reverb 32, chorus 17
    key_on(u, kVoice, v);
    u.periods(2);
    EXPECT_EQ(s20(u.pcm().mix_l), 1024);
    EXPECT_EQ(s20(u.pcm().mix_r), -1024);
    EXPECT_EQ(s20(u.pcm().send_rev), 512);
    EXPECT_EQ(s20(u.pcm().send_cho), static_cast<int32_t>(floor_div(17 * 1024 + 32, 64)));  // 272
}

TEST(PcmVoice, BlockShiftsApplyPerBlockInEveryDirection) {
    // Blocks 0x100.. with shift values 10, 9, 8, 7, 6: bytes of 1 decode to
    // 1024, 512, 256, 128, 64. The accumulator sums the sample at each
    // position a step leaves (a ping-pong turn leaves its position twice),
    // each with the shift of the block that sample lies in.
    const int shifts[] = {10, 9, 8, 7, 6};
    auto value_of = [&](uint32_t addr) { return 1 << shifts[(addr >> 4) - 0x100]; };
    struct Case {
        uint32_t a, s, e;
        bool pp, rev;
        uint16_t inc;
        int periods;
    };
    const Case cases[] = {
        {0x100C, 0x1000, 0x104F, false, false, 0x4000, 24},  // across two block boundaries
        {0x100C, 0x1000, 0x104F, false, false, 0xFFFF, 10},  // blocks crossed inside a period
        {0x1025, 0x104F, 0x1000, false, true, 0x4000, 24},   // reverse, into the blocks below
        {0x1042, 0x104F, 0x1000, false, true, 0xC000, 12},
        {0x100A, 0x1006, 0x1019, true, false, 0x4000, 80},  // ping-pong over a block boundary
        {0x100A, 0x1006, 0x1019, true, false, 0xFFFF, 30},
        {0x1012, 0x1029, 0x1006, true, true, 0x4000, 90},  // reverse ping-pong over two boundaries
        {0x1012, 0x1029, 0x1006, true, true, 0xC000, 30},
        {0x101A, 0x1014, 0x101F, true, false, 0x8000, 20},  // ping-pong inside one block
    };
    for (const Case& c : cases) {
        PcmUnit u;
        for (uint32_t a = 0x1000; a < 0x1050; a++) u.roms->waverom1[a] = 1;
        for (int i = 0; i < 5; i++) set_block_shift(u.roms->waverom1, 0x100 + i, shifts[i]);
        started(u);
        Voice v;
        v.a = c.a, v.s = c.s, v.e = c.e, v.pp = c.pp, v.rev = c.rev, v.inc = c.inc;
        key_on(u, kVoice, v);
        EXPECT_EQ(u.pcm().ram2[kVoice][slot::kMode] >> 12, shifts[(c.a >> 4) - 0x100])
            << "key-on loads the start block's shift";
        int32_t expected = 0;
        uint32_t pos = c.a;
        unsigned dir = 0;
        uint64_t frac = 0;
        for (int t = 1; t <= c.periods; t++) {
            frac += c.inc;
            const int k = static_cast<int>(frac >> 14);
            frac &= 0x3FFF;
            for (int i = 0; i < k; i++) {
                expected += value_of(pos);
                if (pos == (dir ? c.s : c.e)) {  // at the boundary: turn (ping-pong) or jump to S
                    if (c.pp)
                        dir ^= 1;
                    else
                        pos = c.s;
                } else {
                    const bool up = (c.pp && dir) != c.rev;
                    pos = up ? pos - 1 : pos + 1;
                }
            }
            u.periods(1);
            ASSERT_EQ(address(u), pos) << std::hex << c.a << std::dec << " period " << t;
            EXPECT_EQ(accumulator(u), expected) << std::hex << c.a << std::dec << " period " << t;
            EXPECT_EQ(u.pcm().ram2[kVoice][slot::kMode] >> 12, shifts[(pos >> 4) - 0x100])
                << std::hex << c.a << std::dec << " period " << t;
        }
    }
}

TEST(PcmVoice, OneWayLoopEndTakesTheShiftOfTheStartBlock) {
    // Blocks 0x100 (shift 10, holds S), 0x101 (shift 3, holds A) and 0x102
    // (shift 8, holds E); bytes of 1.
    PcmUnit u;
    for (uint32_t a = 0x1000; a < 0x1030; a++) u.roms->waverom1[a] = 1;
    set_block_shift(u.roms->waverom1, 0x100, 10);
    set_block_shift(u.roms->waverom1, 0x101, 3);
    set_block_shift(u.roms->waverom1, 0x102, 8);
    started(u);
    Voice v;
    v.a = 0x101E, v.s = 0x1004, v.e = 0x102F;
    key_on(u, kVoice, v);
    // Samples passed in order and the block shift after each period.
    int32_t acc = 0;
    auto play = [&](uint32_t from, int32_t value, unsigned shift_after) {
        u.periods(1);
        acc += value;
        EXPECT_EQ(accumulator(u), acc) << std::hex << from;
        EXPECT_EQ(u.pcm().ram2[kVoice][slot::kMode] >> 12, shift_after) << std::hex << from;
    };
    play(0x101E, 8, 3);
    play(0x101F, 8, 8);  // into block 0x102
    for (uint32_t a = 0x1020; a < 0x102F; a++) play(a, 256, 8);
    EXPECT_EQ(address(u), 0x102Fu);
    play(0x102F, 256, 10);  // E: jumps to S, whose block has shift 10
    EXPECT_EQ(address(u), 0x1004u);
    play(0x1004, 1024, 10);
}

TEST(PcmVoice, KeyOnPeriodLoadsTheShiftClearsTheRunningStateAndIsSilent) {
    PcmUnit u;
    for (uint32_t a = 0x1000; a < 0x1040; a++) u.roms->waverom1[a] = 10;
    set_block_shift(u.roms->waverom1, 0x101, 7);
    set_block_shift(u.roms->waverom1, 0x103, 9);
    started(u);
    Voice v;
    v.a = 0x1013, v.s = 0x1000, v.e = 0x103F;
    program(u, kVoice, v);
    // Leftovers of an earlier note.
    u.ram1(kVoice, slot::kBandPass, 0x12345);
    u.ram1(kVoice, slot::kLowPass, 0x54321);
    u.ram1(kVoice, slot::kAccumulator, 0x0ABCD);
    u.ram2(kVoice, slot::kPhase, 0x7FFF);
    u.ram2(kVoice, slot::kAmpLevel, 0x1234);
    u.ram2(kVoice, slot::kAmp2Level, 0x4321);
    u.enable(1u << kVoice);
    u.periods(1);
    const PcmChip& p = u.pcm();
    EXPECT_EQ(p.ram2[kVoice][slot::kMode], (7u << 12) | 0x20 | kVoice)
        << "key-on bit and the start block's shift";
    EXPECT_EQ(p.ram1[kVoice][slot::kAddress], 0x1013u);
    for (int w : {slot::kBandPass, slot::kLowPass, slot::kAccumulator})
        EXPECT_EQ(p.ram1[kVoice][w], 0u) << "ram1 word " << w;
    for (int w : {slot::kPhase, slot::kAmpLevel, slot::kAmp2Level})
        EXPECT_EQ(p.ram2[kVoice][w], 0u) << "ram2 word " << w;
    EXPECT_EQ(p.mix_l, 0u);
    // From the next period on it plays: 10 x 2^7 per sample.
    u.periods(1);
    EXPECT_EQ(accumulator(u), 1280);
    EXPECT_NE(p.mix_l, 0u);

    // A key-on in the one-way loop's last block takes S's block shift.
    PcmUnit w;
    set_block_shift(w.roms->waverom1, 0x100, 4);
    set_block_shift(w.roms->waverom1, 0x103, 9);
    started(w);
    v.a = 0x1031, v.s = 0x1002, v.e = 0x103F;
    key_on(w, kVoice, v);
    EXPECT_EQ(w.pcm().ram2[kVoice][slot::kMode] >> 12, 4u);
}

TEST(PcmVoice, KeyOnBeforeTheFirstPeriodWaitsForTheStartedChip) {
    PcmUnit u;
    u.write(0x3D, kVoice);
    Voice v;
    program(u, kVoice, v);
    u.ram1(kVoice, slot::kAccumulator, 0x0ABCD);
    u.ram2(kVoice, slot::kAmpLevel, 0x1234);
    u.enable(1u << kVoice);
    u.periods(1);  // not started: only ram2 words 8-10 are cleared
    EXPECT_EQ(u.pcm().ram2[kVoice][slot::kMode] & 0x20, 0u);
    EXPECT_EQ(u.pcm().ram2[kVoice][slot::kAmpLevel], 0u);
    EXPECT_TRUE(u.pcm().started);
    u.periods(1);  // the real key-on period
    EXPECT_EQ(u.pcm().ram2[kVoice][slot::kMode] & 0x20, 0x20u);
    EXPECT_EQ(u.pcm().ram1[kVoice][slot::kAccumulator], 0u);
}

TEST(PcmVoice, DisableSilencesAtOnceAndEnablingAgainResumesWithoutKeyOn) {
    PcmUnit u;
    for (uint32_t a = 0x1000; a < 0x1100; a++) u.roms->waverom1[a] = 1;
    set_shifts(u.roms->waverom1, 0x100, 0x10, 10);
    started(u);
    Voice v;
    key_on(u, kVoice, v);
    u.periods(3);
    EXPECT_EQ(address(u), 0x1003u);
    EXPECT_EQ(mix_left(u), 2 * 1024 + 846 + 177);  // acc + 1 x 3385 / 4 + 1 x 710 / 4

    // Clearing the stage bit takes effect without a commit.
    u.write(0x03, 0x00);
    for (int i = 0; i < 2; i++) {
        u.periods(1);
        EXPECT_EQ(mix_left(u), 0);
        EXPECT_EQ(address(u), 0x1003u) << "the address is kept";
        EXPECT_EQ(u.pcm().ram1[kVoice][slot::kAccumulator], 0u) << "the accumulator is cleared";
        EXPECT_EQ(u.pcm().ram2[kVoice][slot::kMode] & 0x20, 0x20u) << "the key-on bit stays";
    }
    // While disabled the cutoff level still follows its ramp from zero:
    // exponential with k = 0 toward 0x20 goes straight to 0x1000.
    u.ram2(kVoice, slot::kCutoffRamp, 0x20BA);
    u.periods(1);
    EXPECT_EQ(u.pcm().ram2[kVoice][slot::kCutoffLevel], 0x1000);
    EXPECT_EQ(u.pcm().ram1[kVoice][slot::kLoopEnd], 0x1FFFu);
    EXPECT_EQ(u.pcm().ram1[kVoice][slot::kLoopStart], 0x1000u);
    u.ram2(kVoice, slot::kCutoffRamp, 0x0000);
    u.ram2(kVoice, slot::kCutoffLevel, 0x0000);

    // Once the cleared bit is committed, setting it again needs another commit.
    u.read(0x00);
    u.write(0x03, 1u << kVoice);
    u.periods(1);
    EXPECT_EQ(mix_left(u), 0) << "staged, not committed";
    u.read(0x00);
    u.periods(1);  // plays at once from 0x1003 with a fresh accumulator
    EXPECT_EQ(mix_left(u), 846 + 177);
    EXPECT_EQ(address(u), 0x1004u);
}

namespace {

// The state-variable filter worked with exact integer rounding: R6(p) is
// floor((p + 32) / 64), R13(p) floor((p + 4096) / 8192). On signals this
// small no sum saturates and no product leaves 26 bits, so both filter
// variants follow it.
struct SmallFilter {
    int64_t bp = 0, lp = 0;
    int64_t step(int64_t x, int fa, int fb, int q, bool high) {
        const int64_t lp2 = lp + floor_div(fa * bp + 32, 64) + floor_div(fb * bp + 4096, 8192);
        const int64_t hp = x - lp2 - floor_div(q * bp + 32, 64);
        bp = bp + floor_div(fa * hp + 32, 64) + floor_div(fb * hp + 4096, 8192);
        lp = lp2;
        return high ? hp : lp2;
    }
};

}  // namespace

TEST(PcmVoice, BothFiltersOnATinySignal) {
    // A step: x = 846 in the first period, 1024 after.
    struct Case {
        RomSet set;
        int fa, fb, q;
        bool high;
    };
    const Case cases[] = {
        {RomSet::SC55mk1, 20, 64, 10, true}, {RomSet::SC55mk1, 20, 64, 10, false},
        {RomSet::SC55mk2, 20, 64, 10, true}, {RomSet::SC55mk2, 20, 64, 10, false},
        {RomSet::SC55mk2, 10, 5, 100, true}, {RomSet::JV880, 40, 127, 0, false},
    };
    for (const Case& c : cases) {
        PcmUnit u(c.set);
        u.roms->waverom1[0x1000] = 1;
        set_shifts(u.roms->waverom1, 0x100, 1, 10);
        started(u);
        Voice v;
        v.control = static_cast<uint16_t>((c.q << 8) | (c.high ? 2 : 0));
        key_on(u, kVoice, v);
        SmallFilter ref;
        const uint16_t cw = static_cast<uint16_t>((static_cast<uint8_t>(c.fa) << 8) | (c.fb << 1));
        for (int t = 0; t < 40; t++) {
            u.ram2(kVoice, slot::kCutoffLevel, cw);  // hold the cutoff level against its ramp
            u.periods(1);
            const int64_t out = ref.step(t == 0 ? 846 : 1024, c.fa, c.fb, c.q, c.high);
            ASSERT_EQ(mix_left(u), out) << int(c.set) << " fa " << c.fa << " period " << t;
            ASSERT_EQ(s20(u.pcm().ram1[kVoice][slot::kBandPass]), ref.bp);
            ASSERT_EQ(s20(u.pcm().ram1[kVoice][slot::kLowPass]), ref.lp);
        }
    }
}

namespace {

using models::pcm::MULv;
using models::pcm::SAT;
using models::pcm::w32;

}  // namespace

TEST(PcmVoice, LargeFilterSignalsSaturateOnMk1AndRunPastTwentyBitsElsewhere) {
    // x = 107473 (127 x 3385 / 4), then 130048; fa = fb = 127, q = 0: the
    // filter runs away.
    const int fa = 127, fb = 127;
    const uint16_t cw = (127 << 8) | (127 << 1);
    for (RomSet set : {RomSet::SC55mk1, RomSet::SC55mk2}) {
        PcmUnit u(set);
        u.roms->waverom1[0x1000] = 127;
        set_shifts(u.roms->waverom1, 0x100, 1, 10);
        started(u);
        Voice v;
        v.control = 0x02;
        key_on(u, kVoice, v);
        int64_t bp = 0, lp = 0;
        bool hit_rail = false, past_20_bits = false;
        for (int t = 0; t < 60; t++) {
            u.ram2(kVoice, slot::kCutoffLevel, cw);
            u.periods(1);
            const int64_t x = t == 0 ? 107473 : 130048;
            int64_t hp;
            auto rnd6 = [](int64_t p) { return floor_div(p + 32, 64); };
            auto rnd13 = [](int64_t p) { return floor_div(p + 4096, 8192); };
            if (set == RomSet::SC55mk1) {
                // Every sum saturated where it stands, products reduced to 26 bits.
                const int64_t lp1 = SAT(lp + rnd6(MULv(fa, bp)));
                const int64_t lp2 = SAT(lp1 + rnd13(MULv(fb, bp)));
                hp = SAT(x - SAT(lp2));
                const int64_t bp1 = SAT(bp + rnd6(MULv(fa, hp)));
                bp = SAT(bp1 + rnd13(MULv(fb, hp)));
                lp = lp2;
                hit_rail |= bp == 524287 || bp == -524288 || lp == 524287 || lp == -524288;
                ASSERT_EQ(s20(u.pcm().ram1[kVoice][slot::kBandPass]), bp) << t;
                ASSERT_EQ(s20(u.pcm().ram1[kVoice][slot::kLowPass]), lp) << t;
            } else {
                // 32-bit two's complement, no saturation, no 26-bit reduction.
                const int64_t lp2 = w32(lp + w32(rnd6(w32(bp * fa))) + rnd13(w32(bp * fb)));
                hp = w32(x - rnd6(0) - lp2);
                bp = w32(bp + rnd6(w32(hp * fa)) + rnd13(w32(hp * fb)));
                lp = lp2;
                past_20_bits |= bp > 524287 || bp < -524288;
                ASSERT_EQ(static_cast<int32_t>(u.pcm().ram1[kVoice][slot::kBandPass]), bp) << t;
                ASSERT_EQ(static_cast<int32_t>(u.pcm().ram1[kVoice][slot::kLowPass]), lp) << t;
            }
            // The output stage sees the low 20 bits of the filter output.
            ASSERT_EQ(mix_left(u), s20(static_cast<uint32_t>(static_cast<uint64_t>(hp)) & 0xFFFFF)) << t;
        }
        if (set == RomSet::SC55mk1)
            EXPECT_TRUE(hit_rail);
        else
            EXPECT_TRUE(past_20_bits);
    }
}

TEST(PcmVoice, InterruptAtTheCompareAddressUntilAcknowledged) {
    PcmUnit u(RomSet::SC55mk2);
    started(u, 9);
    // Voice 2 starts at its loop start (A >= S): raises in its first period.
    // Voice 7 too, but has to wait until the first is acknowledged.
    Voice a;
    a.a = 0x2000, a.s = 0x2000, a.e = 0x2FFF, a.control = 0x03, a.pitch_slot = 2;
    Voice b = a;
    b.pitch_slot = 7;
    program(u, 2, a);
    program(u, 7, b);
    u.enable((1u << 2) | (1u << 7));
    u.periods(1);  // key-on period: not on, nothing raised
    EXPECT_FALSE(u.pcm().irq_pending);
    EXPECT_FALSE(mcu_request_active(u.emu->mcu, External0));
    u.periods(1);
    EXPECT_TRUE(u.pcm().irq_pending);
    EXPECT_TRUE(mcu_request_active(u.emu->mcu, External0));
    EXPECT_EQ(u.read(0x3C), 2);
    EXPECT_NE(u.pcm().ram2[2][slot::kPhase] & 0x4000, 0);
    EXPECT_EQ(u.pcm().ram2[7][slot::kPhase] & 0x4000, 0);
    u.periods(1);
    EXPECT_EQ(u.read(0x3C), 2) << "one interrupt at a time";
    EXPECT_EQ(u.read(0x3E), 2);
    EXPECT_FALSE(mcu_request_active(u.emu->mcu, External0));
    u.periods(1);
    EXPECT_EQ(u.read(0x3C), 7);
    EXPECT_TRUE(mcu_request_active(u.emu->mcu, External0));
    u.read(0x3E);
    u.periods(3);
    EXPECT_FALSE(u.pcm().irq_pending) << "each voice raises it once per key-on";
}

TEST(PcmVoice, InterruptCompareRule) {
    // cmp = 1 when S != 0 and A >= S; the interrupt fires when cmp differs
    // from the reverse bit.
    struct Case {
        uint32_t a, s;
        bool rev;
        uint16_t control;
        bool raised;
    };
    const Case cases[] = {
        {0x3000, 0x2000, false, 0x03, true},  {0x1000, 0x2000, false, 0x03, false},
        {0x3000, 0x0000, false, 0x03, false},  // S = 0 forward: never
        {0x3000, 0x0000, true, 0x03, true},    // S = 0 reverse: at once
        {0x1000, 0x2000, true, 0x03, true},   {0x3000, 0x2000, true, 0x03, false},
        {0x3000, 0x2000, false, 0x02, false},  // interrupt not enabled
    };
    for (const Case& c : cases) {
        PcmUnit u(RomSet::SC55mk1);
        started(u);
        Voice v;
        v.a = c.a, v.s = c.s, v.e = 0xFFFFF, v.rev = c.rev, v.control = c.control;
        if (c.rev) v.e = 0;  // the end word is the lower bound in reverse
        key_on(u, kVoice, v);
        u.periods(1);
        EXPECT_EQ(u.pcm().irq_pending, c.raised) << std::hex << c.a << " " << c.s << " " << c.rev;
        EXPECT_EQ(mcu_request_active(u.emu->mcu, External0), c.raised);
    }
}

TEST(PcmVoice, Jv880InterruptGoesThroughTheCauseRegister) {
    // On the JV-880 the voice interrupt is cause 5 of the board's cause
    // register (port 0xF402), which drives External0: posted on a rising line
    // when enabled, the line cleared by the chip's acknowledge, the request
    // cleared by reading the register.
    PcmUnit u(RomSet::JV880);
    mcu_write(*u.emu, 0xF402, 0x10);  // enable byte x 2: cause 5 enabled
    started(u, 9);
    Voice a;
    a.a = 0x2000, a.s = 0x2000, a.e = 0x2FFF, a.control = 0x03, a.pitch_slot = 2;
    Voice b = a;
    b.pitch_slot = 7;
    program(u, 2, a);
    program(u, 7, b);
    u.enable((1u << 2) | (1u << 7));
    u.periods(2);  // key-on, then voice 2 raises
    EXPECT_TRUE(u.pcm().irq_pending);
    EXPECT_EQ(u.emu->board.irq_cause, 5);
    EXPECT_TRUE(u.emu->board.irq_cause_line);
    EXPECT_TRUE(mcu_request_active(u.emu->mcu, External0));
    EXPECT_EQ(u.read(0x3E), 2);  // acknowledge: line state cleared, the cause stays
    EXPECT_FALSE(u.emu->board.irq_cause_line);
    EXPECT_TRUE(mcu_request_active(u.emu->mcu, External0)) << "the cause register is not zero yet";
    EXPECT_EQ(mcu_read(*u.emu, 0xF402), 5);
    EXPECT_FALSE(mcu_request_active(u.emu->mcu, External0));
    u.periods(1);  // voice 7 raises: a new rising edge posts cause 5 again
    EXPECT_EQ(u.read(0x3C), 7);
    EXPECT_EQ(u.emu->board.irq_cause, 5);
    EXPECT_TRUE(mcu_request_active(u.emu->mcu, External0));

    // With cause 5 disabled the line still rises, but nothing is posted.
    PcmUnit off(RomSet::JV880);
    started(off, 9);
    program(off, 2, a);
    off.enable(1u << 2);
    off.periods(2);
    EXPECT_TRUE(off.pcm().irq_pending);
    EXPECT_TRUE(off.emu->board.irq_cause_line);
    EXPECT_EQ(off.emu->board.irq_cause, 0);
    EXPECT_FALSE(mcu_request_active(off.emu->mcu, External0));
}

TEST(PcmVoice, WithNAt31TheLastSlotFiltersTheMainMixWords) {
    // Slot 31 runs as a disabled voice whose filter states are the main-mix
    // words ram1[31][kMixLeft] (band-pass) and [kMixRight] (low-pass). With its cutoff level
    // at 0x1000 (fa = 16, fb = 0, no damping) and a silent input: lp2 =
    // MR + R6(16 ML), hp = -lp2, bp2 = ML + R6(16 hp). A voice at 1024 on
    // both sides gives 1280 and 704 instead of 1024 and 1024.
    for (RomSet set : {RomSet::SC55mk1, RomSet::SC55mk2}) {
        PcmUnit u(set);
        u.roms->waverom1[0x1000] = 1;
        set_shifts(u.roms->waverom1, 0x100, 1, 10);
        started(u, 31);
        u.ram2(31, slot::kChoBRight,
               0x20BA);  // slot 31's cutoff ramp (the chorus B levels, with no chorus return)
        Voice v;
        v.pan = 0x4040;
        key_on(u, kVoice, v);
        u.periods(2);
        EXPECT_EQ(s20(u.pcm().mix_r), 1280) << int(set);
        EXPECT_EQ(s20(u.pcm().mix_l), 704) << int(set);
    }
}
