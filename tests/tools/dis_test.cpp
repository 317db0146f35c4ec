// The two disassemblers: decoding tables checked against encodings worked by hand from the
// opcode maps, and the round trips through the assemblers (random byte streams, the demo
// firmware, the command-line tools).
//   main MCU general operand: Rn A0/A8+n, -(Rn) B0/B8+n, (Rn)+ C0/C8+n, (Rn) D0/D8+n,
//   (d:8,Rn) E0/E8+n d, (d:16,Rn) F0/F8+n d d, aa:8 05/0D aa, aa:16 15/1D aa aa,
//   #xx:8 04 xx, #xx:16 0C xx xx; then the operation byte.
#include "dis/dis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "smasm/smasm.h"
#include "submcu/echo_firmware.h"
#include "support/rom_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using orvale_dis::Cpu;

struct Case {
    Bytes bytes;
    const char* text;  // expected instruction text; for data lines the expected .byte text
    bool data = false;
};

// Each case decodes at 0x1000 (main) / 0x1800 (sub) and must consume all its bytes.
void check_main(const std::vector<Case>& cases, uint32_t address = 0x1000) {
    for (const Case& c : cases) {
        orvale_dis::Insn i = orvale_dis::decode_main(c.bytes, address);
        EXPECT_EQ(std::string(i.text), c.text) << c.text;
        EXPECT_EQ(i.size, c.bytes.size()) << c.text;
        EXPECT_EQ(i.data, c.data) << c.text << " (" << i.note << ")";
    }
}

void check_sub(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        orvale_dis::Insn i = orvale_dis::decode_sub(c.bytes, 0x1800);
        EXPECT_EQ(std::string(i.text), c.text) << c.text;
        EXPECT_EQ(i.size, c.bytes.size()) << c.text;
        EXPECT_EQ(i.data, c.data) << c.text;
    }
}

TEST(MainDisassembler, ShortFormats) {
    check_main({
        {{0x00}, "NOP"},
        {{0x53, 0x12}, "MOV:E #0x12,R3"},
        {{0x5D, 0x12, 0x34}, "MOV:I #0x1234,R5"},
        {{0x43, 0x80}, "CMP:E #0x80,R3"},
        {{0x4F, 0xFF, 0xFE}, "CMP:I #0xFFFE,R7"},
        {{0x61, 0x34}, "MOV:L.B @0x34:8,R1"},
        {{0x6A, 0x34}, "MOV:L.W @0x34:8,R2"},
        {{0x73, 0x80}, "MOV:S.B R3,@0x80:8"},
        {{0x7C, 0x82}, "MOV:S.W R4,@0x82:8"},
        {{0x81, 0xFE}, "MOV:F.B @(-0x02:8,R6),R1"},
        {{0x8A, 0x04}, "MOV:F.W @(0x04:8,R6),R2"},
        {{0x93, 0x80}, "MOV:F.B R3,@(-0x80:8,R6)"},
        {{0x9F, 0x7F}, "MOV:F.W R7,@(0x7F:8,R6)"},
        {{0x02, 0x8F}, "LDM (R0-R3,R7)"},
        {{0x12, 0x55}, "STM (R0,R2,R4,R6)"},
        {{0x12, 0x00}, "STM #0x00"},
        {{0x08, 0x1F}, "TRAPA #15"},
        {{0x0A}, "RTE"},
        {{0x19}, "RTS"},
        {{0x11, 0x19}, "PRTS"},
        {{0x1A}, "SLEEP"},
        {{0x14, 0x04}, "RTD #0x04"},
    });
}

