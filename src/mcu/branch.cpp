// Branches, jumps, calls and returns, TRAPA, SCB, SLEEP and NOP. None of
// these changes the flags except RTE.
#include <array>

#include "mcu/core.h"

using namespace mcu_core;

namespace {

// For each condition, bit f is whether it holds with the flags N Z V C = f.
constexpr std::array<uint16_t, 16> kConditions = [] {
    std::array<uint16_t, 16> table{};
    for (int cc = 0; cc < 16; cc++)
        for (int f = 0; f < 16; f++) {
            const bool c = f & kSrC, v = f & kSrV, z = f & kSrZ, n = f & kSrN;
            bool holds;
            // clang-format off
            switch (cc) {
                case 0: holds = true; break;                 // BRA
                case 1: holds = false; break;                // BRN
                case 2: holds = !c && !z; break;             // BHI
                case 3: holds = c || z; break;               // BLS
                case 4: holds = !c; break;                   // BCC
                case 5: holds = c; break;                    // BCS
                case 6: holds = !z; break;                   // BNE
                case 7: holds = z; break;                    // BEQ
                case 8: holds = !v; break;                   // BVC
                case 9: holds = v; break;                    // BVS
                case 10: holds = !n; break;                  // BPL
                case 11: holds = n; break;                   // BMI
                case 12: holds = n == v; break;              // BGE
                case 13: holds = n != v; break;              // BLT
                case 14: holds = !z && n == v; break;        // BGT
                default: holds = z || n != v; break;         // BLE
            }
            // clang-format on
            if (holds) table[cc] = static_cast<uint16_t>(table[cc] | (1u << f));
        }
    return table;
}();

MCU_HOT bool condition(const McuState& m, int cc) { return (kConditions[cc] >> (m.sr & 0xF)) & 1; }

}  // namespace

bool mcu_condition(const McuState& m, int cc) { return condition(m, cc); }

void mcu_op_nop(Emulator&, uint8_t) {}

namespace {

template <bool kInBlock>
MCU_HOT void bcc8(Emulator& emu, uint8_t opcode) {
    int16_t d = sign_extend8(fetch<kInBlock>(emu));
    if (condition(emu.mcu, opcode & 15)) emu.mcu.pc = static_cast<uint16_t>(emu.mcu.pc + d);
}

template <bool kInBlock>
MCU_HOT void bcc16(Emulator& emu, uint8_t opcode) {
    uint16_t d = fetch_pair<kInBlock>(emu);
    if (condition(emu.mcu, opcode & 15)) emu.mcu.pc = static_cast<uint16_t>(emu.mcu.pc + d);
}

template <bool kInBlock>
MCU_HOT void bsr8(Emulator& emu, uint8_t) {
    int16_t d = sign_extend8(fetch<kInBlock>(emu));
    push_word(emu, emu.mcu.pc);
    emu.mcu.pc = static_cast<uint16_t>(emu.mcu.pc + d);
}

}  // namespace

void mcu_op_bcc8(Emulator& emu, uint8_t opcode) { by_fetch<bcc8<true>, bcc8<false>>(emu, opcode); }
void mcu_op_bcc16(Emulator& emu, uint8_t opcode) { by_fetch<bcc16<true>, bcc16<false>>(emu, opcode); }
void mcu_op_bsr8(Emulator& emu, uint8_t opcode) { by_fetch<bsr8<true>, bsr8<false>>(emu, opcode); }

void mcu_op_jmp_abs(Emulator& emu, uint8_t) { emu.mcu.pc = fetch_word(emu); }

void mcu_op_pjmp_abs(Emulator& emu, uint8_t) {
    uint8_t page = fetch_byte(emu);
    emu.mcu.pc = fetch_word(emu);
    emu.mcu.cp = page;
}

void mcu_op_bsr16(Emulator& emu, uint8_t) {
    uint16_t d = fetch_word(emu);
    push_word(emu, emu.mcu.pc);
    emu.mcu.pc = static_cast<uint16_t>(emu.mcu.pc + d);
}

