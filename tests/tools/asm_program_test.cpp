// Whole programs through the assembler: labels and layout, errors with their lines, placement
// into the ROM images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asm/asm.h"

namespace {

using orvale_asm::AsmResult;
using orvale_asm::assemble;

// True when some error on `line` mentions `text`.
bool has_error(const AsmResult& r, int line, const std::string& text) {
    // The line must match exactly, but the text need only occur somewhere in the message, so the
    // wording around the fragment is free to change. Surplus errors go unnoticed here, which is
    // why several tests also compare errors.size().
    for (auto& e : r.errors)
        if (e.line == line && e.message.find(text) != std::string::npos) return true;
    return false;
}

// None of the byte lists compared through this helper contains 0xEE, so that value cannot pass for
// an expected byte.
std::vector<uint8_t> bytes(const AsmResult& r, uint32_t from, size_t n) { return r.flat(from, n, 0xEE); }

TEST(AsmProgram, ForwardAndBackwardLabels) {
    auto r = assemble(R"(
        .org 0x2000
start:  MOV:I #0x1234, R0     ; 0x2000, 3 bytes
back:   ADD:Q.W #-1, R0       ; 0x2003, 2 bytes
        BNE back              ; 0x2005: 0x2003 - 0x2007 = -4
        BEQ ahead             ; 0x2007: 0x200E - 0x2009 = 5
        JSR @sub              ; 0x2009: 18 20 0F
        BSR:16 sub            ; 0x200C: 0x200F - 0x200F = 0
ahead:  .equ unused, 0        ; constants take no room
sub:    RTS
)");
    // ASSERT rather than EXPECT: after a failed assembly the symbol and byte checks below would
    // only add noise, so the test stops and prints the assembler's errors.
    ASSERT_TRUE(r.ok()) << r.error_text();
    // start 0x2000 MOV:I(3) -> back 0x2003; ADD:Q(2) -> 0x2005 BNE(2) -> 0x2007 BEQ(2)
    // -> 0x2009 JSR(3) -> 0x200C BSR:16(3) -> ahead = sub = 0x200F.
    EXPECT_EQ(r.symbol("start"), 0x2000);
    EXPECT_EQ(r.symbol("back"), 0x2003);
    EXPECT_EQ(r.symbol("ahead"), 0x200F);
    EXPECT_EQ(r.symbol("sub"), 0x200F);
    EXPECT_EQ(r.symbol("unused"), 0);
    // Branch bytes are written as target minus the address after the branch, so BNE back gives -4,
    // stored as 0xFC. The casts are required: a negative constant inside a braced uint8_t list is
    // a narrowing error.
    std::vector<uint8_t> want = {
        0x58,
        0x12,
        0x34,  // MOV:I
        0xA8,
        0x0C,  // ADD:Q.W #-1, R0
        0x26,
        static_cast<uint8_t>(0x2003 - 0x2007),  // BNE back
        0x27,
        static_cast<uint8_t>(0x200F - 0x2009),  // BEQ ahead
        0x18,
        0x20,
        0x0F,  // JSR @sub
        0x1E,
        0x00,
        static_cast<uint8_t>(0x200F - 0x200F),  // BSR:16 sub
        0x19,
    };
    EXPECT_EQ(bytes(r, 0x2000, want.size()), want);
    // .org leaves nothing in front of the first instruction, so the address just below it has no
    // byte at all rather than a zero.
    EXPECT_FALSE(r.byte_at(0x1FFF).has_value());
    EXPECT_EQ(r.lowest_address(), 0x2000u);
    // The end address is one past the last byte: 16 bytes from 0x2000 give 0x2010.
    EXPECT_EQ(r.end_address(), 0x2000u + want.size());
}

// A displacement whose constant comes later starts as d:8 and widens when it does not fit;
// the labels after it move with it.
TEST(AsmProgram, AutoSizedOperandsSettleWithForwardValues) {
    auto r = assemble(R"(
        .org 0
        MOV.W @(near,R1), R0    ; d:8  -> 3 bytes
        MOV.W @(far,R1), R0     ; d:16 -> 4 bytes
        MOV.W #big, @R2         ; #xx:16 -> 4 bytes
        MOV.W #small, @R2       ; #xx:8 -> 3 bytes
after:  NOP
near = 4
far = 0x200
big = 0x1234
small = -3
)");
    ASSERT_TRUE(r.ok()) << r.error_text();
    // The four sizes add up to 14, so the NOP at `after` is the fifteenth byte of the list below.
    // If one operand kept the wrong width, both the label and every later byte would shift.
    EXPECT_EQ(r.symbol("after"), 3 + 4 + 4 + 3);
    // By instruction: E9 04 80, then F9 02 00 80, then DA 07 12 34, then DA 06 FD, then the NOP's
    // 00. The value -3 fits the short immediate as 0xFD even though the operation is word-sized.
    std::vector<uint8_t> want = {0xE9, 0x04, 0x80, 0xF9, 0x02, 0x00, 0x80, 0xDA,
                                 0x07, 0x12, 0x34, 0xDA, 0x06, 0xFD, 0x00};
    EXPECT_EQ(bytes(r, 0, want.size()), want);
}

// The same .loop name appears under two labels without a duplicate error, because each is stored
// under its parent's name. The last branch uses that full name to reach the first loop from inside
// the second label's scope.
TEST(AsmProgram, LocalLabelsBelongToTheLabelAbove) {
    auto r = assemble(R"(
first:  MOV:E #3, R0
.loop:  ADD:Q.B #-1, R0
        BNE .loop
second: MOV:E #3, R1
.loop:  ADD:Q.B #-1, R1
        BNE .loop
        BRA first.loop
)");
    ASSERT_TRUE(r.ok()) << r.error_text();
    // MOV:E, ADD:Q and BNE take two bytes each, so the loops start at 2 and 8, and the
    // displacement bytes checked below sit at odd addresses.
    EXPECT_EQ(r.symbol("first.loop"), 2);
    EXPECT_EQ(r.symbol("second.loop"), 8);
    // BNE at 4 -> 2 - 6 = -4; BNE at 10 -> 8 - 12 = -4; BRA at 12 -> 2 - 14 = -12.
    EXPECT_EQ(r.byte_at(5), 0xFC);
    EXPECT_EQ(r.byte_at(11), 0xFC);
    EXPECT_EQ(r.byte_at(13), static_cast<uint8_t>(-12));
}

TEST(AsmProgram, OrgAlignFillAndChunks) {
    auto r = assemble(R"(
        .org 0x10
        .byte 1
        .align 4, 0x55
        .byte 2
        .org 0x10000
        NOP
        .org 0x20
        .fill 2
)");
    ASSERT_TRUE(r.ok()) << r.error_text();
    // Each .org to a separate place yields its own chunk, and the chunks come out ordered by
    // address, not by source order: the 0x20 block is written last but is expected second.
    ASSERT_EQ(r.chunks.size(), 3u);
    EXPECT_EQ(r.chunks[0].origin, 0x10u);
    // After the first byte the address is 0x11, so .align 4 pads three bytes up to 0x14 with the
    // given 0x55 instead of zero.
    EXPECT_EQ(r.chunks[0].bytes, (std::vector<uint8_t>{1, 0x55, 0x55, 0x55, 2}));
    EXPECT_EQ(r.chunks[1].origin, 0x20u);
    EXPECT_EQ(r.chunks[1].bytes, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(r.chunks[2].origin, 0x10000u);
}

TEST(AsmProgram, ListingGivesEachLinesAddressAndSize) {
    auto r = assemble("start:\n  NOP\n  .org 0x40\n  MOV:I #1, R0\n  .fill 0\n  .word 1, 2\n");
    ASSERT_TRUE(r.ok()) << r.error_text();
    ASSERT_EQ(r.listing.size(), 3u);
    EXPECT_EQ(r.listing[0].line, 2);
    EXPECT_EQ(r.listing[0].address, 0u);
    EXPECT_EQ(r.listing[0].size, 1u);
    EXPECT_EQ(r.listing[1].line, 4);
    EXPECT_EQ(r.listing[1].address, 0x40u);
    EXPECT_EQ(r.listing[1].size, 3u);
    EXPECT_EQ(r.listing[2].line, 6);
    EXPECT_EQ(r.listing[2].address, 0x43u);
    EXPECT_EQ(r.listing[2].size, 4u);
}

TEST(AsmProgram, PredefinedSymbolsAndShortAbsoluteAfterBr) {
    auto r = assemble(R"(
        .br 0xFF
        MOV.B @PORT:8, R0        ; 0xFF90 under BR = 0xFF -> aa = 0x90
        MOV:S.W R1, @0xFF92
        MOV:L.B @0x12, R2        ; plain 0..0xFF is always accepted
)",
                      {{"PORT", 0xFF90}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    // The bytes start with the first MOV at address 0, so .br itself emits nothing. PORT comes
    // from the second argument of assemble and works like a symbol defined in the source.
    EXPECT_EQ(bytes(r, 0, 7), (std::vector<uint8_t>{0x05, 0x90, 0x80, 0x79, 0x92, 0x62, 0x12}));
}

// Code in ROM 2: a branch inside page 1 and a far call between pages.
TEST(AsmProgram, CodeInAnotherPage) {
    auto r = assemble(R"(
        .org 0x0100
        PJSR @far
        JMP @0x0100
        .org 0x12000
far:    BRA .here
.here:  PRTS
)");
    ASSERT_TRUE(r.ok()) << r.error_text();
    // The far call holds the full 24-bit address 0x012000, page byte first.
    EXPECT_EQ(bytes(r, 0x100, 4), (std::vector<uint8_t>{0x03, 0x01, 0x20, 0x00}));
    // .here directly follows the two-byte BRA, so the displacement is 0; PRTS is the pair 11 19.
    EXPECT_EQ(bytes(r, 0x12000, 4), (std::vector<uint8_t>{0x20, 0x00, 0x11, 0x19}));
}

TEST(AsmProgram, BranchReach) {
    // 127 forward and -128 backward are the limits of d:8.
    auto edge = assemble(R"(
        BRA fwd          ; next = 2, fwd = 129
        .fill 127
fwd:    .fill 126
        BRA fwd2         ; at 255: next 257, 257 - 128 = 129 = fwd
fwd2 = 129
)");
    ASSERT_TRUE(edge.ok()) << edge.error_text();
    // Bytes 1 and 256 are the displacement bytes of the branches at 0 and 255: 129 - 2 = 127 is
    // 0x7F, and 129 - 257 = -128 is 0x80.
    EXPECT_EQ(edge.byte_at(1), 0x7F);
    EXPECT_EQ(edge.byte_at(256), 0x80);

    auto far = assemble(R"(
        NOP
        BRA target       ; line 3: next = 3, target = 200 -> 197
        BSR target       ; line 4: next = 5 -> 195
        SCB/F R0, target ; line 5: next = 8 -> 192
        BRA:16 target    ; fine
        .org 200
target: NOP
        BRA back         ; line 9: next = 203, back = 74 -> -129
back = 74
)");
    EXPECT_TRUE(has_error(far, 3, "out of reach")) << far.error_text();
    EXPECT_TRUE(has_error(far, 4, "out of reach")) << far.error_text();
    EXPECT_TRUE(has_error(far, 5, "out of reach")) << far.error_text();
    EXPECT_TRUE(has_error(far, 9, "out of reach")) << far.error_text();
    EXPECT_EQ(far.errors.size(), 4u) << far.error_text();

    // Targets carry their page: code in page 1 cannot branch or jump to page 0 or 2.
    auto page = assemble(
        "low: NOP\n.org 0x10000\n BRA 0x20000\n JMP @0x20000\n BSR low\n JSR @low\n"
        " PJSR @low\n BRA $\n");
    EXPECT_TRUE(has_error(page, 3, "another page")) << page.error_text();
    EXPECT_TRUE(has_error(page, 4, "another page")) << page.error_text();
    EXPECT_TRUE(has_error(page, 5, "another page")) << page.error_text();
    EXPECT_TRUE(has_error(page, 6, "another page")) << page.error_text();
    // The exact count covers the two lines that must pass: PJSR, whose address includes the page,
    // and BRA $, which stays in its own page.
    EXPECT_EQ(page.errors.size(), 4u) << page.error_text();
}

TEST(AsmProgram, SyntaxErrorsCarryTheirLine) {
    auto r = assemble("NOP\n\n  MOV.W R1 R2\n");
    ASSERT_EQ(r.errors.size(), 1u) << r.error_text();
    EXPECT_EQ(r.errors[0].line, 3);
    // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
    EXPECT_EQ(r.errors[0].to_string().rfind("line 3: ", 0), 0u) << r.errors[0].to_string();
    EXPECT_FALSE(r.ok());
}

// Each source line holds one mistake; the table gives the line's text and a word of the message.
TEST(AsmProgram, ErrorsAreReportedPerLine) {
    struct Bad {
        const char* line;
        const char* message;
    };
    // Entry i becomes source line i + 1, and all entries form one program. A new entry must
    // therefore fit on one line, cause exactly one error, and not define a name that changes the
    // result of another entry.
    const std::vector<Bad> bad = {
        {"FROB R1", "unknown instruction"},
        {"MOV:X R1, R2", "unknown format"},
        {"MOV:E.W #1, R0", "no word size"},
        {"MOV:I.B #1, R0", "no byte size"},
        {"MOV:E #0x100, R0", "out of range"},
        {"MOV:I #0x10000, R0", "out of range"},
        {"MOV:F @(2,R5), R0", "R6"},
        {"MOV:L @0x100, R0", "out of reach"},
        {"MOV.W R1, #5", "immediate"},
        {"CLR.B #5", "immediate"},
        {"MOV.W @R1, @R2", "register or an immediate"},
        {"MOV.W 0x1234, R0", "'@'"},
        {"MOV.W #1:8, R0", "16 bits"},
        {"MOV.W #0x80:8, @R1", "sign-extended"},
        {"MOV.W @(200:8,R1), R0", "out of range"},
        {"ADD:Q #3, R0", "ADD:Q"},
        {"ADD R1, @R2", "must be a register"},
        {"BNOT R1, @R2", "immediate bit number"},
        {"BSET #16, R0", "bit number"},
        {"LDC.B R0, SR", "no byte size"},
        {"STC.W CCR, R0", "no word size"},
        {"ORC #1, R0", "control register"},
        {"SWAP.W R1", "no word size"},
        {"TRAPA #16", "trap number"},
        {"RTD #300", "out of range"},
        {"NOP R0", "takes 0 operands"},
        {"LDM @R1+, (R0)", "@SP+"},
        {"JMP @0x1234:24", "PJMP"},
        {"BRA undefined_label", "undefined symbol 'undefined_label'"},
        {".byte 256", "out of range"},
        {".word 0x10000", "out of range"},
        {".align 3", "power of two"},
        {".bogus 1", "unknown directive"},
        {"MOV.B @(1,R1) 2, R0", "unexpected '2'"},
        {"MOV.B @R1+4, R0", "register 'R1' cannot be used"},
        {".byte \"abc", "unterminated"},
        {".byte 1/0", "division by zero"},
        {"R1: NOP", "register name"},
        {"MOV.X R1, R2", "size suffix"},
    };
    std::string source;
    for (auto& b : bad) source += std::string(b.line) + "\n";
    auto r = assemble(source);
    for (size_t i = 0; i < bad.size(); i++)
        EXPECT_TRUE(has_error(r, static_cast<int>(i + 1), bad[i].message))
            << "line " << i + 1 << ": " << bad[i].line << "\n"
            << r.error_text();
    // The total catches a mistake that is reported twice or spills over onto another line, which
    // the per-line search would miss.
    EXPECT_EQ(r.errors.size(), bad.size()) << r.error_text();
}

TEST(AsmProgram, DuplicateAndOverlap) {
    auto r = assemble("a: NOP\na: NOP\n x = 1\n x = 2\n.org 0\n.byte 9\n");
    EXPECT_TRUE(has_error(r, 2, "already defined on line 1")) << r.error_text();
    EXPECT_TRUE(has_error(r, 4, "already defined on line 3")) << r.error_text();
    EXPECT_TRUE(has_error(r, 6, "already assembled on line 1")) << r.error_text();
}

TEST(AsmPlacement, Rom1TakesPageZeroBelow0x8000) {
    auto r = assemble(".org 0x7FFE\n .byte 1, 2, 3\n .org 0x10000\n .byte 4\n");
    ASSERT_TRUE(r.ok()) << r.error_text();
    std::vector<uint8_t> rom1(0x8000, 0xEE);
    // The return value counts the bytes actually stored; those outside the image are left out
    // without making the call fail.
    EXPECT_EQ(orvale_asm::place_rom1(r, rom1), 2u);  // 0x8000 and page 1 lie outside ROM 1
    EXPECT_EQ(rom1[0x7FFE], 1);
    EXPECT_EQ(rom1[0x7FFF], 2);
    // The 0xEE prefill shows that addresses the program does not cover keep their previous
    // contents.
    EXPECT_EQ(rom1[0], 0xEE);
}

// The ROM 2 offsets of bus addresses: (address AND 0x3FFFF) + 0x40000 when address bit 19 is
// set (not on the JV-880); ROM 2 answers in pages 1-4, 8, 9, 14, 15.
TEST(AsmPlacement, Rom2OffsetsFollowTheBoard) {
    struct Row {
        uint32_t bus;
        bool jv880;
        int64_t offset;  // -1: ROM 2 does not answer
    };
    // For example, 0xF1234 AND 0x3FFFF is 0x31234, and bit 19 adds 0x40000, giving 0x71234. The
    // rows sit on both sides of the page limits, and the last one lies beyond page 15.
    const std::vector<Row> rows = {
        {0x00000, false, -1},      {0x07FFF, false, -1},      {0x10000, false, 0x10000},
        {0x3FFFF, false, 0x3FFFF}, {0x40000, false, 0x00000}, {0x4FFFF, false, 0x0FFFF},
        {0x50000, false, -1},      {0x6ABCD, false, -1},      {0x80000, false, 0x40000},
        {0x9FFFF, false, 0x5FFFF}, {0xA0000, false, -1},      {0xC0000, false, -1},
        {0xE0000, false, 0x60000}, {0xF1234, false, 0x71234}, {0x10000, true, 0x10000},
        {0x40001, true, 0x00001},  {0x80000, true, -1},       {0xE0000, true, -1},
        {0x100000, false, -1},
    };
    for (auto& row : rows) {
        auto off = orvale_asm::rom2_offset(row.bus, row.jv880);
        if (row.offset < 0)
            EXPECT_FALSE(off.has_value()) << std::hex << row.bus;
        else
            EXPECT_EQ(off, std::optional<uint32_t>(static_cast<uint32_t>(row.offset))) << std::hex << row.bus;
    }

    auto r = assemble(
        ".org 0x40010\n .byte 0xA1\n .org 0x10020\n .byte 0xB2\n .org 0xE0030\n .byte 0xC3\n"
        ".org 0x50000\n .byte 0xD4\n");
    ASSERT_TRUE(r.ok()) << r.error_text();
    std::vector<uint8_t> rom2(0x80000, 0);
    // Three of the four bytes land; the one at 0x50000 is skipped because ROM 2 does not answer in
    // page 5.
    EXPECT_EQ(orvale_asm::place_rom2(r, rom2), 3u);
    EXPECT_EQ(rom2[0x00010], 0xA1);
    EXPECT_EQ(rom2[0x10020], 0xB2);
    EXPECT_EQ(rom2[0x60030], 0xC3);
    // A 256 KB image has no room for the upper pages.
    std::vector<uint8_t> small(0x40000, 0);
    // The byte for offset 0x60030 lies past the end of this image and is dropped, so only the two
    // lower ones count.
    EXPECT_EQ(orvale_asm::place_rom2(r, small), 2u);
}

}  // namespace

namespace {

// Lines made of the source language's own characters in random order: the assembler must
// come back with errors on lines that exist, whatever it is fed (run in the sanitizer build).
TEST(AsmProgram, GarbageInputGivesErrorsNotCrashes) {
    const std::string alphabet = "@#()+-*/%&|^~:$,.;'\"\\ \tR0127xXbBWG=MOVADDBRAEQPSJ";
    // A fixed seed makes every run feed the same text, so a failure can be reproduced.
    uint32_t seed = 12345;
    auto next = [&]() {
        // Unsigned arithmetic wraps without undefined behaviour, which matters in a sanitizer
        // build. The result is taken from the upper bits because the low bits of such a generator
        // repeat quickly.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const int lines = 3000;
    std::string source;
    for (int i = 0; i < lines; i++) {
        // Lengths run from 0 to 23, so empty lines occur too. The alphabet has no newline, so the
        // source has exactly `lines` lines, the upper bound checked below.
        int len = static_cast<int>(next() % 24);
        for (int k = 0; k < len; k++) source.push_back(alphabet[next() % alphabet.size()]);
        source.push_back('\n');
    }
    auto r = assemble(source);
    EXPECT_FALSE(r.ok());
    for (auto& e : r.errors) {
        EXPECT_GE(e.line, 1);
        EXPECT_LE(e.line, lines);
        EXPECT_FALSE(e.message.empty());
    }
}

}  // namespace
