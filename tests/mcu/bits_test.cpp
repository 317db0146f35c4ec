// Bit operations with an immediate bit number and with a register.
#include "mcu_unit.h"

TEST(McuBits, SetClearInvertTest) {
    struct Case {
        const char* source;
        uint16_t before, after;
        bool z;
    };
    // R2 = 0x00F3: a register bit number uses its low four bits (3).
    const Case cases[] = {
        {"BSET.B #3, R0", 0x1200, 0x1208, true},   {"BSET.B #3, R0", 0x1208, 0x1208, false},
        {"BCLR.W #15, R0", 0x8001, 0x0001, false}, {"BCLR.W #14, R0", 0x8001, 0x8001, true},
        {"BNOT.B #0, R0", 0x0001, 0x0000, false},  {"BNOT.W #8, R0", 0x0001, 0x0101, true},
        {"BTST.W #12, R0", 0x1000, 0x1000, false}, {"BTST.B #7, R0", 0x0080, 0x0080, false},
        {"BTST.B #9, R0", 0xFFFF, 0xFFFF, true},  // a byte has no bit 9
        {"BSET.B #9, R0", 0x0000, 0x0000, true},   {"BCLR.B #15, R0", 0x80FF, 0x80FF, true},
        {"BSET.B R2, R0", 0x0000, 0x0008, true},   {"BCLR.W R2, R0", 0xFFFF, 0xFFF7, false},
        {"BTST.W R2, R0", 0x0008, 0x0008, false},
    };
    for (const Case& c : cases) {
        for (uint16_t others : {uint16_t(0), uint16_t(N | V | C)}) {
            McuUnit unit;
            unit.m().r[0] = c.before;
            unit.m().r[2] = 0x00F3;
            unit.set_ccr(others | (c.z ? 0 : Z));
            unit.run_asm(c.source);
            EXPECT_EQ(unit.m().r[0], c.after) << c.source;
            EXPECT_EQ(unit.ccr(), others | (c.z ? Z : 0)) << c.source;  // N, V, C unchanged
        }
    }
}

// Memory operands are read, and written back by BSET/BCLR/BNOT even when a
// byte's bit 8-15 leaves them unchanged; BTST writes nothing. ROM 1 shows
// the write as an unanswered one.
TEST(McuBits, WriteBackOfMemoryOperands) {
    McuUnit unit;
    unit.m().r[1] = 0x8100;
    unit.set_ram_word(0x8100, 0x0000);
    unit.run_asm("BSET.W #9, @R1");
    EXPECT_EQ(unit.ram_word(0x8100), 0x0200);
    EXPECT_EQ(unit.ccr() & Z, Z);
    unit.run_asm("BNOT.B #1, @R1");
    EXPECT_EQ(unit.ram_word(0x8100), 0x0000);
    EXPECT_EQ(unit.ccr() & Z, 0);

    unit.rom().rom1[0x0200] = 0x5A;
    unit.run_asm("BSET.B #9, @0x0200");
    EXPECT_EQ(unit.take_output(), "Unknown write 200 5a\n");
    EXPECT_EQ(unit.ccr() & Z, Z);
    unit.run_asm("BTST.B #1, @0x0200");
    EXPECT_EQ(unit.take_output(), "");
    EXPECT_EQ(unit.ccr() & Z, 0);
}

TEST(McuBits, ImmediateOperandsAreRejected) {
    McuUnit unit;
    for (uint8_t operation : {0xC3, 0xCB, 0xD0, 0xDF, 0xE4, 0xEC, 0xF1, 0xF9, 0x78, 0x7F}) {
        unit.set_ccr(0);
        unit.run({0x04, 0xFF, operation});
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 3)) << int(operation);
        EXPECT_EQ(unit.ccr(), 0) << int(operation);
        EXPECT_EQ(unit.m().pending_exception, -1) << int(operation);
    }
    unit.run({0xA0, 0x68});  // the BNOT Rs row does not exist
    EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 2));
}
