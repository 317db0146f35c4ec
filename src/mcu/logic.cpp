// Logic operations, shifts and rotates; the bodies are in rows.h, shared
// with the specialised handlers of decode.cpp.
#include "mcu/rows.h"

using namespace mcu_core;

void mcu_row_or(Emulator& emu, uint8_t, uint8_t low) {
    row_logic<Logic::Or>(emu, RecordOperand{emu.operand}, low);
}

void mcu_row_and(Emulator& emu, uint8_t, uint8_t low) {
    row_logic<Logic::And>(emu, RecordOperand{emu.operand}, low);
}

void mcu_row_xor(Emulator& emu, uint8_t, uint8_t low) {
    row_logic<Logic::Xor>(emu, RecordOperand{emu.operand}, low);
}

void mcu_row_shift(Emulator& emu, uint8_t, uint8_t low) { row_shift(emu, RecordOperand{emu.operand}, low); }
