// The real program, started the way a user starts it, with no sound card and
// no display: synthetic ROM sets whose firmware writes a text to the LCD,
// reports its progress through unanswered bus writes (which the machine
// prints on standard output) and counts timer interrupts the same way.
// The media library runs on its dummy audio and video drivers; one test
// starts a virtual X server and looks at the real window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/rom.h"
#include "asm/asm.h"
#include "panel/window.h"
#include "support/rom_fixture.h"

namespace {

using namespace std::chrono_literals;
using orvale_test::ChildProcess;
using orvale_test::ProcessOptions;
using orvale_test::ProcessResult;
using orvale_test::RomSetFixture;

// Where each board class has its LCD ports and an address nothing answers.
struct Ports {
    int lcd_command, lcd_data, unmapped;
};
Ports ports_for(RomSet set) {
    const ModelFlags f = model_flags_for(set);
    if (f.mk1) return {0xF105, 0xF104, 0xF108};
    if (f.jv880) return {0xF404, 0xF405, 0xF406};
    return {0xE404, 0xE405, 0xE406};  // sub-MCU and card class
}

// The text the firmware puts at DDRAM 0 (the top line of both layouts).
constexpr const char kLcdText[] = "ORVALE SC-55";

// Firmware: LCD set-up and text, three progress writes (1, 2, 3) to the
// unanswered address, then free-running timer 1 raising compare-A
// interrupts whose handler writes 1, 2, 3, ... to the unanswered address + 1.
// Between interrupts the core sleeps.
constexpr const char* kFirmware = R"(
        .org 0
        .vector start
        .org 4 * 37                 ; free-running timer 1, compare A
        .vector frt1_isr
        .org 0x1000
start:  MOV:I   #0xFF00, R7         ; stack in on-chip RAM
        MOV:G.B #0x38, @LCD_CMD     ; two lines
        MOV:G.B #0x0C, @LCD_CMD     ; display on
        MOV:G.B #0x01, @LCD_CMD     ; clear
        MOV:G.B #0x06, @LCD_CMD     ; count up
        MOV:G.B #0x80, @LCD_CMD     ; DDRAM address 0
        MOV:I   #text, R0
.next:  MOV:G.B @R0+, R1
        BEQ     .done
        MOV:G.B R1, @LCD_DATA
        BRA     .next
.done:  MOV:G.B #1, @UNMAPPED
        MOV:G.B #2, @UNMAPPED
        MOV:G.B #3, @UNMAPPED
        CLR.B   R5
        MOV:G.W #0x0800, @0xFF94    ; compare A
        MOV:G.B #0x01, @0xFF91      ; clear the counter on compare A
        MOV:G.B #0x20, @0xFF90      ; compare-A request, clock select 0
        MOV:G.B #0x50, @0xFFF1      ; timer 1 at level 5
        LDC.W   #0x0000, SR         ; mask 0
idle:   SLEEP
        BRA     idle
frt1_isr:
        MOV:G.B @0xFF91, R0         ; status read, then write the flag 0
        MOV:G.B #0x01, @0xFF91
        ADD:Q.B #1, R5
        MOV:G.B R5, @UNMAPPED + 1
        RTE
text:   .asciz  "ORVALE SC-55"
)";

