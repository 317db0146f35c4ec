// Arithmetic: ADD:Q and its sub-codes, ADDS/SUBS, SUB, CMP in all forms,
// NEG, MULXU and DIVXU. The addition and subtraction rules themselves are
// covered exhaustively in flags_test.cpp.
#include "mcu_unit.h"

namespace {

// R0 is the destination register, R1 = 0x8100 points at a memory operand.
struct Case {
    const char* source;
    uint16_t r0_before, r0_after;
    uint16_t ccr_before, ccr_after;
};

void run_cases(const Case* begin, const Case* end, uint16_t r2 = 0, uint16_t memory = 0) {
    for (const Case* c = begin; c != end; c++) {
        McuUnit unit;
        unit.m().r[0] = c->r0_before;
        unit.m().r[1] = 0x8100;
        unit.m().r[2] = r2;
        unit.set_ram_word(0x8100, memory);
        unit.set_ccr(c->ccr_before);
        unit.run_asm(c->source);
        EXPECT_EQ(unit.m().r[0], c->r0_after) << c->source << " " << std::hex << c->r0_before;
        EXPECT_EQ(unit.ccr(), c->ccr_after) << c->source << " " << std::hex << c->r0_before;
        EXPECT_EQ(unit.take_output(), "") << c->source;
        EXPECT_EQ(unit.m().pending_exception, -1) << c->source;
    }
}

}  // namespace

TEST(McuArith, AddQuick) {
    const Case cases[] = {
        {"ADD:Q.B #-1, R0", 0x3401, 0x3400, 0, Z | C},  // -1 enters as 0xFF: a carry out
        {"ADD:Q.B #-1, R0", 0x3400, 0x34FF, Z | C, N}, {"ADD:Q.B #-2, R0", 0x0080, 0x007E, 0, V | C},
        {"ADD:Q.B #1, R0", 0x12FF, 0x1200, 0, Z | C},  {"ADD:Q.B #2, R0", 0x007E, 0x0080, 0, N | V},
        {"ADD:Q.W #1, R0", 0x7FFF, 0x8000, 0, N | V},  {"ADD:Q.W #2, R0", 0xFFFF, 0x0001, 0, C},
        {"ADD:Q.W #-1, R0", 0x0000, 0xFFFF, 0, N},     {"ADD:Q.W #-2, R0", 0x0001, 0xFFFF, C, N},
        {"ADD:Q.W #-2, R0", 0x8000, 0x7FFE, 0, V | C},
    };
    run_cases(std::begin(cases), std::end(cases));

    McuUnit unit;  // memory EA: read-modify-write at the operand
    unit.m().r[1] = 0x8100;
    unit.set_ram_word(0x8100, 0x00FF);
    unit.run_asm("ADD:Q.W #1, @R1");
    EXPECT_EQ(unit.ram_word(0x8100), 0x0100);
    unit.run_asm("ADD:Q.B #-2, @R1+");
    EXPECT_EQ(unit.ram_word(0x8100), 0xFF00);
    EXPECT_EQ(unit.m().r[1], 0x8101);
    EXPECT_EQ(unit.ccr(), N);
}

// Sub-codes 0x0A, 0x0B, 0x0E and 0x0F print and then add 0; an immediate EA
// has its flags set and raises the invalid-instruction code.
TEST(McuArith, AddQuickOddSubCodesAndImmediate) {
    for (uint8_t operation : {0x0A, 0x0B, 0x0E, 0x0F}) {
        McuUnit unit;
        unit.m().r[1] = 0x8100;
        unit.set_ram(0x8100, 0x80);
        unit.set_ccr(Z | V | C);
        unit.run({0xD1, operation});  // ADD:Q.B #?, @R1
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 2)) << int(operation);
        EXPECT_EQ(unit.ram(0x8100), 0x80);
        EXPECT_EQ(unit.ccr(), N) << int(operation);  // 0x80 + 0: N, no carry, no overflow
        unit.m().r[0] = 0x1200;
        unit.run({0xA8, operation});  // ADD:Q.W #?, R0
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 2));
        EXPECT_EQ(unit.m().r[0], 0x1200);
        EXPECT_EQ(unit.ccr(), 0);
    }
    McuUnit unit;
    unit.run({0x04, 0xFF, 0x08});  // ADD:Q.B #1, #0xFF
    EXPECT_EQ(unit.ccr(), Z | C);
    EXPECT_EQ(unit.m().pending_exception, 1);
    EXPECT_EQ(unit.take_output(), "");
}

