// The real program, started the way a user starts it, with no sound card and
// no display: synthetic ROM sets whose firmware writes a text to the LCD,
// reports its progress through unanswered bus writes (which the machine
// prints on standard output) and counts timer interrupts the same way.
// The media library runs on its dummy audio and video drivers; one test
// starts a virtual X server and looks at the real window.
#include <SDL.h>
#include <dlfcn.h>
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

#include "asm/asm.h"
#include "lcd/picture.h"
#include "machine/rom.h"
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
    po.timeout = 20000ms;
    return orvale_test::headless(po);
}

using orvale_test::lines_of;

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
std::string unknown_write(int address, int value) {
    return "Unknown write " + hex(address) + " " + hex(value);
}

// How many timer interrupts the runs below must have taken at least.
constexpr int kTimerInterrupts = 3;

// Checks that the firmware ran: its three progress writes, in order, and,
// when `timer_lines` is non-zero, that many timer interrupts in order after them.
void expect_firmware_ran(const std::vector<std::string>& lines, RomSet set, int timer_lines,
                         const std::string& what) {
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
                              const ProcessOptions& po, std::chrono::milliseconds run_time,
                              int sig = SIGTERM) {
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
    const Case cases[] = {{RomSet::SC55mk1, "-mk1", 64000},
                          {RomSet::CM300, "-cm300", 64000},
                          {RomSet::JV880, "-jv880", 64000},
                          {RomSet::SCB55, "-scb55", 66207},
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
        EXPECT_NE(find_line(lines, "Audio Requested: " + want), -1) << c.option << "\n"
                                                                    << r.out.substr(0, 400);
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
        {{"-ab:1"}, false, false, 2},  // the smallest page is 8 values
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

// Started as `orvale-sc55 >log 2>&1`, the player's lines are in the log as
// they happen, long before it ends, in the order a terminal shows them:
// the start-up lines, "No midi input" before the warning on standard error,
// then the firmware's own lines.
TEST(Player, ALogShowsEachLineWhenItHappens) {
    auto roms = live_set(RomSet::SC55mk2);
    const std::string link = roms->install_player();
    orvale_test::TempDir dir;
    const std::string log = dir.file("log");
    ProcessOptions po = orvale_test::without_jack(headless());
    // sh replaces itself with the player, so the signal below reaches it.
    ChildProcess child("/bin/sh", {"-c", "exec \"$0\" >\"$1\" 2>&1", link, log}, po);
    const std::string last_progress = unknown_write(ports_for(RomSet::SC55mk2).unmapped, 3);
    std::vector<std::string> lines;
    for (int i = 0; i < 400 && child.running(); ++i) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        lines = lines_of(text.str());
        if (find_line(lines, last_progress) != -1) break;
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(child.running()) << "the player ended before its lines were seen";
    child.send_signal(SIGTERM);
    const ProcessResult r = child.wait(10000ms);
    EXPECT_EQ(r.exit_code, 0);

    // What was in the log while the player ran, in this order.
    const std::vector<std::string> want = {
        "Base path is: " + link,
        "ROM set autodetect: SC-55mk2",
        "Audio device: Default device",
        "Audio Requested: F=S16LSB, C=2, R=66207, B=128",
        "Audio Actual: F=S16LSB, C=2, R=66207, B=128",
        "No midi input",
        "ERROR: Failed to initialize the MIDI Input.",
        "WARNING: Continuing without MIDI Input...",
        unknown_write(ports_for(RomSet::SC55mk2).unmapped, 1),
        unknown_write(ports_for(RomSet::SC55mk2).unmapped, 2),
        last_progress,
    };
    int at = -1;
    for (const std::string& line : want) {
        const int next = find_line(lines, line, at + 1);
        ASSERT_GT(next, at) << "\"" << line << "\" missing or out of order while running";
        at = next;
    }
    EXPECT_EQ(lines[0], want[0]);
}

// The lists need no ROM set: run where there is none, they print and end
// with 0 before the base-path search.
TEST(Player, ListsPrintWithoutRoms) {
    orvale_test::TempDir empty;
    const std::string link = empty.file("orvale-sc55");
    ASSERT_EQ(symlink(ORVALE_PLAYER_PATH, link.c_str()), 0);
    ProcessOptions po = orvale_test::without_jack(headless());

    // The dummy driver's devices, as the media library lists them here.
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    std::string devices = "Audio output devices (dummy), as -a:<number> takes them:\n  -1: Default device\n";
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i)
        devices += "  " + std::to_string(i) + ": " + SDL_GetAudioDeviceName(i, 0) + "\n";
    SDL_Quit();
    ASSERT_GE(count, 1);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string no_midi = "MIDI input ports: none\n";
    const Case cases[] = {
        {{"-listmidi"}, no_midi},
        {{"-listaudio"}, devices},
        {{"-mk1", "-listaudio", "-gs", "-listmidi"}, no_midi + devices},  // MIDI first, whatever the order
    };
    for (const Case& c : cases) {
        const ProcessResult r = orvale_test::run_process(link, c.args, po);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
    }
    // Help still wins, with its usage text.
    const ProcessResult help = orvale_test::run_process(link, {"-listmidi", "-h"}, po);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: orvale-sc55 [options]\n", 0), 0u) << help.out;
}

// Without an ALSA sequencer or a JACK server, the libraries under the MIDI
// input say so at length while their back ends are probed. Standard error
// holds only the player's own lines then (RtMidi's errors as the error
// callback reports them, and the MIDI failure warning); -verbose shows the
// libraries' text as well.
TEST(Player, SoundLibrariesAreQuietUnlessVerbose) {
    auto roms = live_set(RomSet::SC55mk2);
    const ProcessOptions po = orvale_test::without_jack(headless());
    auto own_line = [](const std::string& line) {
        return line.rfind("RtMidi: Error has occured: ", 0) == 0 ||
               line == "ERROR: Failed to initialize the MIDI Input." ||
               line == "WARNING: Continuing without MIDI Input...";
    };
    const ProcessResult run = run_then_signal(*roms, {}, po, 500ms);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(find_line(lines_of(run.out), "No midi input"), -1) << run.out;
    const ProcessResult list = orvale_test::run_process(roms->install_player(), {"-listmidi"}, po);
    EXPECT_EQ(list.exit_code, 0) << list.err;
    for (const ProcessResult* r : {&run, &list}) {
        for (const std::string& line : lines_of(r->err)) EXPECT_TRUE(own_line(line)) << "\"" << line << "\"";
    }
    EXPECT_NE(run.err.find("ERROR: Failed to initialize the MIDI Input.\nWARNING: Continuing without MIDI Input...\n"),
              std::string::npos)
        << run.err;

    // With -verbose the JACK client library's own complaint is there.
    const ProcessResult verbose = run_then_signal(*roms, {"-verbose"}, po, 500ms);
    EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
    bool library_line = false;
    for (const std::string& line : lines_of(verbose.err)) library_line |= !own_line(line);
    EXPECT_TRUE(library_line) << verbose.err;
}

// `cmake --install` puts the program in bin/ and back.data in
// share/orvale-sc55, where the program also finds the user's ROM dumps.
TEST(Player, InstalledProgramFindsItsRomsAndPanelInShare) {
    if (access("/usr/bin/cmake", X_OK) != 0) GTEST_SKIP() << "cmake not at /usr/bin/cmake";
    orvale_test::TempDir prefix("orvale prefix ");
    const ProcessResult install = orvale_test::run_process(
        "/usr/bin/cmake", {"--install", ORVALE_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    const std::string share = prefix.path() + "/share/orvale-sc55";
    EXPECT_EQ(orvale_test::read_file(share + "/back.data"), orvale_test::read_file(back_data_path()));

    auto roms = live_set(RomSet::SC55mk1, Back::Missing);
    for (const auto& entry : std::filesystem::directory_iterator(roms->dir()))
        if (entry.path().extension() == ".bin")
            std::filesystem::copy_file(entry.path(), share + "/" + entry.path().filename().string());
    // The dummy video driver saves every presented frame as a BMP file in
    // the working directory: frames mean the window found back.data.
    orvale_test::TempDir work;
    ProcessOptions po = headless();
    po.env["SDL_VIDEO_DUMMY_SAVE_FRAMES"] = "1";
    po.cwd = work.path();
    const std::string program = prefix.path() + "/bin/orvale-sc55";
    ChildProcess child(program, {}, po);
    wait_for_audio(child);
    std::this_thread::sleep_for(500ms);
    child.send_signal(SIGTERM);
    const ProcessResult r = child.wait(10000ms);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Base path is: " + program);
    EXPECT_EQ(lines[1], "ROM set autodetect: SC-55mk1");
    expect_firmware_ran(lines, RomSet::SC55mk1, 1, "installed");
    int frames = 0;
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        frames += entry.path().extension() == ".bmp";
    EXPECT_GT(frames, 0) << "no window: back.data not found in " << share;
}

// ---------------------------------------------------------------------------
// The real window on a virtual X server.

class VirtualDisplay {
   public:
    VirtualDisplay() {
        ProcessOptions po;
        po.timeout = 120000ms;
        server_ = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                     "-noreset"},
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
    // Mesa's rasterizer threads are not instrumented and look racy to the
    // race detector; without them Mesa draws on the calling thread.
    po.env["LP_NUM_THREADS"] = "0";
#endif
    po.env["SDL_AUDIODRIVER"] = "dummy";
    po.timeout = 20000ms;
    return po;
}

bool have_x_tools() {
    return access("/usr/bin/Xvfb", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0 &&
           access("/usr/bin/import", X_OK) == 0;
}

ProcessOptions x_client(const std::string& display) {
    ProcessOptions po;
    po.env["DISPLAY"] = display;
    po.timeout = 10000ms;
    return po;
}

// The player's window on `display` (waits for it to appear), or "".
std::string find_window(const std::string& display) {
    const ProcessResult r = orvale_test::run_process(
        "/usr/bin/xdotool", {"search", "--sync", "--name", "Orvale SC-55"}, x_client(display));
    if (r.exit_code != 0) return "";
    return r.out.substr(0, r.out.find('\n'));
}

// What the window should show: for each pixel, the expected RGB value, or
// kAny where nothing is pinned.
constexpr uint32_t kAny = 0xFFFFFFFF;

struct Picture {
    int width, height;
    std::vector<uint32_t> rgb;
    uint32_t& at(int x, int y) { return rgb[static_cast<size_t>(y) * width + x]; }
};

// RGB (0xRRGGBB) of a frame-buffer colour (0xXXBBGGRR).
uint32_t to_rgb(uint32_t pixel) { return (pixel & 0xFF) << 16 | (pixel & 0xFF00) | (pixel >> 16 & 0xFF); }

// The expected picture of a window whose LCD shows kLcdText at DDRAM 0 after
// a clear, worked from the layout's geometry: every dot of the top line and
// its gaps; on the SC-55 layout the panel picture on a sparse grid outside the
// drawn areas; on the JV-880 also the blank second line and the plain
// background.
Picture expected_picture(RomSet set, const std::vector<uint8_t>& back) {
    const ModelFlags f = model_flags_for(set);
    Picture p{f.jv880 ? 820 : kBackgroundWidth, f.jv880 ? 100 : kBackgroundHeight, {}};
    p.rgb.assign(static_cast<size_t>(p.width) * p.height, kAny);
    auto back_rgb = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * kBackgroundWidth + x) * 4;
        return (uint32_t{back[i]} << 16) | (uint32_t{back[i + 1]} << 8) | back[i + 2];
    };
    const uint32_t lit = 0x000000, unlit = f.jv880 ? to_rgb(0x78B500) : to_rgb(0x0050C8);
    const uint32_t plain = to_rgb(0xFF03BE51);
    const bool has_lcd = !(f.st || f.cm300 || f.scb55);
    if (!f.jv880) {
        // Drawn areas of the SC-55 layout (left, top, right, bottom, inclusive).
        struct Box {
            int x0, y0, x1, y1;
        };
        std::vector<Box> drawn;
        if (has_lcd) {
            drawn = {{34, 11, 707, 51}, {264, 70, 274, 81}, {264, 232, 274, 243}, {293, 71, 706, 245}};
            for (int y : {75, 139, 203}) drawn.push_back({34, y, 251, y + 40});
        }
        auto inside = [&](int x, int y) {
            for (const Box& b : drawn)
                if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) return true;
            return false;
        };
        for (int y = 0; y < p.height; y += 3)
            for (int x = 0; x < p.width; x += 7)
                if (!inside(x, y)) p.at(x, y) = back_rgb(x, y);
    } else {
        for (uint32_t& v : p.rgb) v = plain;
    }
    if (!has_lcd) return p;
    const int cells = f.jv880 ? 24 : 19;
    auto cell_x = [&](int i) { return f.jv880 ? 4 + 34 * i : (i < 3 ? 34 + 35 * i : 153 + 35 * (i - 3)); };
    auto draw_cell = [&](int x0, int y0, int code) {
        for (int py = 0; py < 41; ++py)
            for (int px = 0; px < 29; ++px) {
                const int x = x0 + px, y = y0 + py;
                if (py % 6 == 5 || px % 6 == 5) {
                    p.at(x, y) = f.jv880 ? plain : back_rgb(x, y);
                } else {
                    const bool on = (lcd_font[(code - 16) * 10 + py / 6] >> (4 - px / 6)) & 1;
                    p.at(x, y) = on ? lit : unlit;
                }
            }
    };
    for (int i = 0; i < cells; ++i) {
        draw_cell(cell_x(i), f.jv880 ? 4 : 11, i < static_cast<int>(sizeof kLcdText - 1) ? kLcdText[i] : ' ');
        if (f.jv880) draw_cell(cell_x(i), 54, ' ');
    }
    return p;
}

// Screenshots of the window until it shows `want` (at most ~4 s); returns
// the number of pixels that differ in the last one, -1 if none could be taken.
int compare_window(const std::string& display, const std::string& window_id, Picture& want) {
    orvale_test::TempDir shots;
    int bad = -1;
    for (int attempt = 0; attempt < 40 && bad != 0; ++attempt) {
        std::this_thread::sleep_for(100ms);
        const std::string file = shots.file("shot.rgb");
        const ProcessResult r = orvale_test::run_process(
            "/usr/bin/import", {"-window", window_id, "-depth", "8", "rgb:" + file}, x_client(display));
        if (r.exit_code != 0) continue;
        const std::vector<uint8_t> shot = orvale_test::read_file(file);
        if (shot.size() != want.rgb.size() * 3) continue;
        bad = 0;
        for (size_t i = 0; i < want.rgb.size(); ++i) {
            if (want.rgb[i] == kAny) continue;
            const uint32_t got =
                (uint32_t{shot[3 * i]} << 16) | (uint32_t{shot[3 * i + 1]} << 8) | shot[3 * i + 2];
            bad += got != want.rgb[i];
        }
    }
    return bad;
}

// Sends the window manager's close request (WM_DELETE_WINDOW), as a close
// button does. libX11 is opened at run time so the tests do not link it; the
// event is Xlib's XClientMessageEvent inside its 24-long XEvent union.
bool press_close_button(const std::string& display, const std::string& window_id) {
    struct ClientMessage {
        int type;
        unsigned long serial;
        int send_event;
        void* display;
        unsigned long window;
        unsigned long message_type;
        int format;
        long data[5];
    };
    union Event {
        ClientMessage xclient;
        long pad[24];
    };
    constexpr int kClientMessage = 33;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11) return false;
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto atom = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(x11, "XInternAtom"));
    auto send = reinterpret_cast<int (*)(void*, unsigned long, int, long, Event*)>(dlsym(x11, "XSendEvent"));
    auto flush = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFlush"));
    auto close = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
    bool ok = false;
    if (open && atom && send && flush && close) {
        if (void* d = open(display.c_str())) {
            Event e{};
            e.xclient.type = kClientMessage;
            e.xclient.window = std::stoul(window_id);
            e.xclient.message_type = atom(d, "WM_PROTOCOLS", 0);
            e.xclient.format = 32;
            e.xclient.data[0] = static_cast<long>(atom(d, "WM_DELETE_WINDOW", 0));
            e.xclient.data[1] = 0;  // CurrentTime
            ok = send(d, e.xclient.window, 0, 0, &e) != 0;
            flush(d);
            close(d);
        }
    }
    dlclose(x11);
    return ok;
}