std::vector<uint8_t> firmware_rom1(RomSet set) {
    const Ports p = ports_for(set);
    const orvale_asm::AsmResult r = orvale_asm::assemble(
        kFirmware, {{"LCD_CMD", p.lcd_command}, {"LCD_DATA", p.lcd_data}, {"UNMAPPED", p.unmapped}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    std::vector<uint8_t> rom1(0x8000, 0);
    orvale_asm::place_rom1(r, rom1);
    return rom1;
}

// Sub-MCU ROM: reset vector to 0x1000, which jumps to itself.
std::vector<uint8_t> idle_sub_mcu_rom() {
    std::vector<uint8_t> rom(0x1000, 0);
    rom[0] = 0x4C;  // JMP 0x1000
    rom[1] = 0x00;
    rom[2] = 0x10;
    rom[0xFFE] = 0x00;
    rom[0xFFF] = 0x10;
    return rom;
}

std::string back_data_path() { return std::string(ORVALE_BUILD_DIR) + "/back.data"; }

enum class Back { Full, Missing, Short };

// A ROM set of `set` with the firmware above, and back.data beside it.
std::unique_ptr<RomSetFixture> live_set(RomSet set, Back back = Back::Full) {
    auto roms = std::make_unique<RomSetFixture>(set);
    roms->program(0, firmware_rom1(set));
    if (model_flags_for(set).has_sub_mcu) roms->program(4, idle_sub_mcu_rom());
    roms->write();
    if (back != Back::Missing) {
        std::vector<uint8_t> bytes = orvale_test::read_file(back_data_path());
        if (back == Back::Short) bytes.resize(1000);
        orvale_test::write_file(roms->dir() + "/back.data", bytes);
    }
    return roms;
}

ProcessOptions headless() {
    ProcessOptions po;
    po.env["SDL_AUDIODRIVER"] = "dummy";
    po.env["SDL_VIDEODRIVER"] = "dummy";
    po.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    po.timeout = 20000ms;
    return po;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Index of the first line equal to `line` at or after `from`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (lines[i] == line) return i;
    return -1;
}

std::string hex(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// The firmware's unanswered writes of `value` to `address`, as the machine prints them.
std::string unknown_write(int address, int value) { return "Unknown write " + hex(address) + " " + hex(value); }

// How many timer interrupts the runs below must have taken at least.
constexpr int kTimerInterrupts = 3;

// Checks that the firmware ran: its three progress writes, in order, and,
// when `timer_lines` is non-zero, that many timer interrupts in order after them.
void expect_firmware_ran(const std::vector<std::string>& lines, RomSet set, int timer_lines, const std::string& what) {
    const int u = ports_for(set).unmapped;
    int at = -1;
    for (int v = 1; v <= 3; ++v) {
        const int next = find_line(lines, unknown_write(u, v), at + 1);
        ASSERT_GT(next, at) << what << ": progress write " << v << " missing or out of order";
        at = next;
    }
    for (int v = 1; v <= timer_lines; ++v) {
        const int next = find_line(lines, unknown_write(u + 1, v), at + 1);
        ASSERT_GT(next, at) << what << ": timer interrupt " << v << " missing or out of order";
        at = next;
    }
}

// Waits until the player has opened its audio device (it flushes those
// lines), so that what follows runs for a known time whatever the start-up took.
void wait_for_audio(ChildProcess& child) {
    for (int i = 0; i < 400 && child.running(); ++i) {
        if (child.out_so_far().find("Audio Actual: ") != std::string::npos) return;
        std::this_thread::sleep_for(50ms);
    }
}

// Starts the player in the set's directory, lets it run, then sends `sig`.
ProcessResult run_then_signal(const RomSetFixture& roms, const std::vector<std::string>& args,
                              const ProcessOptions& po, std::chrono::milliseconds run_time, int sig = SIGTERM) {
    ChildProcess child(roms.install_player(), args, po);
    wait_for_audio(child);
    std::this_thread::sleep_for(run_time);
    child.send_signal(sig);
    return child.wait(10000ms);
}

TEST(Player, StartsRunsTheFirmwareAndStopsInOrderOnSigterm) {
    auto roms = live_set(RomSet::SC55mk2);
    const std::string link = roms->install_player();
    const ProcessResult r = run_then_signal(*roms, {}, headless(), 1500ms);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "Base path is: " + link);
    EXPECT_EQ(lines[1], "ROM set autodetect: SC-55mk2");
    EXPECT_EQ(lines[2], "Audio device: Default device");
    EXPECT_EQ(lines[3], "Audio Requested: F=S16LSB, C=2, R=66207, B=128");
    EXPECT_EQ(lines[4], "Audio Actual: F=S16LSB, C=2, R=66207, B=128");
    expect_firmware_ran(lines, RomSet::SC55mk2, kTimerInterrupts, "SC-55mk2");
}

TEST(Player, EachBoardRunsAtItsRate) {
    struct Case {
        RomSet set;
        const char* option;
        int rate;
    };
    const Case cases[] = {{RomSet::SC55mk1, "-mk1", 64000}, {RomSet::CM300, "-cm300", 64000},
                          {RomSet::JV880, "-jv880", 64000}, {RomSet::SCB55, "-scb55", 66207},
                          {RomSet::SC55st, "-st", 66207}};
    std::vector<std::unique_ptr<RomSetFixture>> sets;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const Case& c : cases) {
        sets.push_back(live_set(c.set));
        children.push_back(std::make_unique<ChildProcess>(sets.back()->install_player(),
                                                          std::vector<std::string>{c.option}, headless()));
    }
    for (auto& child : children) wait_for_audio(*child);
    std::this_thread::sleep_for(2000ms);
    for (auto& child : children) child->send_signal(SIGTERM);
    for (size_t i = 0; i < children.size(); ++i) {
        const Case& c = cases[i];
        const ProcessResult r = children[i]->wait(10000ms);
        EXPECT_EQ(r.exit_code, 0) << c.option << "\n" << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        const std::string want = "F=S16LSB, C=2, R=" + std::to_string(c.rate) + ", B=128";
        EXPECT_NE(find_line(lines, "Audio Requested: " + want), -1) << c.option << "\n" << r.out.substr(0, 400);
        EXPECT_NE(find_line(lines, "Audio Actual: " + want), -1) << c.option;
        EXPECT_EQ(find_line(lines, "ROM set autodetect: SC-55mk2"), -1) << c.option;
        expect_firmware_ran(lines, c.set, kTimerInterrupts, c.option);
    }
}

// Every kind of -a: and -ab: value: the device chosen, the block the device
// is asked for, and the machine still running and stopping in order.
TEST(Player, AudioOptionsOfEveryKind) {
    struct Case {
        std::vector<std::string> args;
        bool out_of_range;
        bool named_device;
        int block;
    };
    const Case cases[] = {
        {{"-a:-1"}, false, false, 128},
        {{"-a:-2"}, true, false, 128},
        {{"-a:1"}, true, false, 128},  // the dummy driver lists one device
        {{"-a:0"}, false, true, 128},
        {{"-a:x"}, false, true, 128},  // no digits: index 0
        {{"-ab:0"}, false, false, 128},
        {{"-ab:100:0"}, false, false, 128},
        {{"-ab:-8"}, false, false, 128},
        {{"-ab:256"}, false, false, 64},
        {{"-ab:256:"}, false, false, 64},
        {{"-ab:1"}, false, false, 2},     // the smallest page is 8 values
        {{"-ab:6:2"}, false, false, 2},
        {{"-ab:1002:3"}, false, false, 250},
        {{"-ab:1000000:2"}, false, false, 65534},  // the block's frame count must fit 16 bits
    };
    auto roms = live_set(RomSet::SC55mk2);
    const std::string link = roms->install_player();
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const Case& c : cases) children.push_back(std::make_unique<ChildProcess>(link, c.args, headless()));
    for (auto& child : children) wait_for_audio(*child);
    std::this_thread::sleep_for(2500ms);
    for (auto& child : children) child->send_signal(SIGTERM);
    for (size_t i = 0; i < children.size(); ++i) {
        const Case& c = cases[i];
        const std::string what = c.args[0];
        const ProcessResult r = children[i]->wait(10000ms);
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        const int oor = find_line(
            lines, "Out of range audio device index is requested. Default audio output device is selected.");
        EXPECT_EQ(oor != -1, c.out_of_range) << what;
        const int dev = find_line(lines, "Audio device: Default device");
        EXPECT_EQ(dev == -1, c.named_device) << what << "\n" << r.out.substr(0, 400);
        if (c.out_of_range) {
            EXPECT_LT(oor, dev) << what;
        }
        const std::string block = "F=S16LSB, C=2, R=66207, B=" + std::to_string(c.block);
        EXPECT_NE(find_line(lines, "Audio Requested: " + block), -1) << what << "\n" << r.out.substr(0, 400);
        expect_firmware_ran(lines, RomSet::SC55mk2, 1, what);
    }
}

