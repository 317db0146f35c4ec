// Instruction fetch, the addressing modes of the general operand, the
// 0x00 prefix and the diagnostic line of unsupported first bytes.
#include "mcu_unit.h"

TEST(McuDecode, FetchAtFFFFWrapsThePcAndKeepsTheCodePage) {
    McuUnit unit;
    unit.rom().rom2[0x1FFFF] = 0x5A;  // page 1, offset 0xFFFF
    unit.m().cp = 1;
    unit.m().pc = 0xFFFF;
    EXPECT_EQ(mcu_fetch_byte(unit.emu()), 0x5A);
    EXPECT_EQ(unit.m().pc, 0x0000);
    EXPECT_EQ(unit.m().cp, 1);
}

// The page of each register-indirect operand, and of the absolute forms:
// DP for R0-R3 and aa:16, EP for R4-R5, TP for R6-R7, page 0 under BR for aa:8.
TEST(McuDecode, EachAddressingModeReadsItsPage) {
    McuUnit unit;
    unit.rom().rom2[0x10100] = 0x11;  // page 1 = DP
    unit.rom().rom2[0x20100] = 0x22;  // page 2 = EP
    unit.rom().rom2[0x30100] = 0x33;  // page 3 = TP
    struct Case {
        std::vector<uint8_t> code;  // ... 0x80 = MOV:G.B EA,R0
        uint8_t expected;
    };
    const Case cases[] = {
        {{0xD1, 0x80}, 0x11},              // @R1
        {{0xD3, 0x80}, 0x11},              // @R3
        {{0xE4, 0xFF, 0x80}, 0x22},        // @(-1,R4)
        {{0xD5, 0x80}, 0x22},              // @R5
        {{0xD6, 0x80}, 0x33},              // @R6
        {{0xD7, 0x80}, 0x33},              // @R7
        {{0xE2, 0x10, 0x80}, 0x11},        // @(0x10,R2), R2 = 0x00F0
        {{0xF2, 0x00, 0x10, 0x80}, 0x11},  // @(0x0010,R2)
        {{0xF4, 0xFF, 0xFF, 0x80}, 0x22},  // @(-1,R4), R4 = 0x0101
        {{0x15, 0x01, 0x00, 0x80}, 0x11},  // @0x0100:16 in DP
        {{0x05, 0x34, 0x80}, 0x9C},        // @0x34:8 = page 0, 0xFE34 (on-chip RAM)
    };
    for (const Case& c : cases) {
        unit.m().dp = 1;
        unit.m().ep = 2;
        unit.m().tp = 3;
        unit.m().br = 0xFE;
        for (int n = 1; n < 8; n++) unit.m().r[n] = 0x0100;
        unit.m().r[2] = 0x00F0;
        unit.m().r[4] = 0x0101;
        unit.emu().board.onchip_ram[0xFE34 - 0xFB80] = 0x9C;
        unit.m().r[0] = 0;
        unit.run(c.code);
        EXPECT_EQ(unit.m().r[0], c.expected) << int(c.code[0]);
        EXPECT_EQ(unit.m().pc, kCodeAt + c.code.size()) << int(c.code[0]);
        EXPECT_EQ(unit.m().pending_exception, -1) << int(c.code[0]);
    }
}

TEST(McuDecode, PreDecrementAndPostIncrementSteps) {
    struct Case {
        uint8_t opcode;  // then 0x80/0x88 MOV:G EA,R0 at the opcode's size
        int reg;
        uint16_t before, after, address;
    };
    const Case cases[] = {
        {0xB1, 1, 0x8101, 0x8100, 0x8100},  // -(R1) byte: by 1
        {0xB9, 1, 0x8102, 0x8100, 0x8100},  // -(R1) word: by 2
        {0xB7, 7, 0x8102, 0x8100, 0x8100},  // -(R7) byte: by 2, SP stays even
        {0xC1, 1, 0x8100, 0x8101, 0x8100},  // (R1)+ byte: by 1
        {0xC9, 1, 0x8100, 0x8102, 0x8100},  // (R1)+ word
        {0xC7, 7, 0x8100, 0x8102, 0x8100},  // (R7)+ byte: by 2
    };
    McuUnit unit;
    unit.set_ram_word(0x8100, 0xA55A);
    for (const Case& c : cases) {
        const bool word = c.opcode & 8;
        unit.m().r[c.reg] = c.before;
        unit.m().r[0] = 0;
        unit.run({c.opcode, static_cast<uint8_t>(word ? 0x80 : 0x80)});
        EXPECT_EQ(unit.m().r[c.reg], c.after) << int(c.opcode);
        EXPECT_EQ(unit.m().r[0], word ? 0xA55A : 0xA5) << int(c.opcode);
    }
}

