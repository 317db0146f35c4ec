// Bit operations: BSET, BCLR, BNOT and BTST with a register or an
// immediate bit number. The bodies are in rows.h.
#include "mcu/rows.h"

using namespace mcu_core;

// Register forms: the bit number is the low four bits of Rs. With an
// immediate EA, rows 9 and 11 are ORC and ANDC.
void mcu_row_bset_reg(Emulator& emu, uint8_t, uint8_t low) {
    if (operand_is_immediate(emu)) {
        mcu_orc(emu, low);
        return;
    }
    bit_operation<BitChange::Set>(emu, RecordOperand{emu.operand}, emu.mcu.r[low] & 15);
}

void mcu_row_bclr_reg(Emulator& emu, uint8_t, uint8_t low) {
    if (operand_is_immediate(emu)) {
        mcu_andc(emu, low);
        return;
    }
    bit_operation<BitChange::Clear>(emu, RecordOperand{emu.operand}, emu.mcu.r[low] & 15);
}

void mcu_row_btst_reg(Emulator& emu, uint8_t, uint8_t low) {
    if (operand_is_immediate(emu)) {
        mcu_report_unsupported(emu);
        return;
    }
    bit_operation<BitChange::None>(emu, RecordOperand{emu.operand}, emu.mcu.r[low] & 15);
}

// Immediate forms: n = (row & 1) * 8 + low.
void mcu_row_bset(Emulator& emu, uint8_t row, uint8_t low) {
    row_bit_immediate<BitChange::Set>(emu, RecordOperand{emu.operand}, row, low);
}

void mcu_row_bclr(Emulator& emu, uint8_t row, uint8_t low) {
    row_bit_immediate<BitChange::Clear>(emu, RecordOperand{emu.operand}, row, low);
}

void mcu_row_bnot(Emulator& emu, uint8_t row, uint8_t low) {
    row_bit_immediate<BitChange::Invert>(emu, RecordOperand{emu.operand}, row, low);
}

void mcu_row_btst(Emulator& emu, uint8_t row, uint8_t low) {
    row_bit_immediate<BitChange::None>(emu, RecordOperand{emu.operand}, row, low);
}