TEST(MainDisassembler, BranchesJumpsAndCallsInThePage) {
    // At 0x1000: d:8 counts from 0x1002, d:16 from 0x1003, SCB from 0x1003.
    check_main({
        {{0x20, 0x10}, "BRA 0x1012"},
        {{0x27, 0xFE}, "BEQ 0x1000"},
        {{0x2F, 0x80}, "BLE 0x0F82"},
        {{0x36, 0x12, 0x34}, "BNE:16 0x2237"},
        {{0x3D, 0xFF, 0xFD}, "BLT:16 0x1000"},
        {{0x0E, 0x02}, "BSR 0x1004"},
        {{0x1E, 0x80, 0x00}, "BSR:16 0x9003"},
        {{0x01, 0xBA, 0xFD}, "SCB/F R2,0x1000"},
        {{0x06, 0xB8, 0x05}, "SCB/NE R0,0x1008"},
        {{0x07, 0xBF, 0x00}, "SCB/EQ R7,0x1003"},
        {{0x10, 0x12, 0x34}, "JMP @0x1234"},
        {{0x18, 0x03, 0x1B}, "JSR @0x031B"},
        {{0x11, 0xD3}, "JMP @R3"},
        {{0x11, 0xDC}, "JSR @R4"},
        {{0x11, 0xCA}, "PJSR @R2"},
        {{0x03, 0x04, 0x56, 0x78}, "PJSR @0x045678:24"},
        {{0x13, 0x01, 0x00, 0x10}, "PJMP @0x010010:24"},
    });
    // In page 1 the targets carry the page; a d:16 wraps inside it.
    check_main({{{0x20, 0x10}, "BRA 0x11012"},
                {{0x30, 0xEF, 0xFC}, "BRA:16 0x1FFFF"},
                {{0x30, 0xF0, 0x00}, "BRA:16 0x10003"},  // wraps inside the page
                {{0x10, 0x00, 0x20}, "JMP @0x10020"}},
               0x11000);
    orvale_dis::Insn b = orvale_dis::decode_main(Bytes{0x26, 0x04}, 0x1000);
    EXPECT_EQ(b.flow, orvale_dis::Flow::Branch);
    EXPECT_EQ(b.target, 0x1006u);
    EXPECT_EQ(orvale_dis::decode_main(Bytes{0x19}, 0).flow, orvale_dis::Flow::Stop);
    EXPECT_EQ(orvale_dis::decode_main(Bytes{0x18, 0x00, 0x40}, 0).flow, orvale_dis::Flow::Call);
}

TEST(MainDisassembler, GeneralOperandInEveryModeAndSize) {
    check_main({
        {{0xA3, 0x20}, "ADD:G.B R3,R0"},
        {{0xAB, 0x21}, "ADD:G.W R3,R1"},
        {{0xB4, 0x80}, "MOV:G.B @-R4,R0"},
        {{0xBF, 0x90}, "MOV:G.W R0,@-R7"},
        {{0xC5, 0x82}, "MOV:G.B @R5+,R2"},
        {{0xCD, 0x13}, "CLR.W @R5+"},
        {{0xD6, 0x16}, "TST.B @R6"},
        {{0xDE, 0x14}, "NEG.W @R6"},
        {{0xE1, 0xF0, 0x84}, "MOV:G.B @(-0x10:8,R1),R4"},
        {{0xE9, 0x7F, 0x95}, "MOV:G.W R5,@(0x7F:8,R1)"},
        {{0xF2, 0x00, 0x10, 0x86}, "MOV:G.B @(0x0010:16,R2),R6"},
        {{0xFA, 0x80, 0x00, 0x97}, "MOV:G.W R7,@(0x8000:16,R2)"},
        {{0x05, 0x34, 0x15}, "NOT.B @0x34:8"},
        {{0x0D, 0x36, 0x18}, "SHAL.W @0x36:8"},
        {{0x15, 0x80, 0x01, 0x80}, "MOV:G.B @0x8001,R0"},
        {{0x1D, 0xFF, 0x94, 0x91}, "MOV:G.W R1,@0xFF94"},
        {{0x04, 0x7F, 0x80}, "MOV:G.B #0x7F,R0"},
        {{0x0C, 0x12, 0x34, 0x83}, "MOV:G.W #0x1234,R3"},
    });
}

