// Bit operations: BSET, BCLR, BNOT and BTST with a register or an
// immediate bit number.
#include "mcu/core.h"

using namespace mcu_core;

namespace {

enum class BitChange { Set, Clear, Invert, None };

// Z = NOT bit n of the operand. A byte operand has bits 0-7 only: higher bit
// numbers read as 0 and change nothing, but the operand is still written back.
void bit_operation(Emulator& emu, int n, BitChange change) {
    const bool word = emu.operand.word;
    uint16_t value = operand_read(emu);
    const bool in_range = word || n < 8;
    const uint16_t bit = in_range ? static_cast<uint16_t>(1u << n) : 0;
    set_flag(emu.mcu, kSrZ, (value & bit) == 0);
    // clang-format off
    switch (change) {
        case BitChange::Set: value |= bit; break;
        case BitChange::Clear: value &= static_cast<uint16_t>(~bit); break;
        case BitChange::Invert: value ^= bit; break;
        case BitChange::None: return;
    }
    // clang-format on
    operand_write(emu, value);
}

void bit_immediate(Emulator& emu, uint8_t row, uint8_t low, BitChange change) {
    if (operand_is_immediate(emu)) {
        mcu_report_unsupported(emu);
        return;
    }
    bit_operation(emu, (row & 1) * 8 + low, change);
}

}  // namespace

// Register forms: the bit number is the low four bits of Rs. With an
// immediate EA, rows 9 and 11 are ORC and ANDC.
void mcu_row_bset_reg(Emulator& emu, uint8_t, uint8_t low) {
    if (operand_is_immediate(emu)) {
        mcu_orc(emu, low);
        return;
    }
    bit_operation(emu, emu.mcu.r[low] & 15, BitChange::Set);
}

void mcu_row_bclr_reg(Emulator& emu, uint8_t, uint8_t low) {
    if (operand_is_immediate(emu)) {
        mcu_andc(emu, low);
        return;
    }
    bit_operation(emu, emu.mcu.r[low] & 15, BitChange::Clear);
}

void mcu_row_btst_reg(Emulator& emu, uint8_t, uint8_t low) {
    if (operand_is_immediate(emu)) {
        mcu_report_unsupported(emu);
        return;
    }
    bit_operation(emu, emu.mcu.r[low] & 15, BitChange::None);
}

// Immediate forms: n = (row & 1) * 8 + low.
// clang-format off
void mcu_row_bset(Emulator& emu, uint8_t row, uint8_t low) { bit_immediate(emu, row, low, BitChange::Set); }
void mcu_row_bclr(Emulator& emu, uint8_t row, uint8_t low) { bit_immediate(emu, row, low, BitChange::Clear); }
void mcu_row_bnot(Emulator& emu, uint8_t row, uint8_t low) { bit_immediate(emu, row, low, BitChange::Invert); }
void mcu_row_btst(Emulator& emu, uint8_t row, uint8_t low) { bit_immediate(emu, row, low, BitChange::None); }
// clang-format on
