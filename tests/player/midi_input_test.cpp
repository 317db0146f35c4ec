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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "player/midi_funnel.h"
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
// is an RtMidi sender that sends kSenderMessages, 20 ms apart, round after
// round until it is ended. On JACK (ORVALE_TEST_MIDI_API unset or "jack") or
// on the ALSA sequencer ("alsa"). With ORVALE_TEST_MIDI_TO=<text> it does not
// make a port of its own but connects to the first port whose name holds the
// text (waiting for it to appear); with ORVALE_TEST_MIDI_ROUNDS=<n> it sends n
// rounds and then waits to be ended.

// With `small`, the system-exclusive message has 8 bytes instead of 300
// (ORVALE_TEST_MIDI_SMALL=1), for runs that must not outpace the serial line.
std::vector<std::vector<uint8_t>> sender_messages(bool small = false) {
    std::vector<uint8_t> sysex(small ? 8 : 300);
    sysex.front() = 0xF0;
    for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = uint8_t((i * 3) & 0x7F);
    sysex.back() = 0xF7;
    return {{0x90, 0x3C, 0x64}, sysex, {0xC1, 0x05}, {0xF8}, {0xFE}, {0x80, 0x3C, 0x00}};
}

// One round of the sender's messages, as one byte stream.
std::vector<uint8_t> sender_round() {
    std::vector<uint8_t> round;
    for (const auto& m : sender_messages()) round.insert(round.end(), m.begin(), m.end());
    return round;
}

volatile std::sig_atomic_t g_sender_stop = 0;
extern "C" void on_sender_stop(int) { g_sender_stop = 1; }

