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
#include "support/test_board.h"

namespace bench {

// `source` in ROM 1, ROM 2 masked with `rom2_mask`; `add_images`, when given,
// puts more into the images (a sub-MCU program) before the unit is made.
// nullptr, with the assembler's message in `error`, when `source` does not
// assemble.
inline std::unique_ptr<Emulator> firmware_unit(RomSet set, const char* source, uint32_t rom2_mask,
                                               std::string& error, void (*add_images)(RomImages&) = nullptr) {
    orvale_test::BoardSpec spec;
    spec.set = set;
    spec.program = source;
    spec.rom2_mask = rom2_mask;
    spec.fill = add_images;
    orvale_test::TestBoard board = orvale_test::build_board(spec);
    if (!board.emu) {
        error = board.error;
        return nullptr;
    }
    board.release_diagnostics();  // emu->out, which the benchmark closes
    return std::move(board.emu);
}

}  // namespace bench
