// The lane arithmetic of the playing voices (every compiled form the build
// has and the host runs, and the dispatching entries) against
// the one-slot rules of the voice engine and the ramp generator, on random
// lanes biased toward the saturation limits, the 26-bit product limit,
// 32-bit filter states and ramp levels near their targets.
// The passes that move slot words into and out of the lanes and the fetch
// are held against the slot words and the one-slot rules on random slot
// RAM and wave images, for every compiled form.
// Whole periods through the lanes are held against the step-by-step model
// in audit_voice_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pcm/voice.h"
#include "pcm_unit.h"

namespace {

using namespace pcm;

// One generator feeds a whole test in call order, and the standard fixes the sequence of mt19937,
// so a seed reproduces the same lanes on each run. Adding or removing a draw changes the values
// drawn after it.
struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    // n must not be 0, since the remainder would then divide by zero.
    uint32_t below(uint32_t n) { return g() % n; }
    bool chance(int percent) { return below(100) < static_cast<uint32_t>(percent); }
    // About three draws in ten come from the listed edges, the rest from lo to hi with both ends
    // included. The width hi - lo + 1 is computed as a signed int, so the range must stay well
    // short of 32 bits; the 20-bit range used here gives 1048576.
    int32_t pick(std::initializer_list<int32_t> edges, int32_t lo, int32_t hi) {
        if (chance(30)) return edges.begin()[below(static_cast<uint32_t>(edges.size()))];
        return lo + static_cast<int32_t>(below(static_cast<uint32_t>(hi - lo + 1)));
    }
};

// The inputs of one lane in scalar form. The lane function works inside VoiceLanes, so this
// separate copy gives the one-slot rules the same starting values afterwards.
struct LaneInput {
    int32_t s[4];
    uint32_t a[4];      // addresses of p0-p3
    unsigned cur, nib;  // shift values of the current and the next block
    int32_t acc;
    unsigned k, f;
    uint32_t bp, lp;
    uint16_t cutoff, control, levels, sends;
    uint16_t ramp_param[3], ramp_state[3];
};

// With mk1 set, both filter states stay 20-bit words; without it they may use all 32 bits.
LaneInput random_lane(Rng& r, bool mk1) {
    LaneInput in;
    for (int j = 0; j < 4; j++) in.s[j] = r.pick({-128, 127, 0, -1}, -128, 127);
    // Up to four steps either way from A, often across a block edge;
    // shift values 10 (the largest deltas) often.
    in.a[0] = r.below(0x100000);
    // The low four bits become 15 or 0, so that a single step can leave the 16-word block: 0x1000F
    // + 1 is 0x10010, and 0x10010 - 1 is 0x1000F.
    if (r.chance(50)) in.a[0] = (in.a[0] & ~15u) | (r.chance(50) ? 15 : 0);
    // 0xFFFFFFFF acts as -1 in unsigned arithmetic, and the 20-bit mask below wraps address 0 to
    // 0xFFFFF and back.
    const uint32_t step = r.chance(50) ? 1u : 0xFFFFFFFFu;
    for (int j = 1; j < 4; j++) in.a[j] = (in.a[0] + j * step) & 0xFFFFF;
    in.cur = r.chance(30) ? 10 : r.below(16);
    in.nib = r.chance(30) ? 10 : r.below(16);
    in.acc = r.pick({-524288, 524287, 524287 - 200, -524288 + 200}, -524288, 524287);
    // k is a carry count from 0 to 4. The largest sum of a 14-bit phase and a 16-bit increment is
    // 0x3FFF + 0xFFFF = 0x13FFE, and shifted right by 14 that is 4.
    in.k = r.below(5);
    in.f = r.below(128);
    const uint32_t wide = static_cast<uint32_t>(r.g());
    if (mk1) {
        in.bp = u20(r.pick({-524288, 524287}, -524288, 524287));
        in.lp = u20(r.pick({-524288, 524287}, -524288, 524287));
    } else {
        // 0x7FFFFFF0 x 1 is within 32 of the 32-bit limit: the rounding of
        // the unsaturated filter must not wrap there.
        in.bp = r.chance(10)   ? 0x7FFFFFF0u
                : r.chance(50) ? wide
                               : u20(r.pick({-524288, 524287}, -524288, 524287));
        // The other half of the draws put the low-pass state at the accumulator value,
        // sign-extended from 20 bits, so that ordinary small states are covered besides the wide
        // ones.
        in.lp = r.chance(50) ? static_cast<uint32_t>(r.g()) : static_cast<uint32_t>(s20(u20(in.acc)));
    }
    in.cutoff = static_cast<uint16_t>(r.chance(20) ? 0x7FFE : r.chance(20) ? 0x0100 | (r.g() & 0xFF) : r.g());
    in.control = static_cast<uint16_t>(r.chance(20) ? 0x7F02 : r.g());
    for (int j = 0; j < 3; j++) {
        // Every mode; targets and levels near each other, at the ends and
        // anywhere; state bit 15 set now and then.
        const uint16_t p = static_cast<uint16_t>(r.g());
        // One parameter in five keeps its random low byte but has its target byte forced to 0x00
        // or 0xFF, the two ends of the level range.
        in.ramp_param[j] =
            r.chance(20) ? static_cast<uint16_t>((p & 0x00FF) | (r.chance(50) ? 0xFF00 : 0)) : p;
        // The high byte is the target in steps of 128: 0x80 gives 0x4000 and 0xFF gives 0x7F80.
        const uint16_t target_level = static_cast<uint16_t>((in.ramp_param[j] >> 8) << 7);
        // The near case lies from 32 below the target to 31 above it. The mask keeps it to 15
        // bits, so a target of 0 less 32 becomes 0x7FE0, at the far end of the range. States with
        // bit 15 set come from the other branch.
        in.ramp_state[j] = r.chance(30) ? static_cast<uint16_t>(target_level + r.below(64) - 32) & 0x7FFF
                                        : static_cast<uint16_t>(r.g());
    }
    in.levels = static_cast<uint16_t>(r.chance(20) ? 0x7F80 : r.g());
    in.sends = static_cast<uint16_t>(r.chance(20) ? 0x807F : r.g());
    return in;
}

