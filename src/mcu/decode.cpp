// The general operand: addressing modes, the 0x00 prefix, operand read and
// write; and the fetch of each instruction's opcode.
#include "mcu/core.h"

using namespace mcu_core;

void mcu_execute(Emulator& emu) { execute(emu); }

namespace {

// Page of a register-indirect operand through Rn.
uint8_t indirect_page(const McuState& m, int n) {
    if (n < 4) return m.dp;
    if (n < 6) return m.ep;
    return m.tp;
}

}  // namespace

void mcu_decode_operand(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    Operand& op = emu.operand;
    const int n = opcode & 7;
    op.word = (opcode & 8) != 0;
    op.reg = static_cast<uint8_t>(n);
    // -(Rn) and (Rn)+ move byte operands through SP by 2, keeping it even.
    const uint16_t step = (op.word || n == 7) ? 2 : 1;

    switch (opcode & 0xF0) {
        case 0xA0:  // Rn
            op.kind = OperandKind::Register;
            break;
        case 0xB0:  // -(Rn)
            m.r[n] = static_cast<uint16_t>(m.r[n] - step);
            op.kind = OperandKind::Memory;
            op.page = indirect_page(m, n);
            op.offset = m.r[n];
            break;
        case 0xC0:  // (Rn)+
            op.kind = OperandKind::Memory;
            op.page = indirect_page(m, n);
            op.offset = m.r[n];
            m.r[n] = static_cast<uint16_t>(m.r[n] + step);
            break;
        case 0xD0:  // (Rn)
            op.kind = OperandKind::Memory;
            op.page = indirect_page(m, n);
            op.offset = m.r[n];
            break;
        case 0xE0: {  // (d:8,Rn)
            int16_t d = sign_extend8(fetch_byte(emu));
            op.kind = OperandKind::Memory;
            op.page = indirect_page(m, n);
            op.offset = static_cast<uint16_t>(m.r[n] + d);
            break;
        }
        case 0xF0: {  // (d:16,Rn)
            uint16_t d = fetch_word(emu);
            op.kind = OperandKind::Memory;
            op.page = indirect_page(m, n);
            op.offset = static_cast<uint16_t>(m.r[n] + d);
            break;
        }
        case 0x00:
            if (n == 5) {  // aa:8, always page 0 under BR
                op.kind = OperandKind::Memory;
                op.page = 0;
                op.offset = static_cast<uint16_t>((m.br << 8) | fetch_byte(emu));
            } else {  // n == 4: #xx:8 / #xx:16
                op.kind = OperandKind::Immediate;
                op.immediate = op.word ? fetch_word(emu) : fetch_byte(emu);
            }
            break;
        default:  // 0x10 with n == 5: aa:16 in the data page
            op.kind = OperandKind::Memory;
            op.page = m.dp;
            op.offset = fetch_word(emu);
            break;
    }

    uint8_t operation = fetch_byte(emu);
    op.extended = operation == 0x00;
    if (op.extended) operation = fetch_byte(emu);  // one 0x00 is skipped, a second is the operation
    mcu_operation_table[operation >> 3](emu, static_cast<uint8_t>(operation >> 3),
                                        static_cast<uint8_t>(operation & 7));
}

uint16_t mcu_operand_read(Emulator& emu) { return operand_read(emu); }

void mcu_operand_write(Emulator& emu, uint16_t value) { operand_write(emu, value); }
