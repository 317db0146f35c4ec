// Arithmetic: ADD/SUB and their carry, quick and address forms, the
// compares, MULXU and DIVXU.
#include "mcu/rows.h"

using namespace mcu_core;

namespace {

template <bool kInBlock>
MCU_HOT void cmp_e(Emulator& emu, uint8_t opcode) {
    uint8_t xx = fetch<kInBlock>(emu);
    flags_sub(emu, emu.mcu.r[opcode & 7], xx, false, false);
}

template <bool kInBlock>
MCU_HOT void cmp_i(Emulator& emu, uint8_t opcode) {
    uint16_t xx = fetch_pair<kInBlock>(emu);
    flags_sub(emu, emu.mcu.r[opcode & 7], xx, false, true);
}

}  // namespace

void mcu_op_cmp_e(Emulator& emu, uint8_t opcode) { by_fetch<cmp_e<true>, cmp_e<false>>(emu, opcode); }
void mcu_op_cmp_i(Emulator& emu, uint8_t opcode) { by_fetch<cmp_i<true>, cmp_i<false>>(emu, opcode); }

// ADD:Q, ADD:G, ADDS, SUB, SUBS and CMP:G: the bodies are in rows.h.

void mcu_row_add_q(Emulator& emu, uint8_t, uint8_t low) { row_add_q(emu, RecordOperand{emu.operand}, low); }

void mcu_row_add(Emulator& emu, uint8_t, uint8_t low) { row_add(emu, RecordOperand{emu.operand}, low); }

void mcu_row_adds(Emulator& emu, uint8_t, uint8_t low) { row_adds(emu, RecordOperand{emu.operand}, low); }

void mcu_row_sub(Emulator& emu, uint8_t, uint8_t low) { row_sub(emu, RecordOperand{emu.operand}, low); }

void mcu_row_subs(Emulator& emu, uint8_t, uint8_t low) { row_subs(emu, RecordOperand{emu.operand}, low); }

void mcu_row_cmp(Emulator& emu, uint8_t, uint8_t low) { row_cmp(emu, RecordOperand{emu.operand}, low); }

void mcu_row_addx(Emulator& emu, uint8_t, uint8_t low) {
    const bool word = emu.operand.word;
    uint16_t value = operand_read(emu);
    uint16_t sum = flags_add(emu, reg_read(emu.mcu, low, word), value, carry(emu.mcu), word, true);
    reg_write(emu.mcu, low, sum, word);
}

void mcu_row_subx(Emulator& emu, uint8_t, uint8_t low) {
    const bool word = emu.operand.word;
    uint16_t value = operand_read(emu);
    uint16_t diff = flags_sub(emu, reg_read(emu.mcu, low, word), value, carry(emu.mcu), word);
    reg_write(emu.mcu, low, diff, word);
}

// MULXU: byte 8 x 8 -> 16 into all of Rd; word 16 x 16 -> 32 into the
// register pair of Rd (high half to the even register).
void mcu_row_mulxu(Emulator& emu, uint8_t, uint8_t low) {
    McuState& m = emu.mcu;
    const bool word = emu.operand.word;
    uint32_t value = operand_read(emu);
    if (word) {
        uint32_t product = uint32_t{m.r[low]} * value;
        m.r[low & 6] = static_cast<uint16_t>(product >> 16);
        m.r[low | 1] = static_cast<uint16_t>(product);
        set_nzvc(m, (product >> 31) != 0, product == 0, false, false);
    } else {
        uint32_t product = (m.r[low] & 0xFFu) * value;
        m.r[low] = static_cast<uint16_t>(product);
        set_nzvc(m, (product & 0x8000) != 0, product == 0, false, false);
    }
}

// DIVXU: byte 16 / 8 leaves remainder:quotient in Rd; word 32 / 16 divides
// the register pair (remainder to the even register, quotient to the odd).
// A quotient too wide sets V and changes no register; a zero divisor prints
// the diagnostic and sets Z.
void mcu_row_divxu(Emulator& emu, uint8_t, uint8_t low) {
    McuState& m = emu.mcu;
    const bool word = emu.operand.word;
    uint32_t divisor = operand_read(emu);
    if (divisor == 0) {
        mcu_report_unsupported(emu);
        set_nzvc(m, false, true, false, false);
        return;
    }
    if (word) {
        uint32_t dividend = (uint32_t{m.r[low & 6]} << 16) | m.r[low | 1];
        uint32_t quotient = dividend / divisor, remainder = dividend % divisor;
        if (quotient > 0xFFFF) {
            set_nzvc(m, false, false, true, false);
            return;
        }
        m.r[low & 6] = static_cast<uint16_t>(remainder);
        m.r[low | 1] = static_cast<uint16_t>(quotient);
        set_nzvc(m, (quotient & 0x8000) != 0, quotient == 0, false, false);
    } else {
        uint32_t dividend = m.r[low];
        uint32_t quotient = dividend / divisor, remainder = dividend % divisor;
        if (quotient > 0xFF) {
            set_nzvc(m, false, false, true, false);
            return;
        }
        m.r[low] = static_cast<uint16_t>((remainder << 8) | quotient);
        set_nzvc(m, (quotient & 0x80) != 0, quotient == 0, false, false);
    }
}
