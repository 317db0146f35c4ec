// Data transfer: short-format moves, MOV:G in all forms, XCH, CLR, SWAP,
// EXTS, EXTU, LDM and STM.
#include "mcu_unit.h"

namespace {

// A unit with BR = 0x80 (aa:8 lands in work RAM at 0x80aa), R6 = 0x8200 as
// the MOV:F frame in TP = 0, and R1 = 0x8100 as a memory operand.
struct TransferUnit : McuUnit {
    TransferUnit() {
        m().br = 0x80;
        m().r[6] = 0x8200;
        m().r[1] = 0x8100;
    }
};

}  // namespace

TEST(McuTransfer, ShortFormatMoves) {
    struct Case {
        const char* source;
        uint16_t r0_before, r0_after;
        uint16_t ccr_before, ccr_after;
        bool address_error;
    };
    // Memory: 0x8010 = F0 0F, 0x8202 = 00 00, 0x8204 = 80 01.
    const Case cases[] = {
        {"MOV:E #0x80, R0", 0x1234, 0x1280, Z | V, N, false},
        {"MOV:E #0x00, R0", 0x12FF, 0x1200, N | C, Z | C, false},
        {"MOV:I #0x8000, R0", 0x0000, 0x8000, V, N, false},
        {"MOV:I #0, R0", 0xFFFF, 0x0000, C, Z | C, false},
        {"MOV:L.B @0x10:8, R0", 0x1234, 0x12F0, 0, N, false},
        {"MOV:L.W @0x10:8, R0", 0x1234, 0xF00F, 0, N, false},
        {"MOV:L.W @0x11:8, R0", 0x1234, 0xF00F, 0, N, true},  // odd: even address, address error
        {"MOV:F.W @(2,R6), R0", 0x1234, 0x0000, N, Z, false},
        {"MOV:F.W @(5,R6), R0", 0x1234, 0x8001, 0, N, false},  // odd: even address, no test
        {"MOV:F.B @(5,R6), R0", 0x1234, 0x1201, N, 0, false},
        {"MOV:F.B @(-0x7E,R6), R0", 0x1234, 0x120F, 0, 0, false},  // 0x8182 = 0x0F
    };
    for (const Case& c : cases) {
        TransferUnit unit;
        unit.set_ram_word(0x8010, 0xF00F);
        unit.set_ram_word(0x8204, 0x8001);
        unit.set_ram(0x8182, 0x0F);
        unit.m().r[0] = c.r0_before;
        unit.set_ccr(c.ccr_before);
        unit.run_asm(c.source);
        EXPECT_EQ(unit.m().r[0], c.r0_after) << c.source;
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.source;
        EXPECT_EQ(unit.m().pending_exception, c.address_error ? 0 : -1) << c.source;
    }
}

TEST(McuTransfer, ShortFormatStores) {
    struct Case {
        const char* source;
        uint16_t r0;
        uint16_t address, stored;  // word at address after the store
        uint16_t ccr_after;
        bool address_error;
    };
    const Case cases[] = {
        {"MOV:S.B R0, @0x20:8", 0x12F0, 0x8020, 0xF000, N, false},
        {"MOV:S.W R0, @0x20:8", 0x0000, 0x8020, 0x0000, Z, false},
        {"MOV:S.W R0, @0x21:8", 0x8123, 0x8020, 0x8123, N, true},
        {"MOV:F.B R0, @(-1,R6)", 0x3400, 0x81FE, 0x0000, Z, false},
        {"MOV:F.W R0, @(-1,R6)", 0x7FFF, 0x81FE, 0x7FFF, 0, false},  // even address, no test
    };
    for (const Case& c : cases) {
        TransferUnit unit;
        unit.m().r[0] = c.r0;
        unit.set_ccr(V);
        unit.run_asm(c.source);
        EXPECT_EQ(unit.ram_word(c.address), c.stored) << c.source;
        EXPECT_EQ(unit.ram_word(c.address + 2), 0) << c.source;
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.source;
        EXPECT_EQ(unit.m().pending_exception, c.address_error ? 0 : -1) << c.source;
    }
}