// Fills just the fields that the arithmetic pass takes as input. Its results (acc2, bp2, lp2, out,
// ramp_new) are left unset, so a form that fails to write one is likely to miss the comparison.
void load(VoiceLanes& l, int i, const LaneInput& in) {
    for (int j = 0; j < 4; j++) {
        l.s[j][i] = in.s[j];
        l.a[j][i] = static_cast<int32_t>(in.a[j]);
    }
    // The current block's shift sits in the top four bits of the mode word, as in slot RAM: a
    // shift of 10 reads as 0xA000.
    l.mode[i] = static_cast<int32_t>((in.cur << 12) | (in.a[0] & 0xFFF));  // the other bits do not matter
    l.nib[i] = static_cast<int32_t>(in.nib);
    l.acc[i] = in.acc;
    l.k[i] = static_cast<int32_t>(in.k);
    // The lanes carry weights already looked up, while interpolate() takes the index f itself, so
    // both sides must start from the same f.
    l.w[0][i] = kW1[in.f];
    l.w[1][i] = kW2[in.f];
    l.w[2][i] = kW3[in.f];
    l.bp[i] = static_cast<int32_t>(in.bp);
    l.lp[i] = static_cast<int32_t>(in.lp);
    l.cutoff[i] = in.cutoff;
    l.control[i] = in.control;
    for (int j = 0; j < 3; j++) {
        l.ramp_param[j][i] = in.ramp_param[j];
        l.ramp_state[j][i] = in.ramp_state[j];
    }
    l.levels[i] = in.levels;
    l.sends[i] = in.sends;
}

// Every compiled form of one pass that the host runs, and the dispatching
// entry.
template <class Fn>
std::vector<std::pair<const char*, Fn>> forms_of(Fn LaneForm::*pass, Fn dispatch) {
    std::vector<std::pair<const char*, Fn>> forms;
    const LaneForms all = lanes_forms();
    for (int i = 0; i < all.count; i++) forms.emplace_back(all.form[i]->name, all.form[i]->*pass);
    forms.emplace_back("dispatch", dispatch);
    return forms;
}

