/*
 * Builds an emulator context for a ROM set, brings its hardware to the start-up state and routes
 * its diagnostic text.
 */
#include "machine/emulator.h"

std::unique_ptr<Emulator> emu_create(RomSet set, std::shared_ptr<const RomImages> roms) {
    auto emu = std::make_unique<Emulator>();
    emu->rom_set = set;
    // Must be set before emu_reset, which tests flags.mk1.
    emu->flags = model_flags_for(set);
    emu->roms = std::move(roms);
    return emu;
}

void emu_reset(Emulator& emu) {
    mcu_reset(emu);
    emu.devregs.regs[onchip::kRamControl] = 0x80;  // internal RAM enabled
    emu.serial.serial_status = 0x80;               // transmit data empty
    if (emu.flags.mk1) emu.board.irq_cause_enable = 0xFF;
    sm_reset(emu);
    pcm_reset(emu);
}

void emu_printf(Emulator& emu, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (emu.diag_fn) {
        char line[256];
        // Text beyond 255 characters is cut to leave room for the terminator; the stream branch
        // has no such limit.
        std::vsnprintf(line, sizeof line, fmt, args);
        emu.diag_fn(emu.diag_user, line);
    } else if (emu.out) {
        std::vfprintf(emu.out, fmt, args);
    }
    va_end(args);
}
