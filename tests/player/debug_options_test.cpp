// The live player's -trace:, -watch: and -lcdlog: on the demo ROM set: the LCD log shows the
// greeting and the watch sees the timer tick's flag come and go; a
// setting that cannot work stops the player before it plays.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "host/options.h"
#include "support/rom_fixture.h"

namespace {

using namespace std::chrono_literals;

const std::string kRomDir = std::string(ORVALE_BUILD_DIR) + "/demo/roms";

orvale_test::ProcessOptions headless() {
    orvale_test::ProcessOptions po;
    po.timeout = 20000ms;
    return orvale_test::headless(po);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlayerDebugOptions, ParsedApartFromTheOtherOptions) {
    const char* argv[] = {"orvale-sc55",          "-trace:t.txt",  "-mk1",
                          "-watch:0x8000-0x8003", "-lcdlog:l.txt", "-trace:u.txt"};
    DebugOptions d;
    options_parse_debug(6, argv, d);
    EXPECT_EQ(d.trace_path, "u.txt");  // the last one wins
    EXPECT_EQ(d.watch_range, "0x8000-0x8003");
    EXPECT_EQ(d.lcd_log_path, "l.txt");
    EXPECT_TRUE(d.any());
    // The other options are what they would be without these.
    Options with, without;
    EXPECT_FALSE(options_parse(6, argv, with));
    const char* plain[] = {"orvale-sc55", "-mk1"};
    EXPECT_FALSE(options_parse(2, plain, without));
    EXPECT_EQ(with.rom_set, without.rom_set);
    EXPECT_EQ(with.autodetect, without.autodetect);
    EXPECT_EQ(with.rom_dir, without.rom_dir);
    DebugOptions none;
    options_parse_debug(2, plain, none);
    EXPECT_FALSE(none.any());
}

TEST(PlayerDebugOptions, LcdLogAndWatchOfTheDemoFirmware) {
    orvale_test::TempDir dir;
    orvale_test::ChildProcess child(orvale_test::player_path(),
                                    {"-romdir:" + kRomDir, "-lcdlog:" + dir.file("lcd.txt"), "-watch:0x8002"},
                                    headless());
    for (int i = 0; i < 400 && child.running(); ++i) {
        if (child.out_so_far().find("Audio Actual: ") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1500ms);
    child.send_signal(SIGTERM);
    orvale_test::ProcessResult r = child.wait(10000ms);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(slurp(dir.file("lcd.txt")).find("| 01Acoustic Piano"), std::string::npos);
    // tick_flag (0x8002): set by the 40 ms timer interrupt, cleared by the main loop.
    size_t sets = 0, clears = 0;
    for (size_t at = 0; (at = r.err.find(" write 008002 ", at)) != std::string::npos; at++) {
        const std::string change = r.err.substr(at + 14, 8);
        sets += change == "00 -> 01";
        clears += change == "01 -> 00";
    }
    EXPECT_GE(sets, 20u) << r.err.substr(0, 2000);  // 1.5 s at least: 37 ticks
    EXPECT_LE(clears, sets);
    EXPECT_GE(clears + 1, sets);

    // A watch range that is no range, or a trace file that cannot be written: exit code 2.
    for (const std::string& bad : {std::string("-watch:0x9000-0x8000"), "-trace:" + dir.file("no/such/dir/t.txt")}) {
        orvale_test::ProcessResult b =
            orvale_test::run_process(orvale_test::player_path(), {"-romdir:" + kRomDir, bad}, headless());
        EXPECT_EQ(b.exit_code, 2) << bad << "\n" << b.err;
        EXPECT_NE(b.err.find("FATAL ERROR"), std::string::npos) << b.err;
    }
}

}  // namespace