TEST(MainDisassembler, EveryOperationRow) {
    check_main({
        // Row 0: immediates to memory; byte #xx:8, word sign-extended #xx:8, #xx:16 either size.
        {{0xD0, 0x04, 0x12}, "CMP:G.B #0x12:8,@R0"},
        {{0xD8, 0x04, 0x80}, "CMP:G.W #0xFF80:8,@R0"},
        {{0xD0, 0x05, 0x12, 0x34}, "CMP:G.B #0x1234:16,@R0"},
        {{0xD8, 0x05, 0x12, 0x34}, "CMP:G.W #0x1234:16,@R0"},
        {{0x15, 0xFF, 0x91, 0x06, 0x01}, "MOV:G.B #0x01:8,@0xFF91"},
        {{0x1D, 0xFF, 0x94, 0x07, 0x38, 0xA4}, "MOV:G.W #0x38A4:16,@0xFF94"},
        // Row 1: ADD:Q.
        {{0xA0, 0x08}, "ADD:Q.B #1,R0"},
        {{0xA8, 0x09}, "ADD:Q.W #2,R0"},
        {{0xD1, 0x0C}, "ADD:Q.B #-1,@R1"},
        {{0xD9, 0x0D}, "ADD:Q.W #-2,@R1"},
        // Rows 2 and 3.
        {{0xA2, 0x10}, "SWAP R2"},
        {{0xA2, 0x11}, "EXTS R2"},
        {{0xA2, 0x12}, "EXTU R2"},
        {{0xD2, 0x15}, "NOT.B @R2"},
        {{0xA9, 0x19}, "SHAR.W R1"},
        {{0xA9, 0x1A}, "SHLL.W R1"},
        {{0xA9, 0x1B}, "SHLR.W R1"},
        {{0xA9, 0x1C}, "ROTL.W R1"},
        {{0xA9, 0x1D}, "ROTR.W R1"},
        {{0xA9, 0x1E}, "ROTXL.W R1"},
        // EA, Rd rows.
        {{0x04, 0x05, 0x2B}, "ADDS.B #0x05,R3"},
        {{0xAA, 0x34}, "SUB.W R2,R4"},
        {{0xAA, 0x3C}, "SUBS.W R2,R4"},
        {{0xD8, 0x45}, "OR.W @R0,R5"},
        {{0xD8, 0x56}, "AND.W @R0,R6"},
        {{0xD8, 0x67}, "XOR.W @R0,R7"},
        {{0xA1, 0x70}, "CMP:G.B R1,R0"},
        {{0xA1, 0xA2}, "ADDX.B R1,R2"},
        {{0xA9, 0xAA}, "MULXU.W R1,R2"},
        {{0xA1, 0xB3}, "SUBX.B R1,R3"},
        {{0xA9, 0xBC}, "DIVXU.W R1,R4"},
        // Bit operations by register and by number.
        {{0xD0, 0x49}, "BSET.B R1,@R0"},
        {{0xD0, 0x5A}, "BCLR.B R2,@R0"},
        {{0xD8, 0x7B}, "BTST.W R3,@R0"},
        {{0xA0, 0xC7}, "BSET.B #7,R0"},
        {{0xA8, 0xCF}, "BSET.W #15,R0"},
        {{0xD0, 0xD3}, "BCLR.B #3,@R0"},
        {{0xD0, 0xE9}, "BNOT.B #9,@R0"},
        {{0x05, 0x10, 0xF0}, "BTST.B #0,@0x10:8"},
        // Control registers: SR word, CCR and TP byte, BR/EP/DP either size.
        {{0x0C, 0x07, 0x00, 0x88}, "LDC.W #0x0700,SR"},
        {{0x04, 0x04, 0x89}, "LDC.B #0x04,CCR"},
        {{0x04, 0xE0, 0x8B}, "LDC.B #0xE0,BR"},
        {{0xAD, 0x8C}, "LDC.W R5,EP"},
        {{0xD1, 0x8F}, "LDC.B @R1,TP"},
        {{0xA8, 0x98}, "STC.W SR,R0"},
        {{0xA0, 0x9D}, "STC.B DP,R0"},
        {{0x0C, 0x07, 0x00, 0x48}, "ORC.W #0x0700,SR"},
        {{0x04, 0x01, 0x49}, "ORC.B #0x01,CCR"},
        {{0x0C, 0xF8, 0xFF, 0x58}, "ANDC.W #0xF8FF,SR"},
        {{0x04, 0xFE, 0x5F}, "ANDC.B #0xFE,TP"},
        // Row 18 with a word register is XCH Rs,Rd.
        {{0xAB, 0x92}, "XCH R2,R3"},
    });
}

