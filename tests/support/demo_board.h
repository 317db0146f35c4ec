// Our demo ROM set, generated at build time into build/demo, on an emulated board:
//
//   demo_images()       the set's images, loaded once (null, and a test failure, where
//                       the set cannot be loaded)
//   demo_symbols()      the firmware's symbols, from the generator's listing
//   DemoBoard           an SC-55mk1 board running the demo firmware, just reset, its
//                       diagnostics going to a temporary file
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "host/rom_files.h"
#include "machine/emulator.h"
#include "machine/rom.h"

namespace orvale_test {

inline const std::string kDemoSetDir = std::string(ORVALE_BUILD_DIR) + "/demo";

inline std::shared_ptr<const RomImages> demo_images() {
    static std::shared_ptr<const RomImages> images = [] {
        RomLoader loader;
        std::shared_ptr<RomImages> roms;
        if (!rom_open_set(loader, kDemoSetDir + "/roms", RomSet::SC55mk1)) {
            ADD_FAILURE() << rom_missing_message(loader);
            return roms;
        }
        roms = std::make_shared<RomImages>();
        if (const char* e = rom_load_images(loader, model_flags_for(RomSet::SC55mk1), *roms)) {
            ADD_FAILURE() << e;
            roms.reset();
        }
        return roms;
    }();
    return images;
}

inline std::map<std::string, uint32_t> demo_symbols() {
    std::map<std::string, uint32_t> symbols;
    std::ifstream in(kDemoSetDir + "/firmware.lst");
    bool in_symbols = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "; symbols") in_symbols = true;
        const size_t eq = line.find(" = 0x");
        if (in_symbols && eq != std::string::npos)
            symbols[line.substr(0, eq)] = uint32_t(std::stoul(line.substr(eq + 5), nullptr, 16));
    }
    return symbols;
}

// `emu` stays null where the set cannot be loaded. The ring is 8192 samples.
struct DemoBoard {
    DemoBoard() {
        auto roms = demo_images();
        if (!roms) return;
        emu = emu_create(RomSet::SC55mk1, roms);
        diag = std::tmpfile();
        emu->out = diag;
        emu->sink.samples.assign(8192, 0);
        emu->sink.size = 8192;
        emu_reset(*emu);
    }
    ~DemoBoard() {
        if (diag) std::fclose(diag);
    }
    DemoBoard(const DemoBoard&) = delete;
    DemoBoard& operator=(const DemoBoard&) = delete;

    std::unique_ptr<Emulator> emu;
    FILE* diag = nullptr;
};

}  // namespace orvale_test
