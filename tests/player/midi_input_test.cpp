// The host's MIDI input on RtMidi, on a real MIDI service: a JACK server
// started for each test with its dummy driver (no sound card needed), and
// senders that are separate processes — jackd2's jack_midiseq, and this test
// program started again as an RtMidi sender. Also the machine with no MIDI
// service at all. The tests are skipped, saying so, only when jackd is not
// installed (scripts/deps.sh installs jackd2).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "machine/midi_queue.h"
#include "player/midi.h"
#include "submcu/echo_firmware.h"
#include "support/jack_server.h"
#include "support/rom_fixture.h"

namespace {

using namespace std::chrono_literals;
using orvale_test::ChildProcess;
using orvale_test::find_program;
using orvale_test::JackServer;
using orvale_test::ProcessOptions;
using orvale_test::self_path;
using orvale_test::unique_name;

// ---------------------------------------------------------------------------
// Sender mode: started with ORVALE_TEST_MIDI_SEND=<client name>, this program
// is a JACK MIDI sender that sends kSenderMessages over and over, 20 ms
// apart, until it is ended.

std::vector<std::vector<uint8_t>> sender_messages() {
    std::vector<uint8_t> sysex(300);
    sysex.front() = 0xF0;
    for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = uint8_t((i * 3) & 0x7F);
    sysex.back() = 0xF7;
    return {{0x90, 0x3C, 0x64}, sysex, {0xC1, 0x05}, {0xF8}, {0xFE}, {0x80, 0x3C, 0x00}};
}

volatile std::sig_atomic_t g_sender_stop = 0;
extern "C" void on_sender_stop(int) { g_sender_stop = 1; }

int sender_main(const char* client) {
    // SIGINT ends the sender with its JACK client closed, so the server
    // can shut down at once.
    std::signal(SIGINT, on_sender_stop);
    try {
        RtMidiOut out(RtMidi::UNIX_JACK, client);
        out.openVirtualPort("out");
        const auto messages = sender_messages();
        for (int round = 0; round < 1500 && !g_sender_stop; ++round) {
            for (const auto& m : messages) {
                out.sendMessage(m.data(), m.size());
                std::this_thread::sleep_for(20ms);
            }
        }
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "sender: %s\n", e.getMessage().c_str());
        return 1;
    }
    return 0;
}

[[maybe_unused]] const bool g_sender_mode = [] {
    if (const char* client = std::getenv("ORVALE_TEST_MIDI_SEND")) _exit(sender_main(client));
    return false;
}();

// ---------------------------------------------------------------------------

std::vector<uint8_t> drain(MidiQueue& q) {
    std::vector<uint8_t> out;
    while (midi_queue_pending(q)) out.push_back(midi_queue_take(q));
    return out;
}

// Collects what arrives for `time`, taking it out as the work thread would.
std::vector<uint8_t> collect(MidiQueue& q, std::chrono::milliseconds time) {
    std::vector<uint8_t> bytes;
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        const auto got = drain(q);
        bytes.insert(bytes.end(), got.begin(), got.end());
        std::this_thread::sleep_for(5ms);
    }
    return bytes;
}

