// The chip's clock: the sample-period loop, the output stage and the mixing
// of voices and effect returns into the main-mix and send sums.
#include <atomic>

#include "machine/emulator.h"
#include "pcm/arith.h"
#include "pcm/internal.h"
#include "pcm/voice.h"

namespace {

using namespace pcm;

// 16-bit noise generator.
uint16_t noise_next(uint16_t x) {
    return static_cast<uint16_t>((x >> 1) | (((x ^ (x >> 1) ^ (x >> 7) ^ (x >> 12)) & 1) << 15));
}

// One stereo frame into the ring. Without ring storage (no audio output)
// the frame is dropped.
// The values are stored as relaxed atomics (sample_ring_put_frame): after an
// underrun the audio callback may be reading the block being refilled.
void ring_push(SampleRing& ring, int16_t l, int16_t r) {
    if (ring.size < 2) return;
    sample_ring_put_frame(ring, l, r);
}

// Output stage: the previous period's main mix, with dither, noise and noise
// shaping, as one or two frames.
//
// output_mode bits 0-1 dither offset, 2-3 noise mask, 4-5 output width
// selector, 6 two frames per period, 7 noise shaping.
void output_stage(Emulator& emu) {
    using namespace slot;
    PcmChip& pcm = emu.pcm;
    uint32_t* const m30 = pcm.ram1[30];
    const unsigned mode = pcm.output_mode;
    const unsigned width = (mode >> 4) & 3;
    const unsigned g_sel = mode & 3, n_sel = (mode >> 2) & 3;
    static constexpr int32_t kDitherWide[4] = {0, 256, 1024, 0};
    static constexpr int32_t kDitherNarrow[4] = {0, 64, 256, 0};
    static constexpr int32_t kNoiseWide[4] = {0, 3, 7, 15};
    static constexpr int32_t kNoiseNarrow[4] = {0, 0, 1, 3};
    int32_t g = width ? kDitherWide[g_sel] : kDitherNarrow[g_sel];
    if (width == 3) g += 0x1000;
    const int32_t nm = width ? kNoiseWide[n_sel] : kNoiseNarrow[n_sel];
    const int32_t em = (mode & 0x80) ? (width ? 15 : 3) : 0;
    const uint32_t keep = ~static_cast<uint32_t>(em);
    auto pcm16 = [keep](uint32_t w) -> int16_t {
        int32_t v = s20(w & keep) >> 3;
        return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    };

    const uint16_t noise1 = noise_next(pcm.ram2[30][kNoise]);
    pcm.ram2[30][kNoise] = noise1;
    const int32_t L = sat(s20(m30[kShapeErrorL]) + s20(pcm.mix_l));
    const int32_t R = sat(s20(m30[kShapeErrorR]) + s20(pcm.mix_r));
    const int32_t d1 = g | (noise1 & nm);
    m30[kOutL1] = u20(sat(L + d1));
    m30[kOutR1] = u20(sat(R + d1));
    m30[kShapeErrorL] = u20(L & em);  // the bits the output drops, fed back next time
    m30[kShapeErrorR] = u20(R & em);
    ring_push(emu.ring, pcm16(m30[kOutL1]), pcm16(m30[kOutR1]));

    const int32_t L2 = sat(L + (L & em));
    const int32_t R2 = sat(R + (R & em));
    const uint16_t noise2 = noise_next(noise1);
    const int32_t d2 = g | (noise2 & nm);
    m30[kOutL2] = u20(sat(L2 + d2));
    m30[kOutR2] = u20(sat(R2 + d2));
    if (mode & 0x40) {
        pcm.ram2[30][kNoise] = noise2;
        m30[kShapeErrorR] = u20(R2 & em);
        m30[kShapeErrorL] = u20(L2 & em);
        ring_push(emu.ring, pcm16(m30[kOutL2]), pcm16(m30[kOutR2]));
    }
}

// Adds R6(MUL(level, value)) to a sum with saturation.
int32_t add_scaled(int32_t sum, int32_t level, int32_t value) { return sat(sum + r6(mul(level, value))); }

// The sums of the slot loop. ml and mr stand for the main-mix words
// ram1[31][kMixLeft] and [kMixRight], which are written back before anything else reads
// them (slot 31's own voice step, the end of the loop).
struct MixSums {
    int32_t ml, mr, srev, scho;
};

// The effect return of a slot's row (the slot n takes the last row instead
// of its own), added before the voice's own terms.
[[gnu::always_inline]] inline void mix_row(PcmChip& pcm, int row, MixSums& m, const EffectReturns& fx) {
    using namespace slot;
    const uint16_t* const c30 = pcm.ram2[30];
    const uint16_t* const c31 = pcm.ram2[31];
    switch (row) {
        case 16:  // reverb left
            m.ml = add_scaled(m.ml, hi8(c30[kRevLeftOut]), fx.rev_l);
            m.scho = add_scaled(m.scho, lo8(c30[kRevLeftOut]), fx.rev_l);
            break;
        case 17:  // reverb right
            m.mr = add_scaled(m.mr, hi8(c30[kRevRightOut]), fx.rev_r);
            m.scho = add_scaled(m.scho, lo8(c30[kRevRightOut]), fx.rev_r);
            break;
        case 20:  // chorus A, left
            m.ml = add_scaled(m.ml, hi8(c31[kChoALeft]), fx.cho_a);
            m.srev = add_scaled(m.srev, lo8(c31[kChoALeft]), fx.cho_a);
            break;
        case 21:  // chorus A, right
            m.mr = add_scaled(m.mr, hi8(c31[kChoARight]), fx.cho_a);
            m.scho = add_scaled(m.scho, lo8(c31[kChoARight]), fx.cho_a);
            break;
        case 22:  // chorus B, left
            m.ml = add_scaled(m.ml, hi8(c31[kChoBLeft]), fx.cho_b);
            m.srev = add_scaled(m.srev, lo8(c31[kChoBLeft]), fx.cho_b);
            break;
        case 30:  // chorus B, right (also the last slot n)
            m.mr = add_scaled(m.mr, hi8(c31[kChoBRight]), fx.cho_b);
            m.scho = add_scaled(m.scho, lo8(c31[kChoBRight]), fx.cho_b);
            break;
        default:
            break;
    }
}

constexpr uint32_t kRowSlots = (1u << 16) | (1u << 17) | (1u << 20) | (1u << 21) | (1u << 22) | (1u << 30);

// The main mix of the last slot n: its voice terms on top of the
// intermediate sums, which stay in the main-mix words. For slot 31 the left
// word still holds what its own filter stored there (as a 32-bit value on
// the unsaturated filter), so only the right word, written by its row, is
// stored.
inline void finish_mix(PcmChip& pcm, const MixSums& m, int32_t out_l, int32_t out_r, bool slot31) {
    pcm.mix_l = u20(sat(m.ml + out_l));
    pcm.mix_r = u20(sat(m.mr + out_r));
    if (!slot31) pcm.ram1[31][slot::kMixLeft] = u20(m.ml);
    pcm.ram1[31][slot::kMixRight] = u20(m.mr);
}

// The voices that are on in a started chip, stepped before the mixing: they
// read and write only their own slot words (and the pitch words, which the
// chip never writes), and they raise the voice interrupt in slot order as
// before (in a started chip no other slot raises it), so running them first
// changes nothing the other slots or the mixing see. Returns the mask of
// these slots; their output terms are in lanes.out in slot order.
uint32_t play_voices(Emulator& emu, int n, uint32_t enable_mask, const WaveDecoder& wave,
                     const RampClock& clock, VoiceLanes& lanes) {
    using namespace slot;
    PcmChip& pcm = emu.pcm;
    const uint32_t reach = n >= 27 ? 0x0FFFFFFFu : (2u << n) - 1;
    uint32_t playing = 0;
    int count = 0;
    for (uint32_t todo = enable_mask & reach; todo; todo &= todo - 1) {
        const int v = __builtin_ctz(todo);
        if (!(pcm.ram2[v][kMode] & kModeKeyOn)) continue;
        playing |= 1u << v;
        gather_lane(pcm, v, lanes, count++);
    }
    if (!count) return 0;
    // Pad to whole vectors with silent lanes.
    const int padded = (count + 7) & ~7;
    for (int i = count; i < padded; i++) {
        lanes.word_a[i] = lanes.word_e[i] = lanes.word_s[i] = lanes.mode[i] = lanes.phase[i] = lanes.inc[i] =
            0;
        lanes.acc[i] = lanes.bp[i] = lanes.lp[i] = lanes.cutoff[i] = lanes.control[i] = 0;
        for (int j = 0; j < 3; j++) lanes.ramp_param[j][i] = lanes.ramp_state[j][i] = lanes.w[j][i] = 0;
        for (int j = 0; j < 4; j++) lanes.s[j][i] = 0;
        lanes.levels[i] = lanes.sends[i] = lanes.nib[i] = 0;
    }
    lanes_advance(lanes, padded, wave.bank_shift);
    int i = 0;
    for (uint32_t todo = playing; todo; todo &= todo - 1, i++)
        playing_voice_lane(emu, __builtin_ctz(todo), wave, lanes, i);
    lanes_arith(lanes, padded, emu.flags.mk1, clock);
    i = 0;
    for (uint32_t todo = playing; todo; todo &= todo - 1, i++) {
        const int v = __builtin_ctz(todo);
        uint32_t* const r1 = pcm.ram1[v];
        uint16_t* const r2 = pcm.ram2[v];
        r1[kAccumulator] = u20(lanes.acc2[i]);
        r1[kBandPass] = static_cast<uint32_t>(lanes.bp2[i]);
        r1[kLowPass] = static_cast<uint32_t>(lanes.lp2[i]);
        r2[kAmpLevel] = static_cast<uint16_t>(lanes.ramp_new[0][i]);
        r2[kAmp2Level] = static_cast<uint16_t>(lanes.ramp_new[1][i]);
        r2[kCutoffLevel] = static_cast<uint16_t>(lanes.ramp_new[2][i]);
    }
    return playing;
}

void run_period(Emulator& emu, int n, uint32_t enable_mask, const WaveDecoder& wave, VoiceLanes& lanes) {
    using namespace slot;
    PcmChip& pcm = emu.pcm;
    output_stage(emu);
    pcm.delay_counter =
        static_cast<uint16_t>(((pcm.started ? pcm.delay_counter : pcm.ram2[31][kOscPhase]) - 1) & 0x3FFF);
    const RampClock clock = ramp_clock(pcm.delay_counter);
    const EffectReturns fx = effects_step(emu, clock);
    MixSums m{0, 0, 0, 0};  // the main-mix words and the sends start from 0
    const bool started = pcm.started;
    // Within a period the zero-base ramp's new level depends on its parameter
    // word alone: disabled slots with the parameter of the one before share
    // its result.
    uint32_t zero_base_param = 0x10000;  // none yet
    uint16_t zero_base_level = 0;
    // Slots with a mixing row (the last slot n takes row 30), and the
    // disabled slots that take the short way (all but slot 31, once started;
    // the enable mask has no bits above 27).
    const uint32_t mixing = kRowSlots | (1u << n);
    const uint32_t short_way = started ? ~enable_mask & 0x7FFFFFFFu : 0;
    const uint32_t playing = started ? play_voices(emu, n, enable_mask, wave, clock, lanes) : 0;
    int lane = 0;
    for (int v = 0; v <= n; v++) {
        const int row = v == n ? 30 : v;
        if ((short_way >> v) & 1) {
            // A disabled slot: of all the voice step writes only the cutoff
            // level survives the end of the slot, and it adds nothing to the
            // sums (see voice_step).
            uint16_t* const r2 = pcm.ram2[v];
            uint32_t* const r1 = pcm.ram1[v];
            const uint16_t param = r2[kCutoffRamp];
            if (param != zero_base_param) {
                ramp_step<RampVariant::ZeroBase>(param, r2[kCutoffLevel], false, clock, true);
                zero_base_param = param;
                zero_base_level = r2[kCutoffLevel];
            } else {
                r2[kCutoffLevel] = zero_base_level;
            }
            r1[kBandPass] = r1[kLowPass] = r1[kAccumulator] = 0;
            r2[kPhase] = r2[kAmpLevel] = r2[kAmp2Level] = 0;
            if ((mixing >> v) & 1) {
                mix_row(pcm, row, m, fx);
                if (v == n) finish_mix(pcm, m, 0, 0, false);
            }
            continue;
        }
        VoiceStepResult r;
        if ((playing >> v) & 1) {
            // A voice that is on: stepped already, its terms are in its lane.
            r.out_l = lanes.out[0][lane];
            r.out_r = lanes.out[1][lane];
            r.out_rev = lanes.out[2][lane];
            r.out_cho = lanes.out[3][lane];
            lane++;
        } else if (v == 31) {
            // Slot 31 runs as a disabled voice whose filter states are the
            // main-mix words: its voice step sees the sums so far, and its
            // end-of-slot update clears them after the mixing.
            pcm.ram1[31][kMixLeft] = u20(m.ml);
            pcm.ram1[31][kMixRight] = u20(m.mr);
            r = started ? voice_step<SlotCase::Disabled>(emu, v, enable_mask, wave, clock)
                        : voice_step(emu, v, enable_mask, wave, clock);
            m.ml = s20(pcm.ram1[31][kMixLeft]);
            m.mr = s20(pcm.ram1[31][kMixRight]);
        } else {
            r = voice_step(emu, v, enable_mask, wave, clock);
            voice_finish(emu, v, r);
        }
        if ((kRowSlots >> row) & 1) mix_row(pcm, row, m, fx);
        m.srev = sat(m.srev + r.out_rev);
        m.scho = sat(m.scho + r.out_cho);
        if (v == n) {
            finish_mix(pcm, m, r.out_l, r.out_r, v == 31);
        } else {
            m.ml = sat(m.ml + r.out_l);
            m.mr = sat(m.mr + r.out_r);
        }
        if (v == 31) voice_finish(emu, v, r);
    }
    pcm.send_rev = u20(m.srev);
    pcm.send_cho = u20(m.scho);
    if (pcm.started) pcm.ram2[31][kOscMode] |= kOscPositionOn;
    pcm.started = true;
}

}  // namespace

void pcm_run_due_periods(Emulator& emu, uint64_t now) {
    PcmChip& pcm = emu.pcm;
    const int n = pcm.slot_mode & 0x1F;
    const uint32_t enable_mask = pcm.enable_stage & pcm.enable_commit;
    // (n + 2) x 25 cycles; on the JV-880 the integer part of (n + 2) x 625 / 29.
    const uint64_t period = emu.flags.jv880 ? uint64_t(n + 2) * 625 / 29 : uint64_t(n + 2) * 25;
    const WaveDecoder wave = wave_decoder(emu);
    VoiceLanes lanes;
    while (pcm.time < now) {
        run_period(emu, n, enable_mask, wave, lanes);
        pcm.time += period;
    }
}
