// The lane arithmetic of the playing voices (both compiled forms) against
// the one-slot rules of the voice engine and the ramp generator, on random
// lanes biased toward the saturation limits, the 26-bit product limit,
// 32-bit filter states and ramp levels near their targets.
// Whole periods through the lanes are held against the step-by-step model
// in audit_voice_test.cpp.
#include <gtest/gtest.h>

#include <random>

#include "pcm/voice.h"

namespace {

using namespace pcm;

struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    uint32_t below(uint32_t n) { return g() % n; }
    bool chance(int percent) { return below(100) < static_cast<uint32_t>(percent); }
    int32_t pick(std::initializer_list<int32_t> edges, int32_t lo, int32_t hi) {
        if (chance(30)) return edges.begin()[below(static_cast<uint32_t>(edges.size()))];
        return lo + static_cast<int32_t>(below(static_cast<uint32_t>(hi - lo + 1)));
    }
};

struct LaneInput {
    int32_t s[4];
    unsigned sh[4];
    int32_t acc;
    unsigned k, f;
    uint32_t bp, lp;
    uint16_t cutoff, control, levels, sends;
    uint16_t ramp_param[3], ramp_state[3];
};

LaneInput random_lane(Rng& r, bool mk1) {
    LaneInput in;
    for (int j = 0; j < 4; j++) {
        in.s[j] = r.pick({-128, 127, 0, -1}, -128, 127);
        in.sh[j] = r.below(16);
        if (r.chance(30)) in.sh[j] = 0;  // the largest deltas
    }
    in.acc = r.pick({-524288, 524287, 524287 - 200, -524288 + 200}, -524288, 524287);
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
        in.lp = r.chance(50) ? static_cast<uint32_t>(r.g()) : static_cast<uint32_t>(s20(u20(in.acc)));
    }
    in.cutoff = static_cast<uint16_t>(r.chance(20) ? 0x7FFE : r.chance(20) ? 0x0100 | (r.g() & 0xFF) : r.g());
    in.control = static_cast<uint16_t>(r.chance(20) ? 0x7F02 : r.g());
    for (int j = 0; j < 3; j++) {
        // Every mode; targets and levels near each other, at the ends and
        // anywhere; state bit 15 set now and then.
        const uint16_t p = static_cast<uint16_t>(r.g());
        in.ramp_param[j] =
            r.chance(20) ? static_cast<uint16_t>((p & 0x00FF) | (r.chance(50) ? 0xFF00 : 0)) : p;
        const uint16_t target_level = static_cast<uint16_t>((in.ramp_param[j] >> 8) << 7);
        in.ramp_state[j] = r.chance(30) ? static_cast<uint16_t>(target_level + r.below(64) - 32) & 0x7FFF
                                        : static_cast<uint16_t>(r.g());
    }
    in.levels = static_cast<uint16_t>(r.chance(20) ? 0x7F80 : r.g());
    in.sends = static_cast<uint16_t>(r.chance(20) ? 0x807F : r.g());
    return in;
}

void load(VoiceLanes& l, int i, const LaneInput& in) {
    for (int j = 0; j < 4; j++) {
        l.s[j][i] = in.s[j];
        l.sh[j][i] = static_cast<int32_t>(in.sh[j]);
    }
    l.acc[i] = in.acc;
    l.k[i] = static_cast<int32_t>(in.k);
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

using LanesFn = void (*)(VoiceLanes&, int, bool, const RampClock&);

TEST(PcmLanes, EveryLaneFollowsTheOneSlotRules) {
    std::vector<std::pair<const char*, LanesFn>> forms = {{"plain", lanes_arith_plain},
                                                          {"dispatch", lanes_arith}};
    if (lanes_have_avx2()) forms.emplace_back("avx2", lanes_arith_avx2);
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
                    const int32_t acc2 = accumulate(v.acc, v.s, v.sh, v.k);
                    const int32_t x = interpolate(v.acc, v.s, v.sh, v.f);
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

}  // namespace