// The portable form everywhere; on x86 the AVX2 form as well, exactly where
// the host has AVX2, so that no form of the build goes untested.
TEST(PcmLanes, TheBuildHasTheFormsOfItsTarget) {
    const LaneForms forms = lanes_forms();
    ASSERT_GE(forms.count, 1);
    EXPECT_STREQ(forms.form[0]->name, "portable");
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    ASSERT_EQ(forms.count, avx2 ? 2 : 1);
    if (avx2) {
        EXPECT_STREQ(forms.form[1]->name, "avx2");
    }
#else
    EXPECT_EQ(forms.count, 1);
#endif
}

TEST(PcmLanes, EveryLaneFollowsTheOneSlotRules) {
    const auto forms = forms_of(&LaneForm::arith, lanes_arith);
    for (const auto& [name, fn] : forms) {
        for (bool mk1 : {true, false}) {
            Rng r(mk1 ? 7 : 8);
            for (int round = 0; round < 600; round++) {
                const int count = round % 2 ? kLanes : 8;
                VoiceLanes l;
                LaneInput in[kLanes];
                for (int i = 0; i < count; i++) load(l, i, in[i] = random_lane(r, mk1));
                const RampClock clock = ramp_clock(static_cast<uint16_t>(r.below(0x4000)));
                fn(l, count, mk1, clock);
                for (int i = 0; i < count; i++) {
                    const LaneInput& v = in[i];
                    Advance adv{};
                    adv.a1 = v.a[1], adv.a2 = v.a[2], adv.a3 = v.a[3];
                    unsigned sh[4];
                    sample_shifts(v.a[0], adv, v.cur, v.nib, sh);
                    const int32_t acc2 = accumulate(v.acc, v.s, sh, v.k);
                    const int32_t x = interpolate(v.acc, v.s, sh, v.f);
                    const FilterResult filt = filter(mk1, v.bp, v.lp, x, v.cutoff, v.control);
                    uint16_t levels[3] = {v.ramp_state[0], v.ramp_state[1], v.ramp_state[2]};
                    Envelopes env;
                    env.amp =
                        ramp_step<RampVariant::LevelOutput>(v.ramp_param[0], levels[0], true, clock, true);
                    env.amp2 = ramp_step<RampVariant::Plain>(v.ramp_param[1], levels[1], true, clock, true);
                    ramp_step<RampVariant::Plain>(v.ramp_param[2], levels[2], true, clock, true);
                    VoiceStepResult want{};
                    output_terms(want, filt.out, env, v.levels, v.sends);
                    SCOPED_TRACE(testing::Message() << name << (mk1 ? " mk1" : " unsaturated") << " round "
                                                    << round << " lane " << i);
                    ASSERT_EQ(l.acc2[i], acc2);
                    ASSERT_EQ(static_cast<uint32_t>(l.bp2[i]), filt.bp);
                    ASSERT_EQ(static_cast<uint32_t>(l.lp2[i]), filt.lp);
                    ASSERT_EQ(l.out[0][i], want.out_l);
                    ASSERT_EQ(l.out[1][i], want.out_r);
                    ASSERT_EQ(l.out[2][i], want.out_rev);
                    ASSERT_EQ(l.out[3][i], want.out_cho);
                    for (int j = 0; j < 3; j++) ASSERT_EQ(l.ramp_new[j][i], levels[j]) << "ramp " << j;
                }
            }
        }
    }
}

