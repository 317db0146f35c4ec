// -play: the real program plays a MIDI file through the running unit under
// the dummy audio driver. Firmware that stamps every byte it receives with
// the emulated time (free-running timer 1's count and its overflows) shows
// that the bytes reach the firmware in the same order and at the same
// emulated times as when the renderer plays the same file.
#include <gtest/gtest.h>
#include <orvale/sc55.hpp>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "asm/asm.h"
#include "kit/smf.h"
#include "kit/song_feed.h"
#include "kit/song_render.h"
#include "machine/rom.h"
#include "support/rom_fixture.h"

namespace {

using namespace std::chrono_literals;
using orvale_test::ChildProcess;
using orvale_test::ProcessOptions;
using orvale_test::ProcessResult;

// Serial board: timer 1 runs free at 8 cycles a count and counts its
// overflows in R5; the receive interrupt writes the overflow count (a word
// at 0x7002), the counter (0x7004, 0x7005) and then the byte (0x7000) to
// addresses nothing answers, which the machine prints.
constexpr const char* kStampFirmware = R"(
        .org 0
        .vector start
        .org 39 * 4
        .vector ovf_isr
        .org 53 * 4
        .vector rx_isr
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:I   #0, R5
        MOV:G.B #0x10, @0xFF90      ; timer 1: overflow request, clock select 0
        MOV:G.B #0x50, @0xFFF1      ; timer 1 at level 5
        MOV:G.B #0x70, @0xFFF3      ; serial at level 7
        MOV:G.B #0x50, @0xFFDA      ; receive enable, receive request enable
        LDC.W   #0x0000, SR         ; mask 0
idle:   SLEEP
        BRA     idle
ovf_isr:
        MOV:G.B @0xFF91, R0         ; status read, then write the flag 0
        MOV:G.B #0x00, @0xFF91
        ADD:Q.W #1, R5
        RTE
rx_isr: MOV:G.B @0xFFDC, R0         ; status
        MOV:G.B @0xFFDD, R1         ; the byte
        AND.B   #0xBF, R0
        MOV:G.B R0, @0xFFDC         ; acknowledge
        MOV:G.B @0xFF92, R2         ; counter high; latches the low byte
        MOV:G.B @0xFF93, R3
        MOV:G.W R5, @0x7002
        MOV:G.B R2, @0x7004
        MOV:G.B R3, @0x7005
        MOV:G.B R1, @0x7000
        RTE
)";

// A format-0 file, 96 ticks a quarter note at 120 BPM (a tick is 1/192 s):
// notes with running status in the file, a GS system-exclusive message, a
// program change, and notes that end it.
std::vector<uint8_t> song_file() {
    const std::vector<uint8_t> track = {
        0x00, 0x90, 60,   100,  // 0: note on
        0x18, 64,   90,         // 24: note on, running status
        0x18, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,  // 48: GS reset
        0x0C, 0xC0, 0x05,                                                              // 60: program change
        0x24, 0x90, 67,   80,                                                          // 96: note on
        0x30, 0x80, 60,   0,                                                           // 144: note off
        0x00, 64,   0,           // 144: note off, running
        0x30, 0x90, 67,   0,     // 192: note on, velocity 0
        0x00, 0xFF, 0x2F, 0x00,  // end of track
    };
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                                 1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    for (uint8_t b : track) file.push_back(b);
    return file;
}

// The bytes as they go on the cable, worked from the file by hand: running
// status where the status repeats, and it starts again after the
// system-exclusive message.
const std::vector<uint8_t> kCableBytes = {
    0x90, 60,   100,  64,   90, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41,
    0xF7, 0xC0, 0x05, 0x90, 67, 80,   0x80, 60,   0,    64,   0,    0x90, 67,   0,
};

bool is_stamp_line(const std::string& line) { return line.rfind("Unknown write 700", 0) == 0; }

std::vector<std::string> stamp_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (is_stamp_line(line)) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The received bytes, from the stamp lines.
std::vector<uint8_t> bytes_of(const std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    for (const std::string& line : lines)
        if (line.rfind("Unknown write 7000 ", 0) == 0)
            bytes.push_back(uint8_t(std::stoul(line.substr(19), nullptr, 16)));
    return bytes;
}

struct NullSink : RenderSink {
    bool frames(const int16_t*, size_t) override { return true; }
};

class PlaySong : public testing::Test {
   protected:
    void SetUp() override {
        const orvale_asm::AsmResult r = orvale_asm::assemble(kStampFirmware);
        ASSERT_TRUE(r.ok()) << r.error_text();
        std::vector<uint8_t> rom1(0x8000, 0);
        orvale_asm::place_rom1(r, rom1);
        roms_.program(0, rom1);
        roms_.write();
        song_path_ = dir_.file("song.mid");
        orvale_test::write_file(song_path_, song_file());
    }

    ProcessOptions headless() const {
        ProcessOptions po;
        po.timeout = 30000ms;
        return orvale_test::without_jack(orvale_test::headless(po));
    }

