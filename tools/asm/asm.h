// Assembler for the main MCU (H8/500-style encoding), used for test programs and our own firmware.
//
//     orvale_asm::AsmResult r = orvale_asm::assemble(source);
//     if (!r.ok()) FAIL() << r.error_text();
//     orvale_asm::place_rom1(r, roms->rom1);          // page 0, offsets 0x0000-0x7FFF
//     orvale_asm::place_rom2(r, roms->rom2);          // pages 1-4, 8, 9, 14, 15 as the board maps ROM 2
//
// Assembly never throws and never prints: every problem comes back in AsmResult::errors with
// its 1-based source line. The bytes of a source with errors are not to be used: check ok().
// Deliberately odd encodings (the 0x00 prefix before an operation byte, writes to an immediate,
// unsupported operation bytes) are written as raw bytes with .byte.
//
// ---------------------------------------------------------------------------------------------
// SOURCE SYNTAX
//
// Lines:   [label:] [mnemonic operands] [; comment]      (also // comment)
//          name = expr    or    name .equ expr           (constant, same as .equ name, expr)
//   Mnemonics, register names, control-register names and directives are case-insensitive;
//   symbols are case-sensitive; register and control-register names cannot be symbols.
//   A statement may not span lines. A label on a line with .org names the address before it.
//
// Labels:  `name:` defines name = the current address (24-bit: page << 16 | offset).
//          `.name:` is a local label, scoped to the last ordinary label above it; write `.name`
//          to refer to it inside that scope (its full name is `outer.name`, usable anywhere).
//          Forward references are allowed everywhere except in .org, .fill counts and .align.
//
// Numbers: 123, 0x7B, 0b1111011, 'A' (escapes \n \r \t \0 \\ \' \" \xNN). `$` is the address of
//          the current statement's first byte.
// Expressions (64-bit signed, C precedence):  unary - + ~ ;  * / % ;  + - ;  << >> ;  & ;  ^ ;  |
//          and parentheses. Functions: lo(x) = x & 0xFF, hi(x) = (x >> 8) & 0xFF,
//          page(x) = (x >> 16) & 0xFF, offset(x) = x & 0xFFFF.
//
// Directives:
//   .org expr           set the current address (24-bit bus address; 0x00000-0x07FFF is ROM 1,
//                       0x10000-0x3FFFF and 0x40000-0x4FFFF are ROM 2, see place_rom2)
//   .byte e, ...        bytes (-128..255 each); string literals are allowed and give their bytes
//   .word e, ...        16-bit big-endian words (-32768..65535 each)
//   .ascii "s", ...     the bytes of the strings; .asciz adds a 0 byte after each string
//   .fill n [, v]       n bytes of v (default 0)
//   .align n [, v]      pad with v (default 0) up to a multiple of n (n a power of two)
//   .vector e, ...      exception-vector entries: 4 bytes each, 0x00, page(e), hi(e), lo(e)
//   .equ name, expr     define a constant (forward references allowed; no redefinition)
//   .br expr            tell the assembler which BR value @aa:8 operands assume (emits nothing):
//                       afterwards an @aa:8 operand may be written as the full 16-bit address
//                       BR*0x100 + aa. Without .br only 0..0xFF is accepted.
//
// Mnemonics:  NAME[:FORMAT][.SIZE]      e.g. MOV:G.W   ADD:Q.B   CMP:I   BNE   BSR:16
//   SIZE is .B or .W. Where an instruction exists in both sizes and none is given, .W is used.
//   A plain MOV / CMP / ADD means the general form (:G). Every mnemonic names exactly one
//   encoding family, so the bytes are predictable: short forms are never chosen implicitly.
//
// Operands (source first, destination second):
//   R0..R7 (SP = R7, FP = R6)  register direct
//   @Rn                        register indirect
//   @-Rn  @Rn+                 pre-decrement, post-increment
//   @(d,Rn)                    displacement: d:8 when d fits -128..127, else d:16; force with
//   @(d:8,Rn) @(d:16,Rn)       the suffix. A d:16 may be any 16-bit value or a 24-bit address
//                              (its low 16 bits are used; the page register supplies the page).
//   @aa  @aa:16                16-bit absolute (the default); a 24-bit address uses its low
//                              16 bits (DP supplies the page)
//   @aa:8                      short absolute (page 0, BR*0x100 + aa); see .br
//   #xx  #xx:8  #xx:16         immediate; 8-bit values -128..255, 16-bit -32768..65535
//   SR CCR BR EP DP TP         control registers (LDC, STC, ORC, ANDC)
//   Writing to an immediate (MOV:G Rs,#x, CLR #x, ...) is rejected; use .byte for such tests.
//
// Instructions (EA = any general operand above; Rd/Rs a register; the bytes in brackets):
//   MOV:G  EA,Rd [EA 80+d]   Rs,EA(memory) [EA 90+s]   #xx,EA(memory) [EA 06 xx | EA 07 xx xx]
//          (#xx,EA picks 06 when xx fits -128..127 at word size / any byte value at byte size;
//          #xx:16 forces 07, #xx:8 forces 06.) #xx,Rd uses the immediate EA [04 xx|0C xx xx, 80+d].
//   MOV:E  #xx:8,Rd  (byte)  [50+d xx]          MOV:I  #xx:16,Rd (word) [58+d xx xx]
//   MOV:L  @aa:8,Rd          [60/68+d aa]       MOV:S  Rs,@aa:8          [70/78+s aa]
//   MOV:F  @(d:8,R6),Rd      [80/88+d d]        MOV:F  Rs,@(d:8,R6)      [90/98+s d]
//   CMP:G  EA,Rd [EA 70+d]   #xx,EA(memory) [EA 04 xx | EA 05 xx xx] (size rule as MOV:G #xx)
//   CMP:E  #xx:8,Rd (byte) [40+d xx]            CMP:I  #xx:16,Rd (word) [48+d xx xx]
//   ADD:G ADDS SUB SUBS OR AND XOR ADDX SUBX MULXU DIVXU   EA,Rd
//   ADD:Q  #1|#2|#-1|#-2, EA                    [EA 08|09|0C|0D]
//   CLR NEG NOT TST SHAL SHAR SHLL SHLR ROTL ROTR ROTXL   EA
//   SWAP EXTS EXTU  Rd   (byte register only: .B or no size)
//   XCH    Rs,Rd (word)      [A8+d 90+s]
//   BSET BCLR BNOT BTST  #n,EA  (n = 0..15, any size)   BSET BCLR BTST  Rs,EA
//   LDC EA,CR   STC CR,EA   ORC #xx,CR   ANDC #xx,CR
//          size follows CR: SR word; CCR and TP byte; BR, EP, DP byte unless .W is written
//   Bcc target    BRA BT BRN BF BHI BLS BCC BHS BCS BLO BNE BEQ BVC BVS BPL BMI BGE BLT BGT BLE
//          d:8 by default (a target out of reach is an error); d:16 with `Bcc:16 target` or
//          `Bcc target:16`. BSR target likewise. Targets of branches, SCB, JMP and JSR are full
//          addresses and must lie in the page of the instruction (code in page 1 at 0x1xxxx).
//   JMP @aa | @Rn     JSR @aa | @Rn     (the @ may be left out before an address)
//   PJMP @aa:24       PJSR @aa:24 | @Rn   (24-bit page:offset target; @Rn is the register pair)
//   RTS  PRTS  RTE  SLEEP  NOP  RTD #xx (#xx:8)  TRAPA #0..#15
//          RTD #xx:16 gives 1C xx xx, but the core takes only the first immediate byte of it and
//          runs the second as the next instruction: meant for tests of that behaviour only.
//   SCB/F SCB/NE SCB/EQ  Rn,target   (d:8)
//   LDM (list)   LDM @SP+,(list)      STM (list)   STM (list),@-SP
//          list: registers and ranges, e.g. (R0-R3,R5,SP); or #mask for the raw list byte
// ---------------------------------------------------------------------------------------------
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvale_asm {

// One problem found in the source. `line` is 1-based (0 for problems not tied to a line).
struct AsmError {
    int line = 0;
    std::string message;
    std::string to_string() const;  // "line 12: message"
};

// A run of consecutive bytes starting at bus address `origin` (page << 16 | offset).
struct Chunk {
    uint32_t origin = 0;
    std::vector<uint8_t> bytes;
};

// Where the bytes of one source line went (lines that emit bytes only).
struct ListingLine {
    int line = 0;
    uint32_t address = 0;
    uint32_t size = 0;
};

struct AsmResult {
    std::vector<Chunk> chunks;               // sorted by origin, adjacent runs merged, no overlaps
    std::map<std::string, int64_t> symbols;  // every label (full name for local ones) and constant
    std::vector<AsmError> errors;            // in source order
    std::vector<ListingLine> listing;        // in source order

    bool ok() const { return errors.empty(); }
    std::string error_text() const;  // every error's to_string(), one per line

    // The value of a symbol, if it is defined.
    std::optional<int64_t> symbol(std::string_view name) const;
    // The byte assembled at a bus address, if any.
    std::optional<uint8_t> byte_at(uint32_t address) const;
    // The bytes of [base, base + size): assembled bytes, `fill` where nothing was assembled.
    std::vector<uint8_t> flat(uint32_t base, size_t size, uint8_t fill = 0xFF) const;
    // Lowest assembled address and one past the highest (both 0 when nothing was assembled).
    uint32_t lowest_address() const;
    uint32_t end_address() const;
};

// Assembles a whole source. `predefined` symbols behave as if defined with .equ before line 1.
AsmResult assemble(std::string_view source, const std::map<std::string, int64_t>& predefined = {});

// Copies every assembled byte whose bus address lies in [base, base + buffer.size()) to
// buffer[address - base]. Returns the number of bytes copied.
size_t place(const AsmResult& result, std::span<uint8_t> buffer, uint32_t base);

// ROM 1: the bytes at page 0, offsets 0x0000-0x7FFF. Returns the number of bytes copied.
size_t place_rom1(const AsmResult& result, std::span<uint8_t> rom1);

// The ROM 2 offset the board reads at a bus address, or nothing where ROM 2 does not answer:
// pages 1-3 -> 0x10000-0x3FFFF, page 4 -> 0x00000-0x0FFFF, and except on the JV-880 pages 8, 9
// -> 0x40000-0x5FFFF and 14, 15 -> 0x60000-0x7FFFF.
std::optional<uint32_t> rom2_offset(uint32_t bus_address, bool jv880 = false);

// ROM 2: every assembled byte at a bus address where ROM 2 answers (see rom2_offset) whose ROM 2
// offset lies inside the buffer. Returns the number of bytes copied.
size_t place_rom2(const AsmResult& result, std::span<uint8_t> rom2, bool jv880 = false);

}  // namespace orvale_asm
