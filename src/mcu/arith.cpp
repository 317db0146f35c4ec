// Arithmetic: ADD/SUB and their carry, quick and address forms, the
// compares, MULXU and DIVXU.
#include "mcu/core.h"

using namespace mcu_core;

void mcu_op_cmp_e(Emulator& emu, uint8_t opcode) {
    uint8_t xx = fetch_byte(emu);
    flags_sub(emu, emu.mcu.r[opcode & 7], xx, false, false);
}

void mcu_op_cmp_i(Emulator& emu, uint8_t opcode) {
    uint16_t xx = fetch_word(emu);
    flags_sub(emu, emu.mcu.r[opcode & 7], xx, false, true);
}

// Row 1: ADD:Q #1, #2 (0x08, 0x09), #-1, #-2 (0x0C, 0x0D). The other four
// sub-codes print the diagnostic and then complete as an addition of 0.
void mcu_row_add_q(Emulator& emu, uint8_t, uint8_t low) {
    const bool word = emu.operand.word;
    uint16_t k;
    // clang-format off
    switch (low) {
        case 0: k = 1; break;
        case 1: k = 2; break;
        case 4: k = 0xFFFF; break;  // -1 as the size's two's complement
        case 5: k = 0xFFFE; break;  // -2
        default:
            mcu_report_unsupported(emu);
            k = 0;
            break;
    }
    // clang-format on
    uint16_t value = operand_read(emu);
    operand_write(emu, flags_add(emu, value, k & size_mask(word), false, word, false));
}

void mcu_row_add(Emulator& emu, uint8_t, uint8_t low) {
    const bool word = emu.operand.word;
    uint16_t value = operand_read(emu);
    reg_write(emu.mcu, low, flags_add(emu, reg_read(emu.mcu, low, word), value, false, word, false), word);
}

// ADDS / SUBS: all 16 bits of Rd, a byte operand sign-extended, no flags.
static uint16_t address_operand(Emulator& emu) {
    uint16_t value = operand_read(emu);
    if (!emu.operand.word) value = static_cast<uint16_t>(sign_extend8(static_cast<uint8_t>(value)));
    return value;
}

void mcu_row_adds(Emulator& emu, uint8_t, uint8_t low) {
    uint16_t value = address_operand(emu);
    emu.mcu.r[low] = static_cast<uint16_t>(emu.mcu.r[low] + value);
}

void mcu_row_sub(Emulator& emu, uint8_t, uint8_t low) {
    const bool word = emu.operand.word;
    uint16_t value = operand_read(emu);
    reg_write(emu.mcu, low, flags_sub(emu, reg_read(emu.mcu, low, word), value, false, word), word);
}

void mcu_row_subs(Emulator& emu, uint8_t, uint8_t low) {
    uint16_t value = address_operand(emu);
    emu.mcu.r[low] = static_cast<uint16_t>(emu.mcu.r[low] - value);
}

void mcu_row_cmp(Emulator& emu, uint8_t, uint8_t low) {
    const bool word = emu.operand.word;
    uint16_t value = operand_read(emu);
    flags_sub(emu, reg_read(emu.mcu, low, word), value, false, word);
}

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
