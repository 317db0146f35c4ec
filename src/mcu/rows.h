// The busiest general-format operations as templates over their operand.
//
// Each body is written once against an operand type with this interface:
//   word(), is_register(), is_memory(), is_immediate(), reg(), extended(),
//   read(emu), write(emu, value).
// RecordOperand is emu.operand as the first-level handlers leave it (kind and size
// known at run time); FixedOperand is an operand whose kind and size the
// specialised first-level handlers of decode.cpp know when they are compiled,
// so that its reads and writes are straight bus or register accesses.
// transfer.cpp, arith.cpp, logic.cpp and bits.cpp define the second-level
// handlers of the table on the record; decode.cpp instantiates the same
// bodies on the fixed operand.
#pragma once

#include "mcu/core.h"

namespace mcu_core {

struct RecordOperand {
    const Operand& op;
    bool word() const { return op.word; }
    bool is_register() const { return op.kind == OperandKind::Register; }
    bool is_memory() const { return op.kind == OperandKind::Memory; }
    bool is_immediate() const { return op.kind == OperandKind::Immediate; }
    int reg() const { return op.reg; }
    bool extended() const { return op.extended; }
    MCU_HOT uint16_t read(Emulator& emu) const { return operand_read(emu); }
    MCU_HOT void write(Emulator& emu, uint16_t value) const { operand_write(emu, value); }
};

// `where` is the register number (Register), page * 0x10000 + offset
// (Memory) or the zero-extended value (Immediate).
template <OperandKind K, bool W>
struct FixedOperand {
    uint32_t where;
    bool ext;
    static constexpr bool word() { return W; }
    static constexpr bool is_register() { return K == OperandKind::Register; }
    static constexpr bool is_memory() { return K == OperandKind::Memory; }
    static constexpr bool is_immediate() { return K == OperandKind::Immediate; }
    int reg() const { return static_cast<int>(where); }
    bool extended() const { return ext; }
    uint8_t page() const { return static_cast<uint8_t>(where >> 16); }
    uint16_t offset() const { return static_cast<uint16_t>(where); }