TEST(McuTransfer, GeneralMoves) {
    TransferUnit unit;
    unit.set_ram_word(0x8100, 0x00FF);
    unit.m().r[0] = 0xAAAA;
    unit.run_asm("MOV:G.B @R1, R0");
    EXPECT_EQ(unit.m().r[0], 0xAA00);
    EXPECT_EQ(unit.ccr(), Z);
    unit.run_asm("MOV:G.W @R1, R0");
    EXPECT_EQ(unit.m().r[0], 0x00FF);
    EXPECT_EQ(unit.ccr(), 0);
    unit.m().r[2] = 0x9080;
    unit.set_ccr(C);
    unit.run_asm("MOV:G.B R2, @R1");
    EXPECT_EQ(unit.ram_word(0x8100), 0x80FF);
    EXPECT_EQ(unit.ccr(), N | C);
    unit.run_asm("MOV:G.W R2, @(2,R1)");
    EXPECT_EQ(unit.ram_word(0x8102), 0x9080);
    EXPECT_EQ(unit.ccr(), N | C);
    unit.run_asm("MOV:G.W R1, R3");  // register EA
    EXPECT_EQ(unit.m().r[3], 0x8100);
}

// MOV:G #xx:8 sign-extends to the size; MOV:G #xx:16 at byte size writes its
// low byte after fetching both.
TEST(McuTransfer, GeneralImmediateMoves) {
    struct Case {
        std::vector<uint8_t> code;
        uint16_t word_after;  // at 0x8100
        uint16_t ccr_after;
    };
    const Case cases[] = {
        {{0xD9, 0x06, 0x80}, 0xFF80, N},        // MOV:G.W #0x80:8, @R1
        {{0xD9, 0x06, 0x7F}, 0x007F, 0},        // MOV:G.W #0x7F:8, @R1
        {{0xD1, 0x06, 0x80}, 0x80EE, N},        // MOV:G.B #0x80:8, @R1
        {{0xD1, 0x07, 0x12, 0x00}, 0x00EE, Z},  // MOV:G.B #0x1200:16, @R1
        {{0xD9, 0x07, 0x00, 0x00}, 0x0000, Z},  // MOV:G.W #0:16, @R1
    };
    for (const Case& c : cases) {
        TransferUnit unit;
        unit.set_ram_word(0x8100, 0xEEEE);
        unit.set_ccr(V | C);
        unit.run(c.code);
        EXPECT_EQ(unit.ram_word(0x8100), c.word_after) << int(c.code[2]);
        EXPECT_EQ(unit.ccr(), c.ccr_after | C) << int(c.code[2]);
        EXPECT_EQ(unit.m().pc, kCodeAt + c.code.size());
        EXPECT_EQ(unit.take_output(), "");
    }
}

TEST(McuTransfer, ImmediateDestinationRaisesInvalidInstruction) {
    TransferUnit unit;
    unit.m().r[2] = 0x0080;
    unit.run({0x04, 0x11, 0x92});  // MOV:G.B R2, #0x11
    EXPECT_EQ(unit.m().pending_exception, 1);
    EXPECT_EQ(unit.ccr(), N);  // the flags are set all the same
    EXPECT_EQ(unit.m().pc, kCodeAt + 3);
    EXPECT_EQ(unit.take_output(), "");
}

