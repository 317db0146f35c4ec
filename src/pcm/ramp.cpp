// The ramp generator: a 15-bit level moving once per sample period toward an
// 8-bit target, by a constant step (linear) or a fraction of the remaining
// distance (exponential), with a dither from the delay counter.
//
// Parameter word: bits 8-15 target T, bits 4-7 mode M, bits 0-3 rate Rt.
// State word: bits 0-14 level L; bit 15 is cleared by every step.
#include "pcm/pcm.h"

namespace {

// The 4-bit field of the counter starting at bit k, bit-reversed: bit 0 of
// the result is counter bit k+3, bit 3 is counter bit k.
int32_t rev4(uint16_t counter, int k) {
    static constexpr uint8_t kReverse[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                             0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
    return kReverse[(counter >> k) & 15];
}

}  // namespace

uint16_t pcm_ramp_step(uint16_t param, uint16_t& state, bool slow, uint16_t counter, bool started,
                       RampVariant variant) {
    const bool zero_base = variant == RampVariant::ZeroBase;
    if (zero_base && !started) return 0;  // nothing moves, nothing is written

    state &= 0x7FFF;
    const int32_t level = state;
    const int32_t target = param >> 8;
    const int32_t mode = (param >> 4) & 15;
    const int32_t rate = param & 15;
    const int32_t t19 = target * 2048;
    const int32_t l19 = zero_base ? 0 : level * 16;

    // Kind of step, dither and write-back gate.
    bool linear;
    int group = 0;  // 0 none, 1 lower, 2 upper
    if (mode == 0) {
        linear = started;
    } else if (!started) {
        linear = false;
        if ((param & 0xC0) == 0xC0) group = (param & 0x20) ? 2 : 1;
    } else if (!(param & 0x80)) {
        linear = true;
    } else if (!(param & 0x40)) {
        linear = (param & 0x30) != 0x30;
    } else {
        linear = false;
        group = (param & 0x20) ? 2 : 1;
    }
    int32_t dither = rev4(counter, 0);
    bool write = started;
    if (group != 0) {
        // Upper group: counter bits 8 or 6, one period in 128 or 64; lower
        // group: bits 4 or 2, one in 16 or 4. Mode bit 4 picks the first.
        static constexpr int kBit[2][2] = {{2, 4}, {6, 8}};
        static constexpr uint16_t kGate[2][2] = {{0x03, 0x0F}, {0x3F, 0x7F}};
        const int hi = group == 2, b4 = (param >> 4) & 1;
        const uint16_t gate = kGate[hi][b4];
        dither = rev4(counter, kBit[hi][b4]);
        if (slow && !zero_base && (counter & gate) != 0) write = false;
    }

    if (linear) {
        // Only reached with started = 1.
        const int32_t base = rate * 512 + (mode != 0 ? 8192 : 0);
        const int shift = (10 - (mode == 0 ? 1 : mode)) & 15;
        if (zero_base) {
            int32_t n = base >> shift;
            state = static_cast<uint16_t>((n & ~15) > t19 ? target * 128 : ((n >> 4) & 0x7FFF));
            return 0;
        }
        const bool falling = t19 < l19;
        const int32_t step = falling ? -(base + 64) : base;
        const int32_t n = l19 + dither + (step >> shift);
        const bool reached = falling ? (n & ~15) <= t19 : (n & ~15) > t19;
        if (!reached) {
            state = static_cast<uint16_t>((n >> 4) & 0x7FFF);
            return static_cast<uint16_t>((n >> 4) & 0x7FFE);
        }
        state = static_cast<uint16_t>(target * 128);
        if (variant == RampVariant::LevelOutput) return static_cast<uint16_t>((n >> 4) & 0x7FFE);
        return static_cast<uint16_t>(target * 128);
    }

    const int k = (10 - rate) & 15;
    if (zero_base) {
        state = static_cast<uint16_t>(((dither + (t19 >> k)) >> 4) & 0x7FFF);
        return 0;
    }
    const int32_t n = dither + l19 + ((t19 - l19) >> k);
    if (write) state = static_cast<uint16_t>((n >> 4) & 0x7FFF);
    return static_cast<uint16_t>((n >> 4) & 0x7FFE);
}
