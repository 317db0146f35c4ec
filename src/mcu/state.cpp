// Reset, the flag rules, instruction fetch and the stack.
#include "mcu/core.h"

using namespace mcu_core;

void mcu_reset(Emulator& emu) {
    McuState& m = emu.mcu;
    m = McuState{};
    bus_map_build(emu);
    m.sr = 0x0700;
    // Vector 0: byte 0 ignored, byte 1 the code page, bytes 2-3 the PC.
    bus_read(emu, 0);
    m.cp = bus_read(emu, 1);
    uint16_t high = bus_read(emu, 2);
    m.pc = static_cast<uint16_t>((high << 8) | bus_read(emu, 3));
    m.pending_exception = kNoException;
}

// Outside an instruction McuState::code is stale: the bus answers.
uint8_t mcu_fetch_byte(Emulator& emu) {
    McuState& m = emu.mcu;
    const uint8_t value = bus_read(emu, bus_address(m.cp, m.pc));
    m.pc = static_cast<uint16_t>(m.pc + 1);
    return value;
}

void mcu_flags_nz(Emulator& emu, uint16_t value, bool word) { flags_nz(emu, value, word); }

uint16_t mcu_flags_sub(Emulator& emu, uint16_t a, uint16_t b, bool borrow, bool word) {
    return flags_sub(emu, a, b, borrow, word);
}

void mcu_report_unsupported(Emulator& emu) { emu_printf(emu, "%.2x %.4x\n", emu.mcu.cp, emu.mcu.pc); }

void mcu_op_unsupported(Emulator& emu, uint8_t) { mcu_report_unsupported(emu); }

void mcu_row_unsupported(Emulator& emu, uint8_t, uint8_t) { mcu_report_unsupported(emu); }
