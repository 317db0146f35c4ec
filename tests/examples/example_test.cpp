// The library's example: built in the tree and run on the demo ROM set; and built out of
// tree, the way another program would, against an installed prefix through pkg-config.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/rom_fixture.h"

namespace {

using orvale_test::read_file;
using orvale_test::TempDir;

const std::string kRomDir = std::string(ORVALE_BUILD_DIR) + "/demo/roms";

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

TEST(Example, PlayNoteRunsOnTheDemoSet) {
    TempDir dir;
    ASSERT_EQ(run(std::string(ORVALE_PLAY_NOTE_PATH) + " " + kRomDir + " " + dir.file("note.raw")), 0);
    expect_a_note(dir.file("note.raw"));
    // A directory without the files: the player's message, exit 1.
    EXPECT_NE(run(std::string(ORVALE_PLAY_NOTE_PATH) + " " + dir.path() + " " + dir.file("x.raw")), 0);
}

TEST(Example, BuildsOutOfTreeAgainstAnInstalledPrefix) {
    TempDir dir;
    const std::string prefix = dir.file("prefix"), build = dir.file("build");
    ASSERT_EQ(run("cmake --install " + std::string(ORVALE_BUILD_DIR) + " --prefix " + prefix), 0);
    const std::string env =
        "PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig:" + prefix + "/lib/x86_64-linux-gnu/pkgconfig ";
    // Nothing of the source tree is on the include path: only the installed headers.
    ASSERT_EQ(run(env + "cmake -S " + std::string(ORVALE_SOURCE_DIR) + "/examples/standalone -B " + build +
                  // The compiler that built the archive (its objects may hold that
                  // compiler's link-time optimisation code).
                  " -DCMAKE_CXX_COMPILER='" + ORVALE_CXX_COMPILER + "'" +
                  " -DCMAKE_CXX_FLAGS='" + ORVALE_SANITIZE_FLAGS + "' -DCMAKE_EXE_LINKER_FLAGS='" +
                  ORVALE_SANITIZE_FLAGS + "'"),
              0);
    ASSERT_EQ(run("cmake --build " + build), 0);
    ASSERT_EQ(run(build + "/play_note " + kRomDir + " " + dir.file("note.raw")), 0);
    expect_a_note(dir.file("note.raw"));
}

}  // namespace
