// Logic operations, shifts and rotates.
#include "mcu_unit.h"

// Rows run on separate units that share the same R1, R2 and memory word, so no result depends on
// an earlier row. For OR.B @R1 the operand is the byte at 0x8100, the high half 0x80 of 0x8001,
// and R0 goes from 0x1200 to 0x1280 with N set.
TEST(McuLogic, AndOrXorNotTst) {
    struct Case {
        const char* source;
        uint16_t r0_before, r0_after;
        uint16_t ccr_before, ccr_after;
    };
    // R2 = 0x0F3C; R1 = 0x8100 points at the word 0x8001.
    const Case cases[] = {
        {"AND.B R2, R0", 0x12F0, 0x1230, N | V | C, C},
        {"AND.W R2, R0", 0xF0C3, 0x0000, N, Z},
        {"OR.W R2, R0", 0x8000, 0x8F3C, Z | V, N},
        {"OR.B @R1, R0", 0x1200, 0x1280, 0, N},
        {"XOR.B R0, R0", 0x12F0, 0x1200, 0, Z},
        {"XOR.W @R1, R0", 0x8001, 0x0000, C, Z | C},
        {"NOT.B R0", 0x12F0, 0x120F, N | V, 0},
        {"NOT.W R0", 0x00FF, 0xFF00, C, N | C},
        {"TST.W R0", 0x8000, 0x8000, Z | V | C, N},  // TST also clears the carry
        {"TST.B R0", 0x1200, 0x1200, C, Z},
        {"TST.W @R1", 0x0000, 0x0000, 0, N},
    };
    for (const Case& c : cases) {
        McuUnit unit;
        unit.m().r[0] = c.r0_before;
        unit.m().r[1] = 0x8100;
        unit.m().r[2] = 0x0F3C;
        unit.set_ram_word(0x8100, 0x8001);
        unit.set_ccr(c.ccr_before);
        unit.run_asm(c.source);
        EXPECT_EQ(unit.m().r[0], c.r0_after) << c.source;
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.source;
    }
    // A byte operation on memory must write one byte: the 0x00 at 0x8100 becomes 0xFF and the 0xF0
    // at 0x8101 stays.
    McuUnit unit;
    unit.m().r[1] = 0x8100;
    unit.set_ram_word(0x8100, 0x00F0);
    unit.run_asm("NOT.B @R1");
    EXPECT_EQ(unit.ram_word(0x8100), 0xFFF0);
}

// C receives the bit shifted out, and ROTXL alone shifts the old carry in: 0x01 with carry gives
// 0x03, while SHAL.B of 0x40 with carry gives 0x80, not 0x81.
TEST(McuLogic, ShiftsAndRotates) {
    struct Case {
        const char* source;
        uint16_t before;
        bool carry_in;
        uint16_t after;
        uint16_t ccr_after;  // V is always 0
    };
    const Case cases[] = {
        {"SHAL.B R0", 0xAB81, false, 0xAB02, C},     {"SHAL.B R0", 0x0040, true, 0x0080, N},
        {"SHAR.B R0", 0xAB81, false, 0xABC0, N | C}, {"SHAR.B R0", 0x0040, true, 0x0020, 0},
        {"SHLL.B R0", 0x0080, false, 0x0000, Z | C}, {"SHLR.B R0", 0x0081, false, 0x0040, C},
        {"SHLR.B R0", 0x0001, false, 0x0000, Z | C}, {"ROTL.B R0", 0x0081, false, 0x0003, C},
        {"ROTL.B R0", 0x0040, true, 0x0080, N},      {"ROTR.B R0", 0x0081, false, 0x00C0, N | C},
        {"ROTR.B R0", 0x0002, true, 0x0001, 0},      {"ROTXL.B R0", 0x0080, false, 0x0000, Z | C},
        {"ROTXL.B R0", 0x0001, true, 0x0003, 0},     {"SHAL.W R0", 0x4001, false, 0x8002, N},
        {"SHAR.W R0", 0x8000, true, 0xC000, N},      {"SHLR.W R0", 0x8001, false, 0x4000, C},
        {"ROTL.W R0", 0x8000, false, 0x0001, C},     {"ROTR.W R0", 0x0001, false, 0x8000, N | C},
        {"ROTXL.W R0", 0x8000, true, 0x0001, C},
    };
    for (const Case& c : cases) {
        McuUnit unit;
        unit.m().r[0] = c.before;
        // V starts set in every row, so an instruction that left it alone would fail the flag
        // check.
        unit.set_ccr(V | (c.carry_in ? C : 0));
        unit.run_asm(c.source);
        EXPECT_EQ(unit.m().r[0], c.after) << c.source << " " << std::hex << c.before;
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.source << " " << std::hex << c.before;
    }
    McuUnit unit;
    unit.m().r[1] = 0x8100;
    unit.set_ram_word(0x8100, 0x8001);
    unit.run_asm("SHLL.W @R1");
    EXPECT_EQ(unit.ram_word(0x8100), 0x0002);
    EXPECT_EQ(unit.ccr(), C);
}

// A rejected operation prints CP:PC after the bytes it consumed. The register form stops two bytes
// in; the byte immediate adds one more, hence kCodeAt + 3.
TEST(McuLogic, ShiftRejections) {
    McuUnit unit;
    unit.m().r[0] = 0x1234;
    unit.run({0xA8, 0x1F});  // operation 0x1F
    EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 2));
    EXPECT_EQ(unit.m().r[0], 0x1234);
    for (uint8_t operation = 0x18; operation <= 0x1E; operation++) {
        unit.run({0x04, 0x81, operation});  // shift of an immediate
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 3)) << int(operation);
        // The rejection must come before any write to the immediate operand, which would otherwise
        // leave an exception pending instead of -1.
        EXPECT_EQ(unit.m().pending_exception, -1);
    }
}
