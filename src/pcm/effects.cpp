// The effect processor: reverb (four diffusing all-pass stages, damped
// recirculating delay loops with a ramped feedback coefficient) and chorus
// (two interpolated taps moved by a low-frequency oscillator), all on the
// 16384-word delay memory. Its parameters and state are the words of the
// effect slots 28-31.
//
// Delay-memory words are addressed relative to the delay counter, which falls
// by one per period: a word written at offset a is read at offset b exactly
// b - a periods later. The reads and writes happen in one fixed order, so
// two offsets that name the same word see each other exactly as the hardware
// does.
#include "machine/emulator.h"
#include "pcm/arith.h"
#include "pcm/internal.h"

namespace pcm {

EffectReturns effects_step(Emulator& emu, const RampClock& clock) {
    PcmChip& pcm = emu.pcm;
    uint16_t* const ram = pcm.effect_ram;
    uint32_t* const m28 = pcm.ram1[28];
    uint32_t* const m29 = pcm.ram1[29];
    const uint16_t* const o28 = pcm.ram2[28];  // delay offsets
    const uint16_t* const o29 = pcm.ram2[29];
    uint16_t* const c30 = pcm.ram2[30];  // reverb coefficients
    uint16_t* const c31 = pcm.ram2[31];  // chorus coefficients and oscillator
    const uint32_t dc = pcm.delay_counter;
    auto W = [&](uint16_t o) -> uint16_t& { return ram[(dc + o) & 0x3FFF]; };
    auto D = [&](uint16_t o) { return dec(W(o)); };
    auto as32 = [](int32_t x) { return static_cast<uint32_t>(x); };
    const auto feedback_on = [](uint16_t w) { return (w & 0x30) != 0; };

    // Oscillator phase and mode as they stand at the start of the period.
    const uint16_t p = c31[8];
    const uint16_t m = c31[7];

    // Chorus interpolation weights of taps A and B from the phase.
    if (p & 0x8000)
        c31[9] = p & 0x7FFF;
    else
        c31[10] = p;
    const uint16_t q = static_cast<uint16_t>(0x4000 - p);
    if (q & 0x8000)
        c31[10] = q & 0x7FFF;
    else
        c31[9] = q;

    // 1. Chorus input filter.
    m29[1] = u20(mac2(hi8(c31[1]), s20(m29[1]), lo8(c31[1]), s20(pcm.send_cho)));
    // 2. Feedback-coefficient ramp.
    ramp_step<RampVariant::Plain>(c30[0], c30[9], (m & 0x20) != 0, clock, pcm.started);
    // 3. Reverb input filter.
    m29[0] = u20(mac2(hi8(c30[1]), s20(m29[0]), lo8(c30[1]), s20(pcm.send_rev)));

    // 4-7. Four all-pass stages.
    const uint16_t ap = c30[4], ap4 = c30[5];
    const int32_t a1 = dec(W(o28[1]));
    const int32_t x = mul(hi8(ap), s20(m29[0])) >> 6;
    const int32_t u1 = feedback_on(ap) ? sat(x - (a1 >> 1)) : x;
    m29[4] = u20(u1);
    const int32_t y1 = sat(a1 + r6(mul(lo8(ap), u1)));

    const int32_t a2 = dec(W(o28[2]));
    const int32_t u2 = feedback_on(ap) ? sat(y1 - (a2 >> 1)) : y1;
    m29[5] = u20(u2);
    const int32_t y2 = sat(a2 + r6(mul(lo8(ap), u2)));

    const int32_t a3 = dec(W(o28[3]));
    const int32_t u3 = feedback_on(ap) ? sat(y2 - (a3 >> 1)) : y2;
    m28[0] = u20(u3);
    const int32_t y3 = sat(a3 + r6(mul(lo8(ap), u3)));

    const int32_t a5 = dec(W(o28[5]));
    m28[2] = as32(a5);
    const int32_t a4 = dec(W(o28[4]));
    const int32_t u4 = feedback_on(ap4) ? sat(y3 - (a4 >> 1)) : y3;
    m28[1] = u20(u4);
    const int32_t y4 = sat(a4 + r6(mul(lo8(ap4), u4)));

    // 8-10. Damping filters of the two loops.
    const int32_t b1 = dec(W(o29[1]));
    m28[4] = as32(b1);
    m29[2] = u20(mac2(hi8(c30[7]), s20(m29[2]), lo8(c30[7]), D(o29[0])));
    W(o28[0]) = enc(u1);
    m29[3] = u20(mac2(hi8(c30[8]), s20(m29[3]), lo8(c30[8]), D(o29[8])));
    // 11.
    W(o28[1]) = enc(u2);
    W(o28[2]) = enc(u3);

    // 12. Feedback.
    const int32_t fb = hi8(c30[9]);
    const int32_t s1 = sat(y4 + r6(mul(fb, s20(m29[3]))));
    m28[5] = u20(s1);
    const int32_t s2 = sat(y4 + r6(mul(fb, s20(m29[2]))));
    // 13.
    W(o28[3]) = enc(u4);

    // 14-19. Recirculating stages.
    const int32_t h6 = hi8(c30[6]), l6 = lo8(c30[6]);
    const int32_t c1 = sat(s2 + r6(mul(h6, a5)));
    m28[3] = u20(c1);
    const int32_t c2 = sat(a5 + r6(mul(l6, c1)));
    m28[2] = u20(c2);

    const int32_t c3 = sat(s1 + r6(mul(h6, b1)));
    m28[5] = u20(c3);
    const int32_t c4 = sat(b1 + r6(mul(l6, c3)));
    m28[4] = u20(c4);

    const int32_t k9 = D(o28[9]);
    const int32_t k5 = D(o29[5]);
    m29[4] = as32(k5);
    const int32_t k8 = D(o28[8]);
    const int32_t c5 = sat(k8 + r6(mul(h6, k9)));
    m28[1] = u20(c5);
    const int32_t c6 = sat(k9 + r6(mul(l6, c5)));
    m29[5] = u20(c6);

    W(o28[4]) = enc(c1);

    const int32_t k4 = D(o29[4]);
    const int32_t c7 = sat(k4 + r6(mul(h6, k5)));
    m29[4] = u20(c7);
    const int32_t c8 = sat(k5 + r6(mul(l6, c7)));
    m28[0] = u20(c8);

    W(o28[5]) = enc(c2);
    W(o29[0]) = enc(c3);

    // 20. Reverb outputs: four taps per side; the sides nest their
    // saturations differently.
    EffectReturns fx;
    fx.rev_l = sat(sat(D(o28[6]) + D(o28[10])) + sat(D(o29[2]) + D(o29[6])));
    m28[5] = u20(fx.rev_l);
    const int32_t r3 = D(o29[3]);
    m28[3] = as32(r3);
    fx.rev_r = sat(r3 + sat(sat(D(o28[7]) + D(o28[11])) + D(o29[7])));
    m28[2] = u20(fx.rev_r);

    // 21.
    W(o29[1]) = enc(c4);
    W(o28[8]) = enc(c5);

    // 22. Chorus taps, interleaved with the last delay-line writes.
    const uint32_t ta = (o29[10] + dc) & 0xFFFF;
    const uint32_t tb = (o29[11] + dc) & 0xFFFF;
    const uint16_t a_next = ram[(ta + 1) & 0x3FFF];
    W(o28[9]) = enc(c6);
    const uint16_t b_next = ram[(tb + 1) & 0x3FFF];
    const uint16_t a_here = ram[ta & 0x3FFF];
    W(o29[4]) = enc(c7);
    fx.cho_a = interp(a_here, a_next, c31[9]);
    m29[5] = u20(fx.cho_a);
    const uint16_t b_here = ram[tb & 0x3FFF];
    W(o29[5]) = enc(c8);
    fx.cho_b = interp(b_here, b_next, c31[10]);
    m28[1] = u20(fx.cho_b);
    W(o29[9]) = enc(s20(m29[1]));

    // Oscillator: moves the chorus position between start and end (20-bit
    // words ram1[31][0] and [2]) one sample per phase carry.
    const uint32_t pos = pcm.ram1[31][4] & 0xFFFFF;
    const uint32_t st = pcm.ram1[31][0] & 0xFFFFF;
    const uint32_t en = pcm.ram1[31][2] & 0xFFFFF;
    const uint32_t f = (p & 0x3FFFu) + pcm.ram2[m & 0x1F][0];
    const bool carry = (f >> 14) != 0;
    const unsigned p15 = p >> 15;
    uint16_t p1 = p;
    if (pcm.started) {
        p1 = static_cast<uint16_t>((p & 0xC000) | (f & 0x3FFF));
        c31[8] = p1;
    }
    const bool at = pos == (p15 ? en : st);
    const bool pp = m & 0x40;
    uint32_t base;
    int32_t step;
    if (at && !pp) {
        base = en;
        step = 0;
    } else {
        base = pos;
        if (!at && !pp)
            step = 1;
        else if (pp && !at)
            step = p15 ? -1 : 1;
        else
            step = 0;
    }
    const unsigned new_dir = carry ? (unsigned{pp} & (p15 ^ unsigned{at})) : p15;
    const uint16_t p2 = static_cast<uint16_t>((p1 & 0x7FFF) | (new_dir << 15));
    uint32_t P = pos;
    if (pcm.started) {
        if (m & 0x20) {
            if (carry) P = (base + static_cast<uint32_t>((m & 0x80) ? -step : step)) & 0xFFFFF;
            pcm.ram1[31][4] = P;
        }
        c31[8] = p2;
    }
    pcm.ram2[29][10] = static_cast<uint16_t>(st + en - P);
    pcm.ram2[29][11] = static_cast<uint16_t>(P);
    return fx;
}

}  // namespace pcm

EffectReturns pcm_effects_step(Emulator& emu) {
    return pcm::effects_step(emu, pcm::ramp_clock(emu.pcm.delay_counter));
}