// Rejected combinations print the diagnostic after what was consumed and
// change nothing.
TEST(McuTransfer, RejectedCombinations) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        size_t consumed;
    };
    const Case cases[] = {
        {"MOV:G EA,Rd after 0x00", {0xD1, 0x00, 0x80}, 3},
        {"MOV:G Rs,EA after 0x00", {0xD1, 0x00, 0x92}, 3},
        {"XCH after 0x00", {0xA8, 0x00, 0x92}, 3},
        {"MOV:G Rs to a byte register", {0xA0, 0x92}, 2},
        {"MOV:G #xx:8 to a register", {0xA0, 0x06, 0x55}, 2},
        {"MOV:G #xx:16 to a register", {0xA8, 0x07, 0x55, 0x55}, 2},
        {"MOV:G #xx:8 to an immediate", {0x04, 0x01, 0x06, 0x55}, 3},
        {"CMP:G #xx:8 with a register", {0xA8, 0x04, 0x55}, 2},
        {"CMP:G #xx:16 with an immediate", {0x0C, 0x00, 0x01, 0x05, 0x55, 0x55}, 4},
        {"SWAP on a word register", {0xA8, 0x10}, 2},
        {"EXTS on memory", {0xD1, 0x11}, 2},
        {"EXTU on an immediate", {0x04, 0x01, 0x12}, 3},
        {"CLR on an immediate", {0x04, 0x01, 0x13}, 3},
        {"NEG on an immediate", {0x0C, 0x00, 0x01, 0x14}, 4},
        {"NOT on an immediate", {0x04, 0x01, 0x15}, 3},
        {"TST on an immediate", {0x04, 0x01, 0x16}, 3},
    };
    for (const Case& c : cases) {
        TransferUnit unit;
        unit.set_ram_word(0x8100, 0x1234);
        unit.m().r[0] = 0x5678;
        unit.m().r[2] = 0x9ABC;
        unit.set_ccr(V);
        McuState before = unit.m();
        unit.run(c.code);
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + c.consumed)) << c.what;
        EXPECT_EQ(unit.m().pc, kCodeAt + c.consumed) << c.what;
        for (int n = 0; n < 8; n++) EXPECT_EQ(unit.m().r[n], before.r[n]) << c.what << " R" << n;
        EXPECT_EQ(unit.m().sr, before.sr) << c.what;
        EXPECT_EQ(unit.ram_word(0x8100), 0x1234) << c.what;
        EXPECT_EQ(unit.m().pending_exception, -1) << c.what;
    }
}

TEST(McuTransfer, ExchangeAndClear) {
    TransferUnit unit;
    unit.m().r[1] = 0x1111;
    unit.m().r[2] = 0x2222;
    unit.set_ccr(N | V | C);
    unit.run_asm("XCH R1, R2");
    EXPECT_EQ(unit.m().r[1], 0x2222);
    EXPECT_EQ(unit.m().r[2], 0x1111);
    EXPECT_EQ(unit.ccr(), N | V | C);

    unit.m().r[3] = 0xABCD;
    unit.run_asm("CLR.B R3");
    EXPECT_EQ(unit.m().r[3], 0xAB00);
    EXPECT_EQ(unit.ccr(), Z);  // carry cleared as well

    unit.m().r[1] = 0x8100;
    unit.set_ram_word(0x8100, 0xFFFF);
    unit.set_ccr(N | C);
    unit.run_asm("CLR.W @R1");
    EXPECT_EQ(unit.ram_word(0x8100), 0x0000);
    EXPECT_EQ(unit.ccr(), Z);
}

TEST(McuTransfer, SwapAndExtensions) {
    struct Case {
        const char* source;
        uint16_t before, after;
        uint16_t ccr_before, ccr_after;
    };
    const Case cases[] = {
        {"SWAP R1", 0x12F0, 0xF012, C, N | C},
        {"SWAP R1", 0x0000, 0x0000, 0, Z},
        {"EXTS R1", 0x0080, 0xFF80, N | Z | V, 0},  // N and Z from the old 0x0080
        {"EXTS R1", 0x8000, 0x0000, C, N | C},      // old bit 15 set
        {"EXTS R1", 0x0000, 0x0000, 0, Z},
        {"EXTS R1", 0x127F, 0x007F, 0, 0},
        {"EXTU R1", 0xFF80, 0x0080, N | Z | V | C, 0},
        {"EXTU R1", 0x1200, 0x0000, C, Z},
    };
    for (const Case& c : cases) {
        TransferUnit unit;
        unit.m().r[1] = c.before;
        unit.set_ccr(c.ccr_before);
        unit.run_asm(c.source);
        EXPECT_EQ(unit.m().r[1], c.after) << c.source << " " << std::hex << c.before;
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.source << " " << std::hex << c.before;
    }
}

