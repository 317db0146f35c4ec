// The register window, the ramp generator and the voice engine against a
// plain model of the chip's rules written out step by step in this file: no
// fast paths, 64-bit arithmetic with explicit floor divisions and wraps, the
// four sample steps taken one at a time. Random slot contents biased toward
// the loop boundaries, block edges, address wrap and extreme levels are run
// through the chip's register window, its single-slot entry points and whole
// sample periods, and every word is compared.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pcm/arith.h"
#include "models/pcm_arith.h"
#include "pcm_unit.h"

namespace {

// ---------------------------------------------------------------------------
// The chip's arithmetic, independently.

using namespace models::pcm;

// ---------------------------------------------------------------------------
// Wave-ROM bank decoder.

uint8_t rom_byte(const RomImages& r, const ModelFlags& f, uint8_t slot_mode, uint32_t a) {
    a &= 0xFFFFFF;
    // Bit 5 of slot_mode moves the three-bit bank field between address bits 23..21 and 21..19. In
    // the lower position the field overlaps the offset: address 0x080000 selects bank 1 and still
    // reads offset 0x80000 of waverom2, whereas with bit 5 set the same address is bank 0 and
    // reads waverom1.
    const unsigned b = (slot_mode & 0x20) ? (a >> 21) & 7 : (a >> 19) & 7;
    if (f.jv880) {
        switch (b) {
            case 0:
                return r.waverom1[a & 0x1FFFFF];
            case 1:
                return r.waverom2[a & 0x1FFFFF];
            case 2:
                return r.waverom_card[a & 0x1FFFFF];
            case 7:
                return 0;
            default:
                // Banks 3 to 6 lay four consecutive 2 MB pieces over the expansion image, so bank
                // 4 starts at 0x200000. Bank 7 is caught above and never reaches this index.
                return r.waverom_exp[(b - 3) * 0x200000 + (a & 0x1FFFFF)];
        }
    }
    switch (b) {
        case 0:
            // The mk1 image repeats every 1 MB and the others every 2 MB, so address bit 20
            // matters in this bank only off the mk1.
            return f.mk1 ? r.waverom1[a & 0xFFFFF] : r.waverom1[a & 0x1FFFFF];
        case 1:
            return r.waverom2[a & 0xFFFFF];
        case 2:
            return r.waverom3[a & 0xFFFFF];
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Ramp generator.

enum class Variant { Plain, LevelOutput, ZeroBase };

// Takes the four counter bits from k upward in reversed order, giving 0 to 15. With k = 0, counter
// 1 gives 8, counter 2 gives 4 and counter 3 gives 12, so consecutive counts land far apart.
unsigned rev4(uint16_t counter, int k) {
    return (((counter >> (k + 3)) & 1) << 0) | (((counter >> (k + 2)) & 1) << 1) |
           (((counter >> (k + 1)) & 1) << 2) | (((counter >> k) & 1) << 3);
}

// Returns the output; rewrites `state`.
uint16_t ramp(uint16_t P, uint16_t& state, bool slow, uint16_t counter, bool started, Variant var) {
    const bool zero_base = var == Variant::ZeroBase;
    if (zero_base && !started) return 0;  // nothing is written, no output
    // Bit 15 of the level is dropped even on calls that do not write a new level below. The early
    // return above is the one path that leaves it in place.
    state &= 0x7FFF;
    const int64_t L = state;
    // P holds the target in its high byte, a mode in bits 7..4 and a rate in bits 3..0.
    const int64_t T = P >> 8;
    const int M = (P >> 4) & 15;
    const int64_t Rt = P & 15;
    // Target and level are brought to one scale of sixteenths of a level unit. A target byte of
    // 0x40 gives 131072, the same as a level of 0x2000 (8192 * 16), so a finished ramp rests at T
    // * 128.
    const int64_t T19 = T * 2048;
    // The zero-base variant ignores the stored level and works out one step from 0; the result
    // still replaces the stored level.
    const int64_t L19 = zero_base ? 0 : L * 16;
    const bool b4 = P & 0x10, b5 = P & 0x20, b6 = P & 0x40, b7 = P & 0x80;

    // Once the chip has started, modes 0 to 10 move by a fixed step, while 11 to 15 close a
    // fraction of the remaining distance. Before the start every mode takes the fractional form,
    // so a linear step implies a started chip and needs no separate check of the write flag.
    bool linear = false;
    int group = 0;  // 0 default, 1 upper, 2 lower
    if (M == 0) {
        linear = started;
    } else if (!started) {
        linear = false;
        if (b6 && b7) group = b5 ? 1 : 2;
    } else if (!b7) {
        linear = true;
    } else if (!b6) {
        linear = !(b4 && b5);
    } else {
        linear = false;
        // Modes 14 and 15 land in group 1, modes 12 and 13 in group 2. The groups differ in how
        // rarely a slow ramp may store its level.
        group = b5 ? 1 : 2;
    }
    // D lies below one level unit and is added before the division by 16. It makes the rounding
    // vary from period to period, so a step smaller than one unit still moves the level on some of
    // them.
    int64_t D = rev4(counter, 0);
    unsigned mask = 0;
    if (group == 1) {
        // A grouped ramp that stores does so when the masked low counter bits are all zero, so its
        // dither is taken from bits above the mask. Using the low bits here would give a constant
        // 0 on exactly the periods that matter.
        D = b4 ? rev4(counter, 8) : rev4(counter, 6);
        mask = b4 ? 0x7F : 0x3F;
    } else if (group == 2) {
        D = b4 ? rev4(counter, 4) : rev4(counter, 2);
        mask = b4 ? 0x0F : 0x03;
    }
    // The flag governs storing alone. The output further down is computed from the new value on
    // held periods too.
    bool write = started;
    // With mask 0x3F a slow ramp stores on one period in 64. Group 0 is never held back, and
    // neither is a call with slow false.
    if (group != 0 && slow && (counter & mask) != 0) write = false;

    if (linear) {
        // Mode 0 is a finer version of mode 1: both use shift 9, but mode 0 lacks the fixed 8192.
        // In mode 1 with rate 0 the step is 8192 >> 9 = 16, exactly one level unit per period;
        // each further mode doubles it, up to shift 0 in mode 10.
        const int64_t base = Rt * 512 + (M != 0 ? 8192 : 0);
        const int s = (10 - (M == 0 ? 1 : M)) & 15;
        if (zero_base) {
            const int64_t N = shr(base, s);
            // The comparison uses N rounded down to whole level units, so a fraction alone cannot
            // count as passing the target. A first step beyond the target is cut to it.
            state = static_cast<uint16_t>(floor_div(N, 16) * 16 > T19 ? T * 128 : (shr(N, 4) & 0x7FFF));
            return 0;
        }
        // A level equal to its target takes the rising branch. If the step plus dither carries it
        // past, it is put back to T * 128 below; if not, dropping the fraction leaves it there, so
        // a finished ramp stays put.
        const bool falling = T19 < L19;
        const int64_t step = falling ? -(base + 64) : base;
        const int64_t N = L19 + D + shr(step, s);
        const int64_t Nc = floor_div(N, 16) * 16;
        // The falling test includes equality and the rising one does not, but landing exactly on
        // the target gives T * 128 for both state and output whichever way it is classed.
        const bool reached = falling ? Nc <= T19 : Nc > T19;
        if (!reached) {
            state = static_cast<uint16_t>(shr(N, 4) & 0x7FFF);
            return static_cast<uint16_t>(shr(N, 4) & 0x7FFE);
        }
        // The stored level is pinned to the target so the ramp cannot run beyond it.
        state = static_cast<uint16_t>(T * 128);
        // On the arriving call the LevelOutput variant still returns the stepped value, wrapped to
        // 15 bits, although the state is already the target; Plain returns the target at once. The
        // amplitude ramps in voice() use one variant each, so swapping them would change the last
        // step of an envelope.
        return static_cast<uint16_t>(var == Variant::LevelOutput ? (shr(N, 4) & 0x7FFE) : T * 128);
    }
    // Rate 10 gives shift 0 and reaches the target in one call; rate 0 gives shift 10, a 1024th of
    // the distance. Rates 11 to 15 wrap round to shifts 15 to 11 and are the slowest.
    const int k = static_cast<int>((10 - Rt) & 15);
    if (zero_base) {
        state = static_cast<uint16_t>(shr(D + shr(T19, k), 4) & 0x7FFF);
        return 0;
    }
    const int64_t N = D + L19 + shr(T19 - L19, k);
    if (write) state = static_cast<uint16_t>(shr(N, 4) & 0x7FFF);
    // Bit 0 is cleared in the output but kept in the state. The amplitude step skips that bit, and
    // the ramp test checks that no output has it set.
    return static_cast<uint16_t>(shr(N, 4) & 0x7FFE);
}

// ---------------------------------------------------------------------------
// Voice engine: one slot.

// clang-format off
constexpr int16_t W1[128] = {
    3385, 3401, 3417, 3432, 3448, 3463, 3478, 3492, 3506, 3521, 3534, 3548, 3562, 3575, 3588, 3601,
    3614, 3626, 3638, 3650, 3662, 3673, 3685, 3696, 3707, 3718, 3728, 3739, 3749, 3759, 3768, 3778,
    3787, 3796, 3805, 3814, 3823, 3831, 3839, 3847, 3855, 3863, 3870, 3878, 3885, 3892, 3899, 3905,
    3912, 3918, 3924, 3930, 3936, 3942, 3948, 3953, 3958, 3963, 3968, 3973, 3978, 3983, 3987, 3991,
    3995, 4000, 4004, 4007, 4011, 4015, 4018, 4022, 4025, 4028, 4031, 4034, 4037, 4040, 4042, 4045,
    4047, 4050, 4052, 4054, 4057, 4059, 4061, 4063, 4064, 4066, 4068, 4070, 4071, 4073, 4074, 4076,
    4077, 4078, 4079, 4081, 4082, 4083, 4084, 4085, 4086, 4086, 4087, 4088, 4089, 4089, 4090, 4091,
    4091, 4092, 4092, 4093, 4093, 4094, 4094, 4094, 4094, 4095, 4095, 4095, 4095, 4095, 4095, 4095};
// Weights of the second fetched sample, indexed like W1 by phase bits 13..7. Step 7 adds a whole
// sample with weight 4096, and the table entries stay below that.
constexpr int16_t W2[128] = {
    710,  726,  742,  758,  775,  792,  809,  826,  844,  861,  879,  897,  915,  933,  952,  971,
    990,  1009, 1028, 1047, 1067, 1087, 1106, 1126, 1147, 1167, 1188, 1208, 1229, 1250, 1271, 1292,
    1314, 1335, 1357, 1379, 1400, 1423, 1445, 1467, 1489, 1512, 1534, 1557, 1580, 1602, 1625, 1648,
    1671, 1695, 1718, 1741, 1764, 1788, 1811, 1835, 1858, 1882, 1906, 1929, 1953, 1977, 2000, 2024,
    2048, 2069, 2095, 2119, 2143, 2166, 2190, 2214, 2237, 2261, 2284, 2308, 2331, 2355, 2378, 2401,
    2425, 2448, 2471, 2494, 2517, 2539, 2562, 2585, 2607, 2630, 2652, 2674, 2696, 2718, 2740, 2762,
    2783, 2805, 2826, 2847, 2868, 2889, 2910, 2931, 2951, 2971, 2991, 3011, 3031, 3051, 3070, 3089,
    3108, 3127, 3146, 3164, 3182, 3200, 3218, 3236, 3253, 3271, 3288, 3304, 3321, 3338, 3354, 3370};
// Weights of the third fetched sample. The fourth sample has no table because it does not take
// part in the interpolation, only in the accumulator when the voice moves four positions.
constexpr int16_t W3[128] = {
    0,   0,   0,   1,   1,   1,   2,   2,   3,   3,   3,   4,   4,   5,   5,   6,
    6,   7,   8,   8,   9,   10,  10,  11,  12,  13,  14,  15,  16,  17,  18,  19,
    20,  22,  23,  24,  26,  27,  29,  30,  32,  34,  36,  38,  40,  42,  44,  46,
    49,  51,  53,  56,  59,  62,  65,  68,  71,  74,  77,  81,  84,  88,  92,  96,
    100, 104, 109, 113, 118, 122, 127, 132, 137, 143, 148, 154, 160, 165, 171, 178,
    184, 191, 197, 204, 211, 219, 226, 234, 241, 249, 257, 266, 274, 283, 292, 301,
    310, 319, 329, 339, 349, 359, 369, 380, 391, 402, 413, 424, 436, 448, 460, 472,
    484, 497, 510, 523, 536, 549, 563, 577, 591, 605, 619, 634, 648, 663, 679, 694};
// clang-format on

// What the model reads and writes besides the slot words.
struct Model {
    // The arrays must keep the layout of the chip's own, since they are filled with memcpy and
    // then compared by the same indices.
    uint32_t ram1[32][8];
    uint16_t ram2[32][16];
    bool started;
    uint16_t counter;  // delay counter of this period
    bool irq_pending;
    uint32_t irq_slot;
    uint8_t slot_mode;
    bool ext0;  // MCU request External0
    // Cause register, its enable bits and its line. The voice step changes these on the JV-880
    // alone, and it reads the enable word without writing it.
    int32_t cause, cause_enable;
    bool cause_line;
};

// Carries the result of voice() to the mixing and on to finish(). The four sums stay 0 for a slot
// that is not playing, so a caller can add them unconditionally.
struct Out {
    int64_t l = 0, r = 0, rev = 0, cho = 0;
    // What the end of the slot needs.
    bool enabled = false, keyon_period = false, moved = false;
    // Shift value read from the header in step 3. finish() stores it in the mode word when the
    // voice has changed block or is in its key-on period.
    int nib = 0;
    // The mode word as it was at the start of the step; finish() builds the new one from this
    // copy.
    uint16_t w7 = 0;
};

// Must be taken before the chip runs, because the expected result is computed from this copy. The
// counter is passed separately: a single-slot step uses the current one, while a whole period uses
// the value after its decrement.
Model snapshot(const Emulator& emu, uint16_t counter) {
    Model m;
    std::memcpy(m.ram1, emu.pcm.ram1, sizeof m.ram1);
    std::memcpy(m.ram2, emu.pcm.ram2, sizeof m.ram2);
    m.started = emu.pcm.started;
    m.counter = counter;
    m.irq_pending = emu.pcm.irq_pending;
    m.irq_slot = emu.pcm.irq_slot;
    m.slot_mode = emu.pcm.slot_mode;
    m.ext0 = mcu_request_active(emu.mcu, External0);
    m.cause = emu.board.irq_cause;
    m.cause_enable = emu.board.irq_cause_enable;
    m.cause_line = emu.board.irq_cause_line;
    return m;
}

// Steps 1-13 of slot v.
Out voice(Model& m, int v, uint32_t mask, const RomImages& roms, const ModelFlags& fl) {
    // Both pointers go straight into the model, so a write in an early step is seen by the later
    // ones. Values needed in their old form are copied out first.
    uint32_t* r1 = m.ram1[v];
    uint16_t* r2 = m.ram2[v];
    // Address words may carry bits above the low 20. They are masked here so that they influence
    // neither the comparisons nor the carry in step 10.
    const uint32_t A = r1[slot::kAddress] & 0xFFFFF, E = r1[slot::kLoopEnd] & 0xFFFFF,
                   S = r1[slot::kLoopStart] & 0xFFFFF;
    const uint16_t w7 = r2[slot::kMode], w8 = r2[slot::kPhase];
    const int pp = (w7 >> 6) & 1, rv = (w7 >> 7) & 1, d0 = w8 >> 15;
    const uint32_t bank = (w7 >> 8) & 15;
    // Slots 28 to 31 can never be enabled, whatever the mask contains. They still run through
    // every step, which matters for the ramps and filter words they hold.
    const bool enabled = v < 28 && ((mask >> v) & 1);
    // Bit 5 of the mode word tells a running voice from one just switched on. An enabled slot with
    // the bit clear is in its key-on period: it keeps its address and gives no output while the
    // first shift value is found.
    const bool keyon = (w7 >> 5) & 1;
    const bool on = enabled && keyon;
    const bool keyon_period = enabled && !keyon;
    auto rom = [&](uint32_t a20) { return rom_byte(roms, fl, m.slot_mode, (a20 & 0xFFFFF) | (bank << 20)); };

    // 1. Positions.
    uint32_t pa[5];
    // Entry i is the direction bit after i moves, paired with pa[i]. Five entries are needed
    // because a pitch step can advance by 0 to 4 positions.
    int pd[5];
    pa[0] = A;
    pd[0] = d0;
    // Each pass makes one move from the previous position, so loop turns inside the four steps
    // come out in order even for loops of one or two samples.
    for (int i = 0; i < 4; i++) {
        const uint32_t a = pa[i];
        const int d = pd[i];
        // Direction 1 runs toward the loop start and 0 toward the loop end. Reaching a boundary is
        // tested by equality, so an address already outside the loop runs on until it meets one.
        const uint32_t boundary = d ? S : E;
        if (a == boundary && !pp) {
            pa[i + 1] = S;
            pd[i + 1] = 0;
        } else if (a == boundary) {
            // A ping-pong turn uses up a move without changing the address, so the boundary sample
            // is fetched twice. From 0x10F0 with the end at 0x10F0, one move gives 0x10F0 with
            // direction 1 and the second gives 0x10EF.
            pa[i + 1] = a;
            pd[i + 1] = d ^ 1;
        } else {
            int64_t u = pp ? (d ? -1 : 1) : 1;
            if (rv) u = -u;
            // Adding 0x100000 first keeps the remainder non-negative: stepping down from 0 gives
            // 0xFFFFF, and stepping up from 0xFFFFF gives 0.
            pa[i + 1] = static_cast<uint32_t>((static_cast<int64_t>(a) + u + 0x100000) % 0x100000);
            pd[i + 1] = pp ? d : 0;
        }
    }
    // 2. Fetch.
    int64_t s[4];
    for (int i = 0; i < 4; i++) s[i] = static_cast<int8_t>(rom(pa[i]));
    // 3. Next block's shift value.
    const uint32_t boundary0 = d0 ? S : E;
    // Shift values belong to blocks of 16 samples, so address bits 19..4 name a block. This is 1
    // when the current block also holds the boundary being approached.
    const int same = ((A >> 4) & 0xFFFF) == ((boundary0 >> 4) & 0xFFFF);
    const int onb = on ? 1 : 0;
    uint32_t h;
    int b4, sel;
    int64_t j;
    // One header byte serves 32 samples, with the even block in its low half and the odd block in
    // its high half. h picks the byte, b4 tells which of its two blocks h lies in, and j moves to
    // the neighbouring byte when the next block lies outside the pair.
    if (same == 0 || pp == 1) {
        h = A;
        b4 = (A >> 4) & 1;
        // Forward play leaves the pair from its odd block and reversed play from its even block,
        // hence the exclusive or. From 0x101F forward, b4 is 1 and j is 1, so the byte moves from
        // 0x80 to 0x81 and its low half describes block 0x102.
        j = (rv ^ b4) & onb;
        if (pp) {
            const int not_same = same ? 0 : 1;
            // A ping-pong voice travels against its normal sense either when its direction bit is
            // set or when it is about to turn in this block, but not when both hold. In that case
            // the forward move is dropped and the opposite one, j = -1, is considered instead.
            j = j & (d0 ^ not_same);
            if (d0 == not_same) j = j - ((b4 == rv ? 1 : 0) & onb);
        }
        sel = 1;
    } else {
        // In the end block of a one-way loop the next block is the one holding the loop start.
        // With j and sel at 0 its own half is taken: start 0x1043 reads byte 0x82, low half, for
        // block 0x104.
        h = S;
        b4 = (S >> 4) & 1;
        j = 0;
        sel = 0;
    }
    const int64_t hj = static_cast<int64_t>(h >> 5) + (rv ? -j : j);
    // hj can be -1 or reach past the top, so it is reduced to 20 bits with a non-negative result
    // before the read. The header comes from the same bank as the samples.
    const uint8_t header = rom(static_cast<uint32_t>(((hj % 0x100000) + 0x100000) % 0x100000));
    // For a playing voice the half opposite to the current block's is chosen; with bit 5 clear, or
    // after the jump to the loop start, the block's own half. So a key-on at 0x1234 takes the
    // value of block 0x123 itself.
    const int nib = (b4 == (((w7 >> 5) & 1) & sel)) ? (header & 15) : (header >> 4);
    // 4. Pitch.
    const uint32_t inc = m.ram2[w7 & 0x1F][slot::kPitch];
    // The largest total is 0x3FFF + 0xFFFF = 0x13FFE, which makes k at most 4. An increment of
    // 0x4000 moves exactly one position per period.
    const uint32_t total = (w8 & 0x3FFF) + inc;
    const int k = static_cast<int>(total >> 14);
    // Interpolation uses the phase before this period's increment, in line with pa[0] being the
    // old address.
    const int f = (w8 >> 7) & 0x7F;
    // Bits 14 and 15 are carried over: 14 marks an interrupt already raised and 15 is the
    // direction, which is replaced just below.
    if (m.started) r2[slot::kPhase] = static_cast<uint16_t>((total & 0x3FFF) | (w8 & 0xC000));
    // 5. New position.
    if (m.started)
        r2[slot::kPhase] = static_cast<uint16_t>((r2[slot::kPhase] & 0x7FFF) | (pd[k < 3 ? k : 3] << 15));
    // The address follows all k moves, while the direction bit above stops at the third. A slot in
    // its key-on period keeps its address but its phase word changes here, until finish() clears
    // it.
    if (on && m.started) r1[slot::kAddress] = pa[k];
    // 6. Shifts.
    const int cur = w7 >> 12;
    // Samples still in the old block use the shift value from the mode word; those in another
    // block use the one just read. The shift is 10 minus the value, modulo 16, so value 2 gives 8
    // and value 12 gives 14.
    int sh[4];
    for (int i = 0; i < 4; i++)
        sh[i] = ((pa[i] >> 4) & 0xFFFF) != ((A >> 4) & 0xFFFF) ? (10 - nib) & 15 : (10 - cur) & 15;
    // 7. Accumulator.
    const int64_t acc = s20(r1[slot::kAccumulator]);
    int64_t acc2 = acc;
    // Only the k samples actually passed are added for good, each at full weight and each clamped
    // in turn. Clamping once after the sum would differ whenever an intermediate total overflows.
    for (int i = 0; i < k; i++) acc2 = SAT(acc2 + DELTA(s[i], 4096, sh[i]));
    r1[slot::kAccumulator] = u20(acc2);
    // 8. Interpolation.
    const int64_t x = SAT(SAT(SAT(acc + DELTA(s[0], W1[f], sh[0])) + DELTA(s[1], W2[f], sh[1])) +
                          DELTA(s[2], W3[f], sh[2]));
    // 9. Filter.
    const uint16_t cw = r2[slot::kCutoffLevel];
    // The cutoff level is read before its ramp runs in step 11, so the filter works with the level
    // left by the previous period. Bit 0 of the word is not used.
    const int64_t fa = hi(cw), fb = (cw >> 1) & 0x7F, q = (r2[slot::kControl] >> 8) & 0x7F;
    int64_t lp2, hp, bp2;
    // The mk1 filter keeps 20-bit states and clamps after every addition, while the other models
    // keep 32-bit states that wrap. The order is the same for both: low pass from the old band
    // pass, high pass from the new low pass, band pass from the new high pass.
    if (fl.mk1) {
        const int64_t bp = s20(r1[slot::kBandPass]), lp = s20(r1[slot::kLowPass]);
        const int64_t lp1 = SAT(lp + R6(MUL(fa, bp)));
        lp2 = SAT(lp1 + R13(MUL(fb, bp)));
        const int64_t t = SAT(lp2 + R6(MUL(q, bp)));
        hp = SAT(x - t);
        const int64_t bp1 = SAT(bp + R6(MUL(fa, hp)));
        bp2 = SAT(bp1 + R13(MUL(fb, hp)));
        r1[slot::kLowPass] = u20(lp2);
        r1[slot::kBandPass] = u20(bp2);
    } else {
        // All 32 bits of the stored words count here, and every product and sum is wrapped to 32
        // bits. The rounding shifts follow the wrap, so widening a product would change results at
        // extreme levels.
        const int64_t bp = w32(r1[slot::kBandPass]), lp = w32(r1[slot::kLowPass]);
        lp2 = w32(lp + R6(w32(bp * fa)) + R13(w32(bp * fb)));
        hp = w32(x - R6(w32(bp * q)) - lp2);
        bp2 = w32(bp + R6(w32(hp * fa)) + R13(w32(hp * fb)));
        r1[slot::kLowPass] = static_cast<uint32_t>(lp2 & 0xFFFFFFFF);
        r1[slot::kBandPass] = static_cast<uint32_t>(bp2 & 0xFFFFFFFF);
    }
    const int64_t fout = (r2[slot::kControl] & 2) ? hp : lp2;
    // 10. Voice interrupt.
    const int cmp = static_cast<int>(((A + ((0x100000 - S) & 0xFFFFF)) >> 20) & 1);
    // Bit 14 of the phase word limits a voice to one interrupt until the word is cleared, and a
    // pending interrupt from another voice holds this one back. Reversed play inverts the
    // comparison, so it fires once the address is below the loop start.
    if (on && (r2[slot::kControl] & 1) && !(r2[slot::kPhase] & 0x4000) && !m.irq_pending && (cmp ^ rv)) {
        if (m.started) r2[slot::kPhase] |= 0x4000;
        m.irq_pending = true;
        m.irq_slot = static_cast<uint32_t>(v);
        if (fl.jv880) {
            // Cause 5 is entered when the cause line is low and enable bit 5 is set. Otherwise the
            // existing cause stays and decides the request, and the line goes up in both cases.
            if (!m.cause_line && ((m.cause_enable >> 5) & 1)) {
                m.cause = 5;
                m.ext0 = true;
            } else {
                m.ext0 = m.cause != 0;
            }
            m.cause_line = true;
        } else {
            m.ext0 = true;
        }
    }
    // 11. Ramps.
    const uint16_t env1 =
        ramp(r2[slot::kAmpRamp], r2[slot::kAmpLevel], on, m.counter, m.started, Variant::LevelOutput);
    // Each ramp call rewrites its level word in place. Playing slots pass slow as true and so obey
    // the counter masks; the others store on every period once the chip has started.
    const uint16_t env2 =
        ramp(r2[slot::kAmp2Ramp], r2[slot::kAmp2Level], on, m.counter, m.started, Variant::Plain);
    // The output is not needed, since the filter reads the stored level next period. A slot that
    // is not playing has its cutoff set to one step from 0, which gives a new voice its starting
    // level.
    ramp(r2[slot::kCutoffRamp], r2[slot::kCutoffLevel], on, m.counter, m.started,
         on ? Variant::Plain : Variant::ZeroBase);
    // 12. Amplitude.
    auto AMP = [](int64_t z, uint16_t e) {
        // The envelope is split into two seven-bit factors, with the lower one weighted 1/128.
        // Level 0x4000 gives 64 * z >> 6 = z, unity gain. The rounding term is the OR of the two
        // highest dropped bits, so it adds at most 1 even when both are set.
        const int64_t P1 = MUL(e >> 8, z), P2 = MUL((e >> 1) & 0x7F, z);
        return SAT(shr(P1, 6) + shr(P2, 13) + ((shr(P1, 5) | shr(P2, 12)) & 1));
    };
    // The filter result is cut to its low 20 bits first. A 32-bit filter value outside that range
    // therefore wraps here instead of being clamped.
    const int64_t y = AMP(AMP(s20(static_cast<uint64_t>(fout)), env1), env2);
    // 13. Outputs.
    Out o;
    // A disabled slot and one in its key-on period have run every step above but contribute
    // nothing to the mix.
    if (on) {
        o.l = R6(MUL(hi(r2[slot::kMixLevels]), y));
        o.r = R6(MUL(lo(r2[slot::kMixLevels]), y));
        o.rev = R6(MUL(hi(r2[slot::kSendLevels]), y));
        o.cho = R6(MUL(lo(r2[slot::kSendLevels]), y));
    }
    o.enabled = enabled;
    o.keyon_period = keyon_period;
    // True when the final position lies in a different block from the old one. Moving within a
    // block, or looping back into the same block, keeps the shift value already held.
    o.moved = k >= 1 && ((pa[k] >> 4) & 0xFFFF) != ((A >> 4) & 0xFFFF);
    o.nib = nib;
    o.w7 = w7;
    return o;
}

// 14. End of slot, after the mixing.
void finish(Model& m, int v, const Out& o) {
    uint32_t* r1 = m.ram1[v];
    uint16_t* r2 = m.ram2[v];
    // With all set, the filter states and accumulator go too. The phase word is cleared whole,
    // which also resets the direction and the mark of a raised interrupt.
    auto clear = [&](bool all) {
        if (all) r1[slot::kBandPass] = r1[slot::kLowPass] = r1[slot::kAccumulator] = 0;
        r2[slot::kPhase] = r2[slot::kAmpLevel] = r2[slot::kAmp2Level] = 0;
    };
    if (o.enabled && m.started) {
        const int shift = (o.keyon_period || o.moved) ? o.nib : (o.w7 >> 12);
        // Setting bit 5 ends the key-on period after a single started period. A key-on word 0x3003
        // with a header value of 7 becomes 0x7023, and the voice plays from the next period.
        r2[slot::kMode] = static_cast<uint16_t>((o.w7 & 0x0FFF) | 0x20 | (shift << 12));
        if (o.keyon_period) clear(true);
    } else if (o.enabled) {
        // Before the chip has started the mode word is left alone, so the key-on period is
        // repeated on the first started one.
        if (o.keyon_period) clear(false);
    } else {
        // Slots 28 to 31 arrive here as well, because they are never enabled. The cutoff level is
        // not among the cleared words.
        clear(m.started);
    }
}

// ---------------------------------------------------------------------------
// Random slot contents near the interesting edges.

struct Rng {
    std::mt19937 g;
    explicit Rng(uint32_t seed) : g(seed) {}
    uint32_t u32() { return g(); }
    // A plain remainder is used instead of the standard distributions, whose sequences differ
    // between libraries; a failing iteration can then be repeated from its seed anywhere. n must
    // not be 0.
    uint32_t below(uint32_t n) { return g() % n; }
    bool chance(int percent) { return below(100) < static_cast<uint32_t>(percent); }
    uint16_t u16() { return static_cast<uint16_t>(g()); }
};

// Picks an address within spread of a on either side, wrapped to 20 bits: around 0 with spread 5
// the results run from 0xFFFFB through 0 to 5.
uint32_t near(Rng& r, uint32_t a, int spread) {
    return static_cast<uint32_t>(a +
                                 static_cast<uint32_t>(static_cast<int>(r.below(2 * spread + 1)) - spread)) &
           0xFFFFF;
}

// An address word: 20 bits, sometimes with junk above them (chip-written
// 32-bit values in the effect slots).
uint32_t addr_word(Rng& r, uint32_t a) { return r.chance(10) ? (a | (r.u32() & 0xFFF00000u)) : a; }

// Fills the voice words of slot v alone. The order of the random draws is part of the test input,
// so adding or moving one changes every later case of the same seed.
void random_slot(Rng& r, PcmChip& p, int v) {
    uint32_t E, S, A;
    switch (r.below(6)) {
        case 0:
            E = r.u32() & 0xFFFFF, S = r.u32() & 0xFFFFF;
            break;
        case 1:
            E = r.u32() & 0xFFFFF, S = near(r, E, 40);
            break;
        case 2:
            E = r.u32() & 0xFFFFF, S = E;
            break;
        case 3:
            E = near(r, 0, 6), S = near(r, 0, 6);
            break;
        case 4:
            S = r.below(3) == 0 ? 0 : r.u32() & 0xFFFFF, E = near(r, S, 20);
            // A loop start of 0 is drawn often because the address comparison of step 10 has its
            // special case there.
            break;
        default:
            // Puts the end on the first or last sample of a block and the start somewhere in that
            // block, so the whole loop shares one shift value.
            E = (r.u32() & 0xFFFF0) | (r.chance(50) ? 15 : 0), S = (E & 0xFFFF0) | r.below(16);
            break;
    }
    switch (r.below(7)) {
        case 0:
            A = r.u32() & 0xFFFFF;
            break;
        case 1:
        case 2:
            // The loop end gets two of the seven choices, since the jump, the turn and the header
            // choice all depend on being at or near it.
            A = near(r, E, 5);
            break;
        case 3:
            A = near(r, S, 5);
            break;
        case 4:
            // Four positions from either edge of a block: within reach of the four moves, so many
            // voices change block in the middle of a fetch.
            A = (r.u32() & 0xFFFF0) | (r.chance(50) ? r.below(4) : 12 + r.below(4));
            break;
        case 5:
            A = near(r, 0x80000, 5);
            break;  // address bit 19 is a bank bit with slot_mode bit 5 clear
        default:
            A = near(r, 0, 5);
            break;
    }
    p.ram1[v][slot::kLoopEnd] = addr_word(r, E);
    p.ram1[v][slot::kLoopStart] = addr_word(r, S);
    p.ram1[v][slot::kAddress] = addr_word(r, A);
    // Filter states and accumulator: small, 20-bit, extreme or 32-bit.
    for (int w : {slot::kBandPass, slot::kLowPass, slot::kAccumulator}) {
        switch (r.below(5)) {
            case 0:
                p.ram1[v][w] = r.u32() & 0xFF;
                break;
            case 1:
                p.ram1[v][w] = r.u32() & 0xFFFFF;
                break;
            case 2:
                // The largest and the smallest 20-bit signed value, where the clamping steps take
                // effect.
                p.ram1[v][w] = r.chance(50) ? 0x7FFFF : 0x80000;
                break;
            case 3:
                p.ram1[v][w] = r.u32();
                break;
            default:
                p.ram1[v][w] = u20(static_cast<int64_t>(r.below(4001)) - 2000);
                break;
        }
    }
    // Pitch increment: every k from 0 to 4.
    switch (r.below(4)) {
        case 0:
            p.ram2[v][slot::kPitch] = static_cast<uint16_t>(r.below(0x4000));
            break;
        case 1:
            p.ram2[v][slot::kPitch] = 0x4000;
            break;
        case 2:
            p.ram2[v][slot::kPitch] = r.u16();
            break;
        default:
            p.ram2[v][slot::kPitch] = static_cast<uint16_t>(0xC000 + r.below(0x4000));
            break;
    }
    // The bytes 0x7F and 0x80 are the extremes of a signed factor, placed in opposite order in the
    // two words so that each output meets both signs.
    p.ram2[v][slot::kMixLevels] = r.chance(20) ? 0x7F80 : r.u16();
    p.ram2[v][slot::kSendLevels] = r.chance(20) ? 0x807F : r.u16();
    for (int w : {slot::kAmpRamp, slot::kAmp2Ramp, slot::kCutoffRamp}) p.ram2[v][w] = r.u16();
    p.ram2[v][slot::kControl] = r.u16();
    uint16_t w7 = r.u16();
    if (r.chance(70)) w7 = static_cast<uint16_t>((w7 & ~0x1F) | v);  // its own pitch word mostly
    p.ram2[v][slot::kMode] = w7;
    p.ram2[v][slot::kPhase] = r.u16();
    if (r.chance(60)) p.ram2[v][slot::kPhase] &= 0xBFFF;  // interrupt not yet raised
    // The value 0x4000 is unity gain in the amplitude step. Bit 15 is left random because the ramp
    // has to discard it.
    for (int w : {slot::kAmpLevel, slot::kAmp2Level})
        p.ram2[v][w] = r.chance(20) ? static_cast<uint16_t>(0x4000 | (r.u16() & 0x8000)) : r.u16();
    p.ram2[v][slot::kCutoffLevel] = r.u16();
}

struct Models {
    RomSet set;
    const char* name;
};
constexpr Models kModels[] = {
    {RomSet::SC55mk1, "mk1"}, {RomSet::SC55mk2, "mk2"}, {RomSet::JV880, "jv880"}, {RomSet::SCB55, "scb55"}};

void fill_waves(RomImages& r, Rng& g) {
    // Inside this loop image is a plain pointer, so sizeof cannot give the image size and 2 MB is
    // written out; all three images must be at least that large. The two loops below take the size
    // from the arrays.
    for (auto* image : {r.waverom1, r.waverom2, r.waverom_card}) {
        for (size_t i = 0; i < 0x200000; i += 4) {
            const uint32_t x = g.u32();
            std::memcpy(image + i, &x, 4);
        }
    }
    for (size_t i = 0; i < sizeof r.waverom3; i += 4) {
        const uint32_t x = g.u32();
        std::memcpy(r.waverom3 + i, &x, 4);
    }
    for (size_t i = 0; i < sizeof r.waverom_exp; i += 4) {
        const uint32_t x = g.u32();
        std::memcpy(r.waverom_exp + i, &x, 4);
    }
}

// Interrupt-side state at random.
void random_irq_side(Rng& r, Emulator& emu) {
    emu.pcm.irq_pending = r.chance(25);
    emu.pcm.irq_slot = r.below(32);
    emu.board.irq_cause = static_cast<int32_t>(r.below(6));
    // Nine random enable bits; bit 5 is the one the voice step consults, so the JV-880 path with
    // and without cause 5 comes up equally often.
    emu.board.irq_cause_enable = static_cast<int32_t>(r.below(512));
    emu.board.irq_cause_line = r.chance(30);
    mcu_set_request(emu, External0, r.chance(50));
}

::testing::AssertionResult same_state(const Model& m, const Emulator& emu, int first, int last) {
    // Both ends of the range are included. The first difference is returned with its slot and
    // word, while the interrupt fields below are compared whatever the range.
    for (int v = first; v <= last; v++) {
        for (int w = 0; w < 8; w++)
            if (m.ram1[v][w] != emu.pcm.ram1[v][w])
                return ::testing::AssertionFailure() << "ram1[" << v << "][" << w << "] expected " << std::hex
                                                     << m.ram1[v][w] << " got " << emu.pcm.ram1[v][w];
        for (int w = 0; w < 16; w++)
            if (m.ram2[v][w] != emu.pcm.ram2[v][w])
                return ::testing::AssertionFailure() << "ram2[" << v << "][" << w << "] expected " << std::hex
                                                     << m.ram2[v][w] << " got " << emu.pcm.ram2[v][w];
    }
    if (m.irq_pending != emu.pcm.irq_pending) return ::testing::AssertionFailure() << "irq_pending";
    if (m.irq_slot != emu.pcm.irq_slot) return ::testing::AssertionFailure() << "irq_slot";
    if (m.ext0 != (mcu_request_active(emu.mcu, External0))) return ::testing::AssertionFailure() << "External0";
    if (m.cause != emu.board.irq_cause) return ::testing::AssertionFailure() << "irq_cause";
    if (m.cause_line != emu.board.irq_cause_line) return ::testing::AssertionFailure() << "irq_cause_line";
    return ::testing::AssertionSuccess();
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(PcmAuditRamp, EveryParameterStateAndCounterAgainstTheRules) {
    Rng r(11);
    for (int i = 0; i < 400000; i++) {
        const uint16_t P =
            r.chance(50) ? r.u16() : static_cast<uint16_t>((r.u16() & 0xFF0F) | (r.below(16) << 4));
        uint16_t state = r.u16();
        switch (r.below(4)) {
            case 0:
                // Within 32 level units of where the ramp ends, so many calls arrive or overshoot.
                // For a target byte of 0 the negative offsets wrap and set bit 15.
                state = static_cast<uint16_t>((P >> 8) * 128 + r.below(64) - 32);
                break;  // near the target
            case 1:
                state = static_cast<uint16_t>(r.below(64) | (r.u16() & 0x8000));
                break;
            default:
                break;
        }
        const bool slow = r.chance(50), started = r.chance(80);
        // Clearing the low eight bits satisfies every counter mask. With fully random counters a
        // mask of 0x7F would let a slow ramp store only once in 128 tries.
        const uint16_t counter = static_cast<uint16_t>(r.u16() & (r.chance(30) ? 0x3F00 : 0x3FFF));
        for (RampVariant cv : {RampVariant::Plain, RampVariant::LevelOutput, RampVariant::ZeroBase}) {
            const Variant mv = cv == RampVariant::Plain         ? Variant::Plain
                               : cv == RampVariant::LevelOutput ? Variant::LevelOutput
                                                                : Variant::ZeroBase;
            // Model and chip start from separate copies, and every variant gets the same initial
            // level.
            uint16_t want_state = state, got_state = state;
            const uint16_t want = ramp(P, want_state, slow, counter, started, mv);
            const uint16_t got = pcm_ramp_step(P, got_state, slow, counter, started, cv);
            ASSERT_EQ(got_state, want_state)
                << std::hex << "P " << P << " state " << state << " counter " << counter << " slow " << slow
                << " started " << started << " variant " << static_cast<int>(cv);
            // The model returns 0 for the zero-base variant as a placeholder, so its output is not
            // compared. The two range checks below still apply to it.
            if (mv != Variant::ZeroBase) {
                ASSERT_EQ(got, want) << std::hex << "P " << P << " state " << state << " counter " << counter
                                     << " slow " << slow << " started " << started;
            }
            ASSERT_EQ(got & 1, 0);
            ASSERT_LT(got, 0x8000);
        }
    }
}

TEST(PcmAuditVoice, OneSlotAgainstTheRulesOnEveryModel) {
    for (const Models& mc : kModels) {
        SCOPED_TRACE(mc.name);
        PcmUnit u(mc.set);
        // Each model has its own seed, so adding or removing a model leaves the sequences of the
        // others unchanged.
        Rng r(1234 + static_cast<uint32_t>(mc.set));
        fill_waves(*u.roms, r);
        Emulator& emu = *u.emu;
        for (int iter = 0; iter < 60000; iter++) {
            // Some 15 percent of the cases go to slots 28 to 31, which must behave as disabled
            // whatever their words hold.
            const int v = r.chance(85) ? static_cast<int>(r.below(28)) : 28 + static_cast<int>(r.below(4));
            random_slot(r, emu.pcm, v);
            // The pitch slot may be another one with its own increment.
            const int ps = emu.pcm.ram2[v][slot::kMode] & 0x1F;
            if (ps != v) emu.pcm.ram2[ps][slot::kPitch] = r.u16();
            emu.pcm.started = r.chance(85);
            emu.pcm.delay_counter = static_cast<uint16_t>(r.u32() & 0x3FFF);
            emu.pcm.slot_mode = static_cast<uint8_t>(r.u32());
            random_irq_side(r, emu);
            uint32_t mask = r.u32() & 0xFFFFFFF;
            // For slots 28 to 31 this sets a mask bit that both sides have to ignore.
            if (r.chance(70)) mask |= 1u << v;
            // Everything random has to be in place by now: the model works from this copy, and the
            // chip step further down alters the original.
            Model m = snapshot(emu, emu.pcm.delay_counter);
            const Out want = voice(m, v, mask, *u.roms, emu.flags);
            finish(m, v, want);
            const VoiceStepResult got = pcm_voice_step(emu, v, mask);
            pcm_voice_finish(emu, v, got);
            // All 32 slots are compared although a single one was run, which also catches a write
            // to the wrong slot.
            ASSERT_TRUE(same_state(m, emu, 0, 31)) << "iteration " << iter << " slot " << v;
            ASSERT_EQ(got.out_l, want.l) << iter;
            ASSERT_EQ(got.out_r, want.r) << iter;
            ASSERT_EQ(got.out_rev, want.rev) << iter;
            ASSERT_EQ(got.out_cho, want.cho) << iter;
        }
    }
}

// Whole periods through pcm_update, with every effect return level at 0 so
// that the sums are the voices' own terms, and the chorus oscillator held
// still (increment 0) so that slot 31, which doubles as the oscillator, keeps
// the words its voice step reads. Covers the loop's forms of the voice step:
// playing voices, disabled slots, slot 31 filtering the main-mix words.
TEST(PcmAuditVoice, WholePeriodsAgainstTheRulesOnEveryModel) {
    for (const Models& mc : kModels) {
        SCOPED_TRACE(mc.name);
        PcmUnit u(mc.set);
        Rng r(777 + static_cast<uint32_t>(mc.set));
        fill_waves(*u.roms, r);
        Emulator& emu = *u.emu;
        for (int config = 0; config < 700; config++) {
            PcmChip& p = emu.pcm;
            const bool fresh = r.chance(30);  // from reset: the first period is not started
            if (fresh) {
                p.started = false;
                p.time = 0;
            }
            for (int v = 0; v < 32; v++) {
                random_slot(r, p, v);
                if (v < 28 && r.chance(60)) p.ram2[v][slot::kMode] |= 0x20;  // mostly playing voices
            }
            // The chorus oscillator does not move: its increment (slot 31's
            // own pitch word) is 0. The effect returns are not mixed.
            p.ram2[31][slot::kOscMode] = static_cast<uint16_t>((p.ram2[31][slot::kOscMode] & ~0x1F) | 31);
            p.ram2[31][slot::kPitch] = 0;
            p.ram2[30][slot::kRevLeftOut] = p.ram2[30][slot::kRevRightOut] = 0;
            p.ram2[31][slot::kChoALeft] = p.ram2[31][slot::kChoARight] = p.ram2[31][slot::kChoBLeft] =
                p.ram2[31][slot::kChoBRight] = 0;
            // Pitch words of other slots are their own increments; keep the
            // effect slots' ones as they are (they are delay offsets there).
            const int n_choice = static_cast<int>(r.below(5));
            // n is the last slot the period processes. It is spread over all 32 values, the full
            // count, and 25 to 27, where the loop ends among the last ordinary voices.
            const int n =
                n_choice == 0 ? static_cast<int>(r.below(32)) : (n_choice == 1 ? 31 : 23 + n_choice);
            p.slot_mode = static_cast<uint8_t>(n | (r.chance(50) ? 0x20 : 0) | (r.u32() & 0xC0));
            uint32_t mask = r.u32() & 0xFFFFFFF;
            if (r.chance(50)) mask |= r.u32() & 0xFFFFFFF;
            // Stage and commit are set alike with nothing pending, so the chip and the model use
            // the same mask from the first period.
            p.enable_stage = p.enable_commit = mask;
            p.enable_pending = false;
            p.delay_counter = static_cast<uint16_t>(r.u32() & 0x3FFF);
            random_irq_side(r, emu);
            for (int period = 0; period < 6; period++) {
                // The counter goes down by one per period and wraps from 0 to 0x3FFF. On the first
                // period after a reset it is taken from the oscillator phase word of slot 31
                // instead.
                const uint16_t counter = static_cast<uint16_t>(
                    ((p.started ? p.delay_counter : p.ram2[31][slot::kOscPhase]) - 1) & 0x3FFF);
                // The model is copied afresh from the chip for every period, so each is judged on
                // its own and differences cannot build up.
                Model m = snapshot(emu, counter);
                // The voice loop with its mixing.
                m.ram1[31][slot::kMixLeft] = m.ram1[31][slot::kMixRight] = 0;
                int64_t srev = 0, scho = 0, mix_l = 0, mix_r = 0;
                for (int v = 0; v <= n; v++) {
                    const Out o = voice(m, v, mask, *u.roms, emu.flags);
                    // The last slot takes row 30 whatever its number, so the clamping below also
                    // depends on where the loop ends.
                    const int row = v == n ? 30 : v;
                    // The totals are read after the voice step because slot 31 works on these same
                    // words; reading them earlier would miss what its filter did to them.
                    int64_t ml = s20(m.ram1[31][slot::kMixLeft]), mr = s20(m.ram1[31][slot::kMixRight]);
                    if (row == 16 || row == 20 || row == 22) m.ram1[31][slot::kMixLeft] = u20(ml = SAT(ml));
                    if (row == 17 || row == 21 || row == 30) m.ram1[31][slot::kMixRight] = u20(mr = SAT(mr));
                    ml = SAT(ml + o.l);
                    mr = SAT(mr + o.r);
                    srev = SAT(srev + o.rev);
                    scho = SAT(scho + o.cho);
                    // The running totals live in slot 31's words, where its own voice step finds
                    // them when n is 31. The last slot's sum goes to the final mix and is not
                    // written back.
                    if (v != n) {
                        m.ram1[31][slot::kMixLeft] = u20(ml);
                        m.ram1[31][slot::kMixRight] = u20(mr);
                    } else {
                        mix_l = ml;
                        mix_r = mr;
                    }
                    finish(m, v, o);
                }
                // Asking for one time unit more runs a single period, as the check of the
                // decremented counter confirms.
                pcm_update(emu, p.time + 1);
                ASSERT_EQ(p.delay_counter, counter);
                // The slots above 27 also hold effect state that this model does not follow, so
                // they are left out here and checked word by word below.
                ASSERT_TRUE(same_state(m, emu, 0, 27))
                    << "config " << config << " period " << period << " n " << n;
                for (int v = 28; v <= n; v++) {
                    if (m.started) {
                        for (int w : {slot::kBandPass, slot::kLowPass, slot::kAccumulator})
                            ASSERT_EQ(p.ram1[v][w], 0u) << v << " " << w;
                    }
                    for (int w : {slot::kPhase, slot::kAmpLevel, slot::kAmp2Level})
                        ASSERT_EQ(p.ram2[v][w], 0) << v << " " << w;
                    if (m.started || v != 29) {  // (before that 29's holds a chorus tap)
                        ASSERT_EQ(p.ram2[v][slot::kCutoffLevel], m.ram2[v][slot::kCutoffLevel]) << v;
                    }
                }
                ASSERT_EQ(s20(p.mix_l), mix_l) << "config " << config << " period " << period << " n " << n;
                ASSERT_EQ(s20(p.mix_r), mix_r) << "config " << config << " period " << period << " n " << n;
                ASSERT_EQ(s20(p.send_rev), srev) << "config " << config << " period " << period;
                ASSERT_EQ(s20(p.send_cho), scho) << "config " << config << " period " << period;
                ASSERT_TRUE(p.started);
                // Now and then the MCU switches voices on and off between periods.
                if (r.chance(30)) {
                    // Toggling one bit lets voices start and stop in the middle of a run, with
                    // whatever words they hold at that moment.
                    mask ^= 1u << r.below(28);
                    p.enable_stage = p.enable_commit = mask;
                }
                if (r.chance(20)) {
                    const int v = static_cast<int>(r.below(28));
                    random_slot(r, p, v);
                }
            }
        }
    }
}

namespace {

// The register window: what every offset does on a write and on a read.
struct Regs {
    uint32_t ram1[32][8];
    uint16_t ram2[32][16];
    unsigned select = 0;
    uint32_t stage = 0, commit = 0;
    bool pending = false;
    // One write latch serves both RAMs, and a separate read latch holds the word last fetched.
    // Neither is cleared after use, so bytes from earlier accesses stay in place until
    // overwritten.
    uint32_t wlatch = 0, rlatch = 0, rom_address = 0;
    uint8_t rom_data = 0, output_mode = 0, slot_mode = 0;
    uint32_t irq_slot = 0;
    bool irq_pending = false;
    bool ext0 = false;
    int32_t cause = 0;
    bool cause_line = false;

    static bool is_ram1(unsigned o) { return (o >= 0x04 && o <= 0x0F) || (o >= 0x24 && o <= 0x2F); }
    static bool is_ram2(unsigned o) { return (o >= 0x10 && o <= 0x1F) || (o >= 0x30 && o <= 0x37); }
    // Offset bit 5 adds 1, and bits 2 and 3 add 2 and 4 when they are clear. So 0x0F is word 0,
    // 0x2F word 1 and 0x07 word 4. Words 6 and 7 would need an offset outside the accepted ranges
    // and cannot be reached.
    static int index1(unsigned o) {
        return static_cast<int>(((o >> 5) & 1) + 2 * (((o >> 2) & 1) ? 0 : 1) + 4 * (((o >> 3) & 1) ? 0 : 1));
    }
    // Two offsets make one 16-bit word: 0x12 and 0x13 are word 1, 0x30 and 0x31 word 8. The
    // accepted ranges stop at word 11.
    static int index2(unsigned o) { return static_cast<int>(((o >> 1) & 7) + 8 * ((o >> 5) & 1)); }

    void write(unsigned o, uint8_t d, const RomImages& roms, const ModelFlags& fl) {
        if (o <= 3) {
            // Offset 0 holds the top four of the 28 voice bits and offset 3 the lowest eight.
            const int shift = 24 - 8 * static_cast<int>(o);
            const uint32_t bits = o == 0 ? 0x0Fu : 0xFFu;
            stage = (stage & ~(bits << shift)) | ((d & bits) << shift);
            // The written mask is only staged. A read from offsets 0 to 3 is what makes it
            // current.
            pending = true;
        } else if (is_ram1(o)) {
            switch (o & 3) {
                case 1:
                    wlatch = (wlatch & ~0xF0000u) | ((d & 0xFu) << 16);
                    break;
                case 2:
                    wlatch = (wlatch & ~0x0FF00u) | (uint32_t{d} << 8);
                    break;
                case 3:
                    wlatch = (wlatch & ~0x000FFu) | d;
                    // The low byte stores the whole latch, so it has to come last. Writing 1, 0x23
                    // and 0x45 to offsets 5, 6 and 7 stores 0x12345 in word 4 of the selected
                    // slot.
                    ram1[select][index1(o)] = wlatch;
                    break;
                default:
                    break;
            }
        } else if (is_ram2(o)) {
            if (o & 1) {
                wlatch = (wlatch & ~0x000FFu) | d;
                // Bits 19..16 may remain in the latch from an earlier 20-bit write; they are cut
                // off here but stay latched.
                ram2[select][index2(o)] = static_cast<uint16_t>(wlatch & 0xFFFF);
            } else {
                wlatch = (wlatch & ~0x0FF00u) | (uint32_t{d} << 8);
            }
        } else if (o == 0x21) {
            rom_address = (rom_address & 0x00FFFF) | (uint32_t{d} << 16);
        } else if (o == 0x22) {
            rom_address = (rom_address & 0xFF00FF) | (uint32_t{d} << 8);
        } else if (o == 0x23) {
            rom_address = (rom_address & 0xFFFF00) | d;
            // Writing the low address byte performs the fetch, with the bank position given by
            // slot_mode at that moment. Changing slot_mode or the upper bytes later does not
            // refresh rom_data.
            rom_data = rom_byte(roms, fl, slot_mode, rom_address);
        } else if (o == 0x3C) {
            output_mode = d;
        } else if (o == 0x3D) {
            slot_mode = d;
        } else if (o == 0x3E) {
            select = d & 0x1F;
        }
    }
    uint8_t status() const { return static_cast<uint8_t>(irq_slot | (pending ? 0x20 : 0)); }
    uint8_t read(unsigned o, const ModelFlags& fl) {
        if (o <= 3) {
            if (pending) {
                commit = stage;
                pending = false;
            }
            return 0;
        }
        if (is_ram1(o)) {
            // The first data offset of a word latches all its bits and itself returns 0. The bytes
            // are then read at 0x39 to 0x3B, where bits above 19 are not visible.
            if ((o & 3) == 1) rlatch = ram1[select][index1(o)];
            return 0;
        }
        if (is_ram2(o)) {
            if ((o & 1) == 0) rlatch = ram2[select][index2(o)];
            return 0;
        }
        switch (o) {
            case 0x39:
                return static_cast<uint8_t>((rlatch >> 16) & 0x0F);
            case 0x3A:
                return static_cast<uint8_t>((rlatch >> 8) & 0xFF);
            case 0x3B:
                return static_cast<uint8_t>(rlatch & 0xFF);
            case 0x3C:
                return status();
            case 0x3E:
                // Reading 0x3E acknowledges the interrupt, whereas 0x3C returns the same status
                // without side effects. The slot number survives the acknowledgement, so the
                // returned status still names the voice.
                if (irq_pending) {
                    irq_pending = false;
                    if (fl.jv880) {
                        cause_line = false;
                        // On the JV-880 the request stays up while a cause remains in the
                        // register; the other models drop it at once.
                        ext0 = cause != 0;
                    } else {
                        ext0 = false;
                    }
                }
                return status();
            case 0x3F:
                return rom_data;
            default:
                return 0;
        }
    }
};

::testing::AssertionResult same_regs(const Regs& m, const Emulator& emu) {
    const PcmChip& p = emu.pcm;
    if (std::memcmp(m.ram1, p.ram1, sizeof m.ram1) != 0) return ::testing::AssertionFailure() << "ram1";
    if (std::memcmp(m.ram2, p.ram2, sizeof m.ram2) != 0) return ::testing::AssertionFailure() << "ram2";
    if (m.select != p.select) return ::testing::AssertionFailure() << "select";
    if (m.stage != p.enable_stage || m.commit != p.enable_commit || m.pending != p.enable_pending)
        return ::testing::AssertionFailure() << "enable";
    if (m.wlatch != p.write_latch) return ::testing::AssertionFailure() << "write latch";
    if (m.rlatch != p.read_latch) return ::testing::AssertionFailure() << "read latch";
    if (m.rom_address != p.rom_address || m.rom_data != p.rom_data)
        return ::testing::AssertionFailure() << "rom";
    if (m.output_mode != p.output_mode || m.slot_mode != p.slot_mode)
        return ::testing::AssertionFailure() << "modes";
    if (m.irq_pending != p.irq_pending || m.irq_slot != p.irq_slot)
        return ::testing::AssertionFailure() << "irq";
    if (m.ext0 != (mcu_request_active(emu.mcu, External0))) return ::testing::AssertionFailure() << "External0";
    if (m.cause != emu.board.irq_cause || m.cause_line != emu.board.irq_cause_line)
        return ::testing::AssertionFailure() << "cause register";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(PcmAuditRegisters, RandomAccessesAgainstTheRegisterMap) {
    for (const Models& mc : kModels) {
        SCOPED_TRACE(mc.name);
        PcmUnit u(mc.set);
        Rng r(99 + static_cast<uint32_t>(mc.set));
        fill_waves(*u.roms, r);
        Emulator& emu = *u.emu;
        PcmChip& p = emu.pcm;
        // The latches, modes and mask start at 0 here and are not copied from the chip, so the
        // very first comparison also requires a new unit to have them at 0.
        Regs m;
        // Chip-written words of any width to read back.
        for (int s = 0; s < 32; s++) {
            for (int w = 0; w < 8; w++) p.ram1[s][w] = r.u32();
            for (int w = 0; w < 16; w++) p.ram2[s][w] = r.u16();
        }
        std::memcpy(m.ram1, p.ram1, sizeof m.ram1);
        std::memcpy(m.ram2, p.ram2, sizeof m.ram2);
        m.ext0 = mcu_request_active(emu.mcu, External0);
        m.cause = emu.board.irq_cause;
        m.cause_line = emu.board.irq_cause_line;
        for (int op = 0; op < 200000; op++) {
            if (r.chance(2)) {
                // A voice interrupt comes in (as the voice engine raises it).
                p.irq_pending = m.irq_pending = true;
                p.irq_slot = m.irq_slot = r.below(28);
                // Each value goes to both sides in the same statement, so the injected interrupt
                // cannot itself make them differ.
                emu.board.irq_cause = m.cause = static_cast<int32_t>(r.below(6));
                emu.board.irq_cause_line = m.cause_line = r.chance(50);
                mcu_set_request(emu, External0, m.ext0 = r.chance(50));
            }
            // Mostly the registers that do something, now and then any offset.
            unsigned o = r.below(64);
            if (r.chance(50)) {
                static constexpr uint8_t kBusy[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x0D,
                                                    0x12, 0x13, 0x2E, 0x2F, 0x30, 0x37, 0x39, 0x3A,
                                                    0x3B, 0x3C, 0x3E, 0x21, 0x23, 0x3F};
                o = kBusy[r.below(sizeof kBusy)];
            }
            const uint8_t d = static_cast<uint8_t>(r.u32());
            if (r.chance(50)) {
                // Most writes to the select register are skipped, because a new slot every few
                // accesses would rarely let a multi-byte write or read finish in one slot. Reads
                // of that offset are not affected.
                if (o == 0x3E && r.chance(80)) continue;  // keep the selected slot for a while
                m.write(o, d, *u.roms, emu.flags);
                pcm_write(emu, static_cast<uint8_t>(o), d);
            } else {
                const uint8_t want = m.read(o, emu.flags);
                ASSERT_EQ(pcm_read(emu, static_cast<uint8_t>(o)), want)
                    << "read " << std::hex << o << " op " << op;
            }
            // Compared after reads as well, since reads commit the mask, load the latch and
            // acknowledge interrupts.
            ASSERT_TRUE(same_regs(m, emu))
                << "offset " << std::hex << o << " value " << unsigned{d} << " op " << op;
        }
    }
}

TEST(PcmAuditRegisters, WaveRomDecoderOnEveryModelAndBankPosition) {
    PcmUnit probe(RomSet::SC55mk2);
    Rng r(5);
    fill_waves(*probe.roms, r);
    for (int set = 0; set < kRomSetCount; set++) {
        PcmUnit u(static_cast<RomSet>(set));
        // The images are filled once in the probe unit and used for every set, so the decoders of
        // all models are compared over the same data.
        u.roms = probe.roms;
        u.emu->roms = probe.roms;
        for (int i = 0; i < 100000; i++) {
            u.pcm().slot_mode = static_cast<uint8_t>(r.u32());
            // Every bank number with either field position, at image edges too.
            uint32_t a = r.u32() & 0xFFFFFF;
            // Keeps address bits 23..20 and places the rest within three bytes of the end of a 1
            // MB or a 512 KB piece, where a wrong mask or bank shift would show.
            if (r.chance(30)) a = (a & 0xF00000) | ((r.chance(50) ? 0xFFFFF : 0x7FFFF) - r.below(3));
            ASSERT_EQ(pcm_rom_read(*u.emu, a), rom_byte(*probe.roms, u.emu->flags, u.pcm().slot_mode, a))
                << "set " << set << " address " << std::hex << a;
        }
    }
}

// The shift value a voice takes when it enters another block, worked out from
// what the header selection is for: while a voice plays, the block it enters
// next (the neighbour in the direction of play, or the loop start's block
// after the end of a one-way loop, or the block behind it when a ping-pong
// loop turns); in its key-on period the block it starts in (or the loop
// start's block when it starts in the end block of a one-way loop).
TEST(PcmAuditVoice, ShiftValueOfTheBlockEnteredNext) {
    // Multiplying by 5 gives 16 different values for 16 consecutive blocks, so neighbours never
    // share one: block 0x101 gets 6 and block 0x102 gets 11.
    auto shift_of = [](uint32_t block) { return static_cast<unsigned>((block * 5 + 1) & 15); };
    struct Case {
        const char* name;
        bool pp, rev;
        unsigned d0;
        uint32_t a, s, e;
        // 0x4000 advances one position. The ping-pong turns use 0x8000, because the first move
        // only flips the direction and the second enters the block.
        uint16_t inc;
        bool keyon_period;
        uint32_t block;  // whose shift value the voice holds afterwards
        uint32_t a_after;
    };
    const Case cases[] = {
        {"forward from an odd block", false, false, 0, 0x101F, 0x1000, 0x1FFF, 0x4000, false, 0x102, 0x1020},
        {"forward from an even block", false, false, 0, 0x100F, 0x1000, 0x1FFF, 0x4000, false, 0x101, 0x1010},
        {"reverse from an even block", false, true, 0, 0x1020, 0x1000, 0x1FFF, 0x4000, false, 0x101, 0x101F},
        {"reverse from an odd block", false, true, 0, 0x1010, 0x1000, 0x1FFF, 0x4000, false, 0x100, 0x100F},
        {"one-way end: the start's block", false, false, 0, 0x10FF, 0x1043, 0x10FF, 0x4000, false, 0x104,
         0x1043},
        {"one-way end reversed: the start's block", false, true, 0, 0x1080, 0x1043, 0x1080, 0x4000, false,
         0x104, 0x1043},
        {"ping-pong forward", true, false, 0, 0x101F, 0x1000, 0x1FFF, 0x4000, false, 0x102, 0x1020},
        {"ping-pong back from an even block", true, false, 1, 0x1020, 0x1000, 0x1FFF, 0x4000, false, 0x101,
         0x101F},
        {"ping-pong back from an odd block", true, false, 1, 0x1030, 0x1000, 0x1FFF, 0x4000, false, 0x102,
         0x102F},
        {"ping-pong reversed, direction 0", true, true, 0, 0x1020, 0x1FFF, 0x1000, 0x4000, false, 0x101,
         0x101F},
        {"ping-pong reversed, direction 1", true, true, 1, 0x101F, 0x1FFF, 0x1000, 0x4000, false, 0x102,
         0x1020},
        {"ping-pong turning at the end", true, false, 0, 0x10F0, 0x1000, 0x10F0, 0x8000, false, 0x10E,
         0x10EF},
        {"ping-pong turning at the start", true, false, 1, 0x101F, 0x101F, 0x1FFF, 0x8000, false, 0x102,
         0x1020},
        {"key-on: the start block", false, false, 0, 0x1234, 0x1000, 0x1FFF, 0, true, 0x123, 0x1234},
        {"key-on reversed: the start block", false, true, 0, 0x1234, 0x1000, 0x1FFF, 0x4000, true, 0x123,
         0x1234},
        {"key-on in a one-way end block", false, false, 0, 0x1FF3, 0x1043, 0x1FFF, 0x4000, true, 0x104,
         0x1FF3},
        {"key-on in a ping-pong end block", true, false, 0, 0x1FF3, 0x1043, 0x1FFF, 0x4000, true, 0x1FF,
         0x1FF3},
    };
    constexpr int v = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcmUnit u;
        // Blocks 0 to 0x3FF have their headers in the first 0x200 bytes, below the sample
        // addresses used in the cases, which begin at 0x1000.
        for (uint32_t b = 0; b < 0x400; b++) {
            uint8_t& h = u.roms->waverom1[b >> 1];
            h = (b & 1) ? static_cast<uint8_t>((h & 0x0F) | (shift_of(b) << 4))
                        : static_cast<uint8_t>((h & 0xF0) | shift_of(b));
        }
        PcmChip& p = u.pcm();
        p.started = true;
        p.ram1[v][slot::kAddress] = c.a;
        p.ram1[v][slot::kLoopStart] = c.s;
        p.ram1[v][slot::kLoopEnd] = c.e;
        p.ram2[v][slot::kPitch] = c.inc;
        const uint32_t a_block = c.a >> 4;
        const unsigned cur = shift_of(a_block) ^ 8;  // none of the candidates
        p.ram2[v][slot::kMode] = static_cast<uint16_t>(v | (c.keyon_period ? 0 : 0x20) | (c.pp ? 0x40 : 0) |
                                                       (c.rev ? 0x80 : 0) | (cur << 12));
        p.ram2[v][slot::kPhase] = static_cast<uint16_t>(c.d0 << 15);
        // The expected block's value differs from those of the other candidates.
        for (uint32_t other : {a_block - 1, a_block, a_block + 1, c.s >> 4}) {
            // Without this check a wrong choice of block could pass by holding the same shift
            // value as the right one.
            if (other == c.block) continue;
            ASSERT_NE(shift_of(other), shift_of(c.block)) << std::hex << other;
        }
        const VoiceStepResult r = pcm_voice_step(*u.emu, v, 1u << v);
        pcm_voice_finish(*u.emu, v, r);
        EXPECT_EQ(p.ram2[v][slot::kMode] >> 12, shift_of(c.block));
        // The other fields must come through unchanged, with bit 5 set at the end in both the
        // playing and the key-on cases.
        EXPECT_EQ(p.ram2[v][slot::kMode] & 0x0FFF, (v | 0x20 | (c.pp ? 0x40 : 0) | (c.rev ? 0x80 : 0)));
        if (!c.keyon_period) {
            EXPECT_EQ(p.ram1[v][slot::kAddress], c.a_after);
        }
    }
}

// The delta decoder over every sample byte, weight and shift, and the
// work-RAM word format over every word and every 20-bit value.
TEST(PcmAuditArith, DeltaAndWorkRamWordsEverywhere) {
    for (int s = -128; s < 128; s++)
        for (int w = 0; w <= 4096; w++)
            for (int sh = 0; sh < 16; sh++)
                ASSERT_EQ(pcm::delta(s, w, static_cast<unsigned>(sh)), DELTA(s, w, sh));
    for (uint32_t w = 0; w < 0x10000; w++) {
        // A word is a 14-bit signed mantissa with a two-bit exponent in powers of four. 0x6001 has
        // mantissa -8191 and exponent 1, which makes -32764.
        const int64_t m = static_cast<int64_t>(w & 0x3FFF) - ((w & 0x2000) ? 0x4000 : 0);
        ASSERT_EQ(pcm::dec(static_cast<uint16_t>(w)), m * (int64_t{1} << (2 * (w >> 14)))) << w;
    }
    for (uint32_t x = 0; x < 0x100000; x++) {
        // After the inversion for negative values, t holds the bits that do not fit beside the
        // sign in 14 bits; each exponent step makes room for two of them. For 0x2000, t is 1, the
        // exponent is 1 and the word is 0x4800.
        uint32_t t = (x >> 13) & 0x7F;
        if (x & 0x80000) t ^= 0x7F;
        const uint32_t e = t > 15 ? 3 : (t > 3 ? 2 : (t > 0 ? 1 : 0));
        const uint16_t word = pcm::enc(static_cast<int32_t>(s20(x)));
        ASSERT_EQ(word, ((x >> (2 * e)) & 0x3FFF) | (e << 14)) << x;
        // Nothing but the low 2e bits is lost.
        ASSERT_EQ(pcm::dec(word), floor_div(s20(x), int64_t{1} << (2 * e)) * (int64_t{1} << (2 * e))) << x;
    }
    Rng r(3);
    for (int i = 0; i < 2000000; i++) {
        const int32_t g = static_cast<int32_t>(r.below(256)) - 128;
        const uint32_t x = r.u32();
        ASSERT_EQ(pcm::mul(g, static_cast<int32_t>(s20(x))), MUL(g, x))
            << g << " " << x;  // operands in range
        // The product is at most 2^26 in size, so it fits 32 bits, and r6 and r13 are checked over
        // such products only. The w forms are checked over full 32-bit values, as the wrapping
        // filter produces them.
        const int32_t p = static_cast<int32_t>(MUL(g, x));
        ASSERT_EQ(pcm::r6(p), R6(p));
        ASSERT_EQ(pcm::r13(p), R13(p));
        const int32_t q = static_cast<int32_t>(r.u32());
        ASSERT_EQ(pcm::r6w(q), R6(q));
        ASSERT_EQ(pcm::r13w(q), R13(q));
    }
}
