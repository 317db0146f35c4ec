// The live runner on the demo ROM set: what the audio callback pulls is the
// silent ring once, then exactly the frames an offline render makes, with
// MIDI from the feed at the frames it names; after an underrun the work
// thread fills the ring up to the playback position and no further; stop
// needs no pull. The suites named *Threads also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <orvale/live.hpp>
#include <orvale/sc55.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kRomDir = std::string(ORVALE_BUILD_DIR) + "/demo/roms";

std::unique_ptr<orvale::Unit> demo_unit() {
    std::string error;
    auto unit = orvale::Unit::open(kRomDir, orvale::Model::SC55mk1, &error);
    EXPECT_TRUE(unit) << error;
    return unit;
}

// Waits until the work thread has rendered `frames` frames; false after 20 s.
bool wait_for_frames(const orvale::LiveRunner& live, uint64_t frames) {
    for (int i = 0; i < 20000 && live.frames() < frames; ++i) std::this_thread::sleep_for(1ms);
    return live.frames() >= frames;
}

TEST(LiveRunner, RingAndBlockSizesOfThePageOptions) {
    struct Case {
        int32_t page_size, page_count;
        bool ok;
        int32_t page, ring, block;
    };
    // Pages rounded down to a multiple of 8 values, 8 to 262136; a block is
    // half a page of stereo frames (a quarter of the values).
    const Case cases[] = {
        {512, 32, true, 512, 512 * 32, 128},
        {256, 32, true, 256, 256 * 32, 64},
        {1, 32, true, 8, 8 * 32, 2},
        {6, 2, true, 8, 16, 2},
        {1002, 3, true, 1000, 3000, 250},
        {1000000, 2, true, 262136, 2 * 262136, 65534},
        {262136, 8192, true, 262136, 262136 * 8192, 65534},  // 2^31 - 2^14 values still fit
        {262136, 8193, false, 0, 0, 0},                      // past 2^31 - 1 values
        {512, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        orvale::LiveRunner::Geometry g{};
        ASSERT_EQ(orvale::LiveRunner::geometry(c.page_size, c.page_count, g), c.ok) << c.page_size << ":" << c.page_count;
        if (!c.ok) continue;
        EXPECT_EQ(g.page_size, c.page) << c.page_size;
        EXPECT_EQ(g.ring_values, c.ring) << c.page_size;
        EXPECT_EQ(g.block_frames, c.block) << c.page_size;
    }
}

// A feed that posts a note-on and its note-off at fixed frames and lets a
// block run at most up to the next of them, as -play: does.
struct NoteFeed {
    orvale::Unit* unit;
    uint64_t on_at, off_at;
    std::vector<uint64_t> calls;  // the frame counts it was called with
    static uint64_t tick(void* user, uint64_t frames) {
        NoteFeed& f = *static_cast<NoteFeed*>(user);
        f.calls.push_back(frames);
        static const uint8_t on[] = {0x90, 60, 110}, off[] = {0x80, 60, 0};
        if (frames == f.on_at) f.unit->post_midi(on, sizeof on);
        if (frames == f.off_at) f.unit->post_midi(off, sizeof off);
        if (frames < f.on_at) return f.on_at - frames;
        if (frames < f.off_at) return f.off_at - frames;
        return UINT64_MAX;
    }
};

TEST(LiveRunnerThreads, PullsTheSilentRingThenTheOfflineFramesWithTheFeedsMidiOnTime) {
    constexpr uint64_t kOn = 40000, kOff = 52001, kTotal = 469 * 128;  // the unit boots in the first 0.5 s; whole blocks
    // Offline: the same bytes posted between split renders.
    auto offline = demo_unit();
    ASSERT_TRUE(offline);
    std::vector<int16_t> expected(2 * kTotal);
    const uint8_t on[] = {0x90, 60, 110}, off[] = {0x80, 60, 0};
    offline->render(expected.data(), kOn);
    offline->post_midi(on, sizeof on);
    offline->render(expected.data() + 2 * kOn, kOff - kOn);
    offline->post_midi(off, sizeof off);
    offline->render(expected.data() + 2 * kOff, kTotal - kOff);
    bool sounds = false;
    for (uint64_t i = 2 * kOn; i < 2 * kOff; ++i) sounds |= expected[i] != 0;
    ASSERT_TRUE(sounds) << "the note should sound, or this test shows nothing";

    auto unit = demo_unit();
    ASSERT_TRUE(unit);
    auto live = orvale::LiveRunner::create(unit->handle(), 512, 8);  // blocks of 128 frames, a ring of 16 blocks
    ASSERT_TRUE(live);
    NoteFeed feed{unit.get(), kOn, kOff, {}};
    live->set_feed(&NoteFeed::tick, &feed);
    ASSERT_TRUE(live->start());
    const size_t ring = size_t(live->sizes().ring_values), block = 2 * size_t(live->block_frames());
    std::vector<int16_t> pulled(ring + expected.size());
    // The device pulls a block only once the ring holds it, and never takes
    // the read position round to the write position (a full ring looks so):
    // no underrun.
    for (size_t at = 0; at + block <= pulled.size(); at += block) {
        const uint64_t written = at + block >= ring ? (at + block - ring) / 2 + 1 : 0;
        ASSERT_TRUE(wait_for_frames(*live, written)) << "the work thread stalled at " << live->frames();
        live->pull(pulled.data() + at, block);
    }
    live->stop();

    for (size_t i = 0; i < ring; ++i) ASSERT_EQ(pulled[i], 0) << "value " << i << " of the first ring";
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(pulled[ring + i], expected[i]) << "frame " << i / 2 << (i % 2 ? " right" : " left");

    // The feed saw the running frame count, and the note's frames exactly.
    ASSERT_FALSE(feed.calls.empty());
    EXPECT_EQ(feed.calls.front(), 0u);
    for (size_t i = 1; i < feed.calls.size(); ++i) ASSERT_LT(feed.calls[i - 1], feed.calls[i]);
    EXPECT_NE(std::find(feed.calls.begin(), feed.calls.end(), kOn), feed.calls.end());
    EXPECT_NE(std::find(feed.calls.begin(), feed.calls.end(), kOff), feed.calls.end());
}

// A ring of four blocks of 16 frames. The device pulls six blocks while the
// work thread is kept from the machine: silence, and the read position two
// blocks past the write position. Let go, the work thread fills those two
// blocks (32 frames) and no more; the next pulls play the ring where it was
// not refilled (silence) until they reach the refilled part.
TEST(LiveRunnerThreads, AfterAnUnderrunTheRingIsFilledUpToThePlaybackPositionOnly) {
    auto offline = demo_unit();
    ASSERT_TRUE(offline);
    std::vector<int16_t> expected(2 * 64);
    offline->render(expected.data(), 64);

    auto unit = demo_unit();
    ASSERT_TRUE(unit);
    auto live = orvale::LiveRunner::create(unit->handle(), 64, 2);
    ASSERT_TRUE(live);
    ASSERT_EQ(live->sizes().ring_values, 128);
    ASSERT_EQ(live->block_frames(), 16);
    std::vector<int16_t> block(32, 7);
    live->lock();
    ASSERT_TRUE(live->start());
    for (int i = 0; i < 6; ++i) {
        live->pull(block.data(), block.size());
        for (int16_t v : block) ASSERT_EQ(v, 0);
    }
    EXPECT_EQ(live->frames(), 0u);
    live->unlock();
    ASSERT_TRUE(wait_for_frames(*live, 32));
    std::this_thread::sleep_for(200ms);  // room for a fault to show: nothing more is due
    EXPECT_EQ(live->frames(), 32u);

    live->pull(block.data(), block.size());  // values 64-95: cleared at the pulls before, not refilled
    for (int16_t v : block) ASSERT_EQ(v, 0);
    ASSERT_TRUE(wait_for_frames(*live, 48));
    live->pull(block.data(), block.size());  // values 96-127: likewise
    for (int16_t v : block) ASSERT_EQ(v, 0);
    ASSERT_TRUE(wait_for_frames(*live, 64));
    live->pull(block.data(), block.size());  // values 0-31: the first frames the unit rendered
    for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], expected[i]) << i;
    live->stop();
    live->stop();  // again: nothing to do
}

