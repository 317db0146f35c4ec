// The chip's clock: the sample-period loop, the output stage and the mixing
// of voices and effect returns into the main-mix and send sums.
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

// One stereo frame into the board's sink. Without sink storage (no audio
// output) the frame is dropped.
void sink_push(FrameSink& sink, int16_t l, int16_t r) {
    if (sink.size < 2) return;
    frame_sink_put(sink, l, r);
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
    sink_push(emu.sink, pcm16(m30[kOutL1]), pcm16(m30[kOutR1]));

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
        sink_push(emu.sink, pcm16(m30[kOutL2]), pcm16(m30[kOutR2]));
    }
}

// The four sums of the slot loop, one lane each: the main mix left and
// right, the reverb and the chorus send (lanes_mix adds the terms of whole
// runs of slots).
using Sums = int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Sums add_sat(Sums m, Sums t) {
    m += t;
    m = m < -524288 ? Sums{} - 524288 : m;
    return m > 524287 ? Sums{} + 524287 : m;
}

[[gnu::always_inline]] inline Sums load_sums(const int32_t* p) {
    Sums v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// The effect returns as the terms their rows add to the sums (the slot n
// takes the last row instead of its own). They depend only on the return
// levels in the effect slots, which no voice step writes, so they are
// worked out once per period.
enum : int { kLeft, kRight, kRev, kCho };

// A row adds to two of the sums; its other two terms are 0, which leaves a
// sum (always in range) as it is.
struct MixRows {
    alignas(16) int32_t term[32][4];  // only the row slots are set
};

inline void row_term(int32_t* t, int to_main, int32_t main_level, int to_send, int32_t send_level,
                     int32_t value) {
    t[0] = t[1] = t[2] = t[3] = 0;
    t[to_main] = r6(mul(main_level, value));
    t[to_send] = r6(mul(send_level, value));
}

void mix_rows(const PcmChip& pcm, const EffectReturns& fx, MixRows& rows) {
    using namespace slot;
    const uint16_t* const c30 = pcm.ram2[30];
    const uint16_t* const c31 = pcm.ram2[31];
    // Reverb left and right, chorus A left and right, chorus B left and right.
    row_term(rows.term[16], kLeft, hi8(c30[kRevLeftOut]), kCho, lo8(c30[kRevLeftOut]), fx.rev_l);
    row_term(rows.term[17], kRight, hi8(c30[kRevRightOut]), kCho, lo8(c30[kRevRightOut]), fx.rev_r);
    row_term(rows.term[20], kLeft, hi8(c31[kChoALeft]), kRev, lo8(c31[kChoALeft]), fx.cho_a);
    row_term(rows.term[21], kRight, hi8(c31[kChoARight]), kCho, lo8(c31[kChoARight]), fx.cho_a);
    row_term(rows.term[22], kLeft, hi8(c31[kChoBLeft]), kRev, lo8(c31[kChoBLeft]), fx.cho_b);
    row_term(rows.term[30], kRight, hi8(c31[kChoBRight]), kCho, lo8(c31[kChoBRight]), fx.cho_b);
}

constexpr uint32_t kRowSlots = (1u << 16) | (1u << 17) | (1u << 20) | (1u << 21) | (1u << 22) | (1u << 30);

// The main mix of the last slot n: its voice terms on top of the
// intermediate sums, which stay in the main-mix words. For slot 31 the left
// word still holds what its own filter stored there (as a 32-bit value on
// the unsaturated filter), so only the right word, written by its row, is
// stored.
inline void finish_mix(PcmChip& pcm, Sums m, int32_t out_l, int32_t out_r, bool slot31) {
    pcm.mix_l = u20(sat(m[kLeft] + out_l));
    pcm.mix_r = u20(sat(m[kRight] + out_r));
    if (!slot31) pcm.ram1[31][slot::kMixLeft] = u20(m[kLeft]);
    pcm.ram1[31][slot::kMixRight] = u20(m[kRight]);
}

// The voices that are on in a started chip, stepped before the mixing:
// they read and write only their own slot words (and the pitch words, which
// the chip never writes), and they raise the voice interrupt in slot order
// as before (in a started chip no other slot raises it), so running them
// first changes nothing the other slots or the mixing see. Returns the mask
// of these slots; their output terms are in lanes.terms[slot].
uint32_t play_voices(Emulator& emu, int n, uint32_t enable_mask, const WaveDecoder& wave,
                     const RampClock& clock, VoiceLanes& lanes) {
    using namespace slot;
    PcmChip& pcm = emu.pcm;
    const uint32_t enabled = enable_mask & (n >= 27 ? 0x0FFFFFFFu : (2u << n) - 1);
    if (!enabled) return 0;
    // Whole groups of eight slots, up to the last one enabled.
    const int count = (31 - __builtin_clz(enabled) + 8) & ~7;
    const uint32_t playing = lanes_gather(pcm, lanes, count) & enabled;
    if (!playing) return 0;
    lanes_advance(lanes, count, wave.bank_shift);
    for (uint32_t todo = playing & ~lanes_bits(lanes.straight, count); todo; todo &= todo - 1)
        near_boundary_lane(pcm, __builtin_ctz(todo), lanes);
    const uint32_t irq = playing & lanes_bits(lanes.irq, count);
    lanes_fetch(lanes, count, wave);
    // The first voice in slot order raises the interrupt, unless one is
    // pending already; the others then find it pending.
    if (irq && !pcm.irq_pending) {
        const int v = __builtin_ctz(irq);
        lanes.phase_new[v] |= kPhaseIrqRaised;
        raise_voice_interrupt(emu, v);
    }
    lanes_arith(lanes, count, emu.flags.mk1, clock);
    lanes_scatter(pcm, lanes, count, playing);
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
    const bool started = pcm.started;

    // The voice steps of slots 0 .. min(n, 30) come first, then the mixing of
    // their terms in slot order. Only the mixing reads the sums, and of the
    // slot words it reads only the effect-return levels (through the rows),
    // which no voice step writes; the voice steps never read the sums. So
    // this order changes nothing, with one exception: slot 31, whose filter
    // states are the main-mix words, steps after the mixing of slot 30.
    int32_t(*const terms)[4] = lanes.terms;  // the output terms of the slots in `adds`
    const int last = n < 31 ? n : 30;
    // The disabled slots that take the short way (all but slot 31, once
    // started; the enable mask has no bits above 27).
    const uint32_t short_way = started ? ~enable_mask & 0x7FFFFFFFu : 0;
    const uint32_t playing = started ? play_voices(emu, n, enable_mask, wave, clock, lanes) : 0;
    uint32_t adds = playing;
    // Within a period the zero-base ramp's new level depends on its parameter
    // word alone: disabled slots with the parameter of the one before share
    // its result.
    uint32_t zero_base_param = 0x10000;  // none yet
    uint16_t zero_base_level = 0;
    // The slots of both kinds below touch only their own words (and read
    // the pitch words), so each kind runs on its own.
    const uint32_t others = ((2u << last) - 1) & ~playing;
    for (uint32_t todo = others & short_way; todo; todo &= todo - 1) {
        // A disabled slot: of all the voice step writes only the cutoff
        // level survives the end of the slot, and it adds nothing to the
        // sums (see voice_step).
        const int v = __builtin_ctz(todo);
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
    }
    // Terms of 0 leave the sums as they are; with every slot below the last
    // one adding terms the mixing takes straight runs. Worth it only for a
    // few disabled slots: otherwise the mixing skips them.
    if (const uint32_t disabled = others & short_way; __builtin_popcount(disabled) <= 8) {
        for (uint32_t todo = disabled; todo; todo &= todo - 1) {
            const int v = __builtin_ctz(todo);
            terms[v][kLeft] = terms[v][kRight] = terms[v][kRev] = terms[v][kCho] = 0;
        }
        adds |= disabled;
    }
    for (uint32_t todo = others & ~short_way; todo; todo &= todo - 1) {
        const int v = __builtin_ctz(todo);
        const VoiceStepResult r = voice_step(emu, v, enable_mask, wave, clock);
        voice_finish(emu, v, r);
        terms[v][kLeft] = r.out_l;
        terms[v][kRight] = r.out_r;
        terms[v][kRev] = r.out_rev;
        terms[v][kCho] = r.out_cho;
        adds |= 1u << v;
    }

    // The mixing: each slot's row (if it has one; the slot n takes the last
    // row), then its own terms.
    MixRows rows;
    mix_rows(pcm, fx, rows);
    const uint32_t row_slots = (kRowSlots & ((1u << last) - 1)) | (1u << last);
    alignas(16) int32_t sums[4] = {0, 0, 0, 0};  // the main-mix words and the sends start from 0
    lanes_mix(sums, rows.term, row_slots, terms, adds, last);
    Sums m = load_sums(sums);
    {
        m = add_sat(m, load_sums(rows.term[30]));
        const Sums own = ((adds >> last) & 1) ? load_sums(terms[last]) : Sums{};
        if (last == n) {
            finish_mix(pcm, m, own[kLeft], own[kRight], false);
            m = add_sat(m, own);
        } else {
            m = add_sat(m, own);
        }
    }
    if (n == 31) {
        // Slot 31 runs as a disabled voice whose filter states are the
        // main-mix words: its voice step sees the sums so far, and its
        // end-of-slot update clears them after the mixing.
        pcm.ram1[31][kMixLeft] = u20(m[kLeft]);
        pcm.ram1[31][kMixRight] = u20(m[kRight]);
        const VoiceStepResult r = started ? voice_step<SlotCase::Disabled>(emu, 31, enable_mask, wave, clock)
                                          : voice_step(emu, 31, enable_mask, wave, clock);
        m[kLeft] = s20(pcm.ram1[31][kMixLeft]);
        m[kRight] = s20(pcm.ram1[31][kMixRight]);
        m = add_sat(m, load_sums(rows.term[30]));
        m[kRev] = sat(m[kRev] + r.out_rev);
        m[kCho] = sat(m[kCho] + r.out_cho);
        finish_mix(pcm, m, r.out_l, r.out_r, true);
        voice_finish(emu, 31, r);
    }
    pcm.send_rev = u20(m[kRev]);
    pcm.send_cho = u20(m[kCho]);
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
