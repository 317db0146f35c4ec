// The period loop, output stage, mixing rows and effect processor against a
// literal model of one sample period: every step in its documented order,
// with its own 64-bit arithmetic and none of the loop's shortcuts (disabled
// slots skipping the voice step, a playing voice's end-of-slot update before
// its mixing, the mix sums held in locals, slot 31's filter on the mix words,
// one cutoff result shared by disabled slots). The voice slots themselves go
// through the out-of-line pcm_voice_step / pcm_voice_finish, the feedback
// ramp through pcm_ramp_step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "models/pcm_arith.h"
#include "pcm_unit.h"

namespace ref {

using namespace models::pcm;

// Recomputes whole sample periods in plain arithmetic and compares the resulting chip memory and
// sample ring with those of pcm_update. update() repeats period() until the chip's time reaches
// the target. A period sends out the mix left by the one before, steps the delay counter, runs the
// effects on the previous sends, then walks the slots to build new mix and send sums. Returns
// carries the effect outputs into that walk; the rest passes through PcmChip, so the order of
// reads and writes is part of the result.
struct Returns {
    int32_t rev_l, rev_r, cho_a, cho_b;
};

// The size counts samples, not frames, and has to be even so that wp + 1 stays inside the ring.
// With size 12, a frame at 10 fills 10 and 11 and the position returns to 0.
inline void push(FrameSink& ring, int16_t l, int16_t r) {
    if (ring.size < 2) return;
    int32_t wp = ring.write_pos;
    ring.samples[wp] = l;
    ring.samples[wp + 1] = r;
    ring.write_pos = (wp + 2) % ring.size;
}

inline void output_stage(Emulator& emu) {
    PcmChip& c = emu.pcm;
    const unsigned om = c.output_mode;
    const unsigned width = (om >> 4) & 3;
    int32_t G;
    if (width != 0)
        G = (om & 3) == 1 ? 256 : (om & 3) == 2 ? 1024 : 0;
    else
        G = (om & 3) == 1 ? 64 : (om & 3) == 2 ? 256 : 0;
    if (width == 3) G += 0x1000;
    const unsigned nsel = (om >> 2) & 3;
    int32_t NM = width != 0 ? (nsel == 0   ? 0
                               : nsel == 1 ? 3
                               : nsel == 2 ? 7
                                           : 15)
                            : (nsel == 0   ? 0
                               : nsel == 1 ? 0
                               : nsel == 2 ? 1
                                           : 3);
    // EM marks the low bits the output word drops. They are kept as the error words and added to
    // the next mix, so the dropped part is carried over rather than lost.
    int32_t EM = (om & 0x80) ? (width != 0 ? 15 : 3) : 0;
    uint32_t OM = ~static_cast<uint32_t>(EM);
    // A 20-bit value shifted by 3 still needs 17 bits, hence the clamp: 524287 >> 3 is 65535 and
    // comes out as 32767.
    auto PCM16 = [&](uint32_t x) -> int16_t {
        int32_t v = s20(x & OM) >> 3;
        if (v < -32768) v = -32768;
        if (v > 32767) v = 32767;
        return static_cast<int16_t>(v);
    };
    uint16_t noise1 = NEXT(c.ram2[30][slot::kNoise]);
    c.ram2[30][slot::kNoise] = noise1;
    int32_t L = SAT(int64_t{s20(c.ram1[30][slot::kShapeErrorL])} + s20(c.mix_l));
    int32_t R = SAT(int64_t{s20(c.ram1[30][slot::kShapeErrorR])} + s20(c.mix_r));
    // The OR acts as an addition, because every nonzero G is a multiple of 64 and NM is at most
    // 15. Both channels get the same offset.
    int32_t d1 = G | (noise1 & NM);
    int32_t oL = SAT(int64_t{L} + d1), oR = SAT(int64_t{R} + d1);
    c.ram1[30][slot::kOutL1] = u20(oL);
    c.ram1[30][slot::kOutR1] = u20(oR);
    // The error is taken from L, before d1 is added; taking it from oL would feed the noise back
    // into the next sample.
    c.ram1[30][slot::kShapeErrorL] = u20(L & EM);
    c.ram1[30][slot::kShapeErrorR] = u20(R & EM);
    push(emu.sink, PCM16(c.ram1[30][slot::kOutL1]), PCM16(c.ram1[30][slot::kOutR1]));
    // The second sample starts from the first one's sum plus its remainder. With EM = 15 and L =
    // 1005 the remainder is 13, so L2 is 1018.
    int32_t L2 = SAT(int64_t{L} + (L & EM)), R2 = SAT(int64_t{R} + (R & EM));
    uint16_t noise2 = NEXT(noise1);
    int32_t d2 = G | (noise2 & NM);
    // These two words are written even when only one frame goes out; the comparison of ram1 would
    // show a difference otherwise. The noise state and error words move on to the second sample
    // only under bit 6 of the mode.
    c.ram1[30][slot::kOutL2] = u20(SAT(int64_t{L2} + d2));
    c.ram1[30][slot::kOutR2] = u20(SAT(int64_t{R2} + d2));
    if (om & 0x40) {
        c.ram2[30][slot::kNoise] = noise2;
        c.ram1[30][slot::kShapeErrorR] = u20(R2 & EM);
        c.ram1[30][slot::kShapeErrorL] = u20(L2 & EM);
        push(emu.sink, PCM16(c.ram1[30][slot::kOutL2]), PCM16(c.ram1[30][slot::kOutR2]));
    }
}

inline Returns effects(Emulator& emu) {
    PcmChip& c = emu.pcm;
    auto& r1 = c.ram1;
    auto& r2 = c.ram2;
    // The counter falls by one each period, so a word written at offset 5 is found at offset 6 in
    // the next: 100 + 5 and 99 + 6 are the same address. Sums wrap at 0x4000 words.
    auto Widx = [&](uint16_t o) { return (uint32_t{c.delay_counter} + o) & 0x3FFF; };
    auto Wr = [&](uint16_t o) { return c.effect_ram[Widx(o)]; };
    auto Ww = [&](uint16_t o, uint16_t v) { c.effect_ram[Widx(o)] = v; };
    auto D = [&](uint16_t o) { return DEC(Wr(o)); };
    auto fon = [](uint16_t w) { return ((w >> 4) & 3) != 0; };
    const uint16_t p = r2[31][slot::kOscPhase];
    const uint16_t m = r2[31][slot::kOscMode];

    // Chorus interpolation weights.
    if (p & 0x8000)
        r2[31][slot::kChoWeightA] = p & 0x7FFF;
    else
        r2[31][slot::kChoWeightB] = p;
    uint16_t q = static_cast<uint16_t>((0x4000 - p) & 0xFFFF);
    if (q & 0x8000)
        r2[31][slot::kChoWeightB] = q & 0x7FFF;
    else
        r2[31][slot::kChoWeightA] = q;

    // 1.
    r1[29][slot::kChoInput] = u20(MAC2(hi(r2[31][slot::kChoInputFilter]), s20(r1[29][slot::kChoInput]),
                                       lo(r2[31][slot::kChoInputFilter]), s20(c.send_cho)));
    // 2.
    pcm_ramp_step(r2[30][slot::kFeedbackRamp], r2[30][slot::kFeedbackLevel],
                  (r2[31][slot::kOscMode] >> 5) & 1, c.delay_counter, c.started, RampVariant::Plain);
    // 3.
    r1[29][slot::kRevInput] = u20(MAC2(hi(r2[30][slot::kRevInputFilter]), s20(r1[29][slot::kRevInput]),
                                       lo(r2[30][slot::kRevInputFilter]), s20(c.send_rev)));
    // 4.
    uint16_t a1 = Wr(r2[28][slot::kAllPass1Out]);
    // This product is cut off by the shift, not rounded as R6 would do.
    int32_t x = static_cast<int32_t>(MUL(hi(r2[30][slot::kAllPassCoef]), r1[29][slot::kRevInput]) >> 6);
    // The delayed word is subtracted at half its value, whatever the coefficient, or not at all
    // when bits 4 and 5 of the coefficient word are clear. With x = 1000, a delayed 400 and a low
    // byte of 32, u1 is 800 and y1 is 400 + 400 = 800. The next three stages repeat this, each fed
    // by the y before it.
    int32_t u1 = fon(r2[30][slot::kAllPassCoef]) ? SAT(int64_t{x} - (DEC(a1) >> 1)) : x;
    r1[29][slot::kTemp4] = u20(u1);
    int32_t y1 = SAT(DEC(a1) + R6(MULv(lo(r2[30][slot::kAllPassCoef]), u1)));
    // 5.
    uint16_t a2 = Wr(r2[28][slot::kAllPass2Out]);
    int32_t u2 = fon(r2[30][slot::kAllPassCoef]) ? SAT(int64_t{y1} - (DEC(a2) >> 1)) : y1;
    r1[29][slot::kTemp5] = u20(u2);
    int32_t y2 = SAT(DEC(a2) + R6(MULv(lo(r2[30][slot::kAllPassCoef]), u2)));
    // 6.
    uint16_t a3 = Wr(r2[28][slot::kAllPass3Out]);
    int32_t u3 = fon(r2[30][slot::kAllPassCoef]) ? SAT(int64_t{y2} - (DEC(a3) >> 1)) : y2;
    r1[28][slot::kTemp0] = u20(u3);
    int32_t y3 = SAT(DEC(a3) + R6(MULv(lo(r2[30][slot::kAllPassCoef]), u3)));
    // 7.
    uint16_t a5 = Wr(r2[28][slot::kRecircAOut]);
    r1[28][slot::kTemp2] = static_cast<uint32_t>(DEC(a5));
    uint16_t a4 = Wr(r2[28][slot::kAllPass4Out]);
    int32_t u4 = fon(r2[30][slot::kAllPass4Coef]) ? SAT(int64_t{y3} - (DEC(a4) >> 1)) : y3;
    r1[28][slot::kTemp1] = u20(u4);
    int32_t y4 = SAT(DEC(a4) + R6(MULv(lo(r2[30][slot::kAllPass4Coef]), u4)));
    // 8.
    uint16_t b1 = Wr(r2[29][slot::kRecircBOut]);
    r1[28][slot::kTemp4] = static_cast<uint32_t>(DEC(b1));
    r1[29][slot::kDamping1State] = u20(MAC2(hi(r2[30][slot::kDamping1]), s20(r1[29][slot::kDamping1State]),
                                            lo(r2[30][slot::kDamping1]), D(r2[29][slot::kDamping1In])));
    // 9.
    Ww(r2[28][slot::kAllPass1In], ENC(u1));
    // 10.
    r1[29][slot::kDamping2State] = u20(MAC2(hi(r2[30][slot::kDamping2]), s20(r1[29][slot::kDamping2State]),
                                            lo(r2[30][slot::kDamping2]), D(r2[29][slot::kDamping2In])));
    // 11.
    Ww(r2[28][slot::kAllPass1Out], ENC(u2));
    Ww(r2[28][slot::kAllPass2Out], ENC(u3));
    // 12.
    int32_t fb = hi(r2[30][slot::kFeedbackLevel]);
    // The paths cross: s1 takes the second damping state and s2 the first. Both states were
    // already updated in steps 8 and 10, so this period's values are used.
    int32_t s1 = SAT(y4 + R6(MUL(fb, r1[29][slot::kDamping2State])));
    r1[28][slot::kTemp5] = u20(s1);
    int32_t s2 = SAT(y4 + R6(MUL(fb, r1[29][slot::kDamping1State])));
    // 13.
    Ww(r2[28][slot::kAllPass3Out], ENC(u4));
    // 14.
    int32_t h6 = hi(r2[30][slot::kRecircCoef]), l6 = lo(r2[30][slot::kRecircCoef]);
    // Unlike the all-pass stages, both directions use a signed coefficient. With h6 = -32, l6 =
    // 32, s2 = 1000 and a delayed 400, c1 is 1000 - 200 = 800 and c2 is 400 + 400 = 800. Steps 15,
    // 16 and 18 have the same form.
    int32_t c1 = SAT(s2 + R6(MULv(h6, DEC(a5))));
    r1[28][slot::kTemp3] = u20(c1);
    int32_t c2 = SAT(DEC(a5) + R6(MULv(l6, c1)));
    r1[28][slot::kTemp2] = u20(c2);
    // 15.
    int32_t c3 = SAT(s1 + R6(MULv(h6, DEC(b1))));
    r1[28][slot::kTemp5] = u20(c3);
    int32_t c4 = SAT(DEC(b1) + R6(MULv(l6, c3)));
    r1[28][slot::kTemp4] = u20(c4);
    // 16.
    int32_t k9 = D(r2[28][slot::kRecircCOut]);
    int32_t k5 = D(r2[29][slot::kRecircDOut]);
    r1[29][slot::kTemp4] = static_cast<uint32_t>(k5);
    int32_t k8 = D(r2[28][slot::kRecircCIn]);
    int32_t c5 = SAT(k8 + R6(MULv(h6, k9)));
    r1[28][slot::kTemp1] = u20(c5);
    int32_t c6 = SAT(k9 + R6(MULv(l6, c5)));
    r1[29][slot::kTemp5] = u20(c6);
    // 17.
    Ww(r2[28][slot::kAllPass4Out], ENC(c1));
    // 18.
    int32_t k4 = D(r2[29][slot::kRecircDIn]);
    int32_t c7 = SAT(k4 + R6(MULv(h6, k5)));
    r1[29][slot::kTemp4] = u20(c7);
    int32_t c8 = SAT(k5 + R6(MULv(l6, c7)));
    r1[28][slot::kTemp0] = u20(c8);
    // 19.
    Ww(r2[28][slot::kRecircAOut], ENC(c2));
    Ww(r2[29][slot::kDamping1In], ENC(c3));
    // 20.
    Returns ret;
    // The grouping matters because each partial sum saturates. Taps 400000, 400000, -400000 and 0
    // give 524287 - 400000 = 124287 here, while the right channel's grouping below gives 400000
    // for the same four values.
    ret.rev_l = SAT(int64_t{SAT(int64_t{D(r2[28][slot::kRevTapL1])} + D(r2[28][slot::kRevTapL2]))} +
                    SAT(int64_t{D(r2[29][slot::kRevTapL3])} + D(r2[29][slot::kRevTapL4])));
    r1[28][slot::kTemp5] = u20(ret.rev_l);
    // Stored without u20, so a negative tap keeps its upper twelve bits: -1 is 0xFFFFFFFF. The
    // comparison looks at whole 32-bit words, and nothing later in this function overwrites this
    // one.
    r1[28][slot::kTemp3] = static_cast<uint32_t>(D(r2[29][slot::kRevTapR1]));
    ret.rev_r = SAT(int64_t{D(r2[29][slot::kRevTapR1])} +
                    SAT(int64_t{SAT(int64_t{D(r2[28][slot::kRevTapR2])} + D(r2[28][slot::kRevTapR3]))} +
                        D(r2[29][slot::kRevTapR4])));
    r1[28][slot::kTemp2] = u20(ret.rev_r);
    // 21.
    Ww(r2[29][slot::kRecircBOut], ENC(c4));
    Ww(r2[28][slot::kRecircCIn], ENC(c5));
    // 22.
    uint32_t tA = (uint32_t{r2[29][slot::kChorusTapA]} + c.delay_counter) & 0xFFFF;
    uint32_t tB = (uint32_t{r2[29][slot::kChorusTapB]} + c.delay_counter) & 0xFFFF;
    auto at = [&](uint32_t t) { return c.effect_ram[t & 0x3FFF]; };
    // The four tap reads are interleaved with the delay writes. If a tap falls on the word written
    // for kRecircCOut, wA1 still sees the old word while wB1 and wA0 see the new one.
    uint16_t wA1 = at(tA + 1);
    Ww(r2[28][slot::kRecircCOut], ENC(c6));
    uint16_t wB1 = at(tB + 1);
    uint16_t wA0 = at(tA);
    Ww(r2[29][slot::kRecircDIn], ENC(c7));
    ret.cho_a = INTERP(wA0, wA1, r2[31][slot::kChoWeightA]);
    r1[29][slot::kTemp5] = u20(ret.cho_a);
    uint16_t wB0 = at(tB);
    Ww(r2[29][slot::kRecircDOut], ENC(c8));
    ret.cho_b = INTERP(wB0, wB1, r2[31][slot::kChoWeightB]);
    r1[28][slot::kTemp1] = u20(ret.cho_b);
    Ww(r2[29][slot::kChorusIn], ENC(s20(r1[29][slot::kChoInput])));

    // Oscillator.
    uint32_t pos = r1[31][slot::kOscPosition] & 0xFFFFF, st = r1[31][slot::kOscStart],
             en = r1[31][slot::kOscEnd];  // 20-bit words
    // The low 14 bits are the fraction and the pitch comes from the slot named in the mode word.
    // Phase 0x3F00 plus pitch 0x0200 is 0x4100: a carry, with 0x0100 left over. A larger sum still
    // counts as one carry, so the position moves at most one step per period.
    uint32_t f = (p & 0x3FFFu) + r2[m & 0x1F][slot::kPitch];
    bool carry = (f >> 14) != 0;
    uint16_t p1 = p;
    if (c.started) {
        p1 = static_cast<uint16_t>((p & 0xC000) | (f & 0x3FFF));
        r2[31][slot::kOscPhase] = p1;
    }
    unsigned p15 = p >> 15;
    // Bit 15 of the phase is the direction and selects the boundary to test: the end word when
    // set, the start word when clear.
    bool atb = (pos & 0xFFFFF) == ((p15 ? en : st) & 0xFFFFF);
    bool pp = (m >> 6) & 1;
    uint32_t base;
    int32_t step;
    // With bit 6 of the mode clear, reaching the boundary jumps to the end word. With it set, the
    // position holds for one carry there and the direction flips.
    if (atb && !pp) {
        base = en;
        step = 0;
    } else {
        base = pos;
        if (!atb && !pp)
            step = 1;
        else if (pp && !atb)
            step = p15 ? -1 : 1;
        else
            step = 0;
    }
    // Without a carry the direction stays. With one, it flips at a boundary when bit 6 of the mode
    // is set, and is cleared when that bit is not set.
    unsigned nd = carry ? ((pp ? 1u : 0u) & (p15 ^ (atb ? 1u : 0u))) : p15;
    uint16_t p2 = static_cast<uint16_t>((p1 & 0x7FFF) | (nd << 15));
    uint32_t P = pos;
    // Bit 5 of the mode is set at the end of a period that began started. From a stopped chip with
    // the bit clear, the first period changes neither phase nor position, the second moves only
    // the phase, and the third can move the position.
    if ((m & 0x20) && c.started) {
        if ((m & 0x80)) step = -step;
        P = carry ? ((base + static_cast<uint32_t>(step)) & 0xFFFFF) : pos;
        r1[31][slot::kOscPosition] = P;
        r2[31][slot::kOscPhase] = p2;
    } else if (c.started) {
        r2[31][slot::kOscPhase] = p2;
        P = pos;
    }
    // Tap A mirrors tap B between the two ends, so they move in opposite directions: st = 300, en
    // = 100 and P = 120 give 280 and 120. The interpolation above has already run, so these
    // positions serve the next period.
    r2[29][slot::kChorusTapA] = static_cast<uint16_t>((st + en - P) & 0xFFFF);
    r2[29][slot::kChorusTapB] = static_cast<uint16_t>(P & 0xFFFF);
    return ret;
}

// One whole period, literally in the documented order.
inline void period(Emulator& emu, int n, uint32_t mask) {
    PcmChip& c = emu.pcm;
    output_stage(emu);
    // Until the chip has started, the counter is reloaded from the phase word instead of counting
    // on. The mask turns 0 - 1 into 0x3FFF.
    c.delay_counter =
        static_cast<uint16_t>(((c.started ? c.delay_counter : c.ram2[31][slot::kOscPhase]) - 1) & 0x3FFF);
    const Returns fx = effects(emu);
    c.ram1[31][slot::kMixLeft] = c.ram1[31][slot::kMixRight] = 0;
    // Cleared only after effects() has used them; what the slots add below reaches the effects one
    // period later.
    c.send_rev = c.send_cho = 0;
    for (int v = 0; v <= n; v++) {
        VoiceStepResult r = pcm_voice_step(emu, v, mask);
        // The last slot does row 30's work whatever its number. With n = 16 the reverb return of
        // row 16 is therefore never mixed, and with n = 31 row 30 runs twice, for slots 30 and 31.
        const int row = v == n ? 30 : v;
        // Read back after the voice step, since slot 31's filter works on these same words.
        int32_t ML = s20(c.ram1[31][slot::kMixLeft]), MR = s20(c.ram1[31][slot::kMixRight]);
        int32_t SR = s20(c.send_rev), SC = s20(c.send_cho);
        auto& w = c.ram2;
        switch (row) {
            case 16:
                // In each row the high byte weights the return into one mix channel and the low
                // byte into one send. The return goes in before the slot's own output; swapping
                // them could change the result once a sum saturates.
                ML = SAT(ML + R6(MULv(hi(w[30][2]), fx.rev_l)));
                c.ram1[31][slot::kMixLeft] = u20(ML);
                SC = SAT(SC + R6(MULv(lo(w[30][2]), fx.rev_l)));
                break;
            case 17:
                MR = SAT(MR + R6(MULv(hi(w[30][3]), fx.rev_r)));
                c.ram1[31][slot::kMixRight] = u20(MR);
                SC = SAT(SC + R6(MULv(lo(w[30][3]), fx.rev_r)));
                break;
            case 20:
                ML = SAT(ML + R6(MULv(hi(w[31][2]), fx.cho_a)));
                c.ram1[31][slot::kMixLeft] = u20(ML);
                SR = SAT(SR + R6(MULv(lo(w[31][2]), fx.cho_a)));
                break;
            case 21:
                MR = SAT(MR + R6(MULv(hi(w[31][3]), fx.cho_a)));
                c.ram1[31][slot::kMixRight] = u20(MR);
                SC = SAT(SC + R6(MULv(lo(w[31][3]), fx.cho_a)));
                break;
            case 22:
                ML = SAT(ML + R6(MULv(hi(w[31][4]), fx.cho_b)));
                c.ram1[31][slot::kMixLeft] = u20(ML);
                SR = SAT(SR + R6(MULv(lo(w[31][4]), fx.cho_b)));
                break;
            case 30:
                MR = SAT(MR + R6(MULv(hi(w[31][5]), fx.cho_b)));
                c.ram1[31][slot::kMixRight] = u20(MR);
                SC = SAT(SC + R6(MULv(lo(w[31][5]), fx.cho_b)));
                break;
            default:
                break;
        }
        const int32_t ML2 = SAT(int64_t{ML} + r.out_l), MR2 = SAT(int64_t{MR} + r.out_r);
        c.send_rev = u20(SAT(int64_t{SR} + r.out_rev));
        c.send_cho = u20(SAT(int64_t{SC} + r.out_cho));
        // The final sums go to mix_l and mix_r for the next output stage, while slot 31's words
        // keep the sums from before the last slot's own output.
        if (v != n) {
            c.ram1[31][slot::kMixLeft] = u20(ML2);
            c.ram1[31][slot::kMixRight] = u20(MR2);
        } else {
            c.mix_l = u20(ML2);
            c.mix_r = u20(MR2);
        }
        pcm_voice_finish(emu, v, r);
    }
    // Tests the flag before the next line sets it, so the first period after a stop leaves bit 5
    // of the mode alone.
    if (c.started) c.ram2[31][slot::kOscMode] |= 0x20;
    c.started = true;
}

// pcm_update, literally.
inline void update(Emulator& emu, uint64_t now) {
    PcmChip& c = emu.pcm;
    const int n = c.slot_mode & 0x1F;
    const uint32_t mask = c.enable_stage & c.enable_commit;
    // The division rounds down after the multiplication: on the JV-880 n = 27 gives 625 cycles and
    // n = 28 gives 18750 / 29 = 646. Elsewhere n = 27 gives 725.
    const uint64_t len = emu.flags.jv880 ? (uint64_t(n) + 2) * 625 / 29 : (uint64_t(n) + 2) * 25;
    // A period is never split, so the time may end past now by less than one period.
    while (c.time < now) {
        period(emu, n, mask);
        c.time += len;
    }
}

}  // namespace ref