// The address advance against advance(), read_loop() and the interrupt
// compare, on slot words biased toward the loop boundaries, the address wrap
// and every loop kind; lanes with a boundary in reach must be left to the
// one-slot rules.
TEST(PcmLanes, AdvanceFollowsTheOneSlotRulesOrLeavesTheLane) {
    const auto forms = forms_of(&LaneForm::advance, lanes_advance);
    for (const auto& [name, fn] : forms) {
        Rng r(11);
        int straight_lanes = 0, left_lanes = 0;
        for (int round = 0; round < 1000; round++) {
            VoiceLanes l;
            uint32_t words[kLanes][3];
            uint16_t mode[kLanes], phase[kLanes], inc[kLanes], control[kLanes];
            for (int i = 0; i < kLanes; i++) {
                const uint32_t A = r.below(0x100000);
                auto near = [&]() { return (A + r.below(12) - 6) & 0xFFFFF; };
                const uint32_t E = r.chance(50) ? near() : r.below(0x100000);
                const uint32_t S = r.chance(50) ? near() : r.below(0x100000);
                // Bits above 20 in the address words are not part of them.
                words[i][0] = A | (r.chance(20) ? 0xFFF00000u : 0);
                words[i][1] = E;
                words[i][2] = S;
                mode[i] = static_cast<uint16_t>(r.g() | slot::kModeKeyOn);
                phase[i] = static_cast<uint16_t>(r.g());
                inc[i] = static_cast<uint16_t>(r.chance(50) ? r.below(0x4000) : r.g());
                control[i] = static_cast<uint16_t>(r.g());
                l.word_a[i] = static_cast<int32_t>(words[i][0]);
                l.word_e[i] = static_cast<int32_t>(E);
                l.word_s[i] = static_cast<int32_t>(S);
                l.mode[i] = mode[i];
                l.phase[i] = phase[i];
                l.inc[i] = inc[i];
                l.control[i] = control[i];
            }
            const unsigned bank_shift = round % 2 ? 21 : 19;
            fn(l, kLanes, bank_shift);
            for (int i = 0; i < kLanes; i++) {
                SCOPED_TRACE(testing::Message() << name << " round " << round << " lane " << i);
                const uint32_t r1[6] = {words[i][1], 0, words[i][2], 0, words[i][0], 0};
                const Loop loop = read_loop(r1, mode[i], phase[i]);
                const uint32_t total = (phase[i] & 0x3FFFu) + inc[i];
                const unsigned k = total >> 14;
                Advance adv;
                advance(loop, k, adv);
                ASSERT_EQ(l.straight[i] != 0, !adv.near);
                if (adv.near) {
                    left_lanes++;
                    continue;
                }
                straight_lanes++;
                ASSERT_EQ(l.straight[i], -1);
                ASSERT_EQ(static_cast<uint32_t>(l.a[0][i]), loop.A);
                ASSERT_EQ(static_cast<uint32_t>(l.a[1][i]), adv.a1);
                ASSERT_EQ(static_cast<uint32_t>(l.a[2][i]), adv.a2);
                ASSERT_EQ(static_cast<uint32_t>(l.a[3][i]), adv.a3);
                ASSERT_EQ(static_cast<uint32_t>(l.ak[i]), adv.ak);
                ASSERT_EQ(static_cast<unsigned>(l.k[i]), k);
                ASSERT_EQ(l.f[i], (phase[i] >> 7) & 0x7F);
                ASSERT_EQ(static_cast<uint32_t>(l.bank[i]), loop.bank);
                const int b0 = static_cast<int>(((loop.A | loop.bank) >> bank_shift) & 7);
                const int b3 = static_cast<int>(((adv.a3 | loop.bank) >> bank_shift) & 7);
                ASSERT_EQ(l.image[i], b0 == b3 ? b0 : -1);
                ASSERT_EQ(l.phase_new[i],
                          static_cast<int32_t>((total & 0x3FFF) | (phase[i] & 0x4000) | (adv.dir3 << 15)));
                const bool moved = ((adv.ak ^ loop.A) & 0xFFFF0) != 0;
                ASSERT_EQ(l.moved[i], moved ? -1 : 0);
                ASSERT_EQ(l.need_nib[i], moved || ((adv.a3 ^ loop.A) & 0xFFFF0) ? -1 : 0);
                const bool irq = (control[i] & 1) && !(phase[i] & 0x4000) && passed_compare(loop);
                ASSERT_EQ(l.irq[i], irq ? -1 : 0);
            }
        }
        EXPECT_GT(straight_lanes, 1000) << name;
        EXPECT_GT(left_lanes, 1000) << name;
    }
}

// Random slot RAM for all 32 slots, chip-written words with bits above 20.
void random_slots(Rng& r, PcmChip& pcm) {
    // All 32 slots are filled even when fewer lanes are used, because a voice may take its pitch
    // from any slot and the scatter test looks for stray writes everywhere.
    for (int v = 0; v < 32; v++) {
        for (int i = 0; i < 8; i++)
            pcm.ram1[v][i] = r.chance(30) ? static_cast<uint32_t>(r.g()) : r.below(0x100000);
        for (int i = 0; i < 16; i++) pcm.ram2[v][i] = static_cast<uint16_t>(r.g());
    }
}

