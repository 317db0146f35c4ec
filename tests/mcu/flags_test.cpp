// The shared flag rules, checked against plain signed and unsigned
// arithmetic, and the byte-register write rule.
#include "mcu_unit.h"

namespace {

// The narrowing cast takes the low byte or word as two's complement: 0x80 is -128 as a byte but
// 128 as a word.
int sx(uint32_t value, bool word) { return word ? int16_t(value) : int8_t(value); }

// Takes the exact result twice, once from unsigned and once from signed operands, so that C and V
// become simple range tests. Byte 0x80 - 0x01 is 127 unsigned and -129 signed: the masked result
// is 0x7F, V is set and C is clear.
uint16_t expected_flags(int64_t unsigned_result, int64_t signed_result, bool word) {
    const int64_t lo = word ? -32768 : -128, hi = word ? 32767 : 127;
    const uint32_t mask = word ? 0xFFFF : 0xFF, top = word ? 0x8000 : 0x80;
    // A negative difference wraps modulo 2^32 here, so the mask leaves the right low bits: -1
    // becomes 0xFF for a byte and 0xFFFF for a word.
    uint32_t result = static_cast<uint32_t>(unsigned_result) & mask;
    uint16_t flags = 0;
    if (result & top) flags |= N;
    if (result == 0) flags |= Z;
    if (signed_result < lo || signed_result > hi) flags |= V;
    if (unsigned_result < 0 || unsigned_result > mask) flags |= C;
    return flags;
}

// Values around the word sign boundary and at both ends of the range, plus the byte limits
// 0x7F/0x80 and 0xFF/0x100, which must have no special effect at word size.
const uint16_t kWordSamples[] = {0x0000, 0x0001, 0x0002, 0x007F, 0x0080, 0x00FF, 0x0100, 0x1234,
                                 0x7FFE, 0x7FFF, 0x8000, 0x8001, 0xABCD, 0xFFFE, 0xFFFF};

}  // namespace

TEST(McuFlags, SubtractionRuleEveryByteAndSampledWords) {
    McuUnit unit;
    for (int word = 0; word <= 1; word++) {
        std::vector<uint32_t> values;
        if (word)
            values.assign(std::begin(kWordSamples), std::end(kWordSamples));
        else
            for (uint32_t v = 0; v < 256; v++) values.push_back(v);
        for (uint32_t a : values)
            for (uint32_t b : values)
                for (int borrow = 0; borrow <= 1; borrow++) {
                    unit.m().sr = 0x0700 | 0x0F;  // flags must all be replaced
                    uint16_t result = mcu_flags_sub(unit.emu(), a, b, borrow, word);
                    int64_t u = int64_t(a) - b - borrow;
                    int64_t s = int64_t(sx(a, word)) - sx(b, word) - borrow;
                    ASSERT_EQ(result, uint32_t(u) & (word ? 0xFFFF : 0xFF)) << a << " " << b << " " << borrow;
                    ASSERT_EQ(unit.ccr(), expected_flags(u, s, word)) << a << " " << b << " " << borrow;
                    // Just the low four bits may change: the 0x0700 put in before the call must
                    // survive the flag update.
                    ASSERT_EQ(unit.m().sr & 0xFFF0, 0x0700);
                }
    }
}

// ADD:G.B R1,R0 (A1 20) and ADDX.B R1,R0 (A1 A0) over every pair of bytes.
TEST(McuFlags, AdditionRuleEveryByteThroughAddAndAddx) {
    McuUnit unit;
    for (int with_carry = 0; with_carry <= 1; with_carry++)
        for (uint32_t a = 0; a < 256; a++)
            for (uint32_t b = 0; b < 256; b++) {
                // Both high bytes are non-zero, so a byte addition that took them in, or that
                // wrote over the high byte of R0, would show in the R0 check below.
                unit.m().r[0] = static_cast<uint16_t>(0x5A00 | a);
                unit.m().r[1] = static_cast<uint16_t>(0xC300 | b);
                // Z set beforehand, so ADDX's sticky Z follows its own result here.
                unit.set_ccr(Z | (with_carry ? C : 0));
                unit.run({0xA1, static_cast<uint8_t>(with_carry ? 0xA0 : 0x20)});
                int64_t u = int64_t(a) + b + with_carry;
                int64_t s = int64_t(int8_t(a)) + int8_t(b) + with_carry;
                // A carry out of bit 7 must not reach the high byte: 0xFF + 0x01 leaves 0x5A00,
                // not 0x5B00.
                ASSERT_EQ(unit.m().r[0], 0x5A00 | (u & 0xFF)) << a << " " << b;
                ASSERT_EQ(unit.ccr(), expected_flags(u, s, false)) << a << " " << b << " " << with_carry;
            }
}