namespace {

// A failed ASSERT leaves only this helper, so the caller has to check for a fatal failure itself.
// The ram1 words are compared in all 32 bits, not just the 20 that the arithmetic uses.
void expect_same_chip(const PcmChip& a, const PcmChip& b, const char* what) {
    for (int s = 0; s < 32; s++) {
        for (int w = 0; w < 8; w++)
            ASSERT_EQ(a.ram1[s][w], b.ram1[s][w]) << what << " ram1 " << s << " " << w;
        for (int w = 0; w < 16; w++)
            ASSERT_EQ(a.ram2[s][w], b.ram2[s][w]) << what << " ram2 " << s << " " << w;
    }
    for (int i = 0; i < 16384; i++)
        ASSERT_EQ(a.effect_ram[i], b.effect_ram[i]) << what << " effect_ram " << i;
    ASSERT_EQ(a.mix_l, b.mix_l) << what;
    ASSERT_EQ(a.mix_r, b.mix_r) << what;
    ASSERT_EQ(a.send_rev, b.send_rev) << what;
    ASSERT_EQ(a.send_cho, b.send_cho) << what;
    ASSERT_EQ(a.delay_counter, b.delay_counter) << what;
    ASSERT_EQ(a.time, b.time) << what;
    ASSERT_EQ(a.started, b.started) << what;
    ASSERT_EQ(a.irq_pending, b.irq_pending) << what;
    ASSERT_EQ(a.irq_slot, b.irq_slot) << what;
}

}  // namespace

