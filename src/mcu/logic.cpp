// Logic operations, shifts and rotates.
#include "mcu/core.h"

using namespace mcu_core;

namespace {

template <typename Combine>
void logic_to_register(Emulator& emu, uint8_t d, Combine combine) {
    const bool word = emu.operand.word;
    uint16_t value = operand_read(emu);
    uint16_t result = static_cast<uint16_t>(combine(reg_read(emu.mcu, d, word), value));
    reg_write(emu.mcu, d, result, word);
    flags_nz(emu, result, word);
}

}  // namespace

void mcu_row_or(Emulator& emu, uint8_t, uint8_t low) {
    logic_to_register(emu, low, [](uint16_t a, uint16_t b) { return a | b; });
}

void mcu_row_and(Emulator& emu, uint8_t, uint8_t low) {
    logic_to_register(emu, low, [](uint16_t a, uint16_t b) { return a & b; });
}

void mcu_row_xor(Emulator& emu, uint8_t, uint8_t low) {
    logic_to_register(emu, low, [](uint16_t a, uint16_t b) { return a ^ b; });
}

// Row 3: SHAL, SHAR, SHLL, SHLR, ROTL, ROTR, ROTXL; 0x1F is unsupported.
// The result is written first, then the carry, then N and Z (V = 0).
void mcu_row_shift(Emulator& emu, uint8_t, uint8_t low) {
    McuState& m = emu.mcu;
    if (low == 7 || operand_is_immediate(emu)) {
        mcu_report_unsupported(emu);
        return;
    }
    const bool word = emu.operand.word;
    const uint16_t mask = size_mask(word), top = top_bit(word);
    uint16_t value = operand_read(emu) & mask;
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
    operand_write(emu, result);
    set_flag(m, kSrC, c);
    flags_nz(emu, result, word);
}