TEST(MainDisassembler, WhatTheCoreDoesNotRunOrTheAssemblerCannotWriteIsData) {
    check_main({
        {{0x09}, ".byte 0x09", true},
        {{0x1F}, ".byte 0x1F", true},
        {{0x08, 0x20}, ".byte 0x08, 0x20", true},              // TRAPA with a bad byte
        {{0x01, 0xA0}, ".byte 0x01, 0xA0", true},              // SCB with a bad byte
        {{0x11, 0x00}, ".byte 0x11, 0x00", true},              // 0x11 group
        {{0x1C, 0x12}, ".byte 0x1C, 0x12", true},              // RTD #xx:16: one byte taken
        {{0xA0, 0x02}, ".byte 0xA0, 0x02", true},              // operation byte 0x02
        {{0xA0, 0x17}, ".byte 0xA0, 0x17", true},              // 0x17
        {{0xA0, 0x6A}, ".byte 0xA0, 0x6A", true},              // row 13
        {{0xA0, 0x0A}, ".byte 0xA0, 0x0A", true},              // ADD:Q #0
        {{0xA0, 0x06}, ".byte 0xA0, 0x06", true},              // immediate to a register
        {{0x04, 0x12, 0x13}, ".byte 0x04, 0x12, 0x13", true},  // CLR of an immediate
        {{0xA8, 0x10}, ".byte 0xA8, 0x10", true},              // SWAP of a word register
        {{0xD0, 0x10}, ".byte 0xD0, 0x10", true},              // SWAP of memory
        {{0xA1, 0x92}, ".byte 0xA1, 0x92", true},              // MOV:G Rs to a byte register
        {{0x04, 0x12, 0x92}, ".byte 0x04, 0x12, 0x92", true},  // MOV:G Rs to an immediate
        {{0x04, 0x12, 0x08}, ".byte 0x04, 0x12, 0x08", true},  // ADD:Q to an immediate
        {{0xA0, 0x88}, ".byte 0xA0, 0x88", true},              // LDC.B to SR
        {{0xA8, 0x89}, ".byte 0xA8, 0x89", true},              // LDC.W to CCR
        {{0xA8, 0x8F}, ".byte 0xA8, 0x8F", true},              // LDC.W to TP
        {{0xA0, 0x8A}, ".byte 0xA0, 0x8A", true},              // code 2
        {{0x04, 0x12, 0x4E}, ".byte 0x04, 0x12, 0x4E", true},  // ORC code 6
        {{0x04, 0x12, 0xC0}, ".byte 0x04, 0x12, 0xC0", true},  // BSET #0 on an immediate
        // The 0x00 prefix: one 0x00 before the operation byte; MOV:G refuses it.
        {{0xA0, 0x00, 0x20}, ".byte 0xA0, 0x00, 0x20", true},
        {{0xD0, 0x00, 0x80}, ".byte 0xD0, 0x00, 0x80", true},
        {{0xD0, 0x00, 0x06, 0x12}, ".byte 0xD0, 0x00, 0x06, 0x12", true},
        {{0xA0, 0x00, 0x00}, ".byte 0xA0, 0x00, 0x00", true},  // a second 0x00 is the operation
        // Incomplete at the end of the bytes given.
        {{0x5D, 0x12}, ".byte 0x5D, 0x12", true},
        {{0xF0, 0x12}, ".byte 0xF0, 0x12", true},
        {{0x15, 0xFF, 0x91, 0x06}, ".byte 0x15, 0xFF, 0x91, 0x06", true},
    });
    // The note tells what a prefixed instruction would run as.
    orvale_dis::Insn p = orvale_dis::decode_main(Bytes{0xA0, 0x00, 0x20}, 0);
    EXPECT_NE(std::string(p.note).find("ADD:G.B R0,R0"), std::string::npos) << p.note;
}