// A device that keeps the ring from filling: here it pulls 64 frames from
// inside the feed, before every block the work thread renders, and the
// block is 64 frames, so the room stays where the first pull left it and
// the work thread never waits for it. Another thread still gets the
// machine between two blocks, again and again (a window that draws and that
// must see a quit request).
struct StarvingFeed {
    orvale::LiveRunner* live;
    std::vector<int16_t> block;
    static uint64_t tick(void* user, uint64_t) {
        auto& f = *static_cast<StarvingFeed*>(user);
        f.live->pull(f.block.data(), f.block.size());
        return f.block.size() / 2;
    }
};

TEST(LiveRunnerThreads, AnotherThreadGetsTheMachineWhileTheUnitRunsBehind) {
    auto unit = demo_unit();
    ASSERT_TRUE(unit);
    auto live = orvale::LiveRunner::create(unit->handle(), 512, 4);
    ASSERT_TRUE(live);
    StarvingFeed feed{live.get(), std::vector<int16_t>(2 * 64)};
    live->set_feed(&StarvingFeed::tick, &feed);
    std::vector<int16_t> first(2 * size_t(live->block_frames()));
    live->pull(first.data(), first.size());  // a block of room, so that the work thread starts
    ASSERT_TRUE(live->start());
    ASSERT_TRUE(wait_for_frames(*live, 1));
    std::atomic<int> held{0};
    std::thread window([&] {
        for (int i = 0; i < 20; ++i) {
            orvale::LiveRunner::Access machine(*live);
            held.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000 && held.load() < 20; ++i) std::this_thread::sleep_for(1ms);
    const int got = held.load();
    live->stop();  // lets a window thread that is still waiting have the machine
    window.join();
    EXPECT_EQ(got, 20) << "the machine was had " << got << " times in 20 s";
}

// The device never pulls: the ring stays full from the start and the work
// thread never runs the unit, and a stop still ends it.
TEST(LiveRunnerThreads, StopNeedsNoPull) {
    auto unit = demo_unit();
    ASSERT_TRUE(unit);
    auto live = orvale::LiveRunner::create(unit->handle(), 512, 32);
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->start());
    std::this_thread::sleep_for(50ms);
    live->stop();
    EXPECT_EQ(live->frames(), 0u);
    // And the destructor stops a runner left running.
    auto again = orvale::LiveRunner::create(unit->handle(), 512, 32);
    ASSERT_TRUE(again && again->start());
}

}  // namespace
