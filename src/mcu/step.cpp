#include "app/emulator.h"

void mcu_reset(Emulator& emu) {
    emu.mcu = McuState{};
    emu.mcu.sr = 0x0700;
    emu.mcu.pending_exception = -1;
}

void mcu_step(Emulator& emu) { emu.mcu.cycles += 12; }

void mcu_set_request(Emulator& emu, int source, bool active) { emu.mcu.request[source] = active ? 1 : 0; }