TEST(SubDisassembler, EveryAddressingMode) {
    check_sub({
        {{0xA9, 0x12}, "LDA #0x12"},
        {{0xA5, 0x34}, "LDA 0x34"},
        {{0xB5, 0x34}, "LDA 0x34,X"},
        {{0xB6, 0x34}, "LDX 0x34,Y"},
        {{0xAD, 0x34, 0x12}, "LDA 0x1234"},
        {{0xAD, 0x34, 0x00}, "LDA 0x0034:16"},
        {{0xBD, 0x00, 0x02}, "LDA 0x0200,X"},
        {{0x99, 0x00, 0x02}, "STA 0x0200,Y"},
        {{0x81, 0x40}, "STA (0x40,X)"},
        {{0x11, 0x40}, "ORA (0x40),Y"},
        {{0xB2, 0x40}, "JMP (0x40)"},
        {{0x6C, 0xFE, 0x1F}, "JMP (0x1FFE)"},
        {{0x02, 0x40}, "JSR (0x40)"},
        {{0x22, 0x34}, "JSR \\0x34"},
        {{0x20, 0x00, 0x10}, "JSR 0x1000"},
        {{0x3A}, "INC A"},
        {{0xDE, 0x00, 0x03}, "DEC 0x0300,X"},
        {{0x3C, 0x55, 0xE8}, "LDM #0x55,0xE8"},
        {{0xEC, 0x10, 0x20}, "CPX 0x2010"},
        {{0xC4, 0x10}, "CPY 0x10"},
        {{0x9A}, "TXS"},
        {{0x42}, "STP"},
        {{0x12}, "CLT"},
    });
}

TEST(SubDisassembler, BranchesAndBitInstructions) {
    // At 0x1800: rel counts from the byte after the displacement.
    check_sub({
        {{0xD0, 0xFE}, "BNE 0x1800"},
        {{0x80, 0x10}, "BRA 0x1812"},
        {{0x10, 0x80}, "BPL 0x1782"},
        {{0xE3, 0x05}, "BBS 7,A,0x1807"},
        {{0xF3, 0xFE}, "BBC 7,A,0x1800"},
        {{0x27, 0xE9, 0x00}, "BBS 1,0xE9,0x1803"},
        {{0x37, 0xE9, 0xFD}, "BBC 1,0xE9,0x1800"},
        {{0x4B}, "SEB 2,A"},
        {{0x6F, 0xFB}, "SEB 3,0xFB"},
        {{0x1B}, "CLB 0,A"},
        {{0xFF, 0x10}, "CLB 7,0x10"},
        // Unimplemented opcodes are one data byte each.
        {{0x00}, ".byte 0x00", true},
        {{0xFC}, ".byte 0xFC", true},
        {{0xAD, 0x34}, ".byte 0xAD, 0x34", true},  // incomplete
    });
}

// ---- round trips --------------------------------------------------------------------------

std::string main_source(const std::vector<orvale_dis::Insn>& lines, uint32_t base) {
    char org[32];
    std::snprintf(org, sizeof org, ".org 0x%06X\n", base);
    std::string s = org;
    for (const auto& i : lines) s += orvale_dis::format_source(i) + "\n";
    return s;
}