int sender_main(const char* client) {
    // SIGINT ends the sender with its client closed, so the server can shut
    // down at once.
    std::signal(SIGINT, on_sender_stop);
    const char* api_name = std::getenv("ORVALE_TEST_MIDI_API");
    const RtMidi::Api api =
        api_name && std::string(api_name) == "alsa" ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
    const char* to = std::getenv("ORVALE_TEST_MIDI_TO");
    const char* rounds_text = std::getenv("ORVALE_TEST_MIDI_ROUNDS");
    const int rounds = rounds_text ? std::atoi(rounds_text) : 1500;
    try {
        RtMidiOut out(api, client);
        if (to) {
            bool found = false;
            for (int attempt = 0; attempt < 400 && !found && !g_sender_stop; ++attempt) {
                for (unsigned i = 0; i < out.getPortCount() && !found; ++i) {
                    if (out.getPortName(i).find(to) != std::string::npos) {
                        out.openPort(i, "out");
                        found = true;
                    }
                }
                if (!found) std::this_thread::sleep_for(25ms);
            }
            if (!found) {
                std::fprintf(stderr, "sender: no port named like %s\n", to);
                return 1;
            }
            std::this_thread::sleep_for(100ms);  // the connection settles
        } else {
            out.openVirtualPort("out");
        }
        const auto messages = sender_messages(std::getenv("ORVALE_TEST_MIDI_SMALL") != nullptr);
        for (int round = 0; round < rounds && !g_sender_stop; ++round) {
            for (const auto& m : messages) {
                out.sendMessage(m.data(), m.size());
                std::this_thread::sleep_for(20ms);
            }
        }
        while (!g_sender_stop) std::this_thread::sleep_for(10ms);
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

std::vector<uint8_t> drain(MidiFunnel& q) {
    std::vector<uint8_t> out;
    q.drain([&](const uint8_t* bytes, size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return count;
    });
    return out;
}

bool pending(MidiFunnel& q) { return !drain(q).empty(); }

// Collects what arrives for `time`, taking it out as the work thread would.
std::vector<uint8_t> collect(MidiFunnel& q, std::chrono::milliseconds time) {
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
    auto q = std::make_unique<MidiFunnel>();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Captured c = capture([&] { return midi_open(*q, 0); });
        EXPECT_FALSE(c.result);
        EXPECT_EQ(c.out, "No midi input\n");
        EXPECT_NE(c.err.find(kFailureWarning), std::string::npos) << c.err;
    }
    midi_close();  // nothing open: does nothing
    EXPECT_FALSE(pending(*q));
}

TEST(MidiInput, JackServerWithoutSendersHasNoInput) {
    REQUIRE_JACKD();
    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    auto q = std::make_unique<MidiFunnel>();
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
    auto q = std::make_unique<MidiFunnel>();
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
    EXPECT_FALSE(pending(*q));
}

// System exclusive, program change, timing clock and active sensing from an
// RtMidi sender process arrive byte for byte, in order, nothing filtered.
TEST(MidiInput, ReceivesSysexAndRealTimeMessagesWhole) {
    REQUIRE_JACKD();
    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    ASSERT_TRUE(jack.start_sender("sender"));
    auto q = std::make_unique<MidiFunnel>();
    const Captured c = capture([&] { return midi_open(*q, 0); });
    ASSERT_TRUE(c.result) << c.out << c.err;
    const std::vector<uint8_t> bytes = collect(*q, 1500ms);
    midi_close();

    const std::vector<uint8_t> round = sender_round();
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
    auto q = std::make_unique<MidiFunnel>();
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

// The bytes the echo firmware wrote, in order.
std::vector<uint8_t> echoed_bytes(const std::string& out) {
    std::vector<uint8_t> echoed;
    for (size_t at = 0; (at = out.find("Unknown write 7000 ", at)) != std::string::npos;) {
        at += 19;
        echoed.push_back(uint8_t(std::stoul(out.substr(at, 2), nullptr, 16)));
    }
    return echoed;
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
        echo_firmware::install(roms, set);
        const ProcessOptions po = orvale_test::headless(jack.options());
        ChildProcess player(roms.install_player(), {}, po);
        for (int i = 0; i < 600 && player.running(); ++i) {  // 30 s at most: the machine may be loaded
            if (player.out_so_far().find("Audio Actual: ") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(1500ms);
        player.send_signal(SIGTERM);
        const auto r = player.wait(10000ms);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("No midi input"), std::string::npos) << r.out;

        // The echoed bytes, in order: whole note messages of the loop.
        const std::vector<uint8_t> echoed = echoed_bytes(r.out);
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

// ---------------------------------------------------------------------------
// Our own port (-vport) that other programs connect to, and the port list.

// Whether the ALSA sequencer can be opened here.
bool have_alsa_sequencer() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

constexpr const char* kJackPortLine = "MIDI input created: JACK port Orvale SC55:Orvale SC55\n";
constexpr const char* kNoAlsaLine = "MIDI input not created on the ALSA sequencer: ";

// What `out` shows of the ALSA sequencer: a created port where the kernel has
// a sequencer, else the line that says why there is none.
void expect_alsa_line(const std::string& out) {
    if (have_alsa_sequencer()) {
        EXPECT_NE(out.find("MIDI input created: ALSA sequencer port Orvale SC55:Orvale SC55"),
                  std::string::npos)
            << out;
    } else {
        EXPECT_EQ(out.rfind(kNoAlsaLine, 0), 0u) << out;
    }
}

// Everything received from the sender after its first note-on: whole
// rounds, in order, and at least `rounds` of them.
void expect_whole_rounds(const std::vector<uint8_t>& bytes, size_t rounds, bool exactly) {
    const std::vector<uint8_t> round = sender_round();
    auto start = std::search(bytes.begin(), bytes.end(), round.begin(), round.begin() + 3);
    ASSERT_NE(start, bytes.end()) << "no note-on received (" << bytes.size() << " bytes)";
    if (exactly) {
        EXPECT_EQ(start, bytes.begin()) << "bytes before the first round";
    }
    size_t checked = 0;
    for (auto it = start; it < bytes.end(); ++it, ++checked)
        ASSERT_EQ(*it, round[checked % round.size()]) << "byte " << checked << " of the rounds";
    if (exactly) {
        EXPECT_EQ(checked, rounds * round.size());
    } else {
        EXPECT_GE(checked, rounds * round.size()) << "fewer whole rounds than sent";
    }
}

TEST(MidiVirtualPort, WithoutAnyServiceNoPortIsCreated) {
    setenv("JACK_DEFAULT_SERVER", unique_name("absent").c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    if (have_alsa_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
    auto q = std::make_unique<MidiFunnel>();
    orvale_test::TempDir dir;
    FILE* out = std::fopen(dir.file("out").c_str(), "w+");
    ASSERT_NE(out, nullptr);
    testing::internal::CaptureStderr();  // the back ends' own complaints
    EXPECT_EQ(midi_open_virtual(*q, out), 0);
    testing::internal::GetCapturedStderr();
    const std::string text = orvale_test::read_stream(out);
    std::fclose(out);
    const auto nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos) << text;
    EXPECT_EQ(text.rfind(kNoAlsaLine, 0), 0u) << text;
    EXPECT_EQ(text.substr(nl + 1),
              "MIDI input not created on JACK: MidiInJack::initialize: JACK server not running?\n");
    midi_close_virtual();  // nothing was created: does nothing
}

// A separate process connects to our JACK port and sends notes, system
// exclusive and real-time bytes: they arrive whole and in order; after
// midi_close_virtual nothing more comes.
TEST(MidiVirtualPort, AProgramConnectingOnJackIsHeardWhole) {
    REQUIRE_JACKD();
    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    auto q = std::make_unique<MidiFunnel>();
    orvale_test::TempDir dir;
    FILE* out = std::fopen(dir.file("out").c_str(), "w+");
    ASSERT_NE(out, nullptr);
    testing::internal::CaptureStderr();
    const int created = midi_open_virtual(*q, out);
    testing::internal::GetCapturedStderr();
    const std::string text = orvale_test::read_stream(out);
    std::fclose(out);
    ASSERT_EQ(created, have_alsa_sequencer() ? 2 : 1) << text;
    expect_alsa_line(text);
    EXPECT_NE(text.find(std::string("\n") + kJackPortLine), std::string::npos) << text;
    ASSERT_TRUE(jack.wait_for_port("Orvale SC55:Orvale SC55"));

    jack.start_sender_to("sender", "Orvale SC55:Orvale SC55", 0);
    const std::vector<uint8_t> bytes = collect(*q, 2000ms);
    midi_close_virtual();
    expect_whole_rounds(bytes, 2, false);

    drain(*q);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(pending(*q));
}

// The same on the ALSA sequencer, where the kernel offers one.
TEST(MidiVirtualPort, AProgramConnectingOnAlsaIsHeardWhole) {
    if (!have_alsa_sequencer())
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq: the kernel has no snd-seq; "
                        "`modprobe snd-seq-dummy` where that is allowed)";
    auto q = std::make_unique<MidiFunnel>();
    setenv("JACK_DEFAULT_SERVER", unique_name("absent").c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_GE(midi_open_virtual(*q), 1);
    ProcessOptions po;
    po.env = {{"ORVALE_TEST_MIDI_SEND", "orvale-sender"},
              {"ORVALE_TEST_MIDI_API", "alsa"},
              {"ORVALE_TEST_MIDI_TO", "Orvale SC55:Orvale SC55"}};
    po.timeout = 20000ms;
    po.timeout_signal = SIGINT;
    ChildProcess sender(self_path(), {}, po);
    const std::vector<uint8_t> bytes = collect(*q, 2000ms);
    sender.send_signal(SIGINT);
    sender.wait(5000ms);
    midi_close_virtual();
    expect_whole_rounds(bytes, 2, false);
}

// The real program with -vport: it says which ports it made, connects
// nothing by itself (a sequencer that runs beside it is not heard), and
// the firmware echoes exactly what a program that connects sends, on a
// serial board and on a sub-MCU board.
TEST(MidiVirtualPort, PlayerFirmwareHearsAProgramThatConnects) {
    REQUIRE_JACKD();
    for (RomSet set : {RomSet::SC55mk1, RomSet::SC55mk2}) {
        SCOPED_TRACE(rom_set_name(set));
        JackServer jack;
        ASSERT_TRUE(jack.ready()) << jack.error();
        ASSERT_TRUE(jack.start_midiseq("seq"));
        orvale_test::RomSetFixture roms(set);
        echo_firmware::install(roms, set);
        const ProcessOptions po = orvale_test::headless(jack.options());
        ChildProcess player(roms.install_player(), {"-vport"}, po);
        jack.start_sender_to("sender", "Orvale SC55:Orvale SC55", 2);
        // Two rounds, 120 ms each, and the serial line's 3125 bytes a second.
        const size_t want = 2 * sender_round().size();
        for (int i = 0; i < 600 && player.running(); ++i) {  // 30 s at most: the machine may be loaded
            if (echoed_bytes(player.out_so_far()).size() >= want) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);  // and nothing after them
        player.send_signal(SIGTERM);
        const auto r = player.wait(10000ms);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("No midi input"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Failed to initialize the MIDI Input"), std::string::npos) << r.err;
        const std::string audio = "Audio Actual: ";
        const size_t after_audio = r.out.find('\n', r.out.find(audio));
        ASSERT_NE(after_audio, std::string::npos) << r.out;
        expect_alsa_line(r.out.substr(after_audio + 1));
        EXPECT_NE(r.out.find(kJackPortLine), std::string::npos) << r.out;
        expect_whole_rounds(echoed_bytes(r.out), 2, true);
    }
}

// The same on the ALSA sequencer, where the kernel offers one: a program
// connects to the player's ALSA port and the firmware echoes what it sends.
TEST(MidiVirtualPort, PlayerFirmwareHearsAProgramThatConnectsOnAlsa) {
    if (!have_alsa_sequencer())
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq: the kernel has no snd-seq; "
                        "`modprobe snd-seq-dummy` where that is allowed)";
    orvale_test::RomSetFixture roms(RomSet::SC55mk1);
    echo_firmware::install(roms, RomSet::SC55mk1);
    ProcessOptions po = orvale_test::headless();
    po.env["JACK_DEFAULT_SERVER"] = unique_name("absent");
    po.env["JACK_NO_START_SERVER"] = "1";
    po.timeout = 30000ms;
    ChildProcess player(roms.install_player(), {"-vport"}, po);
    ProcessOptions so;
    so.env = {{"ORVALE_TEST_MIDI_SEND", "orvale-sender"},
              {"ORVALE_TEST_MIDI_API", "alsa"},
              {"ORVALE_TEST_MIDI_TO", "Orvale SC55:Orvale SC55"},
              {"ORVALE_TEST_MIDI_ROUNDS", "2"}};
    so.timeout = 30000ms;
    so.timeout_signal = SIGINT;
    ChildProcess sender(self_path(), {}, so);
    const size_t want = 2 * sender_round().size();
    for (int i = 0; i < 600 && player.running(); ++i) {  // 30 s at most: the machine may be loaded
        if (echoed_bytes(player.out_so_far()).size() >= want) break;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    sender.send_signal(SIGINT);
    sender.wait(5000ms);
    player.send_signal(SIGTERM);
    const auto r = player.wait(10000ms);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("MIDI input created: ALSA sequencer port Orvale SC55:Orvale SC55"),
              std::string::npos)
        << r.out;
    expect_whole_rounds(echoed_bytes(r.out), 2, true);
}

// -listmidi numbers the ports as -p: takes them: with -vport -p:<n> the
// player says it opened the port listed at n, and the firmware hears that
// port's notes, not the other's.
TEST(MidiVirtualPort, ListedNumbersAreThePortsMinusPOpens) {
    REQUIRE_JACKD();
    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    ASSERT_TRUE(jack.start_midiseq("seqa", 60, 63));
    ASSERT_TRUE(jack.start_midiseq("seqb", 70, 73));
    orvale_test::RomSetFixture roms(RomSet::SC55mk1);
    echo_firmware::install(roms, RomSet::SC55mk1);
    const ProcessOptions po = orvale_test::headless(jack.options());
    const std::string link = roms.install_player();

    const auto list = orvale_test::run_process(link, {"-listmidi"}, po);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    const std::string head = "MIDI input ports (Jack), as -p:<number> takes them:\n";
    ASSERT_EQ(list.out.rfind(head, 0), 0u) << list.out;
    const bool a_first = list.out == head + "  0: seqa:out\n  1: seqb:out\n";
    ASSERT_TRUE(a_first || list.out == head + "  0: seqb:out\n  1: seqa:out\n") << list.out;

    for (int port : {0, 1}) {
        SCOPED_TRACE(port);
        const bool is_a = (port == 0) == a_first;
        ChildProcess player(link, {"-vport", "-p:" + std::to_string(port)}, po);
        for (int i = 0; i < 600 && player.running(); ++i) {  // 30 s at most: the machine may be loaded
            if (echoed_bytes(player.out_so_far()).size() >= 12) break;
            std::this_thread::sleep_for(50ms);
        }
        player.send_signal(SIGTERM);
        const auto r = player.wait(10000ms);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string opened = "MIDI input opened: port " + std::to_string(port) + ": " +
                                   (is_a ? "seqa:out" : "seqb:out") + " (Jack)\n";
        EXPECT_NE(r.out.find(opened), std::string::npos) << r.out;
        // Our own port comes first, so it has the plain client name.
        EXPECT_LT(r.out.find(kJackPortLine), r.out.find(opened)) << r.out;
        const std::vector<uint8_t> echoed = echoed_bytes(r.out);
        ASSERT_GE(echoed.size(), 12u) << r.out;
        for (size_t i = 0; i < echoed.size(); ++i) {
            if (echoed[i] == 0x90 || echoed[i] == 0x80 || echoed[i] == 64) continue;
            EXPECT_TRUE(is_a ? (echoed[i] == 60 || echoed[i] == 63) : (echoed[i] == 70 || echoed[i] == 73))
                << "byte " << i << ": " << int(echoed[i]);
        }
    }
}

// -play: while a program sends to -vport: both streams reach the firmware,
// every message whole, and the song's running status is never read under a
// status the other program sent (the song sends its status again after a
// message of the other producer).
TEST(MidiVirtualPort, ASongAndLiveInputShareTheCable) {
    REQUIRE_JACKD();
    // The song: channel 2 (statuses the sender never uses), running status
    // throughout, events 1/24 s apart (8 ticks of 1/192 s) for 2 seconds.
    std::vector<uint8_t> track = {0x00, 0x91, 40, 100};  // note on 40
    std::vector<std::vector<uint8_t>> song = {{0x91, 40, 100}};
    for (int i = 1; i < 48; ++i) {
        const uint8_t note = uint8_t(40 + i % 24), velocity = uint8_t(i % 2 ? 0 : 90);
        track.insert(track.end(), {0x08, note, velocity});  // running status in the file too
        song.push_back({0x91, note, velocity});
    }
    track.insert(track.end(), {0x08, 0xC2, 0x07, 0x00, 0xFF, 0x2F, 0x00});
    song.push_back({0xC2, 0x07});
    std::vector<uint8_t> file = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 0,
                                 0,
                                 1,
                                 0,
                                 96,
                                 'M',
                                 'T',
                                 'r',
                                 'k',
                                 0,
                                 0,
                                 uint8_t(track.size() >> 8),
                                 uint8_t(track.size())};
    for (uint8_t b : track) file.push_back(b);

    JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    orvale_test::RomSetFixture roms(RomSet::SC55mk1);
    echo_firmware::install(roms, RomSet::SC55mk1);
    const std::string song_path = roms.dir() + "/song.mid";
    orvale_test::write_file(song_path, file);
    const ProcessOptions po = orvale_test::headless(jack.options());
    ChildProcess player(roms.install_player(), {"-vport", "-play:" + song_path}, po);
    jack.start_sender_to("sender", "Orvale SC55:Orvale SC55", 0, "jack", true);

    // Runs until the song's last message is echoed.
    auto song_done = [&](const std::string& out) {
        const std::vector<uint8_t> e = echoed_bytes(out);
        return std::search(e.begin(), e.end(), song.back().begin(), song.back().end()) != e.end();
    };
    for (int i = 0; i < 1200 && player.running() && !song_done(player.out_so_far()); ++i)
        std::this_thread::sleep_for(50ms);
    player.send_signal(SIGTERM);
    const auto r = player.wait(10000ms);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> echoed = echoed_bytes(r.out);
    ASSERT_TRUE(song_done(r.out)) << "the song did not end";

    // Read the stream as the firmware does: each message is the sender's
    // next one or the song's next one; the song's may lack its status byte
    // only right after a song message of the same status.
    const auto live = sender_messages(true);
    size_t next_live = 0, next_song = 0, live_seen = 0;
    uint8_t cable_status = 0;  // running status on the cable
    bool last_was_song = false;
    for (size_t i = 0; i < echoed.size();) {
        const auto& l = live[next_live % live.size()];
        const bool is_live =
            echoed.size() - i >= l.size() && std::equal(l.begin(), l.end(), echoed.begin() + i);
        if (is_live && echoed[i] >= 0x80) {
            i += l.size();
            ++next_live;
            ++live_seen;
            if (l[0] < 0xF0)
                cable_status = l[0];
            else if (l[0] < 0xF8)
                cable_status = 0;
            last_was_song = false;
            continue;
        }
        ASSERT_LT(next_song, song.size()) << "byte " << i << " belongs to neither stream";
        const auto& m = song[next_song];
        if (echoed[i] < 0x80) {
            // Running status: the song's own, on an unbroken song stream.
            ASSERT_TRUE(last_was_song && cable_status == m[0])
                << "song message " << next_song << " at byte " << i << " would be read under status "
                << int(cable_status);
            ASSERT_TRUE(std::equal(m.begin() + 1, m.end(), echoed.begin() + i))
                << "song message " << next_song;
            i += m.size() - 1;
        } else {
            ASSERT_TRUE(echoed.size() - i >= m.size() && std::equal(m.begin(), m.end(), echoed.begin() + i))
                << "byte " << i << ": neither the sender's next message nor song message " << next_song;
            i += m.size();
        }
        cable_status = m[0] < 0xF0 ? m[0] : 0;
        last_was_song = true;
        ++next_song;
    }
    EXPECT_EQ(next_song, song.size());
    EXPECT_GE(live_seen, 20u) << "too little live input while the song played";
}

}  // namespace
