// The plugin with a thread of ours playing blocks without pause while the
// host's main thread loads states, changes the ROM set and reads parameters:
// engines are made on the loader, handed to the playing thread and freed off
// it while it plays. Run under ThreadSanitizer and AddressSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clap/clap_host.h"
#include "support/rom_fixture.h"

namespace {

using namespace orvale_clap_test;
namespace fs = std::filesystem;

// One playing thread processes without pause while this thread loads states, first in quick turns
// and then one at a time, checking the sound after each. The log tells when a load is done, the
// shared peak tells what is heard.
TEST(ClapThreads, StateLoadedAndRomSetChangedWhileAnotherThreadProcesses) {
    orvale_test::TempDir other("orvale-clap-threads-"), home("orvale-clap-home-");
    unsetenv("ORVALE_SC55_ROMS");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", home.path().c_str(), 1);
    // Links give the same images a second path, so a log line naming this folder can only come
    // from the second state.
    for (const auto& f : fs::directory_iterator(kDemoRoms))
        if (f.path().extension() == ".bin") fs::create_symlink(f.path(), other.file(f.path().filename().string()));
    const std::vector<std::string> states = {
        "orvale-sc55 clap state\nversion 1\nrom_folder " + kDemoRoms + "\nrom_set mk1\ngain_db -3\n",
        "orvale-sc55 clap state\nversion 1\nrom_folder " + other.path() + "\nrom_set auto\n",
        "orvale-sc55 clap state\nversion 1\nrom_folder " + other.file("missing") + "\n",
    };

    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    ASSERT_TRUE(inst.load_state(states[0]));
    ASSERT_TRUE(inst.activate(48000));

    // Shared by both threads: loudest is the left channel's peak since this thread last zeroed it,
    // and finite stays false after one failure.
    std::atomic<bool> stop{false};
    std::atomic<float> loudest{0.0f};
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> left(512), right(512);
        uint32_t round = 0;
        while (!stop.load()) {
            EventList events;
            events.midi(round % 512, {0x90, uint8_t(48 + round % 24), 100});
            // Ends the note begun 13 blocks earlier: round 13 releases key 48, struck in round 0.
            events.midi((round * 7) % 512, {0x80, uint8_t(48 + (round + 11) % 24), 0});
            if (round % 13 == 0) events.midi(5, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
            // Round 0 sends 0, round 97 sends 3, round 194 sends 0 again.
            if (round % 97 == 0) events.param(100, kRomSetParam, double((round / 97) % 2 ? 3 : 0));
            if (round % 31 == 0) events.param(300, kGainParam, -double(round % 5));
            // From 1 to 512 frames, so the buffers suffice; 37 is odd, so 512 rounds in a row take
            // every size once.
            const uint32_t n = 1 + (round * 37) % 512;
            if (inst.process(n, events, left.data(), right.data()) != CLAP_PROCESS_CONTINUE) finite = false;
            float m = 0;
            for (uint32_t i = 0; i < n; ++i) {
                if (!std::isfinite(left[i]) || !std::isfinite(right[i])) finite = false;
                m = std::max(m, std::fabs(left[i]));
            }
            // A failed exchange reloads cur, so a zero stored meanwhile by the other thread is
            // seen and the peak is tried again.
            for (float cur = loudest.load(); m > cur && !loudest.compare_exchange_weak(cur, m);) {
            }
            ++blocks;
            ++round;
        }
    });
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(inst.load_state(states[i % states.size()]));
        (void)inst.value(kRomSetParam);
        (void)inst.save_state();
        // Mostly 3 ms, so loads follow closely; the six 40 ms pauses fall twice on each state.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 == 0 ? 40 : 3));
    }
    // Waits until the log has `count` lines holding `text`.
    auto wait_for = [&](const std::string& text, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            size_t seen = 0;
            for (const std::string& line : inst.log()) seen += line.find(text) != std::string::npos;
            // After 60 seconds this gives false instead of hanging.
            if (seen >= count || std::chrono::steady_clock::now() > deadline) return seen >= count;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // The log keeps the lines of earlier loads, so a new one shows only as a count above that
    // taken before the load.
    auto count = [&](const std::string& text) {
        size_t seen = 0;
        for (const std::string& line : inst.log()) seen += line.find(text) != std::string::npos;
        return seen;
    };
    // A folder that holds nothing: once the loader has said so, the playing thread falls silent.
    const size_t silent_before = count("silent");
    ASSERT_TRUE(inst.load_state(states[2]));
    ASSERT_TRUE(wait_for("silent", silent_before + 1)) << inst.log_text();
    // Blocks still sounding must end before the peak is zeroed, or their level would count as
    // noise in the silent stretch.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    loudest = 0.0f;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(loudest.load(), 0.0f);
    // And plays again from the next good state.
    const size_t loaded_before = count("loaded from " + other.path());
    ASSERT_TRUE(inst.load_state(states[1]));
    ASSERT_TRUE(wait_for("loaded from " + other.path(), loaded_before + 1)) << inst.log_text();
    loudest = 0.0f;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(loudest.load(), 0.01f);
    stop = true;
    // Joined before deactivate, which must not run beside process, and before the locals the
    // thread refers to go away.
    audio.join();
    EXPECT_TRUE(finite.load());
    // Over 100 blocks also means that round 97, the first change to ROM set 3, was reached.
    EXPECT_GT(blocks.load(), 100u);
    inst.deactivate();
}

}  // namespace
