// What the renderer's tests share: where the built program and the demo set are, running
// the program, and a board for driving the render engine in process.
//
//   render(args)     runs the built renderer (300 s unless the caller set a timeout)
//   on_terminal(cmd) runs a shell command on a pseudo-terminal (script), 300 s at most
//   sleeping_roms()  a set whose firmware only sleeps; sleeping_unit() a board of it
//   parse_song(f)    the song of a whole standard MIDI file
//   queued(emu)      (support/public_unit.h) the bytes waiting in the machine's MIDI queue
#pragma once

#include <gtest/gtest.h>
#include <orvale/sc55.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "kit/smf.h"
#include "kit/song_render.h"
#include "machine/rom.h"
#include "support/public_unit.h"
#include "support/rom_fixture.h"

namespace orvale_test {

inline const std::string kRenderer = std::string(ORVALE_BUILD_DIR) + "/orvale-sc55-render";
inline const std::string kDemoDir = std::string(ORVALE_BUILD_DIR) + "/demo";
inline const std::string kRomDir = kDemoDir + "/roms";

inline ProcessResult render(const std::vector<std::string>& args, ProcessOptions o = {}) {
    if (o.timeout == ProcessOptions{}.timeout) o.timeout = std::chrono::milliseconds(300000);
    return run_process(kRenderer, args, o);
}

// A set whose firmware only sleeps with interrupts masked: the serial receiver stays off,
// so every byte the renderer sends stays in the MIDI queue where the test can see it, and
// the sound chip stays silent.
// A shell command run on a pseudo-terminal (script(1)), as from a terminal: a sanitizer
// build renders slowly, so it gets the renderer's 300 s too.
inline ProcessResult on_terminal(const std::string& command) {
    ProcessOptions o;
    o.timeout = std::chrono::milliseconds(300000);
    return orvale_test::run_process("/usr/bin/script", {"-qefc", command, "/dev/null"}, o);
}

inline std::shared_ptr<const orvale::Roms> sleeping_roms() {
    orvale_asm::AsmResult a = orvale_asm::assemble(
        "        .org 0\n        .vector reset\n        .org 0x100\nreset:  SLEEP\n        BRA reset\n");
    EXPECT_TRUE(a.ok()) << a.error_text();
    auto images = std::make_shared<RomImages>();
    orvale_asm::place_rom1(a, images->rom1);
    images->rom2_mask = 0x3FFFF;
    return public_roms(images);
}

inline std::unique_ptr<orvale::Unit> sleeping_unit() { return orvale::Unit::create(sleeping_roms()); }

inline SmfSong parse_song(const std::vector<uint8_t>& file) {
    SmfSong song;
    std::string error;
    EXPECT_TRUE(smf_parse(file.data(), file.size(), song, error)) << error;
    return song;
}


}  // namespace orvale_test