TEST(PcmPeriodModel, RandomStatesRunExactlyAsTheLiteralModel) {
    // Chip states at random (every slot word, the delay memory, output and
    // slot modes, enable masks, started or not), a few to a hundred periods
    // per case, on the three filter and time-base variants. The model's unit
    // shares the wave ROMs; both units start each case from the same chip and
    // an empty ring (small rings wrap).
    std::mt19937 rng(12345);
    // One generator runs through all variants and trials, so the state of a given trial depends on
    // every draw before it; skipping or reordering trials changes the later ones.
    for (RomSet set : {RomSet::SC55mk2, RomSet::SC55mk1, RomSet::JV880}) {
        PcmUnit chip(set);
        std::unique_ptr<Emulator> model = emu_create(set, chip.roms);
        emu_reset(*model);
        RomImages& roms = *chip.roms;
        // Small deltas, so the voices' sums do not all saturate; shift headers at random.
        for (size_t i = 0; i < 0x200000; i++)
            roms.waverom1[i] = static_cast<uint8_t>(static_cast<int>(rng() % 9) - 4);
        for (size_t i = 0; i < 0x1000; i++) roms.waverom1[i] = static_cast<uint8_t>(rng());
        for (int trial = 0; trial < 400; trial++) {
            auto pick = [&](uint32_t bits) { return rng() & ((1u << bits) - 1); };
            PcmChip& c = chip.pcm();
            std::memset(&c, 0, sizeof c);
            for (int s = 0; s < 32; s++) {
                // Now and then 32-bit values, as the unsaturated filter leaves them.
                for (int w = 0; w < 8; w++) c.ram1[s][w] = trial % 7 == 3 ? rng() : pick(20);
                // Words 12 to 15 stay zero from the memset, yet are compared like the others.
                for (int w = 0; w < 12; w++) c.ram2[s][w] = static_cast<uint16_t>(rng());
            }
            for (int v = 0; v < 28; v++) {
                // Loop boundaries within reach, bank 0.
                c.ram1[v][slot::kAddress] = pick(16) + 0x1000;
                c.ram1[v][slot::kLoopStart] = c.ram1[v][slot::kAddress] - pick(4);
                c.ram1[v][slot::kLoopEnd] = c.ram1[v][slot::kAddress] + pick(6);
                c.ram2[v][slot::kMode] = static_cast<uint16_t>(c.ram2[v][slot::kMode] & 0xF0FF);
                // Disabled slots with equal cutoff parameters.
                if (trial % 5 == 1)
                    c.ram2[v][slot::kCutoffRamp] = static_cast<uint16_t>(0x80B0 + 0x10 * pick(2) + pick(1));
            }
            if (trial % 3 == 0) {
                // Delay offsets and tap positions 0-7: reads and writes of one period alias.
                for (int w = 0; w < 12; w++) c.ram2[28][w] = static_cast<uint16_t>(pick(3));
                for (int w = 0; w < 12; w++) c.ram2[29][w] = static_cast<uint16_t>(pick(3));
            }
            for (auto& w : c.effect_ram) w = static_cast<uint16_t>(rng());
            c.output_mode = static_cast<uint8_t>(rng());
            // Every fourth trial uses 28 to 31 as the last slot, which reaches slot 31 and the
            // doubled row 30; the others draw any value, and update() takes the low five bits.
            c.slot_mode = static_cast<uint8_t>(trial % 4 == 0 ? 28 + pick(2) : rng());
            c.enable_stage = pick(28);
            c.enable_commit = trial % 2 ? 0x0FFFFFFF : pick(28);
            c.started = rng() & 1;
            c.delay_counter = static_cast<uint16_t>(pick(14));
            c.mix_l = pick(20), c.mix_r = pick(20);
            c.send_rev = pick(20), c.send_cho = pick(20);
            c.time = pick(10);
            // Copied only once every field is set, so both sides start from an identical chip.
            model->pcm = c;
            const int32_t ring = trial % 8 == 5 ? 12 : 1 << 14;
            for (Emulator* e : {chip.emu.get(), model.get()}) {
                e->sink.samples.assign(static_cast<size_t>(ring), 0);
                e->sink.size = ring;
                e->sink.write_pos = 0;
            }
            // Computed before pcm_update moves c.time, so both sides get the same target. It lies
            // 1 to 4000 cycles ahead, which guarantees at least one period.
            const uint64_t now = c.time + 1 + rng() % 4000;
            pcm_update(*chip.emu, now);
            ref::update(*model, now);
            const std::string where = "set " + std::to_string(int(set)) + " trial " + std::to_string(trial);
            expect_same_chip(chip.pcm(), model->pcm, where.c_str());
            if (HasFatalFailure()) return;
            ASSERT_EQ(chip.emu->sink.write_pos, model->sink.write_pos) << where;
            // Whole rings are compared, which also shows a frame written to the wrong place when
            // the final positions agree.
            ASSERT_EQ(chip.emu->sink.samples, model->sink.samples) << where;
        }
    }
}
