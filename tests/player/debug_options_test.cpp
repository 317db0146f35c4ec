// The live player's -trace:, -watch: and -lcdlog: on the demo ROM set: the LCD log shows the
// greeting and the watch sees the timer tick's flag come and go; a
// setting that cannot work stops the player before it plays; a file that
// fills up is given up with one line while the unit plays on.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include "player/options.h"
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

    // A watch range that is no range, or a trace or LCD log file that cannot
    // be written: exit code 1, before the audio device or the MIDI input is opened.
    for (const std::string& bad :
         {std::string("-watch:0x9000-0x8000"), std::string("-watch:zz"), "-trace:" + dir.file("no/such/dir/t.txt"),
          "-lcdlog:" + dir.file("no/such/dir/l.txt")}) {
        orvale_test::ProcessResult b =
            orvale_test::run_process(orvale_test::player_path(), {"-romdir:" + kRomDir, bad}, headless());
        EXPECT_EQ(b.exit_code, 1) << bad << "\n" << b.err;
        EXPECT_EQ(b.err.rfind("FATAL ERROR: ", 0), 0u) << bad << "\n" << b.err;
        EXPECT_EQ(b.out.find("Audio"), std::string::npos) << bad << ": the audio device was opened\n" << b.out;
        EXPECT_EQ(b.out.find("midi"), std::string::npos) << bad << ": the MIDI input was opened\n" << b.out;
        EXPECT_EQ(b.err.find("MIDI"), std::string::npos) << bad << ": the MIDI input was opened\n" << b.err;
    }
}

// A trace or LCD log on a full disk: one line on standard error for each
// file, the first time a write to it fails; the player runs on and ends
// normally.
TEST(PlayerDebugOptions, AFullDiskStopsTheFileWithOneLine) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const std::string& option : {std::string("-trace:/dev/full"), std::string("-lcdlog:/dev/full")}) {
        orvale_test::ChildProcess child(orvale_test::player_path(), {"-romdir:" + kRomDir, option}, headless());
        for (int i = 0; i < 400 && child.running(); ++i) {
            if (child.out_so_far().find("Audio Actual: ") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(child.running()) << option << ": the player stopped";
        child.send_signal(SIGTERM);
        const orvale_test::ProcessResult r = child.wait(10000ms);
        EXPECT_EQ(r.exit_code, 0) << option << "\n" << r.err;
        const std::string line = "ERROR: Writing /dev/full failed; nothing more is written to it.\n";
        const size_t at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << option << "\n" << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << option << ": said more than once";
    }
}

}  // namespace
