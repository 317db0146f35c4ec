// Data transfer: the short-format moves, MOV:G in all its forms, XCH, CLR,
// SWAP/EXTS/EXTU, LDM and STM.
#include "mcu/core.h"

using namespace mcu_core;

// ---- short formats -------------------------------------------------------------

void mcu_op_mov_e(Emulator& emu, uint8_t opcode) {
    uint8_t value = fetch_byte(emu);
    reg_write(emu.mcu, opcode & 7, value, false);
    flags_nz(emu, value, false);
}

void mcu_op_mov_i(Emulator& emu, uint8_t opcode) {
    uint16_t value = fetch_word(emu);
    emu.mcu.r[opcode & 7] = value;
    flags_nz(emu, value, true);
}

void mcu_op_mov_l(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    const bool word = (opcode & 8) != 0;
    uint16_t offset = static_cast<uint16_t>((m.br << 8) | fetch_byte(emu));
    uint16_t value;
    if (word) {
        test_alignment(emu, offset);
        value = read_word_even(emu, 0, offset);
    } else {
        value = bus_read(emu, bus_address(0, offset));
    }
    reg_write(m, opcode & 7, value, word);
    flags_nz(emu, value, word);
}

void mcu_op_mov_s(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    const bool word = (opcode & 8) != 0;
    uint16_t offset = static_cast<uint16_t>((m.br << 8) | fetch_byte(emu));
    uint16_t value = reg_read(m, opcode & 7, word);
    if (word) {
        test_alignment(emu, offset);
        write_word_even(emu, 0, offset, value);
    } else {
        bus_write(emu, bus_address(0, offset), static_cast<uint8_t>(value));
    }
    flags_nz(emu, value, word);
}

// MOV:F addresses (d:8,R6) in the stack page; words go to the even address
// without an alignment test.
void mcu_op_mov_fl(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    const bool word = (opcode & 8) != 0;
    uint16_t offset = static_cast<uint16_t>(m.r[6] + sign_extend8(fetch_byte(emu)));
    uint16_t value = word ? read_word_even(emu, m.tp, offset) : bus_read(emu, bus_address(m.tp, offset));
    reg_write(m, opcode & 7, value, word);
    flags_nz(emu, value, word);
}

void mcu_op_mov_fs(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    const bool word = (opcode & 8) != 0;
    uint16_t offset = static_cast<uint16_t>(m.r[6] + sign_extend8(fetch_byte(emu)));
    uint16_t value = reg_read(m, opcode & 7, word);
    if (word)
        write_word_even(emu, m.tp, offset, value);
    else
        bus_write(emu, bus_address(m.tp, offset), static_cast<uint8_t>(value));
    flags_nz(emu, value, word);
}

// ---- LDM / STM -----------------------------------------------------------------

void mcu_op_ldm(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    uint8_t list = fetch_byte(emu);
    for (int k = 0; k <= 6; k++)
        if (list & (1 << k)) m.r[k] = pop_word(emu);
    // SP is not loaded from the stack: the stacked word is only stepped over.
    if (list & 0x80) pop_word(emu);
}

void mcu_op_stm(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    uint8_t list = fetch_byte(emu);
    // SP is stacked as it will be after its own push.
    if (list & 0x80) push_word(emu, static_cast<uint16_t>(m.r[7] - 2));
    for (int k = 6; k >= 0; k--)
        if (list & (1 << k)) push_word(emu, m.r[k]);
}

// ---- general formats -----------------------------------------------------------

