// Control registers: LDC, STC, ORC and ANDC.
//
// Codes: 0 SR (word only), 1 CCR (byte only), 3 BR, 4 EP, 5 DP, 7 TP (byte
// only); 2 and 6 name nothing. LDC, ORC and ANDC keep only SR bits 0x870F.
#include "mcu/core.h"

using namespace mcu_core;

namespace {

// The page or base register of a code, or nullptr. TP is reachable at byte
// size only.
uint8_t* page_register(McuState& m, uint8_t cr, bool word) {
    // clang-format off
    switch (cr) {
        case 3: return &m.br;
        case 4: return &m.ep;
        case 5: return &m.dp;
        case 7: return word ? nullptr : &m.tp;
        default: return nullptr;
    }
    // clang-format on
}

}  // namespace

// Every LDC sets the one-step suppression, whatever its code.
void mcu_row_ldc(Emulator& emu, uint8_t, uint8_t cr) {
    McuState& m = emu.mcu;
    const bool word = emu.operand.word;
    m.skip_interrupt_check = true;
    uint8_t* reg = page_register(m, cr, word);
    const bool status = word ? cr == 0 : cr == 1;
    if (!reg && !status) {
        mcu_report_unsupported(emu);
        return;
    }
    uint16_t value = operand_read(emu);
    if (reg)
        *reg = static_cast<uint8_t>(value);
    else if (word)
        m.sr = value & kSrValid;
    else
        m.sr = static_cast<uint16_t>(((m.sr & 0xFF00) | value) & kSrValid);
}

// STC stores 0 after the diagnostic for a code it does not know.
void mcu_row_stc(Emulator& emu, uint8_t, uint8_t cr) {
    McuState& m = emu.mcu;
    const bool word = emu.operand.word;
    uint16_t value = 0;
    if (uint8_t* reg = page_register(m, cr, word))
        value = word ? static_cast<uint16_t>(*reg * 0x101) : *reg;
    else if (word && cr == 0)
        value = m.sr & kSrValid;
    else if (!word && cr == 1)
        value = m.sr & 0x0F;
    else
        mcu_report_unsupported(emu);
    operand_write(emu, value);
}

// ORC / ANDC with a code they do not know print the diagnostic twice; codes
// 2, 6 and 7 then set N and Z from `flags_value`, codes 0 and 1 change nothing.
static void logic_control_unsupported(Emulator& emu, uint8_t cr, uint16_t flags_value) {
    mcu_report_unsupported(emu);
    mcu_report_unsupported(emu);
    if (cr >= 2) flags_nz(emu, flags_value, emu.operand.word);
}

void mcu_orc(Emulator& emu, uint8_t cr) {
    McuState& m = emu.mcu;
    const bool word = emu.operand.word;
    const uint16_t xx = emu.operand.immediate;
    m.skip_interrupt_check = true;
    if (word) {
        if (cr == 0) {
            m.sr = (m.sr | xx) & kSrValid;
        } else if (uint8_t* reg = page_register(m, cr, true)) {
            uint16_t old = *reg;
            *reg = static_cast<uint8_t>(old | (xx & 0xFF));
            flags_nz(emu, static_cast<uint16_t>(xx | (old * 0x101)), true);
        } else {
            logic_control_unsupported(emu, cr, xx);
        }
    } else {
        if (cr == 1) {
            m.sr = static_cast<uint16_t>(((m.sr & 0xFF00) | ((m.sr & 0x0F) | xx)) & kSrValid);
        } else if (uint8_t* reg = page_register(m, cr, false)) {
            *reg = static_cast<uint8_t>(*reg | xx);
            flags_nz(emu, *reg, false);
        } else {
            logic_control_unsupported(emu, cr, xx);
        }
    }
}

void mcu_andc(Emulator& emu, uint8_t cr) {
    McuState& m = emu.mcu;
    const bool word = emu.operand.word;
    const uint16_t xx = emu.operand.immediate;
    m.skip_interrupt_check = true;
    if (word) {
        if (cr == 0) {
            m.sr = xx & m.sr & kSrValid;
        } else if (uint8_t* reg = page_register(m, cr, true)) {
            uint16_t old = *reg;
            *reg = static_cast<uint8_t>(old & xx);
            flags_nz(emu, static_cast<uint16_t>(xx & (old * 0x101)), true);
        } else {
            logic_control_unsupported(emu, cr, 0);
        }
    } else {
        if (cr == 1) {
            m.sr = static_cast<uint16_t>((m.sr & 0x8700) | (m.sr & 0x0F & xx));
        } else if (uint8_t* reg = page_register(m, cr, false)) {
            *reg = static_cast<uint8_t>(*reg & xx);
            flags_nz(emu, *reg, false);
        } else {
            logic_control_unsupported(emu, cr, 0);
        }
    }
}