    // Runs the player with `args` until the firmware has received `bytes`
    // bytes (or 20 s have passed), then a little longer, and ends it.
    ProcessResult play(const std::vector<std::string>& args, size_t bytes) {
        ChildProcess player(roms_.install_player(), args, headless());
        for (int i = 0; i < 1200 && player.running(); ++i) {
            if (bytes_of(stamp_lines(player.out_so_far())).size() >= bytes) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(500ms);
        player.send_signal(SIGTERM);
        return player.wait(10000ms);
    }

    orvale_test::RomSetFixture roms_{RomSet::SC55mk1};
    orvale_test::TempDir dir_;
    std::string song_path_;
};

TEST_F(PlaySong, ReachesTheFirmwareInOrderAtTheRenderersTimes) {
    // The renderer: the same file, its default start-up interval.
    SmfSong song;
    std::string error;
    ASSERT_TRUE(smf_load(song_path_, song, error)) << error;
    auto unit = orvale::Unit::open(roms_.dir(), orvale::Model::SC55mk1, &error);
    ASSERT_TRUE(unit) << error;
    std::vector<std::string> rendered;
    unit->set_diagnostics(
        [](void* user, const char* line) {
            std::string l(line);
            while (!l.empty() && l.back() == '\n') l.pop_back();
            if (is_stamp_line(l)) static_cast<std::vector<std::string>*>(user)->push_back(l);
        },
        &rendered);
    RenderSettings settings;
    settings.startup_frames = song_seconds_to_frames(kRenderDefaultStartupSeconds, unit->sample_rate());
    settings.tail_frames = song_seconds_to_frames(0.5, unit->sample_rate());
    NullSink sink;
    ASSERT_TRUE(render_song(*unit, song, settings, sink));
    ASSERT_EQ(bytes_of(rendered), kCableBytes);

    const ProcessResult r = play({"-play:" + song_path_}, kCableBytes.size());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> played = stamp_lines(r.out);
    EXPECT_EQ(bytes_of(played), kCableBytes) << r.out;
    EXPECT_EQ(played, rendered) << "the bytes reached the firmware at other times than in the renderer";
    // The first byte comes after the start-up interval: two seconds of
    // 8-cycle counts are some overflows of the 16-bit counter (the low byte
    // of the count).
    ASSERT_GE(played.size(), 4u);
    EXPECT_EQ(played[1].rfind("Unknown write 7003 ", 0), 0u) << played[1];
    EXPECT_NE(played[1], "Unknown write 7003 0") << played[1];
}

// -loop: the song starts again at its end, round after round. The cable
// does not change between rounds: the song ends on a note-on, and so
// begins, so the later rounds go on in running status.
TEST_F(PlaySong, LoopStartsTheSongAgainAtItsEnd) {
    const std::vector<uint8_t> later(kCableBytes.begin() + 1, kCableBytes.end());
    const ProcessResult r = play({"-loop", "-play:" + song_path_}, kCableBytes.size() + 2 * later.size());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> got = bytes_of(stamp_lines(r.out));
    ASSERT_GE(got.size(), kCableBytes.size() + 2 * later.size()) << r.out;
    for (size_t i = 0; i < got.size(); ++i) {
        const uint8_t want =
            i < kCableBytes.size() ? kCableBytes[i] : later[(i - kCableBytes.size()) % later.size()];
        ASSERT_EQ(got[i], want) << "byte " << i;
    }
}

// Without -loop the song plays once and the unit runs on.
TEST_F(PlaySong, PlaysOnceAndTheUnitRunsOn) {
    const ProcessResult r = play({"-play:" + song_path_}, kCableBytes.size());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(bytes_of(stamp_lines(r.out)), kCableBytes);
}

TEST_F(PlaySong, AFileThatCannotBeReadEndsWithExitCodeOne) {
    const ProcessResult missing = roms_.run_player({"-play:" + dir_.file("none.mid")}, headless());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err.rfind("FATAL ERROR: Cannot play the MIDI file: ", 0), 0u) << missing.err;
    EXPECT_EQ(missing.out.find("Audio"), std::string::npos) << "it should stop before the audio device";

    orvale_test::write_file(dir_.file("bad.mid"), {'M', 'T', 'h', 'd', 0, 0});
    const ProcessResult bad = roms_.run_player({"-play:" + dir_.file("bad.mid")}, headless());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err.rfind("FATAL ERROR: Cannot play the MIDI file: ", 0), 0u) << bad.err;

    // -play: with nothing after it, also after a file: refused, not ignored.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-play:"}, std::vector<std::string>{"-play:" + song_path_, "-play:"}}) {
        const ProcessResult empty = roms_.run_player(args, headless());
        EXPECT_EQ(empty.exit_code, 1) << args.size();
        EXPECT_EQ(empty.err, "FATAL ERROR: -play: takes a MIDI file: -play:<file>.\n");
        EXPECT_EQ(empty.out.find("Audio"), std::string::npos) << "it should stop before the audio device";
    }
}

}  // namespace