// Row 0: CMP:G #xx:8 / #xx:16 and MOV:G #xx:8 / #xx:16 with a memory EA;
// operation bytes 0x00-0x03 are unsupported.
void mcu_row_imm(Emulator& emu, uint8_t, uint8_t low) {
    const Operand& op = emu.operand;
    if (low < 4 || !operand_is_memory(emu)) {
        mcu_report_unsupported(emu);
        return;
    }
    switch (low) {
        case 4: {  // CMP:G #xx:8, EA: the operand is read before the immediate
            uint16_t value = operand_read(emu);
            uint16_t xx = fetch_byte(emu);
            if (op.word) xx = static_cast<uint16_t>(sign_extend8(static_cast<uint8_t>(xx)));
            flags_sub(emu, value, xx, false, op.word);
            break;
        }
        case 5: {  // CMP:G #xx:16, EA: at byte size only the low immediate byte counts
            uint16_t value = operand_read(emu);
            uint16_t xx = fetch_word(emu);
            flags_sub(emu, value, xx, false, op.word);
            break;
        }
        case 6: {  // MOV:G #xx:8, EA: sign-extended to the size
            uint16_t xx = static_cast<uint16_t>(sign_extend8(fetch_byte(emu)));
            operand_write(emu, xx);
            flags_nz(emu, xx, op.word);
            break;
        }
        default: {  // 7: MOV:G #xx:16, EA: a byte operand takes the low byte
            uint16_t xx = fetch_word(emu);
            operand_write(emu, xx);
            flags_nz(emu, xx, op.word);
            break;
        }
    }
}

// Row 2: SWAP, EXTS, EXTU (byte register EA only), CLR, NEG, NOT, TST.
void mcu_row_unary(Emulator& emu, uint8_t, uint8_t low) {
    McuState& m = emu.mcu;
    const Operand& op = emu.operand;
    if (low <= 2) {
        if (op.kind != OperandKind::Register || op.word) {
            mcu_report_unsupported(emu);
            return;
        }
        uint16_t old = m.r[op.reg];
        switch (low) {
            case 0:  // SWAP: flags on the new 16-bit value
                m.r[op.reg] = static_cast<uint16_t>((old << 8) | (old >> 8));
                flags_nz(emu, m.r[op.reg], true);
                break;
            case 1:  // EXTS: N and Z from the value before the extension, at word size
                m.r[op.reg] = static_cast<uint16_t>(sign_extend8(static_cast<uint8_t>(old)));
                flags_nz(emu, old, true);
                break;
            default:  // EXTU
                m.r[op.reg] = old & 0xFF;
                set_nzvc(m, false, (old & 0xFF) == 0, false, false);
                break;
        }
        return;
    }
    if (low == 7 || operand_is_immediate(emu)) {
        mcu_report_unsupported(emu);
        return;
    }
    switch (low) {
        case 3:  // CLR: written, not read
            operand_write(emu, 0);
            set_nzvc(m, false, true, false, false);
            break;
        case 4: {  // NEG
            uint16_t value = operand_read(emu);
            operand_write(emu, flags_sub(emu, 0, value, false, op.word));
            break;
        }
        case 5: {  // NOT
            uint16_t value = static_cast<uint16_t>(~operand_read(emu) & size_mask(op.word));
            operand_write(emu, value);
            flags_nz(emu, value, op.word);
            break;
        }
        default:  // 6: TST
            flags_nz(emu, operand_read(emu), op.word);
            set_flag(m, kSrC, false);
            break;
    }
}

// Rows 16 (MOV:G EA, Rd) and 18 (MOV:G Rs, EA; XCH with a word register EA).
// Neither takes the 0x00 prefix.
void mcu_row_mov_g(Emulator& emu, uint8_t row, uint8_t low) {
    McuState& m = emu.mcu;
    const Operand& op = emu.operand;
    if (op.extended) {
        mcu_report_unsupported(emu);
        return;
    }
    if (row == 16) {
        uint16_t value = operand_read(emu);
        reg_write(m, low, value, op.word);
        flags_nz(emu, value, op.word);
        return;
    }
    if (op.kind == OperandKind::Register) {
        if (!op.word) {
            mcu_report_unsupported(emu);
            return;
        }
        uint16_t held = m.r[op.reg];  // XCH Rs, Rd
        m.r[op.reg] = m.r[low];
        m.r[low] = held;
        return;
    }
    // An immediate EA writes nothing and sets the invalid-instruction code;
    // the flags are set all the same.
    uint16_t value = reg_read(m, low, op.word);
    operand_write(emu, value);
    flags_nz(emu, value, op.word);
}
