// Internals of the main MCU core shared by the files of src/mcu/.
//
// The inline helpers here are the bodies of the operations mcu.h declares
// (mcu_fetch_byte, mcu_flags_sub, ...) and of the general operand; the
// handlers use these inline forms so that the innermost loop makes no call
// beyond the bus itself. The public functions are thin wrappers around them.
#pragma once

#include <cstdint>

#include "machine/emulator.h"
#include "mcu/mcu.h"
#include "periph/bus.h"

namespace mcu_core {

// The helpers of the innermost loop are inlined into every handler whatever
// the compiler's size heuristics say: outlined, each costs a call per byte.
#define MCU_HOT inline __attribute__((always_inline))

inline uint32_t bus_address(uint8_t page, uint16_t offset) { return (uint32_t{page} << 16) | offset; }

inline uint16_t size_mask(bool word) { return word ? 0xFFFF : 0x00FF; }
inline uint16_t top_bit(bool word) { return word ? 0x8000 : 0x0080; }

inline int16_t sign_extend8(uint8_t value) { return static_cast<int8_t>(value); }

// ---- bus ----------------------------------------------------------------------

// The on-chip RAM (page 0, 0xFB80-0xFF7F) while its enable bit is set, as
// the decoder answers it on every board; nullptr otherwise. The enable is
// looked at on every access, so the map need not follow it.
MCU_HOT uint8_t* onchip_ram_at(Emulator& emu, uint32_t address) {
    const uint32_t index = (address & 0xFFFFF) - 0xFB80;
    if (index < sizeof emu.board.onchip_ram && (emu.devregs.regs[onchip::kRamControl] & 0x80))
        return &emu.board.onchip_ram[index];
    return nullptr;
}

// mcu_read / mcu_write with the fast paths inline: plain memory through the
// map and the on-chip RAM (the stack, usually) are answered here, everything
// else by the board's decoder.
MCU_HOT uint8_t bus_read(Emulator& emu, uint32_t address) {
    const uint8_t* block = emu.board.map.read[(address >> 8) & 0xFFF];
    if (block) [[likely]]
        return block[address & 0xFF];
    if (const uint8_t* ram = onchip_ram_at(emu, address)) return *ram;
    return mcu_read_decode(emu, address);
}

MCU_HOT void bus_write(Emulator& emu, uint32_t address, uint8_t value) {
    uint8_t* block = emu.board.map.write[(address >> 8) & 0xFFF];
    if (block) [[likely]] {
        block[address & 0xFF] = value;
        return;
    }
    if (uint8_t* ram = onchip_ram_at(emu, address)) {
        *ram = value;
        return;
    }
    mcu_write_decode(emu, address, value);
}

// ---- fetch ------------------------------------------------------------------

// The byte at cp:pc through the bus; pc += 1. Inside an instruction whose
// bytes lie in one block of plain memory it is read from there (what the
// bus would answer, without the look-up).
// Handlers only: mcu_fetch_byte, outside any instruction, takes the bus.
MCU_HOT uint8_t fetch_byte(Emulator& emu) {
    McuState& m = emu.mcu;
    const uint16_t pc = m.pc;
    m.pc = static_cast<uint16_t>(pc + 1);
    if (m.code) [[likely]]
        return m.code[pc & 0xFF];
    return bus_read(emu, bus_address(m.cp, pc));
}

// Handlers split by where their bytes come from: the instruction's block
// (execute found one: McuState::code) or the bus.
template <bool kInBlock>
MCU_HOT uint8_t fetch(Emulator& emu) {
    if constexpr (kInBlock) {
        McuState& m = emu.mcu;
        const uint16_t pc = m.pc;
        m.pc = static_cast<uint16_t>(pc + 1);
        return m.code[pc & 0xFF];
    } else {
        return fetch_byte(emu);
    }
}

template <bool kInBlock>
MCU_HOT uint16_t fetch_pair(Emulator& emu) {
    uint16_t high = fetch<kInBlock>(emu);
    return static_cast<uint16_t>((high << 8) | fetch<kInBlock>(emu));
}

template <void (*Body)(Emulator&, uint8_t)>
[[gnu::noinline]] void out_of_line(Emulator& emu, uint8_t opcode) {
    Body(emu, opcode);
}

// A first-level handler from the two forms of its body: the bus form out of
// line, so that the common form needs no frame for it.
template <void (*InBlock)(Emulator&, uint8_t), void (*ByBus)(Emulator&, uint8_t)>
MCU_HOT void by_fetch(Emulator& emu, uint8_t opcode) {
    if (!emu.mcu.code) [[unlikely]]
        return out_of_line<ByBus>(emu, opcode);
    InBlock(emu, opcode);
}

// Two instruction bytes, high byte first.
MCU_HOT uint16_t fetch_word(Emulator& emu) {
    uint16_t high = fetch_byte(emu);
    return static_cast<uint16_t>((high << 8) | fetch_byte(emu));
}

// ---- word bus accesses --------------------------------------------------------

// A word at the even address of `offset` in `page`, high byte first. No
// alignment test: callers that test alignment do so themselves. Both bytes
// lie in one block of the map and on the same side of the on-chip RAM's
// bounds, so plain memory and the on-chip RAM take one look-up for the two;
// everything else gets the two byte accesses in order.
MCU_HOT uint16_t read_word_even(Emulator& emu, uint8_t page, uint16_t offset) {
    const uint32_t even = bus_address(page, offset & 0xFFFE);
    const uint8_t* at = emu.board.map.read[(even >> 8) & 0xFFF];
    if (at) [[likely]]
        at += even & 0xFF;
    else
        at = onchip_ram_at(emu, even);
    if (at) return static_cast<uint16_t>((at[0] << 8) | at[1]);
    uint16_t high = bus_read(emu, even);
    return static_cast<uint16_t>((high << 8) | bus_read(emu, even | 1));
}

MCU_HOT void write_word_even(Emulator& emu, uint8_t page, uint16_t offset, uint16_t value) {
    const uint32_t even = bus_address(page, offset & 0xFFFE);
    uint8_t* at = emu.board.map.write[(even >> 8) & 0xFFF];
    if (at) [[likely]]
        at += even & 0xFF;
    else
        at = onchip_ram_at(emu, even);
    if (at) {
        at[0] = static_cast<uint8_t>(value >> 8);
        at[1] = static_cast<uint8_t>(value);
        return;
    }
    bus_write(emu, even, static_cast<uint8_t>(value >> 8));
    bus_write(emu, even | 1, static_cast<uint8_t>(value));
}

MCU_HOT void test_alignment(Emulator& emu, uint16_t offset) {
    if (offset & 1) emu.mcu.pending_exception = kAddressError;
}

// ---- stack --------------------------------------------------------------------

// The stack usually lies in the on-chip RAM, which the map never holds:
// looked at first.
MCU_HOT void push_word(Emulator& emu, uint16_t value) {
    McuState& m = emu.mcu;
    test_alignment(emu, m.r[7]);
    m.r[7] = static_cast<uint16_t>(m.r[7] - 2);
    if (uint8_t* at = onchip_ram_at(emu, m.r[7] & 0xFFFE)) [[likely]] {
        at[0] = static_cast<uint8_t>(value >> 8);
        at[1] = static_cast<uint8_t>(value);
        return;
    }
    write_word_even(emu, 0, m.r[7], value);
}

MCU_HOT uint16_t pop_word(Emulator& emu) {
    McuState& m = emu.mcu;
    test_alignment(emu, m.r[7]);
    uint16_t value;
    if (const uint8_t* at = onchip_ram_at(emu, m.r[7] & 0xFFFE)) [[likely]]
        value = static_cast<uint16_t>((at[0] << 8) | at[1]);
    else
        value = read_word_even(emu, 0, m.r[7]);
    m.r[7] = static_cast<uint16_t>(m.r[7] + 2);
    return value;
}

// ---- flag rules ---------------------------------------------------------------

inline void set_flag(McuState& m, uint16_t flag, bool on) { m.sr = on ? (m.sr | flag) : (m.sr & ~flag); }

// N, Z and V replaced together; the carry is left alone.
MCU_HOT void set_nzv(McuState& m, bool n, bool z, bool v) {
    m.sr = static_cast<uint16_t>((m.sr & ~(kSrN | kSrZ | kSrV)) | (n ? kSrN : 0) | (z ? kSrZ : 0) |
                                 (v ? kSrV : 0));
}

MCU_HOT void set_nzvc(McuState& m, bool n, bool z, bool v, bool c) {
    m.sr = static_cast<uint16_t>((m.sr & ~(kSrN | kSrZ | kSrV | kSrC)) | (n ? kSrN : 0) | (z ? kSrZ : 0) |
                                 (v ? kSrV : 0) | (c ? kSrC : 0));
}

inline bool carry(const McuState& m) { return (m.sr & kSrC) != 0; }

// The flag rules below work on the flags as bits, without branches: for a
// result r at the size, N is its top bit, Z whether it is 0.
MCU_HOT uint32_t top_bit_of(uint32_t value, bool word) { return (value >> (word ? 15 : 7)) & 1; }

MCU_HOT uint32_t nz_bits(uint32_t result, bool word) {
    return (top_bit_of(result, word) ? kSrN : 0) | (result == 0 ? kSrZ : 0);
}

// Move/logic rule.
MCU_HOT void flags_nz(Emulator& emu, uint16_t value, bool word) {
    McuState& m = emu.mcu;
    m.sr = static_cast<uint16_t>((m.sr & ~(kSrN | kSrZ | kSrV)) | nz_bits(value & size_mask(word), word));
}

// Addition rule; sticky_z for ADDX.
MCU_HOT uint16_t flags_add(Emulator& emu, uint16_t a, uint16_t b, bool carry_in, bool word, bool sticky_z) {
    McuState& m = emu.mcu;
    const uint32_t mask = size_mask(word);
    const uint32_t x = a & mask, y = b & mask;
    const uint32_t sum = x + y + (carry_in ? 1 : 0);
    const uint32_t result = sum & mask;
    uint32_t bits = nz_bits(result, word) | (top_bit_of((x ^ result) & (y ^ result), word) << 1) |
                    ((sum >> (word ? 16 : 8)) & 1);
    if (sticky_z) bits &= ~kSrZ | m.sr;
    m.sr = static_cast<uint16_t>((m.sr & ~(kSrN | kSrZ | kSrV | kSrC)) | bits);
    return static_cast<uint16_t>(result);
}

// Subtraction rule.
MCU_HOT uint16_t flags_sub(Emulator& emu, uint16_t a, uint16_t b, bool borrow, bool word) {
    McuState& m = emu.mcu;
    const uint32_t mask = size_mask(word);
    const uint32_t x = a & mask, y = b & mask;
    const uint32_t diff = x - y - (borrow ? 1 : 0);  // bit 31 set where it went below 0
    const uint32_t result = diff & mask;
    const uint32_t bits =
        nz_bits(result, word) | (top_bit_of((x ^ y) & (x ^ result), word) << 1) | (diff >> 31);
    m.sr = static_cast<uint16_t>((m.sr & ~(kSrN | kSrZ | kSrV | kSrC)) | bits);
    return static_cast<uint16_t>(result);
}

// ---- registers ------------------------------------------------------------------

// Register n at the size: byte size is the low byte.
MCU_HOT uint16_t reg_read(const McuState& m, int n, bool word) { return word ? m.r[n] : (m.r[n] & 0xFF); }

// Byte size replaces the low byte only.
MCU_HOT void reg_write(McuState& m, int n, uint16_t value, bool word) {
    m.r[n] = word ? value : static_cast<uint16_t>((m.r[n] & 0xFF00) | (value & 0xFF));
}

// ---- the general operand ----------------------------------------------------------

MCU_HOT uint16_t operand_read(Emulator& emu) {
    const Operand& op = emu.operand;
    switch (op.kind) {
        case OperandKind::Register:
            return reg_read(emu.mcu, op.reg, op.word);
        case OperandKind::Memory:
            if (!op.word) return bus_read(emu, bus_address(op.page, op.offset));
            test_alignment(emu, op.offset);
            return read_word_even(emu, op.page, op.offset);
        case OperandKind::Immediate:
            break;
    }
    return op.immediate;
}

MCU_HOT void operand_write(Emulator& emu, uint16_t value) {
    const Operand& op = emu.operand;
    switch (op.kind) {
        case OperandKind::Register:
            reg_write(emu.mcu, op.reg, value, op.word);
            return;
        case OperandKind::Memory:
            if (!op.word) {
                bus_write(emu, bus_address(op.page, op.offset), static_cast<uint8_t>(value));
                return;
            }
            test_alignment(emu, op.offset);
            write_word_even(emu, op.page, op.offset, value);
            return;
        case OperandKind::Immediate:
            emu.mcu.pending_exception = kInvalidInstruction;
            return;
    }
}

inline bool operand_is_immediate(const Emulator& emu) { return emu.operand.kind == OperandKind::Immediate; }
inline bool operand_is_memory(const Emulator& emu) { return emu.operand.kind == OperandKind::Memory; }

}  // namespace mcu_core

