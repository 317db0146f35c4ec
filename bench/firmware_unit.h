// Set-up shared by the benchmarks that run a program of their own on the main
// MCU: the program assembled into ROM 1 and a reset unit whose diagnostics go
// to a temporary file, so that a benchmark can check that its warm-up printed
// nothing (std::ftell(emu->out) == 0) before it measures. The benchmark closes
// emu->out when it is done.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "machine/emulator.h"
#include "asm/asm.h"

namespace bench {

// `source` in ROM 1, ROM 2 masked with `rom2_mask`; `add_images`, when given,
// puts more into the images (a sub-MCU program) before the unit is made.
// nullptr, with the assembler's message in `error`, when `source` does not
// assemble.
inline std::unique_ptr<Emulator> firmware_unit(RomSet set, const char* source, uint32_t rom2_mask,
                                               std::string& error, void (*add_images)(RomImages&) = nullptr) {
    auto roms = std::make_shared<RomImages>();
    roms->rom2_mask = rom2_mask;
    const orvale_asm::AsmResult program = orvale_asm::assemble(source);
    if (!program.ok()) {
        error = program.error_text();
        return nullptr;
    }
    orvale_asm::place_rom1(program, roms->rom1);
    if (add_images) add_images(*roms);
    auto emu = emu_create(set, roms);
    emu->out = std::tmpfile();
    emu_reset(*emu);
    return emu;
}

}  // namespace bench