TEST(McuArith, AddressArithmeticSignExtendsBytesAndKeepsFlags) {
    const Case cases[] = {
        {"ADDS.B R2, R0", 0x1000, 0x0F80, N | Z | V | C, N | Z | V | C},  // R2 low byte 0x80 = -128
        {"ADDS.W R2, R0", 0x1000, 0x8F80, 0, 0},
        {"SUBS.B R2, R0", 0x1000, 0x1080, Z, Z},
        {"SUBS.W R2, R0", 0x0000, 0x8080, 0, 0},
    };
    run_cases(std::begin(cases), std::end(cases), 0x7F80);
}

TEST(McuArith, SubtractCompareNegate) {
    const Case cases[] = {
        {"SUB.B R2, R0", 0x1201, 0x12FF, 0, N | C},  // R2 low byte = 2
        {"SUB.W R2, R0", 0x8000, 0x7DFE, 0, V},      // 0x8000 - 0x0202
        {"SUB.W R0, R0", 0x1234, 0x0000, C, Z},
        {"CMP:G.B R2, R0", 0x1202, 0x1202, N | C, Z},  // nothing stored
        {"CMP:G.W @R1, R0", 0x0001, 0x0001, 0, C},     // memory word 0xFF00: 1 - (-256) fits
        {"CMP:G.B @R1, R0", 0x00FF, 0x00FF, 0, Z},     // memory byte 0xFF
        {"CMP:E #0x05, R0", 0x1205, 0x1205, 0, Z},     // low byte only
        {"CMP:E #0x06, R0", 0x0005, 0x0005, 0, N | C},
        {"CMP:I #0x1205, R0", 0x1205, 0x1205, 0, Z},
        {"CMP:I #0x8000, R0", 0x7FFF, 0x7FFF, 0, N | V | C},
        {"NEG.B R0", 0x1280, 0x1280, 0, N | V | C},
        {"NEG.B R0", 0x1201, 0x12FF, 0, N | C},
        {"NEG.W R0", 0x0000, 0x0000, N | C, Z},
        {"NEG.W R0", 0x0001, 0xFFFF, 0, N | C},
    };
    run_cases(std::begin(cases), std::end(cases), 0x0202, 0xFF00);

    McuUnit unit;  // NEG on memory writes back
    unit.m().r[1] = 0x8100;
    unit.set_ram_word(0x8100, 0x0002);
    unit.run_asm("NEG.W @R1");
    EXPECT_EQ(unit.ram_word(0x8100), 0xFFFE);
}

// CMP:G #xx:8 at word size sign-extends the immediate; CMP:G #xx:16 at byte
// size fetches both bytes and compares with the second.
TEST(McuArith, CompareImmediateWithMemory) {
    struct ImmCase {
        const char* source;
        uint16_t memory;
        uint16_t ccr_after;
        size_t length;
    };
    const ImmCase cases[] = {
        {"CMP:G.W #-128, @R1", 0xFF80, Z, 3},
        {"CMP:G.W #-128, @R1", 0x0080, C, 3},  // 0x0080 - 0xFF80 = 0x0100 with a borrow; 128 - -128 fits
        {"CMP:G.B #0x80, @R1", 0x80AA, Z, 3},
        {"CMP:G.B #0x1234:16, @R1", 0x34AA, Z, 4},
        {"CMP:G.B #0x1234:16, @R1", 0x12AA, N | C, 4},
        {"CMP:G.W #0x1234:16, @R1", 0x1234, Z, 4},
    };
    for (const ImmCase& c : cases) {
        McuUnit unit;
        unit.m().r[1] = 0x8100;
        unit.set_ram_word(0x8100, c.memory);
        unit.run_asm(c.source);
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.source << " " << std::hex << c.memory;
        EXPECT_EQ(unit.m().pc, kCodeAt + c.length) << c.source;
        EXPECT_EQ(unit.ram_word(0x8100), c.memory) << c.source;
    }
}