TEST(Player, AudioFailuresEndWithExitCodeTwo) {
    auto roms = live_set(RomSet::SC55mk2);
    // A ring too large for its 32-bit size.
    {
        const ProcessResult r = roms->run_player({"-ab:262136:10000"}, headless());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(find_line(lines_of(r.out), "Cannot allocate audio buffer."), -1) << r.out;
        EXPECT_EQ(r.err, "FATAL ERROR: Failed to open the audio stream.\n");
    }
    // No output device: ALSA with an empty configuration lists none.
    {
        orvale_test::TempDir conf;
        orvale_test::write_file(conf.file("asound.conf"), {});
        ProcessOptions po = headless();
        po.env["SDL_AUDIODRIVER"] = "alsa";
        po.env["ALSA_CONFIG_PATH"] = conf.file("asound.conf");
        const ProcessResult r = roms->run_player({}, po);
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_NE(find_line(lines_of(r.out), "No audio output device found."), -1) << r.out;
        EXPECT_NE(r.err.find("FATAL ERROR: Failed to open the audio stream.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Audio device:"), std::string::npos);
    }
    // The media library itself cannot start.
    {
        ProcessOptions po = headless();
        po.env["SDL_VIDEODRIVER"] = "no-such-driver";
        const ProcessResult r = roms->run_player({}, po);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind("FATAL ERROR: Failed to initialize the SDL2: ", 0), 0u) << r.err;
        EXPECT_EQ(r.out.find("Audio"), std::string::npos);
    }
}