// Disassembles `bytes` at `base`, assembles the text and compares.
void main_round_trip(const Bytes& bytes, uint32_t base, bool follow = false,
                     const std::vector<uint32_t>& entries = {}) {
    auto lines = follow ? orvale_dis::follow(Cpu::Main, bytes, base, entries)
                        : orvale_dis::sweep(Cpu::Main, bytes, base);
    const std::string src = main_source(lines, base);
    auto r = orvale_asm::assemble(src);
    ASSERT_TRUE(r.ok()) << r.error_text();
    Bytes back = r.flat(base, bytes.size(), 0);
    ASSERT_EQ(r.end_address() - r.lowest_address(), bytes.size());
    for (size_t k = 0; k < bytes.size(); k++)
        ASSERT_EQ(back[k], bytes[k]) << "at " << std::hex << base + k << "\n" << src.substr(0, 4000);
}

TEST(MainDisassembler, RoundTripsEveryFirstAndOperationByte) {
    std::mt19937 rng(1234);
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& v : b) v = static_cast<uint8_t>(rng());
        return b;
    };
    // Every first byte followed by random bytes, and every operation byte after every kind of
    // general operand (with and without the 0x00 prefix), in one stream.
    Bytes stream;
    for (int first = 0; first < 256; first++) {
        stream.push_back(static_cast<uint8_t>(first));
        Bytes tail = random_bytes(7);
        stream.insert(stream.end(), tail.begin(), tail.end());
    }
    const uint8_t operands[] = {0xA1, 0xA9, 0xB2, 0xBA, 0xC3, 0xCB, 0xD4, 0xDC, 0xE5,
                                0xED, 0xF6, 0xFE, 0x05, 0x0D, 0x15, 0x1D, 0x04, 0x0C};
    for (uint8_t ea : operands) {
        for (int op = 0; op < 256; op++) {
            for (int prefix = 0; prefix < 2; prefix++) {
                // Operand bytes, so that the operation byte lands where the decoder expects it.
                Bytes insn = {ea};
                const int extra = (ea >= 0xE0 && ea < 0xF0) || ea == 0x05 || ea == 0x0D || ea == 0x04 ? 1
                                  : ea >= 0xF0 || ea == 0x15 || ea == 0x1D || ea == 0x0C              ? 2
                                                                                                      : 0;
                for (int k = 0; k < extra; k++) insn.push_back(static_cast<uint8_t>(rng()));
                if (prefix) insn.push_back(0x00);
                insn.push_back(static_cast<uint8_t>(op));
                insn.push_back(static_cast<uint8_t>(rng()));
                insn.push_back(static_cast<uint8_t>(rng()));
                stream.insert(stream.end(), insn.begin(), insn.end());
            }
        }
    }
    main_round_trip(stream, 0x0100);
    main_round_trip(stream, 0x31000);  // page 3: targets carry the page
    // Plain random streams, starting at several alignments and near a page end.
    for (int k = 0; k < 8; k++) main_round_trip(random_bytes(4096 + k), 0x10000 - 2048 + k * 3);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const std::string kRomDir = std::string(ORVALE_BUILD_DIR) + "/demo/roms";