void mcu_op_jsr_abs(Emulator& emu, uint8_t) {
    uint16_t target = fetch_word(emu);
    push_word(emu, emu.mcu.pc);
    emu.mcu.pc = target;
}

// The code page is stacked as the word 0x00CP, below the return PC.
void mcu_op_pjsr_abs(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    uint8_t page = fetch_byte(emu);
    uint16_t target = fetch_word(emu);
    push_word(emu, m.pc);
    push_word(emu, m.cp);
    m.cp = page;
    m.pc = target;
}

// 0x11 group: PRTS (0x19), PJSR through a register pair (0xC8-0xCF), JMP
// (Rn) (0xD0-0xD7), JSR (Rn) (0xD8-0xDF). The registers are read after the
// pushes.
void mcu_op_group11(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    uint8_t b = fetch_byte(emu);
    const int n = b & 7;
    if (b == 0x19) {  // PRTS
        m.cp = static_cast<uint8_t>(pop_word(emu));
        m.pc = pop_word(emu);
    } else if (b >= 0xC8 && b <= 0xCF) {  // PJSR: page in R(n & 6), offset in the next register
        push_word(emu, m.pc);
        push_word(emu, m.cp);
        m.cp = static_cast<uint8_t>(m.r[n & 6]);
        m.pc = m.r[(n & 6) + 1];
    } else if (b >= 0xD0 && b <= 0xD7) {  // JMP (Rn)
        m.pc = m.r[n];
    } else if (b >= 0xD8 && b <= 0xDF) {  // JSR (Rn)
        push_word(emu, m.pc);
        m.pc = m.r[n];
    } else {
        mcu_report_unsupported(emu);
    }
}

void mcu_op_rts(Emulator& emu, uint8_t) { emu.mcu.pc = pop_word(emu); }

// RTD #xx:8: return, then release xx bytes of arguments. An odd SP after it
// is reported with the new PC and raises nothing.
void mcu_op_rtd8(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    int16_t xx = sign_extend8(fetch_byte(emu));
    m.pc = pop_word(emu);
    m.r[7] = static_cast<uint16_t>(m.r[7] + xx);
    if (m.r[7] & 1) mcu_report_unsupported(emu);
}

// RTD #xx:16 is incomplete on this core: one immediate byte is fetched and
// ignored, the return happens, the diagnostic is printed with the new PC.
void mcu_op_rtd16(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    fetch_byte(emu);
    m.pc = pop_word(emu);
    mcu_report_unsupported(emu);
}

void mcu_op_rte(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    m.sr = pop_word(emu);
    m.cp = static_cast<uint8_t>(pop_word(emu));
    m.pc = pop_word(emu);
    m.skip_interrupt_check = true;
}

void mcu_op_trapa(Emulator& emu, uint8_t) {
    McuState& m = emu.mcu;
    uint8_t b = fetch_byte(emu);
    if ((b & 0xF0) != 0x10) {
        mcu_report_unsupported(emu);
        return;
    }
    m.trap_bits = static_cast<uint16_t>(m.trap_bits | (1u << (b & 15)));
}

// SCB/F (0x01) always counts; SCB/NE (0x06) only when Z = 1, SCB/EQ (0x07)
// only when Z = 0. Counting decrements Rn and branches unless it reached -1.
void mcu_op_scb(Emulator& emu, uint8_t opcode) {
    McuState& m = emu.mcu;
    uint8_t b = fetch_byte(emu);
    if ((b & 0xF8) != 0xB8) {  // 0xB8 + n
        mcu_report_unsupported(emu);
        return;
    }
    int16_t d = sign_extend8(fetch_byte(emu));
    const bool z = m.sr & kSrZ;
    if ((opcode == 0x06 && !z) || (opcode == 0x07 && z)) return;
    const int n = b & 7;
    m.r[n] = static_cast<uint16_t>(m.r[n] - 1);
    if (m.r[n] != 0xFFFF) m.pc = static_cast<uint16_t>(m.pc + d);
}

void mcu_op_sleep(Emulator& emu, uint8_t) { emu.mcu.sleeping = true; }