// Gather: every lane holds its slot's words as the voice engine reads
// them. Scatter: a playing slot gets exactly its new words, the block shift
// only where the voice moved to another block; every other word of the
// slot RAM stays as it was.
TEST(PcmLanes, GatherAndScatterMoveExactlyTheSlotWords) {
    using namespace slot;
    const auto gathers = forms_of(&LaneForm::gather, lanes_gather);
    const auto scatters = forms_of(&LaneForm::scatter, lanes_scatter);
    for (size_t form = 0; form < gathers.size(); form++) {
        Rng r(21);
        for (int round = 0; round < 200; round++) {
            SCOPED_TRACE(testing::Message() << gathers[form].first << " round " << round);
            auto pcm = std::make_unique<PcmChip>();
            random_slots(r, *pcm);
            const int count = 8 * (1 + static_cast<int>(r.below(4)));
            VoiceLanes l;
            const uint32_t keyon = gathers[form].second(*pcm, l, count);
            for (int v = 0; v < count; v++) {
                const uint32_t* r1 = pcm->ram1[v];
                const uint16_t* r2 = pcm->ram2[v];
                ASSERT_EQ((keyon >> v) & 1, (r2[kMode] & kModeKeyOn) ? 1u : 0u) << v;
                ASSERT_EQ(static_cast<uint32_t>(l.word_a[v]), r1[kAddress]) << v;
                ASSERT_EQ(static_cast<uint32_t>(l.word_e[v]), r1[kLoopEnd]) << v;
                ASSERT_EQ(static_cast<uint32_t>(l.word_s[v]), r1[kLoopStart]) << v;
                ASSERT_EQ(l.acc[v], s20(r1[kAccumulator])) << v;
                ASSERT_EQ(static_cast<uint32_t>(l.bp[v]), r1[kBandPass]) << v;
                ASSERT_EQ(static_cast<uint32_t>(l.lp[v]), r1[kLowPass]) << v;
                ASSERT_EQ(l.mode[v], r2[kMode]) << v;
                ASSERT_EQ(l.phase[v], r2[kPhase]) << v;
                ASSERT_EQ(l.inc[v], pcm->ram2[r2[kMode] & kModePitchSlot][kPitch]) << v;
                ASSERT_EQ(l.cutoff[v], r2[kCutoffLevel]) << v;
                ASSERT_EQ(l.control[v], r2[kControl]) << v;
                ASSERT_EQ(l.levels[v], r2[kMixLevels]) << v;
                ASSERT_EQ(l.sends[v], r2[kSendLevels]) << v;
                for (int j = 0; j < 3; j++) {
                    ASSERT_EQ(l.ramp_param[j][v], r2[kAmpRamp + j]) << v;
                    ASSERT_EQ(l.ramp_state[j][v], r2[kAmpLevel + j]) << v;
                }
            }

            // New words: filter states as 32-bit values, 16-bit levels and
            // phase, shifts 0-15.
            if (count < 32) {
                ASSERT_EQ(keyon >> count, 0u);
            }
            for (int v = 0; v < count; v++) {
                l.ak[v] = static_cast<int32_t>(r.below(0x100000));
                l.acc2[v] = r.pick({-524288, 524287, -1}, -524288, 524287);
                l.bp2[v] = static_cast<int32_t>(r.g());
                l.lp2[v] = static_cast<int32_t>(r.g());
                l.phase_new[v] = static_cast<int32_t>(r.below(0x10000));
                for (int j = 0; j < 3; j++) l.ramp_new[j][v] = static_cast<int32_t>(r.below(0x8000));
                l.moved[v] = r.chance(50) ? -1 : 0;
                l.nib[v] = static_cast<int32_t>(r.below(16));
            }
            // Every other round some groups of eight play whole.
            const uint32_t whole = round % 2 ? static_cast<uint32_t>(0xFF) << (8 * r.below(4)) : 0u;
            const uint32_t playing =
                (static_cast<uint32_t>(r.g()) | whole) & (count == 32 ? ~0u : (1u << count) - 1);
            auto before = std::make_unique<PcmChip>(*pcm);
            scatters[form].second(*pcm, l, count, playing);
            for (int v = 0; v < 32; v++) {
                uint32_t want1[8];
                uint16_t want2[16];
                std::memcpy(want1, before->ram1[v], sizeof want1);
                std::memcpy(want2, before->ram2[v], sizeof want2);
                if ((playing >> v) & 1) {
                    want1[kAddress] = static_cast<uint32_t>(l.ak[v]);
                    want1[kAccumulator] = u20(l.acc2[v]);
                    want1[kBandPass] = static_cast<uint32_t>(l.bp2[v]);
                    want1[kLowPass] = static_cast<uint32_t>(l.lp2[v]);
                    want2[kPhase] = static_cast<uint16_t>(l.phase_new[v]);
                    for (int j = 0; j < 3; j++)
                        want2[kAmpLevel + j] = static_cast<uint16_t>(l.ramp_new[j][v]);
                    if (l.moved[v])
                        want2[kMode] = static_cast<uint16_t>((want2[kMode] & kModeLow) |
                                                             (l.nib[v] << kModeBlockShiftShift));
                }
                for (int i = 0; i < 8; i++)
                    ASSERT_EQ(pcm->ram1[v][i], want1[i]) << "slot " << v << " long word " << i;
                for (int i = 0; i < 16; i++)
                    ASSERT_EQ(pcm->ram2[v][i], want2[i]) << "slot " << v << " short word " << i;
            }
        }
    }
}