// -(R0) word with R0 = 1: R0 = 0xFFFF, the word is read at 0xFFFE/0xFFFF of
// DP and the address error is pending.
TEST(McuDecode, OddWordAccessUsesTheEvenAddressAndRaisesAddressError) {
    McuUnit unit;  // sub-MCU class: page 10 is work RAM
    unit.m().dp = 10;
    unit.m().r[0] = 0x0001;
    unit.set_ram_word(0x7FFE, 0xBEEF);
    unit.run({0xB8, 0x81});  // MOV:G.W @-R0,R1
    EXPECT_EQ(unit.m().r[0], 0xFFFF);
    EXPECT_EQ(unit.m().r[1], 0xBEEF);
    EXPECT_EQ(unit.m().pending_exception, 0);

    unit.m().pending_exception = -1;
    unit.m().dp = 0;
    unit.m().r[2] = 0x8011;
    unit.set_ram_word(0x8010, 0x1234);
    unit.run({0xDA, 0x80});  // MOV:G.W @R2,R0
    EXPECT_EQ(unit.m().r[0], 0x1234);
    EXPECT_EQ(unit.m().pending_exception, 0);

    unit.m().pending_exception = -1;
    unit.m().r[0] = 0x5678;
    unit.run({0xDA, 0x90});  // MOV:G.W R0,@R2
    EXPECT_EQ(unit.ram_word(0x8010), 0x5678);
    EXPECT_EQ(unit.ram(0x8012), 0x00);
    EXPECT_EQ(unit.m().pending_exception, 0);

    unit.m().pending_exception = -1;
    unit.run({0xD2, 0x80});  // MOV:G.B @R2,R0: bytes never test
    EXPECT_EQ(unit.m().r[0], 0x5678);
    EXPECT_EQ(unit.m().pending_exception, -1);
}

TEST(McuDecode, DisplacementIsSignExtendedInTheStackPage) {
    McuUnit unit;
    unit.m().tp = 10;
    unit.m().dp = 0;
    unit.m().r[6] = 0x0100;
    unit.set_ram(0x0080, 0x77);
    unit.run({0xE6, 0x80, 0x80});  // MOV:G.B @(-128,R6),R0
    EXPECT_EQ(unit.m().r[0], 0x77);

    unit.m().r[3] = 0xFFF0;
    unit.set_ram(0x8010, 0x66);
    unit.run({0xF3, 0x80, 0x20, 0x80});  // MOV:G.B @(0x8020,R3),R0: 16-bit wrap to 0x8010
    EXPECT_EQ(unit.m().r[0], 0x66);
}

TEST(McuDecode, ImmediateOperands) {
    McuUnit unit;
    unit.run({0x04, 0x5A, 0x80});  // MOV:G.B #0x5A,R0
    EXPECT_EQ(unit.m().r[0], 0x005A);
    unit.run({0x0C, 0x12, 0x34, 0x81});  // MOV:G.W #0x1234,R1
    EXPECT_EQ(unit.m().r[1], 0x1234);
    EXPECT_EQ(unit.m().pc, kCodeAt + 4);
    // Writing to an immediate raises the invalid-instruction code, no diagnostic.
    unit.run({0x04, 0x5A, 0x90});  // MOV:G.B R0,#0x5A
    EXPECT_EQ(unit.m().pending_exception, 1);
    EXPECT_EQ(unit.take_output(), "");
}

// One 0x00 before the operation byte is skipped; a second one is the
// operation byte 0x00, which is unsupported.
TEST(McuDecode, ZeroPrefixBeforeTheOperationByte) {
    McuUnit unit;
    unit.m().r[0] = 0x0102;
    unit.m().r[1] = 0x0304;
    unit.run({0xA9, 0x00, 0x20});  // ADD:G.W R1,R0 with the prefix
    EXPECT_EQ(unit.m().r[0], 0x0406);
    EXPECT_EQ(unit.m().pc, kCodeAt + 3);
    EXPECT_EQ(unit.take_output(), "");

    unit.run({0xA9, 0x00, 0x00, 0x20});
    EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 3));
    EXPECT_EQ(unit.m().r[0], 0x0406);
    unit.step();  // 0x20 is now the opcode of BRA
    EXPECT_EQ(unit.m().pc, kCodeAt + 5);
}

TEST(McuDecode, UnsupportedFirstBytesPrintAndContinue) {
    McuUnit unit;
    for (uint8_t opcode : {0x09, 0x0B, 0x0F, 0x16, 0x17, 0x1B, 0x1F}) {
        McuState before = unit.m();
        unit.run({opcode, 0x50, 0x42});  // then MOV:E #0x42,R0
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 1)) << int(opcode);
        EXPECT_EQ(unit.m().pc, kCodeAt + 1);
        EXPECT_EQ(unit.m().sr, before.sr);
        EXPECT_EQ(unit.m().pending_exception, -1);
        unit.step();
        EXPECT_EQ(unit.m().r[0] & 0xFF, 0x42);
        unit.m().r[0] = 0;
    }
}

