// Data transfer: the short-format moves, MOV:G in all its forms, XCH, CLR,
// SWAP/EXTS/EXTU, LDM and STM.
#include "mcu/rows.h"

using namespace mcu_core;

// ---- short formats -------------------------------------------------------------

namespace {

// kInBlock is a compile-time choice of how instruction bytes are fetched; each template here is
// instantiated both ways by its mcu_op_ wrapper below.
template <bool kInBlock>
MCU_HOT void mov_e(Emulator& emu, uint8_t opcode) {
    uint8_t value = fetch<kInBlock>(emu);
    reg_write(emu.mcu, opcode & 7, value, false);
    flags_nz(emu, value, false);
}

template <bool kInBlock>
MCU_HOT void mov_i(Emulator& emu, uint8_t opcode) {
    // The immediate is always a full word, so it goes straight into the register without the size
    // argument of reg_write.
    uint16_t value = fetch_pair<kInBlock>(emu);
    emu.mcu.r[opcode & 7] = value;
    flags_nz(emu, value, true);
}

template <bool kInBlock>
MCU_HOT void mov_l(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    // Bit 3 of the opcode is the size and the low three bits the register: 0x6B (binary 0110 1011)
    // is a word load into R3.
    const bool word = (opcode & 8) != 0;
    // BR supplies the high byte of the address and the instruction the low byte, in page 0: BR
    // 0x12 with byte 0x34 gives 0x1234.
    uint16_t offset = static_cast<uint16_t>((m.br << 8) | fetch<kInBlock>(emu));
    uint16_t value;
    if (word) {
        // The test has to see the offset before the access, because read_word_even is also used by
        // MOV:F, which does no test.
        test_alignment(emu, offset);
        value = read_word_even(emu, 0, offset);
    } else {
        value = bus_read(emu, bus_address(0, offset));
    }
    reg_write(m, opcode & 7, value, word);
    flags_nz(emu, value, word);
}

template <bool kInBlock>
MCU_HOT void mov_s(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    const bool word = (opcode & 8) != 0;
    uint16_t offset = static_cast<uint16_t>((m.br << 8) | fetch<kInBlock>(emu));
    uint16_t value = reg_read(m, opcode & 7, word);
    if (word) {
        test_alignment(emu, offset);
        write_word_even(emu, 0, offset, value);
    } else {
        // A byte store sends out only the low byte of the value.
        bus_write(emu, bus_address(0, offset), static_cast<uint8_t>(value));
    }
    flags_nz(emu, value, word);
}

// MOV:F addresses (d:8,R6) in the stack page; words go to the even address
// without an alignment test.
template <bool kInBlock>
MCU_HOT void mov_fl(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    const bool word = (opcode & 8) != 0;
    // The sum is cut to 16 bits, so it wraps inside the page and never carries into TP: R6 =
    // 0x0005 with d = 0xF0 (-16) gives 0xFFF5.
    uint16_t offset = static_cast<uint16_t>(m.r[6] + sign_extend8(fetch<kInBlock>(emu)));
    uint16_t value = word ? read_word_even(emu, m.tp, offset) : bus_read(emu, bus_address(m.tp, offset));
    reg_write(m, opcode & 7, value, word);
    flags_nz(emu, value, word);
}

template <bool kInBlock>
MCU_HOT void mov_fs(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    const bool word = (opcode & 8) != 0;
    uint16_t offset = static_cast<uint16_t>(m.r[6] + sign_extend8(fetch<kInBlock>(emu)));
    uint16_t value = reg_read(m, opcode & 7, word);
    if (word)
        write_word_even(emu, m.tp, offset, value);
    else
        bus_write(emu, bus_address(m.tp, offset), static_cast<uint8_t>(value));
    flags_nz(emu, value, word);
}

}  // namespace

// Non-template entry points for the opcode table; each hands by_fetch both instantiations of its
// body.
void mcu_op_mov_e(Emulator& emu, uint8_t opcode) { by_fetch<mov_e<true>, mov_e<false>>(emu, opcode); }
void mcu_op_mov_i(Emulator& emu, uint8_t opcode) { by_fetch<mov_i<true>, mov_i<false>>(emu, opcode); }
void mcu_op_mov_l(Emulator& emu, uint8_t opcode) { by_fetch<mov_l<true>, mov_l<false>>(emu, opcode); }
void mcu_op_mov_s(Emulator& emu, uint8_t opcode) { by_fetch<mov_s<true>, mov_s<false>>(emu, opcode); }
void mcu_op_mov_fl(Emulator& emu, uint8_t opcode) { by_fetch<mov_fl<true>, mov_fl<false>>(emu, opcode); }
void mcu_op_mov_fs(Emulator& emu, uint8_t opcode) { by_fetch<mov_fs<true>, mov_fs<false>>(emu, opcode); }

// ---- LDM / STM -----------------------------------------------------------------

void mcu_op_ldm(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    uint8_t list = fetch_byte(emu);
    // R0 comes off first, the reverse of the order in which STM pushes. The loop stops at R6 so
    // that the stack pointer is never overwritten by a popped word.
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
    // Descending order leaves the lowest register on top: list 0x05 pushes R2, then R0, and LDM
    // with the same list pops R0, then R2.
    for (int k = 6; k >= 0; k--)
        if (list & (1 << k)) push_word(emu, m.r[k]);
}

// ---- general formats -----------------------------------------------------------
//
// The bodies are in rows.h, shared with the specialised handlers of decode.cpp.

void mcu_row_imm(Emulator& emu, uint8_t, uint8_t low) { row_imm(emu, RecordOperand{emu.operand}, low); }

void mcu_row_unary(Emulator& emu, uint8_t, uint8_t low) { row_unary(emu, RecordOperand{emu.operand}, low); }

// The row is passed on because the operation table sends two rows here, 0x80-0x87 and 0x90-0x97;
// the other two handlers serve one row each.
void mcu_row_mov_g(Emulator& emu, uint8_t row, uint8_t low) {
    row_mov_g(emu, RecordOperand{emu.operand}, row, low);
}