// The real window on each kind of layout: the SC-55 layout's text in LCD dots
// over our panel picture, the JV-880's plain two-line display, and the bare
// panel of a model without an LCD. Each closes with its close button.
TEST(PlayerWindow, ShowsTheFirmwaresTextInLcdDotsOverThePanel) {
    if (!have_x_tools())
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing (scripts/deps.sh installs them)";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const std::vector<uint8_t> back = orvale_test::read_file(back_data_path());
    ASSERT_EQ(back.size(), kBackgroundBytes);
    struct Case {
        RomSet set;
        const char* option;
        const char* title;
    };
    const Case cases[] = {{RomSet::SC55mk2, "-mk2", "Orvale SC-55: SC-55mk2"},
                          {RomSet::JV880, "-jv880", "Orvale SC-55: JV-880"},
                          {RomSet::SC55st, "-st", "Orvale SC-55: SC-55st"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        auto roms = live_set(c.set);
        ChildProcess player(roms->install_player(), {c.option}, on_display(display.name()));
        const std::string window_id = find_window(display.name());
        ASSERT_FALSE(window_id.empty());
        const ProcessResult title = orvale_test::run_process("/usr/bin/xdotool", {"getwindowname", window_id},
                                                             x_client(display.name()));
        EXPECT_EQ(title.out, std::string(c.title) + "\n");
        Picture want = expected_picture(c.set, back);
        EXPECT_EQ(compare_window(display.name(), window_id, want), 0)
            << "the window does not show what it should";

        ASSERT_TRUE(press_close_button(display.name(), window_id));
        const ProcessResult r = player.wait(10000ms);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << "signal " << r.term_signal << "\n" << r.err;
        expect_firmware_ran(lines_of(r.out), c.set, kTimerInterrupts, c.option);
    }
}

// Without back.data no window is left on screen: a window whose events are
// never read would stay black and ignore its close button. The unit plays on
// and a signal ends it in order.
TEST(PlayerWindow, NoWindowStaysOpenWithoutThePanelPicture) {
    if (!have_x_tools())
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing (scripts/deps.sh installs them)";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    auto roms = live_set(RomSet::SC55mk2, Back::Missing);
    ChildProcess player(roms->install_player(), {}, on_display(display.name()));
    // The firmware's first line comes from the work thread, which starts
    // only after the window step: by then a window would have been made and
    // released. (A slow machine can take longer than any fixed wait.)
    const std::string first = unknown_write(ports_for(RomSet::SC55mk2).unmapped, 1);
    for (int i = 0; i < 400 && player.running(); ++i) {
        if (find_line(lines_of(player.out_so_far()), first) != -1) break;
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(500ms);
    const ProcessResult search = orvale_test::run_process(
        "/usr/bin/xdotool", {"search", "--name", "Orvale SC-55"}, x_client(display.name()));
    EXPECT_EQ(search.out, "") << "a window was left open";
    player.send_signal(SIGTERM);
    const ProcessResult r = player.wait(10000ms);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_firmware_ran(lines_of(r.out), RomSet::SC55mk2, kTimerInterrupts, "no back.data");
}

// Keys of the keyboard as the unit's buttons, read back by firmware: on the
// SC-55mk1 through the key matrix at 0xF0xx, on the JV-880 through port
// register 0x0E, where comma and period also post their interrupt causes.
TEST(PlayerWindow, KeysReachTheFirmware) {
    if (!have_x_tools())
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing (scripts/deps.sh installs them)";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    // Both poll their key input and write each new value to an unanswered
    // address; the JV-880's cause handler writes the cause it took.
    constexpr const char* kMk1Keys = R"(
            .org 0
            .vector start
            .org 0x1000
    start:  MOV:I   #0xFF00, R7
            MOV:E   #0xFF, R2
    poll:   MOV:G.B @0xF0FE, R1         ; key matrix, column 0
            CMP:G.B R1, R2
            BEQ     poll
            MOV:G.B R1, @0xF109
            MOV:G.B R1, R2
            BRA     poll
    )";
    constexpr const char* kJv880Keys = R"(
            .org 0
            .vector start
            .org 4 * 32                 ; External0: the cause register
            .vector cause_isr
            .org 0x1000
    start:  MOV:I   #0xFF00, R7
            MOV:G.B #0xFB, @0xF401      ; select the rows of buttons 0-4
            MOV:G.B #0x0C, @0xF402      ; causes 3 and 4 enabled
            MOV:G.B #0x50, @0xFFF0      ; External0 at level 5
            MOV:G.B #0x20, @0xFFFC      ; External0 enabled
            LDC.W   #0x0000, SR
            MOV:E   #0xFF, R2
    poll:   MOV:G.B @0xFF8E, R1
            CMP:G.B R1, R2
            BEQ     poll
            MOV:G.B R1, @0xF406
            MOV:G.B R1, R2
            BRA     poll
    cause_isr:
            MOV:G.B @0xF402, R0         ; take the cause
            MOV:G.B R0, @0xF407
            RTE
    )";
    struct Case {
        RomSet set;
        const char* option;
        const char* source;
        std::vector<std::string> keys;  // xdotool key names, pressed and released one after another
        std::vector<std::string> want;  // the firmware's lines, in order
    };
    const Case cases[] = {
        {RomSet::SC55mk1,
         "-mk1",
         kMk1Keys,
         {"q", "z", "w"},
         {"Unknown write f109 fe", "Unknown write f109 ff", "Unknown write f109 bf",
          "Unknown write f109 ff"}},
        {RomSet::JV880,
         "-jv880",
         kJv880Keys,
         {"q", "comma", "period", "Left"},
         {"Unknown write f406 fb", "Unknown write f406 ff", "Unknown write f407 3", "Unknown write f407 4",
          "Unknown write f406 fe", "Unknown write f406 ff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const orvale_asm::AsmResult program = orvale_asm::assemble(c.source);
        ASSERT_TRUE(program.ok()) << program.error_text();
        std::vector<uint8_t> rom1(0x8000, 0);
        orvale_asm::place_rom1(program, rom1);
        RomSetFixture roms(c.set);
        roms.program(0, rom1);
        roms.write();
        orvale_test::write_file(roms.dir() + "/back.data", orvale_test::read_file(back_data_path()));
        ChildProcess player(roms.install_player(), {c.option}, on_display(display.name()));
        const std::string window_id = find_window(display.name());
        ASSERT_FALSE(window_id.empty());
        // The window reads its events between two drawings, and it draws only
        // when the machine waits for the audio device; a slow (sanitized)
        // machine waits rarely, so hold each key long enough that its press
        // and its release are read in different passes.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        constexpr auto kHold = 1500ms;
#else
        constexpr auto kHold = 400ms;
#endif
        std::this_thread::sleep_for(300ms);
        for (const std::string& key : c.keys) {
            for (const char* action : {"keydown", "keyup"}) {
                orvale_test::run_process("/usr/bin/xdotool", {action, "--window", window_id, key},
                                         x_client(display.name()));
                std::this_thread::sleep_for(kHold);
            }
        }
        player.send_signal(SIGTERM);
        const ProcessResult r = player.wait(10000ms);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // A cause key held past the auto-repeat delay posts its cause again
        // with every repeated key-down; those repeats count as one here.
        std::vector<std::string> got;
        for (const std::string& line : lines_of(r.out))
            if (line.rfind("Unknown write f", 0) == 0 &&
                !(line.rfind("Unknown write f407", 0) == 0 && !got.empty() && got.back() == line))
                got.push_back(line);
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