// Without a window (no back.data) the machine runs on and a signal still
// ends it in order; a short back.data is not detected and the window works.
TEST(Player, RunsWithoutAWindowAndStopsOnSigint) {
    struct Case {
        Back back;
        int sig;
        const char* what;
    };
    const Case cases[] = {{Back::Missing, SIGINT, "no back.data, SIGINT"},
                          {Back::Missing, SIGTERM, "no back.data, SIGTERM"},
                          {Back::Short, SIGINT, "short back.data, SIGINT"}};
    for (const Case& c : cases) {
        auto roms = live_set(RomSet::SC55mk2, c.back);
        const ProcessResult r = run_then_signal(*roms, {}, headless(), 1500ms, c.sig);
        ASSERT_FALSE(r.timed_out) << c.what;
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
        expect_firmware_ran(lines_of(r.out), RomSet::SC55mk2, kTimerInterrupts, c.what);
    }
}

// ---------------------------------------------------------------------------
// The real window on a virtual X server.

class VirtualDisplay {
public:
    VirtualDisplay() {
        ProcessOptions po;
        po.timeout = 120000ms;
        server_ = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten",
                                                      "tcp", "-noreset"},
            po);
        for (int i = 0; i < 100 && display_.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            const std::string out = server_->out_so_far();
            if (out.find('\n') != std::string::npos) display_ = ":" + out.substr(0, out.find('\n'));
        }
    }
    ~VirtualDisplay() {
        if (server_ && server_->running()) server_->send_signal(SIGTERM);
        if (server_) server_->wait(5000ms);
    }
    const std::string& name() const { return display_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

ProcessOptions on_display(const std::string& display) {
    ProcessOptions po;
    // The X11 driver pulls in D-Bus and Mesa, whose allocations outlive the
    // program in a sanitizer build; leaks of our own are checked by the
    // headless runs.
    const char* asan = std::getenv("ASAN_OPTIONS");
    po.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
    po.env["DISPLAY"] = display;
    po.env["SDL_VIDEODRIVER"] = "x11";
#if defined(__SANITIZE_THREAD__)
    // Mesa's rendering threads are not instrumented and look racy to the
    // race detector; SDL's software renderer draws on the calling thread.
    po.env["SDL_RENDER_DRIVER"] = "software";
#endif
    po.env["SDL_AUDIODRIVER"] = "dummy";
    po.timeout = 20000ms;
    return po;
}

// The window's picture as 741 x 268 RGB triples (empty when it cannot be had).
std::vector<uint8_t> screenshot(const std::string& display, const std::string& window_id, const std::string& file) {
    ProcessOptions po;
    po.env["DISPLAY"] = display;
    po.timeout = 10000ms;
    const ProcessResult r = orvale_test::run_process("/usr/bin/import", {"-window", window_id, "-depth", "8", "rgb:" + file}, po);
    if (r.exit_code != 0) return {};
    return orvale_test::read_file(file);
}

TEST(PlayerWindow, ShowsTheFirmwaresTextInLcdDotsOverThePanel) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0 ||
        access("/usr/bin/import", X_OK) != 0)
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing (scripts/deps.sh installs them)";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    auto roms = live_set(RomSet::SC55mk2);
    ChildProcess player(roms->install_player(), {}, on_display(display.name()));

    ProcessOptions po;
    po.env["DISPLAY"] = display.name();
    po.timeout = 10000ms;
    const ProcessResult search = orvale_test::run_process("/usr/bin/xdotool", {"search", "--sync", "--name", "Orvale SC-55"}, po);
    ASSERT_EQ(search.exit_code, 0) << search.err;
    const std::string window_id = search.out.substr(0, search.out.find('\n'));
    const ProcessResult title = orvale_test::run_process("/usr/bin/xdotool", {"getwindowname", window_id}, po);
    EXPECT_EQ(title.out, "Orvale SC-55: SC-55mk2\n");

    const std::vector<uint8_t> back = orvale_test::read_file(back_data_path());
    ASSERT_EQ(back.size(), kBackgroundBytes);
    orvale_test::TempDir shots;
    // Pixel (x, y) of the screenshot, and what the LCD should show there.
    auto rgb = [](const std::vector<uint8_t>& shot, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * kBackgroundWidth + x) * 3;
        return (uint32_t{shot[i]} << 16) | (uint32_t{shot[i + 1]} << 8) | shot[i + 2];
    };
    auto back_rgb = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * kBackgroundWidth + x) * 4;
        return (uint32_t{back[i]} << 16) | (uint32_t{back[i + 1]} << 8) | back[i + 2];
    };
    constexpr uint32_t kLitRgb = 0x000000, kUnlitRgb = 0xC85000;  // unlit: R 0xC8, G 0x50, B 0x00
    // Cell positions of the top line: three cells, then sixteen.
    auto cell_x = [](int i) { return i < 3 ? 34 + 35 * i : 153 + 35 * (i - 3); };
    auto mismatches = [&](const std::vector<uint8_t>& shot) {
        int bad = 0;
        for (int i = 0; i < 19; ++i) {
            const int code = i < static_cast<int>(sizeof kLcdText - 1) ? kLcdText[i] : ' ';
            for (int r = 0; r < 7; ++r)
                for (int d = 0; d < 5; ++d) {
                    const bool lit = (lcd_font[(code - 16) * 10 + r] >> (4 - d)) & 1;
                    const int x = cell_x(i) + 6 * d, y = 11 + 6 * r;
                    for (int j = 0; j < 5; ++j)
                        for (int k = 0; k < 5; ++k) bad += rgb(shot, x + k, y + j) != (lit ? kLitRgb : kUnlitRgb);
                    // The gap right of each dot shows the panel picture.
                    if (d < 4) bad += rgb(shot, x + 5, y) != back_rgb(x + 5, y);
                }
        }
        // Away from the LCD: the panel picture itself.
        for (int y : {0, 5, 260, 267})
            for (int x = 0; x < kBackgroundWidth; x += 37) bad += rgb(shot, x, y) != back_rgb(x, y);
        return bad;
    };
    int bad = -1;
    for (int attempt = 0; attempt < 40 && bad != 0; ++attempt) {
        std::this_thread::sleep_for(100ms);
        const std::vector<uint8_t> shot = screenshot(display.name(), window_id, shots.file("shot.rgb"));
        if (shot.size() != size_t{kBackgroundWidth} * kBackgroundHeight * 3) continue;
        bad = mismatches(shot);
    }
    EXPECT_EQ(bad, 0) << "the window does not show the firmware's text over the panel";

    player.send_signal(SIGTERM);
    const ProcessResult r = player.wait(10000ms);
    EXPECT_EQ(r.exit_code, 0) << "signal " << r.term_signal << (r.timed_out ? ", timed out\n" : "\n") << r.err;
}

}  // namespace
