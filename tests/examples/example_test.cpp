// The library's example, a C99 program on the C interface alone: built in the tree and
// run on the demo ROM set, its frames equal to the C++ interface's for the same calls;
// and built out of tree, the way another program would, against an installed prefix
// through pkg-config, through find_package, and with the compiler alone.
#include <gtest/gtest.h>
#include <orvale/sc55.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/rom_fixture.h"

namespace {

using orvale_test::read_file;
using orvale_test::TempDir;

const std::string kRomDir = std::string(ORVALE_BUILD_DIR) + "/demo/roms";
const std::string kSanitize = ORVALE_SANITIZE_FLAGS;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Peak of the left channel over frames [from, to) of a raw 16-bit stereo file.
int peak(const std::vector<uint8_t>& raw, size_t from, size_t to) {
    int p = 0;
    for (size_t f = from; f < to; ++f) {
        const int16_t left = int16_t(raw[4 * f] | raw[4 * f + 1] << 8);
        p = std::max(p, std::abs(int(left)));
    }
    return p;
}

void expect_a_note(const std::string& raw_path) {
    const std::vector<uint8_t> raw = read_file(raw_path);
    // Three seconds at the demo set's 64000 Hz, 4 bytes a frame.
    ASSERT_EQ(raw.size(), size_t(3) * 64000 * 4);
    EXPECT_GT(peak(raw, 1000, 64000), 1000);  // the note sounds
}

// Installs the build into a prefix under `dir`; returns the prefix.
std::string install(const TempDir& dir) {
    const std::string prefix = dir.file("prefix");
    EXPECT_EQ(run("cmake --install " + std::string(ORVALE_BUILD_DIR) + " --prefix " + prefix), 0);
    return prefix;
}

TEST(Example, PlayNoteRunsOnTheDemoSet) {
    TempDir dir;
    ASSERT_EQ(run(std::string(ORVALE_PLAY_NOTE_PATH) + " " + kRomDir + " " + dir.file("note.raw")), 0);
    expect_a_note(dir.file("note.raw"));
    // A directory without the files: the player's message, exit 1.
    const std::string err = dir.file("err.txt");
    EXPECT_EQ(std::system((std::string(ORVALE_PLAY_NOTE_PATH) + " " + dir.path() + " " + dir.file("x.raw") + " 2>" +
                           err + " >/dev/null")
                              .c_str()) >>
                  8,
              1);
    const std::vector<uint8_t> text = read_file(err);
    // Nothing found: the SC-55mk2's files are asked for, the first of them rom1.bin.
    EXPECT_EQ(std::string(text.begin(), text.end())
                  .rfind("FATAL ERROR: One of required data ROM files is missing: " + dir.path() + "/rom1.bin, ", 0),
              0u)
        << std::string(text.begin(), text.end());
}

TEST(Example, TheCProgramsFramesAreTheCppInterfaces) {
    TempDir dir;
    ASSERT_EQ(run(std::string(ORVALE_PLAY_NOTE_PATH) + " " + kRomDir + " " + dir.file("note.raw")), 0);
    // The same calls through the C++ header: a second of boot, overwritten by the
    // second of the note, then two seconds of its release.
    auto unit = orvale::Unit::open(kRomDir, std::nullopt);
    ASSERT_TRUE(unit);
    const size_t rate = unit->sample_rate();
    std::vector<int16_t> frames(2 * 3 * rate);
    unit->render(frames.data(), rate);
    const uint8_t note_on[] = {0x90, 60, 100}, note_off[] = {0x80, 60, 0};
    unit->post_midi(note_on);
    unit->render(frames.data(), rate);
    unit->post_midi(note_off);
    unit->render(frames.data() + 2 * rate, 2 * rate);
    std::vector<uint8_t> expected;
    for (int16_t v : frames) {
        expected.push_back(uint8_t(uint16_t(v) & 0xFF));  // little-endian, as the program writes on x86-64
        expected.push_back(uint8_t(uint16_t(v) >> 8));
    }
    EXPECT_EQ(read_file(dir.file("note.raw")), expected);
}

TEST(Example, BuildsOutOfTreeThroughPkgConfig) {
    TempDir dir;
    const std::string prefix = install(dir), build = dir.file("build");
    const std::string env =
        "PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig:" + prefix + "/lib/x86_64-linux-gnu/pkgconfig ";
    // Nothing of the source tree is on the include path: only the installed headers.
    ASSERT_EQ(run(env + "cmake -S " + std::string(ORVALE_SOURCE_DIR) + "/examples/standalone -B " + build +
                  " -DCMAKE_C_FLAGS='" + kSanitize + "' -DCMAKE_EXE_LINKER_FLAGS='" + kSanitize + "'"),
              0);
    ASSERT_EQ(run("cmake --build " + build), 0);
    ASSERT_EQ(run(build + "/play_note " + kRomDir + " " + dir.file("note.raw")), 0);
    expect_a_note(dir.file("note.raw"));

    // With the compiler alone, as the README shows it.
    const std::string program = dir.file("play_note_cc");
    ASSERT_EQ(run(env + "cc -std=c99 -Wall -Wextra -Werror -pedantic " + kSanitize + " -o " + program + " " +
                  std::string(ORVALE_SOURCE_DIR) + "/examples/play_note.c $(" + env +
                  "pkg-config --cflags --libs orvale-sc55) -Wl,-rpath,$(" + env +
                  "pkg-config --variable=libdir orvale-sc55)"),
              0);
    ASSERT_EQ(run(program + " " + kRomDir + " " + dir.file("note2.raw")), 0);
    EXPECT_EQ(read_file(dir.file("note2.raw")), read_file(dir.file("note.raw")));
}

TEST(Example, ItsCMakeListsBuildsWhenCopiedOutOfTheTreeThroughFindPackage) {
    TempDir dir;
    const std::string prefix = install(dir), source = dir.file("example"), build = dir.file("build");
    std::filesystem::create_directories(source);
    for (const char* name : {"CMakeLists.txt", "play_note.c"})
        std::filesystem::copy_file(std::string(ORVALE_SOURCE_DIR) + "/examples/" + name, source + "/" + name);
    ASSERT_EQ(run("cmake -S " + source + " -B " + build + " -DCMAKE_PREFIX_PATH=" + prefix + " -DCMAKE_C_FLAGS='" +
                  kSanitize + "' -DCMAKE_EXE_LINKER_FLAGS='" + kSanitize + "'"),
              0);
    ASSERT_EQ(run("cmake --build " + build), 0);
    ASSERT_EQ(run(build + "/play_note " + kRomDir + " " + dir.file("note.raw")), 0);
    expect_a_note(dir.file("note.raw"));
}

}  // namespace