// ---- handlers ---------------------------------------------------------------------
//
// First-level handlers take the opcode byte; second-level handlers take the
// row of the operation byte (op >> 3) and its low three bits.

using McuOpcodeHandler = void (*)(Emulator& emu, uint8_t opcode);
using McuOperationHandler = void (*)(Emulator& emu, uint8_t row, uint8_t low);

extern const McuOpcodeHandler mcu_opcode_table[256];
extern const McuOperationHandler mcu_operation_table[32];

// The addressing modes of the general operand. Every general-operand opcode
// has the first-level handler of its mode and size, which decodes the
// operand into locals and runs the operation on them; the operations kept on
// the general record get emu.operand filled in by their first-level handler.
enum class McuMode : uint8_t {
    Register,        // Rn
    PreDecrement,    // -(Rn)
    PostIncrement,   // (Rn)+
    Indirect,        // (Rn)
    Displacement8,   // (d:8,Rn)
    Displacement16,  // (d:16,Rn)
    Absolute8,       // aa:8
    Absolute16,      // aa:16
    Immediate,       // #xx:8 / #xx:16
};

template <McuMode M, bool W>
void mcu_general(Emulator& emu, uint8_t opcode);  // decode.cpp

// Unsupported first byte / operation byte: the diagnostic line only.
void mcu_op_unsupported(Emulator& emu, uint8_t opcode);
void mcu_row_unsupported(Emulator& emu, uint8_t row, uint8_t low);

