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
#include "pcm/test_access.h"

namespace pcm {

namespace {

using namespace slot;

// A stage has feedback on when bits 4-5 of its coefficient word are not
// both 0.
constexpr bool feedback_on(uint16_t coef) { return (coef & 0x30) != 0; }

// One diffusing all-pass stage on its input and the value read from its
// delay line: u goes into the next line (less half the delayed value when
// feedback is on), y is the stage's output.
struct AllPass {
    int32_t u, y;
};
[[gnu::always_inline]] inline AllPass all_pass(int32_t in, int32_t delayed, uint16_t coef) {
    const int32_t u = feedback_on(coef) ? sat(in - (delayed >> 1)) : in;
    return {u, sat(delayed + r6(mul(lo8(coef), u)))};
}

// One recirculating stage: first = in + h x delayed, second = delayed + l x
// first, both saturated.
struct Recirc {
    int32_t first, second;
};
[[gnu::always_inline]] inline Recirc recirculate(int32_t in, int32_t delayed, int32_t h, int32_t l) {
    const int32_t first = sat(in + r6(mul(h, delayed)));
    return {first, sat(delayed + r6(mul(l, first)))};
}

// Chorus interpolation weights of taps A and B from the oscillator phase.
void chorus_weights(uint16_t* c31, uint16_t p) {
    if (p & 0x8000)
        c31[kChoWeightA] = p & 0x7FFF;
    else
        c31[kChoWeightB] = p;
    const uint16_t q = static_cast<uint16_t>(0x4000 - p);
    if (q & 0x8000)
        c31[kChoWeightB] = q & 0x7FFF;
    else
        c31[kChoWeightA] = q;
}

// Oscillator: moves the chorus position between start and end one sample
// per phase carry, and sets the chorus tap positions for the next period.
// p and m are the phase and mode words as they stood at the start of the
// period.
void oscillator_step(PcmChip& pcm, uint16_t p, uint16_t m) {
    uint16_t* const c31 = pcm.ram2[31];
    uint32_t* const m31 = pcm.ram1[31];
    const uint32_t pos = m31[kOscPosition] & kAddressMask;
    const uint32_t st = m31[kOscStart] & kAddressMask;
    const uint32_t en = m31[kOscEnd] & kAddressMask;
    const uint32_t f = (p & kPhaseFraction) + pcm.ram2[m & kOscPitchSlot][kPitch];
    const bool carry = (f >> 14) != 0;
    const unsigned p15 = p >> kPhaseDirectionShift;
    uint16_t p1 = p;
    if (pcm.started) {
        p1 = static_cast<uint16_t>((p & 0xC000) | (f & kPhaseFraction));
        c31[kOscPhase] = p1;
    }
    const bool at = pos == (p15 ? en : st);
    const bool pp = m & kOscPingPong;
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
    const uint16_t p2 = static_cast<uint16_t>((p1 & 0x7FFF) | (new_dir << kPhaseDirectionShift));
    uint32_t P = pos;
    if (pcm.started) {
        if (m & kOscPositionOn) {
            if (carry) P = (base + static_cast<uint32_t>((m & kOscReverse) ? -step : step)) & kAddressMask;
            m31[kOscPosition] = P;
        }
        c31[kOscPhase] = p2;
    }
    pcm.ram2[29][kChorusTapA] = static_cast<uint16_t>(st + en - P);
    pcm.ram2[29][kChorusTapB] = static_cast<uint16_t>(P);
}

}  // namespace

EffectReturns effects_step(Emulator& emu, const RampClock& clock) {
    PcmChip& pcm = emu.pcm;
    uint16_t* const ram = pcm.effect_ram;
    uint32_t* const m28 = pcm.ram1[28];        // intermediates
    uint32_t* const m29 = pcm.ram1[29];        // filter states and intermediates
    const uint16_t* const o28 = pcm.ram2[28];  // delay offsets
    const uint16_t* const o29 = pcm.ram2[29];
    uint16_t* const c30 = pcm.ram2[30];  // reverb coefficients
    uint16_t* const c31 = pcm.ram2[31];  // chorus coefficients and oscillator
    const uint32_t dc = pcm.delay_counter;
    auto W = [&](uint16_t o) -> uint16_t& { return ram[(dc + o) & 0x3FFF]; };
    auto D = [&](uint16_t o) { return dec(W(o)); };
    auto as32 = [](int32_t x) { return static_cast<uint32_t>(x); };

    // Oscillator phase and mode as they stand at the start of the period.
    const uint16_t p = c31[kOscPhase];
    const uint16_t m = c31[kOscMode];
    chorus_weights(c31, p);

    // Input filters and the feedback-coefficient ramp.
    m29[kChoInput] = u20(
        mac2(hi8(c31[kChoInputFilter]), s20(m29[kChoInput]), lo8(c31[kChoInputFilter]), s20(pcm.send_cho)));
    ramp_step<RampVariant::Plain>(c30[kFeedbackRamp], c30[kFeedbackLevel], (m & kOscPositionOn) != 0, clock,
                                  pcm.started);
    m29[kRevInput] = u20(
        mac2(hi8(c30[kRevInputFilter]), s20(m29[kRevInput]), lo8(c30[kRevInputFilter]), s20(pcm.send_rev)));

    // Four all-pass stages in series on the scaled reverb input (no half-up
    // bit on the input gain).
    const uint16_t ap = c30[kAllPassCoef], ap4 = c30[kAllPass4Coef];
    const int32_t x = mul(hi8(ap), s20(m29[kRevInput])) >> 6;
    const AllPass s1 = all_pass(x, dec(W(o28[kAllPass1Out])), ap);
    m29[kTemp4] = u20(s1.u);
    const AllPass s2 = all_pass(s1.y, dec(W(o28[kAllPass2Out])), ap);
    m29[kTemp5] = u20(s2.u);
    const AllPass s3 = all_pass(s2.y, dec(W(o28[kAllPass3Out])), ap);
    m28[kTemp0] = u20(s3.u);
    const int32_t a5 = dec(W(o28[kRecircAOut]));
    m28[kTemp2] = as32(a5);
    const AllPass s4 = all_pass(s3.y, dec(W(o28[kAllPass4Out])), ap4);
    m28[kTemp1] = u20(s4.u);

    // Damping filters of the two loops, with the all-pass lines written
    // between them.
    const int32_t b1 = dec(W(o29[kRecircBOut]));
    m28[kTemp4] = as32(b1);
    m29[kDamping1State] =
        u20(mac2(hi8(c30[kDamping1]), s20(m29[kDamping1State]), lo8(c30[kDamping1]), D(o29[kDamping1In])));
    W(o28[kAllPass1In]) = enc(s1.u);
    m29[kDamping2State] =
        u20(mac2(hi8(c30[kDamping2]), s20(m29[kDamping2State]), lo8(c30[kDamping2]), D(o29[kDamping2In])));
    W(o28[kAllPass1Out]) = enc(s2.u);
    W(o28[kAllPass2Out]) = enc(s3.u);

    // Feedback of the damped loops by the ramped coefficient.
    const int32_t fb = hi8(c30[kFeedbackLevel]);
    const int32_t fb1 = sat(s4.y + r6(mul(fb, s20(m29[kDamping2State]))));
    m28[kTemp5] = u20(fb1);
    const int32_t fb2 = sat(s4.y + r6(mul(fb, s20(m29[kDamping1State]))));
    W(o28[kAllPass3Out]) = enc(s4.u);

    // Recirculating stages A-D.
    const int32_t h6 = hi8(c30[kRecircCoef]), l6 = lo8(c30[kRecircCoef]);
    const Recirc ra = recirculate(fb2, a5, h6, l6);
    m28[kTemp3] = u20(ra.first);
    m28[kTemp2] = u20(ra.second);
    const Recirc rb = recirculate(fb1, b1, h6, l6);
    m28[kTemp5] = u20(rb.first);
    m28[kTemp4] = u20(rb.second);
    const int32_t k9 = D(o28[kRecircCOut]);
    const int32_t k5 = D(o29[kRecircDOut]);
    m29[kTemp4] = as32(k5);
    const Recirc rc = recirculate(D(o28[kRecircCIn]), k9, h6, l6);
    m28[kTemp1] = u20(rc.first);
    m29[kTemp5] = u20(rc.second);
    W(o28[kAllPass4Out]) = enc(ra.first);
    const Recirc rd = recirculate(D(o29[kRecircDIn]), k5, h6, l6);
    m29[kTemp4] = u20(rd.first);
    m28[kTemp0] = u20(rd.second);
    W(o28[kRecircAOut]) = enc(ra.second);
    W(o29[kDamping1In]) = enc(rb.first);

    // Reverb outputs: four taps per side; the sides nest their saturations
    // differently.
    EffectReturns fx;
    fx.rev_l = sat(sat(D(o28[kRevTapL1]) + D(o28[kRevTapL2])) + sat(D(o29[kRevTapL3]) + D(o29[kRevTapL4])));
    m28[kTemp5] = u20(fx.rev_l);
    const int32_t r1 = D(o29[kRevTapR1]);
    m28[kTemp3] = as32(r1);
    fx.rev_r = sat(r1 + sat(sat(D(o28[kRevTapR2]) + D(o28[kRevTapR3])) + D(o29[kRevTapR4])));
    m28[kTemp2] = u20(fx.rev_r);
    W(o29[kRecircBOut]) = enc(rb.second);
    W(o28[kRecircCIn]) = enc(rc.first);

    // Chorus taps, interleaved with the last delay-line writes.
    const uint32_t ta = (o29[kChorusTapA] + dc) & 0xFFFF;
    const uint32_t tb = (o29[kChorusTapB] + dc) & 0xFFFF;
    const uint16_t a_next = ram[(ta + 1) & 0x3FFF];
    W(o28[kRecircCOut]) = enc(rc.second);
    const uint16_t b_next = ram[(tb + 1) & 0x3FFF];
    const uint16_t a_here = ram[ta & 0x3FFF];
    W(o29[kRecircDIn]) = enc(rd.first);
    fx.cho_a = interp(a_here, a_next, c31[kChoWeightA]);
    m29[kTemp5] = u20(fx.cho_a);
    const uint16_t b_here = ram[tb & 0x3FFF];
    W(o29[kRecircDOut]) = enc(rd.second);
    fx.cho_b = interp(b_here, b_next, c31[kChoWeightB]);
    m28[kTemp1] = u20(fx.cho_b);
    W(o29[kChorusIn]) = enc(s20(m29[kChoInput]));

    oscillator_step(pcm, p, m);
    return fx;
}

}  // namespace pcm

EffectReturns pcm_effects_step(Emulator& emu) {
    return pcm::effects_step(emu, pcm::ramp_clock(emu.pcm.delay_counter));
}
