// The real program with -gs and -gm on a machine without any MIDI service:
// it says so, warns, runs on, and the reset message reaches the firmware
// whole and first, through the serial port or through the sub-MCU and the
// link. The firmware echoes every byte it receives to an unmapped address,
// which the machine prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/midi_queue.h"
#include "submcu/echo_firmware.h"
#include "support/rom_fixture.h"

namespace {

using namespace std::chrono_literals;
using orvale_test::ChildProcess;
using orvale_test::ProcessOptions;
using orvale_test::ProcessResult;

TEST(PlayerMidi, ResetMessageReachesTheFirmwareWithoutAMidiService) {
    struct Case {
        RomSet set;
        const char* option;
        std::vector<uint8_t> message;
    };
    const std::vector<uint8_t> gs(std::begin(kGsResetMessage), std::end(kGsResetMessage));
    const std::vector<uint8_t> gm(std::begin(kGmResetMessage), std::end(kGmResetMessage));
    const Case cases[] = {
        {RomSet::SC55mk1, "-gs", gs}, {RomSet::SC55mk1, "-gm", gm},   // serial port, mk1 class
        {RomSet::SCB55, "-gs", gs},   {RomSet::RLP3237, "-gm", gm},   // serial port, card class
        {RomSet::SC55mk2, "-gs", gs}, {RomSet::SC155mk2, "-gm", gm},  // sub-MCU and link
    };

    // No ALSA sequencer here; and a JACK server that does not exist.
    ProcessOptions po = orvale_test::without_jack(orvale_test::headless());
    po.timeout = 20000ms;

    // All players at once; each runs 1.5 s after its audio device is open.
    std::vector<std::unique_ptr<orvale_test::RomSetFixture>> sets;
    std::vector<std::unique_ptr<ChildProcess>> players;
    for (const Case& c : cases) {
        auto roms = std::make_unique<orvale_test::RomSetFixture>(c.set);
        echo_firmware::install(*roms, c.set);
        players.push_back(
            std::make_unique<ChildProcess>(roms->install_player(), std::vector<std::string>{c.option}, po));
        sets.push_back(std::move(roms));
    }
    for (auto& p : players)
        for (int i = 0; i < 400 && p->running(); ++i) {
            if (p->out_so_far().find("Audio Actual: ") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
    std::this_thread::sleep_for(1500ms);
    for (auto& p : players) p->send_signal(SIGTERM);

    for (size_t i = 0; i < players.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(rom_set_name(c.set)) + " " + c.option);
        const ProcessResult r = players[i]->wait(10000ms);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("No midi input\n"), std::string::npos) << r.out;
        EXPECT_NE(
            r.err.find(
                "ERROR: Failed to initialize the MIDI Input.\nWARNING: Continuing without MIDI Input...\n"),
            std::string::npos)
            << r.err;
        // Exactly the message's bytes, in order, and nothing else echoed.
        std::string echoed;
        for (size_t at = 0; (at = r.out.find("Unknown write 7000 ", at)) != std::string::npos;) {
            const size_t end = r.out.find('\n', at);
            echoed += r.out.substr(at, end - at + 1);
            at = end;
        }
        EXPECT_EQ(echoed, echo_firmware::echo_lines(c.message)) << r.out;
    }
}

}  // namespace