// STM pushes SP (as it will be after that push) first, then R6 down to R0;
// LDM pops R0 up to R6 and steps over a stacked SP.
TEST(McuTransfer, StoreAndLoadMultiple) {
    TransferUnit unit;
    unit.m().r[7] = 0x9000;
    unit.m().r[0] = 0x1234;
    unit.run_asm("STM (R0,SP)");  // list 0x81
    EXPECT_EQ(unit.ram_word(0x8FFE), 0x8FFE);
    EXPECT_EQ(unit.ram_word(0x8FFC), 0x1234);
    EXPECT_EQ(unit.m().r[7], 0x8FFC);

    unit.m().r[0] = 0;
    unit.run_asm("LDM (R0)");
    EXPECT_EQ(unit.m().r[0], 0x1234);
    EXPECT_EQ(unit.m().r[7], 0x8FFE);
    unit.run_asm("LDM (SP)");  // list 0x80: SP only steps past the word
    EXPECT_EQ(unit.m().r[7], 0x9000);

    for (int n = 0; n < 7; n++) unit.m().r[n] = static_cast<uint16_t>(0x1010 * (n + 1));
    unit.run_asm("STM (R0-R6)");
    EXPECT_EQ(unit.m().r[7], 0x9000 - 14);
    for (int n = 0; n < 7; n++) EXPECT_EQ(unit.ram_word(0x9000 - 14 + 2 * n), 0x1010 * (n + 1)) << n;
    for (int n = 0; n < 7; n++) unit.m().r[n] = 0;
    unit.run_asm("LDM (R1,R3,R5)");  // takes the three lowest words: R0, R1, R2 as stacked
    EXPECT_EQ(unit.m().r[1], 0x1010);
    EXPECT_EQ(unit.m().r[3], 0x2020);
    EXPECT_EQ(unit.m().r[5], 0x3030);
    EXPECT_EQ(unit.m().r[0], 0);
    EXPECT_EQ(unit.m().r[7], 0x9000 - 8);
    EXPECT_EQ(unit.m().pending_exception, -1);

    unit.m().r[7] = 0x9001;  // odd SP: each push tests it
    unit.m().r[2] = 0xBEEF;
    unit.run_asm("STM (R2)");
    EXPECT_EQ(unit.m().r[7], 0x8FFF);
    EXPECT_EQ(unit.ram_word(0x8FFE), 0xBEEF);
    EXPECT_EQ(unit.m().pending_exception, 0);
}

// -(Rn) and (Rn)+ update Rn while the operand is decoded, so an operation
// that also names Rn as its register sees the updated value.
TEST(McuTransfer, OperationSeesTheRegisterAsUpdatedByDecoding) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        uint16_t r1_before, r1_after;
        uint16_t word_after;  // at 0x8100
        uint16_t ccr_after;   // from C
    };
    const Case cases[] = {
        // Stores R1 = 0x8102 at 0x8100: N from 0x8102, carry kept.
        {"MOV:G.W R1, @R1+", {0xC9, 0x91}, 0x8100, 0x8102, 0x8102, N | C},
        // R1 becomes 0x8100 first, then is stored there.
        {"MOV:G.W R1, @-R1", {0xB9, 0x91}, 0x8102, 0x8100, 0x8100, N | C},
        // 0x8102 + 0x0010 (the word at 0x8100) = 0x8112: N, no carry, no overflow.
        {"ADD:G.W @R1+, R1", {0xC9, 0x21}, 0x8100, 0x8112, 0x0010, N},
    };
    for (const Case& c : cases) {
        McuUnit unit;
        unit.set_ram_word(0x8100, 0x0010);
        unit.m().r[1] = c.r1_before;
        unit.set_ccr(C);
        unit.run(c.code);
        EXPECT_EQ(unit.m().r[1], c.r1_after) << c.what;
        EXPECT_EQ(unit.ram_word(0x8100), c.word_after) << c.what;
        EXPECT_EQ(unit.ccr(), c.ccr_after) << c.what;
        EXPECT_EQ(unit.m().pending_exception, -1) << c.what;
    }
}
