// Text assembler for the sub-MCU (740-family encoding, the instructions the sub-MCU runs), on top
// of the SmAsm builder. It reads what the disassembler writes:
//
//   [label:] MNEMONIC [operand] [; comment]
//   .org 0x1000        .byte 0x12, 0x34
//
// Operands (numbers: 0x1A, $1A, 26; a target may also be a label):
//   #0x12            immediate            LDM #0x12,0x34   LDM: immediate, zero page
//   0x12  0x12,X  0x12,Y                  zero page (a value 0..0xFF), indexed
//   0x1234  0x1234,X  0x1234,Y            absolute; 0x0012:16 forces absolute for a small value
//   (0x12,X)  (0x12),Y  (0x12)  (0x1234)  indirect; (0x0012:16) is JMP (abs)
//   \0x34            special page (JSR)   A    the accumulator (INC A, DEC A)
//   BNE target       BBS 3,A,target   BBS 3,0x12,target   SEB 3,A   SEB 3,0x12   (CLB, BBC)
// A zero-page operand is used wherever the instruction has one and the value fits.
// Assembly never throws: problems come back in Result::errors with their 1-based line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvale_smasm {

struct Chunk {
    uint16_t origin = 0;
    std::vector<uint8_t> bytes;
};

struct Result {
    std::vector<Chunk> chunks;        // in source order, one per .org
    std::vector<std::string> errors;  // "line 3: ..."
    bool ok() const { return errors.empty(); }
    // The bytes of [base, base + size), `fill` where nothing was assembled.
    std::vector<uint8_t> flat(uint16_t base, size_t size, uint8_t fill = 0xFF) const;
};

Result assemble(std::string_view source);

}  // namespace orvale_smasm