// transfer.cpp
void mcu_op_mov_e(Emulator& emu, uint8_t opcode);             // 0x50-0x57 MOV:E #xx:8, Rd
void mcu_op_mov_i(Emulator& emu, uint8_t opcode);             // 0x58-0x5F MOV:I #xx:16, Rd
void mcu_op_mov_l(Emulator& emu, uint8_t opcode);             // 0x60-0x6F MOV:L aa:8, Rd
void mcu_op_mov_s(Emulator& emu, uint8_t opcode);             // 0x70-0x7F MOV:S Rs, aa:8
void mcu_op_mov_fl(Emulator& emu, uint8_t opcode);            // 0x80-0x8F MOV:F (d:8,R6), Rd
void mcu_op_mov_fs(Emulator& emu, uint8_t opcode);            // 0x90-0x9F MOV:F Rs, (d:8,R6)
void mcu_op_ldm(Emulator& emu, uint8_t opcode);               // 0x02
void mcu_op_stm(Emulator& emu, uint8_t opcode);               // 0x12
void mcu_row_imm(Emulator& emu, uint8_t row, uint8_t low);    // 0x04-0x07 CMP:G / MOV:G #xx
void mcu_row_unary(Emulator& emu, uint8_t row, uint8_t low);  // 0x10-0x17 SWAP .. TST
void mcu_row_mov_g(Emulator& emu, uint8_t row, uint8_t low);  // 0x80-0x87, 0x90-0x97 MOV:G, XCH

