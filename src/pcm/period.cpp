// The chip's clock: the sample-period loop, the output stage and the mixing
// of voices and effect returns into the main-mix and send sums.
#include <atomic>

#include "app/emulator.h"
#include "pcm/arith.h"
#include "pcm/wave.h"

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

    const uint16_t noise1 = noise_next(pcm.ram2[30][10]);
    pcm.ram2[30][10] = noise1;
    const int32_t L = sat(s20(m30[0]) + s20(pcm.mix_l));
    const int32_t R = sat(s20(m30[1]) + s20(pcm.mix_r));
    const int32_t d1 = g | (noise1 & nm);
    m30[2] = u20(sat(L + d1));
    m30[4] = u20(sat(R + d1));
    m30[0] = u20(L & em);  // the bits the output drops, fed back next time
    m30[1] = u20(R & em);
    ring_push(emu.ring, pcm16(m30[2]), pcm16(m30[4]));

    const int32_t L2 = sat(L + (L & em));
    const int32_t R2 = sat(R + (R & em));
    const uint16_t noise2 = noise_next(noise1);
    const int32_t d2 = g | (noise2 & nm);
    m30[3] = u20(sat(L2 + d2));
    m30[5] = u20(sat(R2 + d2));
    if (mode & 0x40) {
        pcm.ram2[30][10] = noise2;
        m30[1] = u20(R2 & em);
        m30[0] = u20(L2 & em);
        ring_push(emu.ring, pcm16(m30[3]), pcm16(m30[5]));
    }
}

// Adds R6(MUL(level, value)) to a sum with saturation.
int32_t add_scaled(int32_t sum, int32_t level, int32_t value) { return sat(sum + r6(mul(level, value))); }

// Mixing of slot v: the effect return of the slot's row (the slot n takes
// the last row instead of its own), then the voice's own terms.
void mix_slot(PcmChip& pcm, int v, int n, const VoiceStepResult& r, const EffectReturns& fx) {
    uint32_t* const m31 = pcm.ram1[31];
    const uint16_t* const c30 = pcm.ram2[30];
    const uint16_t* const c31 = pcm.ram2[31];
    int32_t ml = s20(m31[1]), mr = s20(m31[3]);
    int32_t srev = s20(pcm.send_rev), scho = s20(pcm.send_cho);
    switch (v == n ? 30 : v) {
        case 16:  // reverb left
            ml = add_scaled(ml, hi8(c30[2]), fx.rev_l);
            m31[1] = u20(ml);
            scho = add_scaled(scho, lo8(c30[2]), fx.rev_l);
            break;
        case 17:  // reverb right
            mr = add_scaled(mr, hi8(c30[3]), fx.rev_r);
            m31[3] = u20(mr);
            scho = add_scaled(scho, lo8(c30[3]), fx.rev_r);
            break;
        case 20:  // chorus A, left
            ml = add_scaled(ml, hi8(c31[2]), fx.cho_a);
            m31[1] = u20(ml);
            srev = add_scaled(srev, lo8(c31[2]), fx.cho_a);
            break;
        case 21:  // chorus A, right
            mr = add_scaled(mr, hi8(c31[3]), fx.cho_a);
            m31[3] = u20(mr);
            scho = add_scaled(scho, lo8(c31[3]), fx.cho_a);
            break;
        case 22:  // chorus B, left
            ml = add_scaled(ml, hi8(c31[4]), fx.cho_b);
            m31[1] = u20(ml);
            srev = add_scaled(srev, lo8(c31[4]), fx.cho_b);
            break;
        case 30:  // chorus B, right (also the last slot n)
            mr = add_scaled(mr, hi8(c31[5]), fx.cho_b);
            m31[3] = u20(mr);
            scho = add_scaled(scho, lo8(c31[5]), fx.cho_b);
            break;
        default:
            break;
    }
    ml = sat(ml + r.out_l);
    mr = sat(mr + r.out_r);
    pcm.send_rev = u20(sat(srev + r.out_rev));
    pcm.send_cho = u20(sat(scho + r.out_cho));
    if (v != n) {
        m31[1] = u20(ml);
        m31[3] = u20(mr);
    } else {
        pcm.mix_l = u20(ml);
        pcm.mix_r = u20(mr);
    }
}

void run_period(Emulator& emu, int n, uint32_t enable_mask, const WaveDecoder& wave) {
    PcmChip& pcm = emu.pcm;
    output_stage(emu);
    pcm.delay_counter =
        static_cast<uint16_t>(((pcm.started ? pcm.delay_counter : pcm.ram2[31][8]) - 1) & 0x3FFF);
    const EffectReturns fx = pcm_effects_step(emu);
    pcm.ram1[31][1] = pcm.ram1[31][3] = 0;
    pcm.send_rev = pcm.send_cho = 0;
    for (int v = 0; v <= n; v++) {
        const VoiceStepResult r = voice_step(emu, v, enable_mask, wave);
        mix_slot(pcm, v, n, r, fx);
        pcm_voice_finish(emu, v, r);
    }
    if (pcm.started) pcm.ram2[31][7] |= 0x20;
    pcm.started = true;
}

[[gnu::noinline]] void run_due_periods(Emulator& emu, uint64_t now) {
    PcmChip& pcm = emu.pcm;
    const int n = pcm.slot_mode & 0x1F;
    const uint32_t enable_mask = pcm.enable_stage & pcm.enable_commit;
    // (n + 2) x 25 cycles; on the JV-880 the integer part of (n + 2) x 625 / 29.
    const uint64_t period = emu.flags.jv880 ? uint64_t(n + 2) * 625 / 29 : uint64_t(n + 2) * 25;
    const WaveDecoder wave = wave_decoder(emu);
    do {
        run_period(emu, n, enable_mask, wave);
        pcm.time += period;
    } while (pcm.time < now);
}

}  // namespace

void pcm_update(Emulator& emu, uint64_t now) {
    if (emu.pcm.time < now) run_due_periods(emu, now);
}