TEST(McuFlags, AdditionRuleSampledWords) {
    McuUnit unit;
    for (uint32_t a : kWordSamples)
        for (uint32_t b : kWordSamples) {
            unit.m().r[2] = static_cast<uint16_t>(a);
            unit.m().r[5] = static_cast<uint16_t>(b);
            unit.set_ccr(C);         // ADD:G ignores the carry
            unit.run({0xAD, 0x22});  // ADD:G.W R5,R2
            int64_t u = int64_t(a) + b;
            ASSERT_EQ(unit.m().r[2], uint16_t(u));
            ASSERT_EQ(unit.ccr(), expected_flags(u, int64_t(int16_t(a)) + int16_t(b), true)) << a << " " << b;
        }
}

// ADDX keeps Z only if it was already set; SUBX sets Z from its own result.
TEST(McuFlags, AddxZIsStickySubxZIsNot) {
    struct Case {
        const char* what;
        uint8_t operation;  // A0 ADDX.B R1,R0 / B0 SUBX.B R1,R0
        uint8_t r0, r1;
        uint16_t before, after;
        uint8_t result;
    };
    // ADDX 0xFF + 0x00 + 1 is 0x100: the byte is zero, so the earlier Z stays, and C comes from
    // the carry-out. SUBX 0x00 - 0x00 - 1 is -1, which gives 0xFF with N and C.
    const Case cases[] = {
        {"ADDX zero result, Z was set", 0xA0, 0x00, 0x00, Z, Z, 0x00},
        {"ADDX zero result, Z was clear", 0xA0, 0x00, 0x00, 0, 0, 0x00},
        {"ADDX zero result through carry-out", 0xA0, 0xFF, 0x00, Z | C, Z | C, 0x00},
        {"ADDX non-zero result clears Z", 0xA0, 0x01, 0x01, Z, 0, 0x02},
        {"SUBX zero result, Z was set", 0xB0, 0x05, 0x05, Z, Z, 0x00},
        {"SUBX zero result, Z was clear", 0xB0, 0x05, 0x05, 0, Z, 0x00},
        {"SUBX zero result with borrow in", 0xB0, 0x05, 0x04, C, Z, 0x00},
        {"SUBX borrow out", 0xB0, 0x00, 0x00, C, N | C, 0xFF},
    };
    McuUnit unit;
    for (const Case& c : cases) {
        unit.m().r[0] = c.r0;
        unit.m().r[1] = c.r1;
        unit.set_ccr(c.before);
        unit.run({0xA1, c.operation});
        EXPECT_EQ(unit.m().r[0] & 0xFF, c.result) << c.what;
        EXPECT_EQ(unit.ccr(), c.after) << c.what;
    }
}

TEST(McuFlags, MoveRuleKeepsCarryAndClearsOverflow) {
    McuUnit unit;
    // V and C both start set, so the first check shows V being cleared while C is kept.
    unit.set_ccr(V | C);
    mcu_flags_nz(unit.emu(), 0x0180, false);  // byte 0x80
    EXPECT_EQ(unit.ccr(), N | C);
    mcu_flags_nz(unit.emu(), 0x0100, false);  // byte 0x00
    EXPECT_EQ(unit.ccr(), Z | C);
    // The same 0x0100 at word size is neither zero nor negative, so C alone is left.
    mcu_flags_nz(unit.emu(), 0x0100, true);
    EXPECT_EQ(unit.ccr(), C);
}

// A byte result replaces the low byte of a register and keeps the high byte.
TEST(McuFlags, ByteResultKeepsTheHighByteOfTheRegister) {
    McuUnit unit;
    unit.m().r[3] = 0x12FF;
    unit.run({0x53, 0x00});  // MOV:E #0,R3
    EXPECT_EQ(unit.m().r[3], 0x1200);
    EXPECT_EQ(unit.ccr(), Z);
    unit.m().r[3] = 0x12FF;
    unit.m().r[4] = 0xAB01;
    // The 0xAB in R4 must play no part. The carry goes to C; added into the high byte of R3 it
    // would give 0x1300.
    unit.run({0xA4, 0x23});  // ADD:G.B R4,R3: 0xFF + 0x01
    EXPECT_EQ(unit.m().r[3], 0x1200);
    EXPECT_EQ(unit.ccr(), Z | C);
}