// arith.cpp
void mcu_op_cmp_e(Emulator& emu, uint8_t opcode);             // 0x40-0x47 CMP:E #xx:8, Rd
void mcu_op_cmp_i(Emulator& emu, uint8_t opcode);             // 0x48-0x4F CMP:I #xx:16, Rd
void mcu_row_add_q(Emulator& emu, uint8_t row, uint8_t low);  // 0x08-0x0F
void mcu_row_add(Emulator& emu, uint8_t row, uint8_t low);    // 0x20-0x27 ADD:G
void mcu_row_adds(Emulator& emu, uint8_t row, uint8_t low);   // 0x28-0x2F ADDS
void mcu_row_sub(Emulator& emu, uint8_t row, uint8_t low);    // 0x30-0x37 SUB
void mcu_row_subs(Emulator& emu, uint8_t row, uint8_t low);   // 0x38-0x3F SUBS
void mcu_row_cmp(Emulator& emu, uint8_t row, uint8_t low);    // 0x70-0x77 CMP:G EA, Rd
void mcu_row_addx(Emulator& emu, uint8_t row, uint8_t low);   // 0xA0-0xA7 ADDX
void mcu_row_mulxu(Emulator& emu, uint8_t row, uint8_t low);  // 0xA8-0xAF MULXU
void mcu_row_subx(Emulator& emu, uint8_t row, uint8_t low);   // 0xB0-0xB7 SUBX
void mcu_row_divxu(Emulator& emu, uint8_t row, uint8_t low);  // 0xB8-0xBF DIVXU

// logic.cpp
void mcu_row_shift(Emulator& emu, uint8_t row, uint8_t low);  // 0x18-0x1F shifts and rotates
void mcu_row_or(Emulator& emu, uint8_t row, uint8_t low);     // 0x40-0x47
void mcu_row_and(Emulator& emu, uint8_t row, uint8_t low);    // 0x50-0x57
void mcu_row_xor(Emulator& emu, uint8_t row, uint8_t low);    // 0x60-0x67