// The fetch after the advance (with the one-slot rules where a lane has a
// boundary in reach), for all 32 lanes of random slots: the sample bytes,
// the next block's shift and the weights of fetch(), next_block_shift() and
// the weight tables, on every model's bank decoder with both bank-field
// positions, addresses biased toward loop boundaries, block edges and bank
// edges, banks without an image included.
TEST(PcmLanes, FetchFollowsTheOneSlotRules) {
    const auto forms = forms_of(&LaneForm::fetch, lanes_fetch);
    for (RomSet set : {RomSet::SC55mk2, RomSet::SC55mk1, RomSet::JV880}) {
        PcmUnit u(set);
        // Every image byte distinct enough to tell addresses apart.
        RomImages& roms = *u.roms;
        uint8_t* images[] = {roms.waverom1, roms.waverom2, roms.waverom3, roms.waverom_exp,
                             roms.waverom_card};
        const size_t sizes[] = {sizeof roms.waverom1, sizeof roms.waverom2, sizeof roms.waverom3,
                                sizeof roms.waverom_exp, sizeof roms.waverom_card};
        for (int m = 0; m < 5; m++)
            for (size_t i = 0; i < sizes[m]; i++)
                images[m][i] = static_cast<uint8_t>(((i + 0x9E37u * m) * 2654435761u) >> 24);
        for (const auto& [name, fn] : forms) {
            Rng r(31);
            int near_lanes = 0, edge_lanes = 0;
            for (int round = 0; round < 300; round++) {
                SCOPED_TRACE(testing::Message() << name << " set " << int(set) << " round " << round);
                PcmChip& pcm = u.pcm();
                pcm.slot_mode = static_cast<uint8_t>(round % 2 ? 0x20 : 0);
                random_slots(r, pcm);
                for (int v = 0; v < 32; v++) {
                    uint32_t A = r.below(0x100000);
                    if (r.chance(30))
                        A = (A & ~0x7FFFFu) | (((0x7FFFC + r.below(8)) % 0x80000) + (A & 0x80000));
                    if (r.chance(30)) A = (A & ~15u) | (r.chance(50) ? 14 + r.below(2) : r.below(2));
                    auto near = [&]() { return (A + r.below(12) - 6) & 0xFFFFF; };
                    pcm.ram1[v][slot::kAddress] = A;
                    if (r.chance(50)) pcm.ram1[v][slot::kLoopEnd] = near();
                    if (r.chance(50))
                        pcm.ram1[v][slot::kLoopStart] =
                            r.chance(50) ? near() : (A & ~15u) + 16 * r.below(3) - 16;
                }
                const WaveDecoder wave = wave_decoder(*u.emu);
                VoiceLanes l;
                lanes_gather(pcm, l, kLanes);
                lanes_advance(l, kLanes, wave.bank_shift);
                const uint32_t straight = lanes_bits(l.straight, kLanes);
                for (int v = 0; v < kLanes; v++) {
                    ASSERT_EQ((straight >> v) & 1, l.straight[v] ? 1u : 0u) << "lane " << v;
                    if (!l.straight[v]) near_boundary_lane(pcm, v, l);
                }
                const uint32_t irq = lanes_bits(l.irq, kLanes);
                for (int v = 0; v < kLanes; v++)
                    ASSERT_EQ((irq >> v) & 1, l.irq[v] ? 1u : 0u) << "lane " << v;
                fn(l, kLanes, wave);
                for (int v = 0; v < kLanes; v++) {
                    const uint16_t mode = pcm.ram2[v][slot::kMode], phase = pcm.ram2[v][slot::kPhase];
                    const Loop loop = read_loop(pcm.ram1[v], mode, phase);
                    const unsigned k = ((phase & 0x3FFFu) + pcm.ram2[mode & 31][0]) >> 14;
                    Advance adv;
                    advance(loop, k, adv);
                    int32_t want[4];
                    fetch(wave, loop, adv, want);
                    near_lanes += adv.near;
                    edge_lanes += ((loop.A | loop.bank) >> wave.bank_shift & 7) !=
                                  ((adv.a3 | loop.bank) >> wave.bank_shift & 7);
                    for (int j = 0; j < 4; j++)
                        ASSERT_EQ(l.s[j][v], want[j]) << "lane " << v << " sample " << j;
                    ASSERT_EQ(static_cast<unsigned>(l.nib[v]), next_block_shift(wave, loop, 1, true))
                        << "lane " << v;
                    const unsigned f = (phase >> 7) & 0x7F;
                    ASSERT_EQ(l.w[0][v], kW1[f]);
                    ASSERT_EQ(l.w[1][v], kW2[f]);
                    ASSERT_EQ(l.w[2][v], kW3[f]);
                }
            }
            EXPECT_GT(near_lanes, 300) << name;
            EXPECT_GT(edge_lanes, 100) << name;
        }
    }
}