TEST(MainDisassembler, RoundTripsTheDemoFirmware) {
    Bytes rom1 = read_file(kRomDir + "/sc55_rom1.bin");
    Bytes rom2 = read_file(kRomDir + "/sc55_rom2.bin");
    ASSERT_EQ(rom1.size(), 0x8000u);
    ASSERT_GE(rom2.size(), 0x40000u);
    main_round_trip(rom1, 0);
    main_round_trip(rom1, 0, true, orvale_dis::main_vectors(rom1));
    // ROM 2 as the board maps it: its first 64 KB in page 4, the next 192 KB in pages 1-3.
    main_round_trip(Bytes(rom2.begin(), rom2.begin() + 0x10000), 0x40000);
    main_round_trip(Bytes(rom2.begin() + 0x10000, rom2.begin() + 0x40000), 0x10000);

    // Following the code from the vectors finds the reset code and the handlers as
    // instructions, and the vector table itself as data.
    auto lines = orvale_dis::follow(Cpu::Main, rom1, 0, orvale_dis::main_vectors(rom1));
    const uint32_t reset = orvale_dis::main_vectors(rom1)[0];
    bool reset_is_code = false;
    for (const auto& i : lines) {
        if (i.address < 0x100) {
            EXPECT_TRUE(i.data) << std::hex << i.address;
        }
        if (i.address == reset) reset_is_code = !i.data;
    }
    EXPECT_TRUE(reset_is_code);

    // The table as .vector lines: entry 0 (reset) and entry 53 (serial receive) of the demo,
    // read from the image's bytes (0x00, page, high, low).
    orvale_dis::mark_vector_table(lines, rom1);
    ASSERT_GE(lines.size(), 65u);
    char reset_line[32], rx_line[32];
    std::snprintf(reset_line, sizeof reset_line, ".vector 0x%04X", reset);
    std::snprintf(rx_line, sizeof rx_line, ".vector 0x%04X", rom1[53 * 4 + 2] << 8 | rom1[53 * 4 + 3]);
    EXPECT_EQ(std::string(lines[0].text), reset_line);
    EXPECT_EQ(std::string(lines[53].text), rx_line);
    EXPECT_EQ(lines[53].address, 53u * 4);
    EXPECT_EQ(lines[64].address, 0x100u);
}

// Every sub-MCU opcode with random operand bytes, and random streams, through the sub-MCU's text
// assembler.
void sub_round_trip(const Bytes& bytes, uint16_t base, bool follow = false) {
    auto lines = follow ? orvale_dis::follow(Cpu::Sub, bytes, base, orvale_dis::sub_vectors(bytes))
                        : orvale_dis::sweep(Cpu::Sub, bytes, base);
    char org[32];
    std::snprintf(org, sizeof org, ".org 0x%04X\n", base);
    std::string src = org;
    for (const auto& i : lines) src += orvale_dis::format_source(i, false) + "\n";
    auto r = orvale_smasm::assemble(src);
    ASSERT_TRUE(r.ok()) << r.errors.front();
    Bytes back = r.flat(base, bytes.size(), 0);
    for (size_t k = 0; k < bytes.size(); k++)
        ASSERT_EQ(back[k], bytes[k]) << "at " << std::hex << base + k << "\n" << src.substr(0, 3000);
}

TEST(SubDisassembler, RoundTripsEveryOpcodeAndRandomStreams) {
    std::mt19937 rng(99);
    Bytes stream;
    for (int op = 0; op < 256; op++)
        for (int rep = 0; rep < 4; rep++) {
            stream.push_back(static_cast<uint8_t>(op));
            // rep 0: small operands (zero-page-looking absolute addresses)
            stream.push_back(static_cast<uint8_t>(rep ? rng() : rng() & 0x7F));
            stream.push_back(static_cast<uint8_t>(rep ? rng() : 0));
        }
    sub_round_trip(stream, 0x1000 - 0x400);
    Bytes image(0x1000);
    for (auto& v : image) v = static_cast<uint8_t>(rng());
    sub_round_trip(image, 0x1000);
    sub_round_trip(image, 0x1000, true);
}

