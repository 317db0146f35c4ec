// A preset or project loaded while the plugin plays, as a DAW does it: a host
// thread restores the plugin's state again and again, a millisecond apart,
// while the audio thread goes on calling run() and delivering the worker's
// responses. Nothing may be freed under run()'s feet (the sanitizer build
// catches a use after free), every restore must take effect, and the unit
// must play afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "lv2/lv2_host.h"
#include "support/rom_fixture.h"

namespace {

using namespace orvale_lv2_test;

// Each restore builds and boots a unit: fewer in the sanitizer builds, where
// that is many times slower (the first restores found the fault all the same).
#if defined(__SANITIZE_THREAD__)
constexpr int kRestores = 50;
#elif defined(ORVALE_SANITIZED_BUILD)
constexpr int kRestores = 100;
#else
constexpr int kRestores = 300;
#endif

float peak_of(const std::vector<float>& x, size_t from) {
    float m = 0;
    for (size_t i = from; i < x.size(); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

TEST(Lv2Restore, RepeatedRestoresDuringRunAreSafe) {
    const uint32_t rate = 48000;
    Instance inst(rate);
    ASSERT_TRUE(inst.ok());
    inst.run(1, {set_string(0, kRomSetUri, "mk1")});
    inst.load(kDemoRoms);
    orvale_test::TempDir dir("orvale-lv2-restore-");
    LilvState* state = inst.save_state(dir.path());
    ASSERT_NE(state, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        const uint32_t sizes[] = {256, 64, 1, 512, 128, 1000};
        inst.keep_output = false;
        for (uint64_t round = 0; !stop.load(); ++round) {
            const uint32_t n = sizes[round % 6];
            // The demo firmware's sine on channel 1, a note in every other block.
            std::vector<Event> events = {midi(0, {round % 2 ? uint8_t(0x80) : uint8_t(0x90), 69, 100})};
            inst.run(n, events);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < kRestores; ++i) {
        inst.restore_state(state);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A few blocks more, so that the last restore is swapped in.
    const uint64_t seen = blocks.load();
    while (blocks.load() < seen + 20) std::this_thread::yield();
    stop = true;
    audio.join();

    // Each restore loaded the set (one line each) and none failed.
    size_t loads = 0;
    for (const std::string& line : inst.log())
        if (line.find("ROMs loaded from " + kDemoRoms) != std::string::npos) ++loads;
    EXPECT_EQ(loads, size_t(kRestores) + 1) << inst.log_text();  // and the first load
    EXPECT_EQ(inst.log_text().find(LV2_LOG__Error), std::string::npos) << inst.log_text();

    // The unit that came in last plays.
    inst.keep_output = true;
    inst.clear_output();
    inst.run(256, {midi(0, {0xC0, 0}), midi(1, {0x90, 69, 100})});
    for (int i = 0; i < 40; ++i) inst.run(256);
    EXPECT_GT(peak_of(inst.left(), 0), 0.05f);
    lilv_state_free(state);
}

}  // namespace