TEST(McuArith, MultiplyUnsigned) {
    struct MulCase {
        const char* source;
        uint16_t r2, r3, op;  // op in R1
        uint16_t r2_after, r3_after;
        uint16_t ccr_after;
    };
    const MulCase cases[] = {
        {"MULXU.W R1, R2", 0xFFFF, 0x5555, 0xFFFF, 0xFFFE, 0x0001, N},
        {"MULXU.W R1, R3", 0x5555, 0x0100, 0x0100, 0x0001, 0x0000, 0},  // Rd odd: pair R2:R3
        {"MULXU.W R1, R2", 0x1234, 0x5555, 0x0000, 0x0000, 0x0000, Z},
        {"MULXU.B R1, R2", 0x12FF, 0x5555, 0x34FF, 0xFE01, 0x5555, N},  // all 16 bits of R2
        {"MULXU.B R1, R2", 0x1210, 0x5555, 0xFF10, 0x0100, 0x5555, 0},
        {"MULXU.B R1, R2", 0x1200, 0x5555, 0x34FF, 0x0000, 0x5555, Z},
    };
    for (const MulCase& c : cases) {
        McuUnit unit;
        unit.m().r[1] = c.op;
        unit.m().r[2] = c.r2;
        unit.m().r[3] = c.r3;
        unit.set_ccr(V | C);
        unit.run_asm(c.source);
        EXPECT_EQ(unit.m().r[2], c.r2_after) << c.source << " " << std::hex << c.r2;
        EXPECT_EQ(unit.m().r[3], c.r3_after) << c.source << " " << std::hex << c.r2;
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.source << " " << std::hex << c.r2;
    }
}

TEST(McuArith, DivideUnsigned) {
    struct DivCase {
        const char* source;
        uint16_t r2, r3, op;  // op in R1
        uint16_t r2_after, r3_after;
        uint16_t ccr_after;
        bool diagnostic;
    };
    const DivCase cases[] = {
        {"DIVXU.B R1, R2", 0x0123, 0x5555, 0x0010, 0x0312, 0x5555, 0, false},  // remainder 3, quotient 0x12
        {"DIVXU.B R1, R2", 0x1234, 0x5555, 0x0010, 0x1234, 0x5555, V, false},  // quotient 0x123 too wide
        {"DIVXU.B R1, R2", 0x0100, 0x5555, 0x0002, 0x0080, 0x5555, N, false},
        {"DIVXU.B R1, R2", 0x0005, 0x5555, 0x0006, 0x0500, 0x5555, Z, false},
        {"DIVXU.W R1, R2", 0x0001, 0x0000, 0x0003, 0x0001, 0x5555, 0, false},  // 0x10000 / 3
        {"DIVXU.W R1, R3", 0x0000, 0x8000, 0x0001, 0x0000, 0x8000, N, false},  // Rd odd: pair R2:R3
        {"DIVXU.W R1, R2", 0x0001, 0x0000, 0x0001, 0x0001, 0x0000, V, false},  // quotient 0x10000
        {"DIVXU.B R1, R2", 0x1234, 0x5555, 0xFF00, 0x1234, 0x5555, Z, true},   // low byte 0: by zero
        {"DIVXU.W R1, R2", 0x1234, 0x5555, 0x0000, 0x1234, 0x5555, Z, true},
    };
    for (const DivCase& c : cases) {
        McuUnit unit;
        unit.m().r[1] = c.op;
        unit.m().r[2] = c.r2;
        unit.m().r[3] = c.r3;
        unit.set_ccr(N | C);
        unit.load_asm(std::string(c.source) + "\nMOV:E #0x42, R4");
        unit.step();
        EXPECT_EQ(unit.m().r[2], c.r2_after) << c.source << " " << std::hex << c.r2 << ":" << c.r3;
        EXPECT_EQ(unit.m().r[3], c.r3_after) << c.source << " " << std::hex << c.r2 << ":" << c.r3;
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.source << " " << std::hex << c.r2 << ":" << c.r3;
        EXPECT_EQ(unit.take_output(), c.diagnostic ? diag(0, kCodeAt + 2) : "") << c.source;
        EXPECT_EQ(unit.m().pending_exception, -1);
        unit.step();  // execution goes on with the next instruction
        EXPECT_EQ(unit.m().r[4], 0x0042);
    }
}
