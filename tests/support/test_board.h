// One way to build an emulated board for the tests and benchmarks that drive the machine
// from inside: the ROM images (given, or blank with a program assembled into ROM 1), the
// board itself, its diagnostics captured in a temporary file, its frame sink, its reset.
//
//   BoardSpec spec;
//   spec.set = RomSet::SC55mk1;
//   spec.program = "...";                 // assembled into ROM 1
//   TestBoard board = build_board(spec);
//   ... board.emu ..., board.diagnostics()
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#ifdef _WIN32
#include <unistd.h>

#include <atomic>
#include <filesystem>
#endif

#include "asm/asm.h"
#include "machine/emulator.h"
#include "machine/rom.h"

namespace orvale_test {

// A temporary file that is removed when closed. Windows' tmpfile() makes its
// file in the root folder of the current drive, which a user may not write
// (it then returns null): there the file goes to the temporary folder, opened
// with the C library's delete-on-close flag.
inline FILE* temporary_file() {
#ifdef _WIN32
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return nullptr;
    const std::string name = "orvale-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".tmp";
    return std::fopen((dir / name).string().c_str(), "w+bTD");
#else
    return std::tmpfile();
#endif
}

struct BoardSpec {
    RomSet set = RomSet::SC55mk2;
    // The images to run on; when null, blank images with `rom2_mask`, `program` in ROM 1
    // and whatever `fill` puts in.
    std::shared_ptr<const RomImages> images;
    uint32_t rom2_mask = 0x7FFFF;
    std::string program;                  // assembled into ROM 1 when not empty
    void (*fill)(RomImages&) = nullptr;   // more for the blank images (a sub-MCU program)
    bool capture_diagnostics = true;      // the machine's lines into a temporary file
    int32_t ring_values = 0;              // > 0: a frame sink of that many values
    bool reset = true;                    // the power-on reset, once the board is made
};

struct TestBoard {
    std::unique_ptr<Emulator> emu;        // null when the program did not assemble
    std::shared_ptr<RomImages> images;    // the blank images built here (null when given)
    std::string error;                    // the assembler's message
    FILE* diag = nullptr;                 // where the diagnostics go (owned)

    TestBoard() = default;
    TestBoard(TestBoard&& other) noexcept { *this = std::move(other); }
    TestBoard& operator=(TestBoard&& other) noexcept {
        std::swap(emu, other.emu);
        std::swap(images, other.images);
        std::swap(error, other.error);
        std::swap(diag, other.diag);
        return *this;
    }
    ~TestBoard() {
        if (diag) std::fclose(diag);
    }

    // Everything the machine printed so far.
    std::string diagnostics() const {
        std::string text;
        if (!diag) return text;
        std::fflush(diag);
        const long end = std::ftell(diag);
        std::rewind(diag);
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, diag)) > 0) text.append(buffer, n);
        std::fseek(diag, end, SEEK_SET);
        return text;
    }
    // Hands the diagnostics file over (to a caller that closes it).
    FILE* release_diagnostics() {
        FILE* f = diag;
        diag = nullptr;
        return f;
    }
};

inline TestBoard build_board(const BoardSpec& spec) {
    TestBoard board;
    std::shared_ptr<const RomImages> images = spec.images;
    if (!images) {
        board.images = std::make_shared<RomImages>();
        board.images->rom2_mask = spec.rom2_mask;
        if (!spec.program.empty()) {
            const orvale_asm::AsmResult program = orvale_asm::assemble(spec.program);
            if (!program.ok()) {
                board.error = program.error_text();
                return board;
            }
            orvale_asm::place_rom1(program, board.images->rom1);
        }
        if (spec.fill) spec.fill(*board.images);
        images = board.images;
    }
    board.emu = emu_create(spec.set, images);
    if (spec.capture_diagnostics) {
        board.diag = temporary_file();
        board.emu->out = board.diag;
    }
    if (spec.ring_values > 0) {
        board.emu->sink.samples.assign(static_cast<size_t>(spec.ring_values), 0);
        board.emu->sink.size = spec.ring_values;
    }
    if (spec.reset) emu_reset(*board.emu);
    return board;
}

}  // namespace orvale_test