// bits.cpp
void mcu_row_bset_reg(Emulator& emu, uint8_t row, uint8_t low);  // 0x48-0x4F BSET Rs / ORC
void mcu_row_bclr_reg(Emulator& emu, uint8_t row, uint8_t low);  // 0x58-0x5F BCLR Rs / ANDC
void mcu_row_btst_reg(Emulator& emu, uint8_t row, uint8_t low);  // 0x78-0x7F BTST Rs
void mcu_row_bset(Emulator& emu, uint8_t row, uint8_t low);      // 0xC0-0xCF BSET #n
void mcu_row_bclr(Emulator& emu, uint8_t row, uint8_t low);      // 0xD0-0xDF BCLR #n
void mcu_row_bnot(Emulator& emu, uint8_t row, uint8_t low);      // 0xE0-0xEF BNOT #n
void mcu_row_btst(Emulator& emu, uint8_t row, uint8_t low);      // 0xF0-0xFF BTST #n

// control.cpp
void mcu_row_ldc(Emulator& emu, uint8_t row, uint8_t low);  // 0x88-0x8F LDC EA, CR
void mcu_row_stc(Emulator& emu, uint8_t row, uint8_t low);  // 0x98-0x9F STC CR, EA
void mcu_orc(Emulator& emu, uint8_t cr);                    // 0x48-0x4F with an immediate EA
void mcu_andc(Emulator& emu, uint8_t cr);                   // 0x58-0x5F with an immediate EA

// branch.cpp
void mcu_op_nop(Emulator& emu, uint8_t opcode);       // 0x00
void mcu_op_scb(Emulator& emu, uint8_t opcode);       // 0x01, 0x06, 0x07
void mcu_op_pjsr_abs(Emulator& emu, uint8_t opcode);  // 0x03 PJSR aa:24
void mcu_op_trapa(Emulator& emu, uint8_t opcode);     // 0x08
void mcu_op_rte(Emulator& emu, uint8_t opcode);       // 0x0A
void mcu_op_bsr8(Emulator& emu, uint8_t opcode);      // 0x0E
void mcu_op_jmp_abs(Emulator& emu, uint8_t opcode);   // 0x10 JMP aa:16
void mcu_op_group11(Emulator& emu, uint8_t opcode);   // 0x11 PRTS, PJSR pair, JMP (Rn), JSR (Rn)
void mcu_op_pjmp_abs(Emulator& emu, uint8_t opcode);  // 0x13 PJMP aa:24
void mcu_op_rtd8(Emulator& emu, uint8_t opcode);      // 0x14 RTD #xx:8
void mcu_op_jsr_abs(Emulator& emu, uint8_t opcode);   // 0x18 JSR aa:16
void mcu_op_rts(Emulator& emu, uint8_t opcode);       // 0x19
void mcu_op_sleep(Emulator& emu, uint8_t opcode);     // 0x1A
void mcu_op_rtd16(Emulator& emu, uint8_t opcode);     // 0x1C RTD #xx:16
void mcu_op_bsr16(Emulator& emu, uint8_t opcode);     // 0x1E
void mcu_op_bcc8(Emulator& emu, uint8_t opcode);      // 0x20-0x2F
void mcu_op_bcc16(Emulator& emu, uint8_t opcode);     // 0x30-0x3F

// Condition cc (0-15) of Bcc against the current flags.
bool mcu_condition(const McuState& m, int cc);

namespace mcu_core {

// The longest instruction: opcode, d:16, the 0x00 prefix, operation byte, #xx:16.
constexpr uint16_t kLongestInstruction = 7;

// mcu_execute: one opcode fetch and its first-level handler. No handler
// fetches after it changed pc or cp, so while the opcode lies in plain
// memory far enough from the end of its block, the whole instruction does.
MCU_HOT void execute(Emulator& emu) {
    McuState& m = emu.mcu;
    const uint16_t pc = m.pc;
    const uint8_t* block = emu.board.map.read[(bus_address(m.cp, pc) >> 8) & 0xFFF];
    uint8_t opcode;
    if (block) [[likely]] {
        opcode = block[pc & 0xFF];
        m.pc = static_cast<uint16_t>(pc + 1);
        m.code = (pc & 0xFF) <= 0x100 - kLongestInstruction ? block : nullptr;
    } else {
        m.code = nullptr;
        opcode = fetch_byte(emu);
    }
    mcu_opcode_table[opcode](emu, opcode);
}

}  // namespace mcu_core