TEST(SubDisassembler, FollowsTheEchoFirmwareFromItsVectors) {
    const Bytes rom = echo_firmware::sub_rom();
    auto lines = orvale_dis::follow(Cpu::Sub, rom, 0x1000, orvale_dis::sub_vectors(rom));
    std::map<uint32_t, std::string> code;
    for (const auto& i : lines)
        if (!i.data) code[i.address] = i.text;
    // Reset at 0x1000 and the receive handler (vector 7, at 0x1FFA) after the idle loop.
    const std::map<uint32_t, std::string> expected = {
        {0x1000, "LDX #0x7F"},
        {0x1002, "TXS"},
        {0x1003, "LDM #0x20,0xFF"},
        {0x1006, "BBC 4,0xFC,0x1006"},
        {0x1009, "LDA 0xF0"},
        {0x100B, "LDM #0xEF,0xFC"},
        {0x100E, "LDM #0x04,0xE6"},
        {0x1011, "LDM #0x08,0xEA"},
        {0x1014, "LDM #0x40,0xFB"},
        {0x1017, "CLI"},
        {0x1018, "BRA 0x1018"},
        {0x101A, "LDA 0xE8"},
        {0x101C, "STA 0x0200"},
        {0x101F, "LDM #0x80,0xED"},
        {0x1022, "BBS 0,0xC0,0x1022"},
        {0x1025, "LDM #0x00,0xED"},
        {0x1028, "RTI"},
    };
    EXPECT_EQ(code, expected);
    sub_round_trip(rom, 0x1000, true);
}

TEST(SubAssembler, TakesLabelsAndReportsErrors) {
    auto r = orvale_smasm::assemble(
        ".org 0x1000\n"
        "start: LDA #0x01\n"
        "loop:  BBC 1,0xE9,loop\n"
        "       JMP start\n"
        "       BNE loop\n");
    ASSERT_TRUE(r.ok()) << r.errors.front();
    EXPECT_EQ(r.flat(0x1000, 10), (Bytes{0xA9, 0x01, 0x37, 0xE9, 0xFD, 0x4C, 0x00, 0x10, 0xD0, 0xF8}));
    EXPECT_FALSE(orvale_smasm::assemble("LDA #0x100\n").ok());
    EXPECT_FALSE(orvale_smasm::assemble("STA #0x10\n").ok());
    EXPECT_FALSE(orvale_smasm::assemble("BNE far\n").ok());
}

// The command-line tools: the demo ROM set's ROM 1, disassembled as source and assembled again.
TEST(DisassemblerCommand, SourceOfTheDemoRomSetAssemblesToTheSameRom) {
    orvale_test::TempDir dir;
    const std::string src = dir.path() + "/rom1.s", bin = dir.path() + "/rom1.bin";
    auto d = orvale_test::run_process(ORVALE_DIS_PATH, {"-s", "-f", "-o", src, kRomDir});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    auto a = orvale_test::run_process(ORVALE_ASM_PATH, {"-m", "rom1", "-o", bin, src});
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(read_file(bin), read_file(kRomDir + "/sc55_rom1.bin"));

    // A listing of a range: one line per instruction with its address and bytes.
    auto l = orvale_test::run_process(ORVALE_DIS_PATH, {"-a", "0x100-0x108", kRomDir + "/sc55_rom1.bin"});
    ASSERT_EQ(l.exit_code, 0) << l.err;
    EXPECT_EQ(l.out.substr(0, l.out.find('\n')), "000100  5F E0 00                MOV:I #0xE000,R7");
    // The mk1-class set has no sub-MCU ROM; a sub-MCU set has, found by its file names.
    EXPECT_NE(orvale_test::run_process(ORVALE_DIS_PATH, {"-r", "sub", kRomDir}).exit_code, 0);
    orvale_test::RomSetFixture mk2(RomSet::SC55mk2);
    mk2.program(4, echo_firmware::sub_rom());
    mk2.write();
    auto s = orvale_test::run_process(ORVALE_DIS_PATH, {"-r", "sub", "-f", "-a", "0x1000-0x1003", mk2.dir()});
    ASSERT_EQ(s.exit_code, 0) << s.err;
    EXPECT_EQ(s.out,
              "1000  A2 7F                   LDX #0x7F\n"
              "1002  9A                      TXS\n"
              "1003  3C 20 FF                LDM #0x20,0xFF\n");
}

}  // namespace
