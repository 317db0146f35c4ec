// Disassemblers for the two processors of the unit: the main MCU (H8/500-style encoding) and
// the sub-MCU (740-family encoding). Their text is the syntax of the project's assemblers, so
// that assembling a disassembly gives back the same bytes:
//   main MCU  tools/asm/asm.h (orvale_asm::assemble)
//   sub-MCU   tools/smasm/smasm.h (orvale_smasm::assemble)
//
//     orvale_dis::Insn i = orvale_dis::decode_main(bytes, address);
//     std::printf("%s\n", orvale_dis::format_listing(i).c_str());
//
// Decoding follows the core: an instruction is as long as the bytes the core consumes when it
// runs it. What the core does not run as an instruction (unsupported first bytes, operation
// bytes and operand combinations), and what the assembler cannot write as an instruction (the
// 0x00 prefix before an operation byte, RTD #xx:16, writes to an immediate), comes out as a data
// line: `.byte` with the consumed bytes, and a note saying what they are.
//
// Decoding allocates nothing (the texts are fixed buffers), so it may run inside a trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvale_dis {

// How control leaves an instruction, for following the code from its entry points.
enum class Flow : uint8_t {
    Next,    // on to the next instruction
    Branch,  // conditionally to `target`, else on
    Jump,    // always to `target`
    Call,    // to `target`, and back to the next instruction
    Stop,    // a return, an indirect jump, or data: nothing known follows
};

struct Insn {
    uint32_t address = 0;  // main MCU: page << 16 | offset; sub-MCU: 16-bit
    uint8_t size = 0;      // bytes consumed (1..8)
    uint8_t bytes[8] = {};
    bool data = false;  // text is a `.byte` line
    Flow flow = Flow::Next;
    uint32_t target = 0;  // Branch, Jump, Call
    char text[64] = {};   // the instruction (or `.byte ...`) in assembler syntax
    char note[64] = {};   // for data lines: why, and what the bytes mean; else empty
};

// One main-MCU instruction from the bytes at bus address `address` (bytes[0] is the opcode).
// With fewer bytes than the instruction needs, the bytes given become a data line.
Insn decode_main(std::span<const uint8_t> bytes, uint32_t address);

// One sub-MCU instruction from the bytes at `address`. Opcodes the sub-MCU does not implement
// are one-byte data lines.
Insn decode_sub(std::span<const uint8_t> bytes, uint16_t address);

// "001234  5A 12 34              MOV:I #0x1234,R2" (address 6 hex digits for the main MCU when
// `wide`, else 4), the note after "; ".
std::string format_listing(const Insn& insn, bool wide = true);
// "        MOV:I #0x1234,R2                ; 001234: 5A 12 34": a source line for the assembler.
std::string format_source(const Insn& insn, bool wide = true);

enum class Cpu : uint8_t { Main, Sub };

// A linear sweep of `image`, whose first byte sits at `base` (a bus address for the main MCU).
// Main-MCU instructions never cross a 64 KB page boundary: bytes that would are data.
std::vector<Insn> sweep(Cpu cpu, std::span<const uint8_t> image, uint32_t base);

// Follows the code from `entries` (branches, jumps and calls with a known target); every byte
// not reached as an instruction comes out in data lines of up to 8 bytes. `entries` outside the
// image are ignored.
std::vector<Insn> follow(Cpu cpu, std::span<const uint8_t> image, uint32_t base,
                         const std::vector<uint32_t>& entries);

// The entry points of a vector table: main MCU, the 4-byte entries (0x00, page, high, low) at
// the start of ROM 1 (`count` of them); sub-MCU, the 16-bit little-endian vectors at
// 0x1FEC-0x1FFF of its 4 KB ROM mapped at 0x1000.
std::vector<uint32_t> main_vectors(std::span<const uint8_t> rom1, int count = 64);
// In `lines` (of ROM 1 at bus address 0, as follow() gives them), the data lines that cover the
// vector table become one `.vector` line per entry (where the entry's first byte is 0x00 and no
// instruction was found inside the table).
void mark_vector_table(std::vector<Insn>& lines, std::span<const uint8_t> rom1, int count = 64);
std::vector<uint32_t> sub_vectors(std::span<const uint8_t> sm_rom);

}  // namespace orvale_dis