struct Captured {
    bool result;
    std::string out, err;
};
template <class F>
Captured capture(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool result = f();
    std::fflush(stdout);
    std::fflush(stderr);
    Captured c{result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return c;
}

constexpr const char* kFailureWarning =
    "ERROR: Failed to initialize the MIDI Input.\nWARNING: Continuing without MIDI Input...\n";

TEST(MidiInput, NoMidiServiceTakesTheNoInputPath) {
    // No ALSA sequencer on these machines, and a JACK server that does not exist.
    setenv("JACK_DEFAULT_SERVER", unique_name("absent").c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    auto q = std::make_unique<MidiQueue>();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Captured c = capture([&] { return midi_open(*q, 0); });
        EXPECT_FALSE(c.result);
        EXPECT_EQ(c.out, "No midi input\n");
        EXPECT_NE(c.err.find(kFailureWarning), std::string::npos) << c.err;
    }
    midi_close();  // nothing open: does nothing
    EXPECT_FALSE(midi_queue_pending(*q));
}

TEST(MidiInput, JackServerWithoutSendersHasNoInput) {
    REQUIRE_JACKD();
    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    auto q = std::make_unique<MidiQueue>();
    const Captured c = capture([&] { return midi_open(*q, 0); });
    EXPECT_FALSE(c.result);
    EXPECT_EQ(c.out, "No midi input\n");
    EXPECT_NE(c.err.find(kFailureWarning), std::string::npos) << c.err;
}

// Whole note messages from jack_midiseq, in the order it plays them.
TEST(MidiInput, ReceivesNotesFromAnotherProcess) {
    REQUIRE_JACKD();
    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    ASSERT_TRUE(jack.start_midiseq("seq"));
    auto q = std::make_unique<MidiQueue>();
    const Captured c = capture([&] { return midi_open(*q, 0); });
    ASSERT_TRUE(c.result) << c.out << c.err;
    EXPECT_EQ(c.out, "");
    const std::vector<uint8_t> bytes = collect(*q, 1500ms);
    midi_close();

    ASSERT_GE(bytes.size(), 3u * 8) << "too few messages";
    ASSERT_EQ(bytes.size() % 3, 0u);
    // The loop: on 60, off 60, on 63, off 63; jack_midiseq sends velocity 64.
    const uint8_t cycle[4][3] = {{0x90, 60, 64}, {0x80, 60, 64}, {0x90, 63, 64}, {0x80, 63, 64}};
    int phase = -1;
    for (int k = 0; k < 4; ++k)
        if (std::equal(cycle[k], cycle[k] + 3, bytes.begin())) phase = k;
    ASSERT_GE(phase, 0) << "first message " << int(bytes[0]) << " " << int(bytes[1]) << " " << int(bytes[2]);
    for (size_t i = 0; i < bytes.size(); i += 3, phase = (phase + 1) % 4)
        ASSERT_TRUE(std::equal(cycle[phase], cycle[phase] + 3, bytes.begin() + i)) << "message at byte " << i;

    // After midi_close no more bytes come.
    drain(*q);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(midi_queue_pending(*q));
}

// System exclusive, program change, timing clock and active sensing from an
// RtMidi sender process arrive byte for byte, in order, nothing filtered.
TEST(MidiInput, ReceivesSysexAndRealTimeMessagesWhole) {
    REQUIRE_JACKD();
    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    ASSERT_TRUE(jack.start_sender("sender"));
    auto q = std::make_unique<MidiQueue>();
    const Captured c = capture([&] { return midi_open(*q, 0); });
    ASSERT_TRUE(c.result) << c.out << c.err;
    const std::vector<uint8_t> bytes = collect(*q, 1500ms);
    midi_close();

    std::vector<uint8_t> round;
    for (const auto& m : sender_messages()) round.insert(round.end(), m.begin(), m.end());
    // The stream starts with some message of the round, then repeats the
    // round; find where a round begins and check everything after it.
    auto start = std::search(bytes.begin(), bytes.end(), round.begin(), round.begin() + 3);
    ASSERT_NE(start, bytes.end()) << "no note-on received";
    size_t checked = 0;
    for (auto it = start; it < bytes.end(); ++it, ++checked)
        ASSERT_EQ(*it, round[checked % round.size()]) << "byte " << checked << " of the rounds";
    EXPECT_GE(checked, 2 * round.size()) << "fewer than two whole rounds";
}

TEST(MidiInput, PortNumbersAndASecondOpen) {
    REQUIRE_JACKD();
    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    ASSERT_TRUE(jack.start_midiseq("seq1"));
    ASSERT_TRUE(jack.start_midiseq("seq2"));
    auto q = std::make_unique<MidiQueue>();
    for (uint32_t port : {5u, 0xFFFFFFFFu}) {  // -p:5 and -p:-1 with two ports
        const Captured c = capture([&] { return midi_open(*q, port); });
        EXPECT_TRUE(c.result);
        EXPECT_EQ(c.out, "Out of range midi port is requested. Defaulting to port 0\n");
        const Captured again = capture([&] { return midi_open(*q, 0); });
        EXPECT_FALSE(again.result);
        EXPECT_EQ(again.out, "MIDI already running\n");
        EXPECT_NE(again.err.find(kFailureWarning), std::string::npos) << again.err;
        EXPECT_FALSE(collect(*q, 300ms).empty());
        midi_close();
    }
    const Captured c = capture([&] { return midi_open(*q, 1); });
    EXPECT_TRUE(c.result);
    EXPECT_EQ(c.out, "");
    EXPECT_FALSE(collect(*q, 300ms).empty());
    midi_close();
}

// The real program on a MIDI service: notes from jack_midiseq reach firmware
// that echoes every byte it receives, on a serial board and on a sub-MCU
// board.
TEST(MidiInput, PlayerPassesLiveMidiToTheFirmware) {
    REQUIRE_JACKD();
    for (RomSet set : {RomSet::SC55mk1, RomSet::SC55mk2}) {
        SCOPED_TRACE(rom_set_name(set));
        JackServer jack;
        ASSERT_TRUE(jack.ready()) << jack.error();
        ASSERT_TRUE(jack.start_midiseq("seq"));
        orvale_test::RomSetFixture roms(set);
        roms.program(0, echo_firmware::main_rom(set));
        if (model_flags_for(set).has_sub_mcu) roms.program(4, echo_firmware::sub_rom());
        roms.write();
        ProcessOptions po = jack.options();
        po.env["SDL_AUDIODRIVER"] = "dummy";
        po.env["SDL_VIDEODRIVER"] = "dummy";
        po.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
        ChildProcess player(roms.install_player(), {}, po);
        for (int i = 0; i < 200 && player.running(); ++i) {
            if (player.out_so_far().find("Audio Actual: ") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(1500ms);
        player.send_signal(SIGTERM);
        const auto r = player.wait(10000ms);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("No midi input"), std::string::npos) << r.out;

        // The echoed bytes, in order: whole note messages of the loop.
        std::vector<uint8_t> echoed;
        for (size_t at = 0; (at = r.out.find("Unknown write 7000 ", at)) != std::string::npos;) {
            at += 19;
            echoed.push_back(uint8_t(std::stoul(r.out.substr(at, 2), nullptr, 16)));
        }
        ASSERT_GE(echoed.size(), 3u * 4) << r.out;
        size_t i = 0;
        while (i < echoed.size() && echoed[i] != 0x90 && echoed[i] != 0x80) ++i;
        for (; i + 3 <= echoed.size(); i += 3) {
            ASSERT_TRUE(echoed[i] == 0x90 || echoed[i] == 0x80) << "byte " << i;
            ASSERT_TRUE(echoed[i + 1] == 60 || echoed[i + 1] == 63) << "byte " << i + 1;
            ASSERT_EQ(echoed[i + 2], 64) << "byte " << i + 2;
        }
    }
}

}  // namespace