    // The rules of operand_read / operand_write for this kind and size.
    MCU_HOT uint16_t read(Emulator& emu) const {
        if constexpr (K == OperandKind::Register) {
            return reg_read(emu.mcu, reg(), W);
        } else if constexpr (K == OperandKind::Immediate) {
            return static_cast<uint16_t>(where);
        } else if constexpr (!W) {
            return bus_read(emu, where);
        } else {
            test_alignment(emu, offset());
            return read_word_even(emu, page(), offset());
        }
    }
    MCU_HOT void write(Emulator& emu, uint16_t value) const {
        if constexpr (K == OperandKind::Register) {
            reg_write(emu.mcu, reg(), value, W);
        } else if constexpr (K == OperandKind::Immediate) {
            emu.mcu.pending_exception = kInvalidInstruction;
        } else if constexpr (!W) {
            bus_write(emu, where, static_cast<uint8_t>(value));
        } else {
            test_alignment(emu, offset());
            write_word_even(emu, page(), offset(), value);
        }
    }
};

// ---- transfer ---------------------------------------------------------------------

// Row 0: CMP:G #xx:8 / #xx:16 and MOV:G #xx:8 / #xx:16 with a memory EA;
// operation bytes 0x00-0x03 are unsupported.
template <class Op>
MCU_HOT void row_imm(Emulator& emu, const Op& op, uint8_t low) {
    if (low < 4 || !op.is_memory()) {
        mcu_report_unsupported(emu);
        return;
    }
    switch (low) {
        case 4: {  // CMP:G #xx:8, EA: the operand is read before the immediate
            uint16_t value = op.read(emu);
            uint16_t xx = fetch_byte(emu);
            if (op.word()) xx = static_cast<uint16_t>(sign_extend8(static_cast<uint8_t>(xx)));
            flags_sub(emu, value, xx, false, op.word());
            break;
        }
        case 5: {  // CMP:G #xx:16, EA: at byte size only the low immediate byte counts
            uint16_t value = op.read(emu);
            uint16_t xx = fetch_word(emu);
            flags_sub(emu, value, xx, false, op.word());
            break;
        }
        case 6: {  // MOV:G #xx:8, EA: sign-extended to the size
            uint16_t xx = static_cast<uint16_t>(sign_extend8(fetch_byte(emu)));
            op.write(emu, xx);
            flags_nz(emu, xx, op.word());
            break;
        }
        default: {  // 7: MOV:G #xx:16, EA: a byte operand takes the low byte
            uint16_t xx = fetch_word(emu);
            op.write(emu, xx);
            flags_nz(emu, xx, op.word());
            break;
        }
    }
}

// Row 2: SWAP, EXTS, EXTU (byte register EA only), CLR, NEG, NOT, TST.
template <class Op>
MCU_HOT void row_unary(Emulator& emu, const Op& op, uint8_t low) {
    McuState& m = emu.mcu;
    if (low <= 2) {
        if (!op.is_register() || op.word()) {
            mcu_report_unsupported(emu);
            return;
        }
        const int n = op.reg();
        uint16_t old = m.r[n];
        switch (low) {
            case 0:  // SWAP: flags on the new 16-bit value
                m.r[n] = static_cast<uint16_t>((old << 8) | (old >> 8));
                flags_nz(emu, m.r[n], true);
                break;
            case 1:  // EXTS: N and Z from the value before the extension, at word size
                m.r[n] = static_cast<uint16_t>(sign_extend8(static_cast<uint8_t>(old)));
                flags_nz(emu, old, true);
                break;
            default:  // EXTU
                m.r[n] = old & 0xFF;
                set_nzvc(m, false, (old & 0xFF) == 0, false, false);
                break;
        }
        return;
    }
    if (low == 7 || op.is_immediate()) {
        mcu_report_unsupported(emu);
        return;
    }
    switch (low) {
        case 3:  // CLR: written, not read
            op.write(emu, 0);
            set_nzvc(m, false, true, false, false);
            break;
        case 4: {  // NEG
            uint16_t value = op.read(emu);
            op.write(emu, flags_sub(emu, 0, value, false, op.word()));
            break;
        }
        case 5: {  // NOT
            uint16_t value = static_cast<uint16_t>(~op.read(emu) & size_mask(op.word()));
            op.write(emu, value);
            flags_nz(emu, value, op.word());
            break;
        }
        default:  // 6: TST
            flags_nz(emu, op.read(emu), op.word());
            set_flag(m, kSrC, false);
            break;
    }
}

// Rows 16 (MOV:G EA, Rd) and 18 (MOV:G Rs, EA; XCH with a word register EA).
// Neither takes the 0x00 prefix.
template <class Op>
MCU_HOT void row_mov_g(Emulator& emu, const Op& op, uint8_t row, uint8_t low) {
    McuState& m = emu.mcu;
    if (op.extended()) {
        mcu_report_unsupported(emu);
        return;
    }
    if (row == 16) {
        uint16_t value = op.read(emu);
        reg_write(m, low, value, op.word());
        flags_nz(emu, value, op.word());
        return;
    }
    if (op.is_register()) {
        if (!op.word()) {
            mcu_report_unsupported(emu);
            return;
        }
        uint16_t held = m.r[op.reg()];  // XCH Rs, Rd
        m.r[op.reg()] = m.r[low];
        m.r[low] = held;
        return;
    }
    // An immediate EA writes nothing and sets the invalid-instruction code;
    // the flags are set all the same.
    uint16_t value = reg_read(m, low, op.word());
    op.write(emu, value);
    flags_nz(emu, value, op.word());
}

// ---- arithmetic ---------------------------------------------------------------------

// Row 1: ADD:Q #1, #2 (0x08, 0x09), #-1, #-2 (0x0C, 0x0D). The other four
// sub-codes print the diagnostic and then complete as an addition of 0 (out
// of line, so that the common case needs no frame for the diagnostic).
template <class Op>
MCU_HOT void add_q(Emulator& emu, const Op& op, uint16_t k) {
    const bool word = op.word();
    uint16_t value = op.read(emu);
    op.write(emu, flags_add(emu, value, k & size_mask(word), false, word, false));
}

template <class Op>
[[gnu::noinline]] void add_q_unsupported(Emulator& emu, Op op) {
    mcu_report_unsupported(emu);
    add_q(emu, op, 0);
}

template <class Op>
MCU_HOT void row_add_q(Emulator& emu, const Op& op, uint8_t low) {
    // #1, #2, -, -, #-1, #-2 (as the size's two's complement), -, -
    static constexpr uint16_t kQuick[8] = {1, 2, 0, 0, 0xFFFF, 0xFFFE, 0, 0};
    if (!((0x33 >> low) & 1)) [[unlikely]]
        return add_q_unsupported(emu, op);
    add_q(emu, op, kQuick[low]);
}

template <class Op>
MCU_HOT void row_add(Emulator& emu, const Op& op, uint8_t low) {
    const bool word = op.word();
    uint16_t value = op.read(emu);
    reg_write(emu.mcu, low, flags_add(emu, reg_read(emu.mcu, low, word), value, false, word, false), word);
}

template <class Op>
MCU_HOT void row_sub(Emulator& emu, const Op& op, uint8_t low) {
    const bool word = op.word();
    uint16_t value = op.read(emu);
    reg_write(emu.mcu, low, flags_sub(emu, reg_read(emu.mcu, low, word), value, false, word), word);
}

template <class Op>
MCU_HOT void row_cmp(Emulator& emu, const Op& op, uint8_t low) {
    const bool word = op.word();
    uint16_t value = op.read(emu);
    flags_sub(emu, reg_read(emu.mcu, low, word), value, false, word);
}

// ADDS / SUBS: all 16 bits of Rd, a byte operand sign-extended, no flags.
template <class Op>
MCU_HOT uint16_t address_operand(Emulator& emu, const Op& op) {
    uint16_t value = op.read(emu);
    if (!op.word()) value = static_cast<uint16_t>(sign_extend8(static_cast<uint8_t>(value)));
    return value;
}

template <class Op>
MCU_HOT void row_adds(Emulator& emu, const Op& op, uint8_t low) {
    uint16_t value = address_operand(emu, op);
    emu.mcu.r[low] = static_cast<uint16_t>(emu.mcu.r[low] + value);
}

template <class Op>
MCU_HOT void row_subs(Emulator& emu, const Op& op, uint8_t low) {
    uint16_t value = address_operand(emu, op);
    emu.mcu.r[low] = static_cast<uint16_t>(emu.mcu.r[low] - value);
}

// ---- logic, shifts --------------------------------------------------------------------

enum class Logic { Or, And, Xor };

// OR, AND, XOR EA, Rd.
template <Logic L, class Op>
MCU_HOT void row_logic(Emulator& emu, const Op& op, uint8_t d) {
    const bool word = op.word();
    uint16_t value = op.read(emu);
    uint16_t a = reg_read(emu.mcu, d, word), result;
    if constexpr (L == Logic::Or)
        result = a | value;
    else if constexpr (L == Logic::And)
        result = a & value;
    else
        result = a ^ value;
    reg_write(emu.mcu, d, result, word);
    flags_nz(emu, result, word);
}

// Row 3: SHAL, SHAR, SHLL, SHLR, ROTL, ROTR, ROTXL; 0x1F is unsupported.
// The result is written first, then the carry, then N and Z (V = 0).
template <class Op>
MCU_HOT void row_shift(Emulator& emu, const Op& op, uint8_t low) {
    McuState& m = emu.mcu;
    if (low == 7 || op.is_immediate()) {
        mcu_report_unsupported(emu);
        return;
    }
    const bool word = op.word();
    const uint16_t mask = size_mask(word), top = top_bit(word);
    uint16_t value = op.read(emu) & mask;
    const bool top_out = (value & top) != 0, bit0_out = (value & 1) != 0;
    uint16_t result;
    bool c;
    switch (low) {
        case 0:  // SHAL
        case 2:  // SHLL
            result = static_cast<uint16_t>(value << 1);
            c = top_out;
            break;
        case 1:  // SHAR
            result = static_cast<uint16_t>((value >> 1) | (value & top));
            c = bit0_out;
            break;
        case 3:  // SHLR
            result = static_cast<uint16_t>(value >> 1);
            c = bit0_out;
            break;
        case 4:  // ROTL
            result = static_cast<uint16_t>((value << 1) | (top_out ? 1 : 0));
            c = top_out;
            break;
        case 5:  // ROTR
            result = static_cast<uint16_t>((value >> 1) | (bit0_out ? top : 0));
            c = bit0_out;
            break;
        default:  // 6: ROTXL
            result = static_cast<uint16_t>((value << 1) | (carry(m) ? 1 : 0));
            c = top_out;
            break;
    }
    result &= mask;
    op.write(emu, result);
    set_flag(m, kSrC, c);
    flags_nz(emu, result, word);
}

// ---- bits -----------------------------------------------------------------------------

enum class BitChange { Set, Clear, Invert, None };

// Z = NOT bit n of the operand. A byte operand has bits 0-7 only: higher bit
// numbers read as 0 and change nothing, but the operand is still written back.
template <BitChange C, class Op>
MCU_HOT void bit_operation(Emulator& emu, const Op& op, int n) {
    uint16_t value = op.read(emu);
    const bool in_range = op.word() || n < 8;
    const uint16_t bit = in_range ? static_cast<uint16_t>(1u << n) : 0;
    set_flag(emu.mcu, kSrZ, (value & bit) == 0);
    if constexpr (C == BitChange::None) return;
    if constexpr (C == BitChange::Set) value |= bit;
    if constexpr (C == BitChange::Clear) value &= static_cast<uint16_t>(~bit);
    if constexpr (C == BitChange::Invert) value ^= bit;
    op.write(emu, value);
}

// Rows 24-31, the immediate bit number n = (row & 1) * 8 + low.
template <BitChange C, class Op>
MCU_HOT void row_bit_immediate(Emulator& emu, const Op& op, uint8_t row, uint8_t low) {
    if (op.is_immediate()) {
        mcu_report_unsupported(emu);
        return;
    }
    bit_operation<C>(emu, op, (row & 1) * 8 + low);
}

}  // namespace mcu_core