// The mixing against saturating sums one term at a time, on terms biased
// toward the 20-bit limits so that the sums run into them and back.
TEST(PcmLanes, MixSaturatesEveryTermInSlotOrder) {
    const auto forms = forms_of(&LaneForm::mix, lanes_mix);
    for (const auto& [name, fn] : forms) {
        Rng r(41);
        int clamped = 0;
        for (int round = 0; round < 2000; round++) {
            SCOPED_TRACE(testing::Message() << name << " round " << round);
            alignas(16) int32_t rows[32][4], terms[32][4];
            for (int v = 0; v < 32; v++)
                for (int j = 0; j < 4; j++) {
                    rows[v][j] = r.pick({-524288, 524287, 300000, -300000}, -524288, 524287);
                    terms[v][j] = r.pick({-524288, 524287, 300000, -300000}, -524288, 524287);
                }
            const uint32_t row_at = static_cast<uint32_t>(r.g());
            // Every other round every slot adds terms (the period's usual case,
            // straight runs between the rows), with some rounds of few or no rows.
            uint32_t adds = static_cast<uint32_t>(r.g());
            if (round % 2) adds = ~0u;
            const uint32_t rows_kept = round % 8 == 1 ? 0u : (round % 8 == 3 ? 1u << r.below(32) : ~0u);
            const int count = static_cast<int>(r.below(33));
            alignas(16) int32_t sums[4], want[4];
            for (int j = 0; j < 4; j++) want[j] = sums[j] = r.pick({-524288, 524287, 0}, -524288, 524287);
            for (int v = 0; v < count; v++)
                for (int j = 0; j < 4; j++) {
                    const int32_t before = want[j];
                    if ((row_at & rows_kept) >> v & 1) want[j] = sat(want[j] + rows[v][j]);
                    if ((adds >> v) & 1) want[j] = sat(want[j] + terms[v][j]);
                    clamped += (want[j] == 524287 || want[j] == -524288) && want[j] != before;
                }
            fn(sums, rows, row_at & rows_kept, terms, adds, count);
            for (int j = 0; j < 4; j++) ASSERT_EQ(sums[j], want[j]) << "sum " << j;
        }
        EXPECT_GT(clamped, 1000) << name;
    }
}

}  // namespace