TEST(McuDecode, UnsupportedOperationBytesPrintAfterTheOperationByte) {
    McuUnit unit;
    for (uint8_t operation : {0x00, 0x01, 0x02, 0x03, 0x17, 0x1F, 0x68, 0x6B, 0x6F}) {
        unit.m().r[0] = 0x1234;
        unit.m().r[1] = 0x00FF;
        unit.set_ccr(0);
        // An extra 0x00 makes 0x00 itself reach the operation table.
        std::vector<uint8_t> code = {0xA8};
        if (operation == 0x00) code.push_back(0x00);
        code.push_back(operation);
        unit.run(code);
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + code.size())) << int(operation);
        EXPECT_EQ(unit.m().r[0], 0x1234);
        EXPECT_EQ(unit.ccr(), 0);
    }
}

// Instruction fetches read exactly what the bus answers at cp:pc, on every
// board and in every page that can hold code, including a 256 KB ROM 2.
TEST(McuDecode, FetchReadsWhatTheBusAnswers) {
    const RomSet sets[] = {RomSet::SC55mk2, RomSet::SC55mk1, RomSet::JV880, RomSet::SCB55};
    const uint32_t addresses[] = {0x00000, 0x01234,  0x07FFF,  0x08000,  0x0C000, 0x10000, 0x1ABCD, 0x2FFFF,
                                  0x31234, 0x40000,  0x4FFFF,  0x51234,  0x81234, 0x9FFFF, 0xA1234, 0xE0007,
                                  0xF8001, 0x101234, 0x110000, 0x1F4321, 0xF45678};  // bits 20-23 are ignored
    for (uint32_t mask : {0x7FFFFu, 0x3FFFFu})
        for (RomSet set : sets) {
            McuUnit unit(set);
            unit.rom().rom2_mask = mask;
            for (uint32_t i = 0; i < 0x8000; i++) unit.rom().rom1[i] = static_cast<uint8_t>(i * 7 + 3);
            for (uint32_t i = 0; i < 0x80000; i++)
                unit.rom().rom2[i] = static_cast<uint8_t>(i * 13 + (i >> 16));
            for (uint32_t i = 0; i < 0x8000; i++)
                unit.emu().board.work_ram[i] = static_cast<uint8_t>(i * 5 + 1);
            for (uint32_t address : addresses) {
                unit.m().cp = static_cast<uint8_t>(address >> 16);
                unit.m().pc = static_cast<uint16_t>(address);
                EXPECT_EQ(mcu_fetch_byte(unit.emu()), mcu_read(unit.emu(), address))
                    << std::hex << address << " set " << int(set) << " mask " << mask;
            }
        }
}

// The longest instruction (d:16, the 0x00 prefix, MOV:G #xx:16) at every
// offset up to the end of a 256-byte block: each byte comes from where it
// is on the bus, also when the block ends inside the instruction, into the
// next block of ROM 1 or from ROM 1 into work RAM. The first bytes of each
// block hold 0xFF, which any byte read from the wrong block would be.
TEST(McuDecode, TheLongestInstructionAcrossABlockEnd) {
    const std::vector<uint8_t> code = {0xF8, 0x01, 0x00, 0x00,
                                       0x07, 0x12, 0x34};  // MOV:G.W #0x1234, @(0x0100,R0)
    for (uint16_t end : {uint16_t{0x2100}, uint16_t{0x8000}}) {
        for (uint16_t start = end - 9; start < end; start++) {
            McuUnit unit;
            for (uint16_t at : {uint16_t(end - 0x100), end})
                for (int k = 0; k < 8; k++) {
                    if (at + k < 0x8000)
                        unit.rom().rom1[at + k] = 0xFF;
                    else
                        unit.set_ram(static_cast<uint16_t>(at + k), 0xFF);
                }
            for (size_t k = 0; k < code.size(); k++) {
                const uint16_t at = static_cast<uint16_t>(start + k);
                if (at < 0x8000)
                    unit.rom().rom1[at] = code[k];
                else
                    unit.set_ram(at, code[k]);
            }
            unit.m().cp = 0;
            unit.m().pc = start;
            unit.m().dp = 0;
            unit.m().r[0] = 0x9000;
            unit.step();
            EXPECT_EQ(unit.ram_word(0x9100), 0x1234) << std::hex << start;
            EXPECT_EQ(unit.m().pc, start + 7) << std::hex << start;
        }
    }
}
