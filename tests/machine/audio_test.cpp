// The sample ring between the sound chip and the audio device: its sizes, the
// callback's copy-and-clear with wrap-around, and the pacing rule that keeps
// the producer from ever overrunning the consumer for any -ab: value.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "machine/emulator.h"
#include "machine/work.h"

namespace {

TEST(SampleRingGeometry, PageSizesAreMultiplesOfEightWithinTheDeviceLimit) {
    struct Case {
        int32_t page_size, page_count;
        bool ok;
        int32_t eff_page, size, block_frames;
    };
    const Case cases[] = {
        {512, 32, true, 512, 16384, 128},  // defaults: 8192 frames, blocks of 256 values
        {256, 32, true, 256, 8192, 64},
        {1000, 3, true, 1000, 3000, 250},
        {1002, 2, true, 1000, 2000, 250},  // rounded down to a multiple of 8
        {6, 1, true, 8, 8, 2},             // raised to the smallest page
        {1, 5, true, 8, 40, 2},            // odd page sizes would give an empty ring
        {262136, 1, true, 262136, 262136, 65534},
        {1000000, 2, true, 262136, 524272, 65534},  // frame count must fit 16 bits
        {262136, 8192, true, 262136, 2147418112, 65534},
        {262136, 8193, false, 0, 0, 0},  // would not fit a 32-bit size
        {512, std::numeric_limits<int32_t>::max(), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SampleRingGeometry g{};
        const bool ok = sample_ring_geometry(c.page_size, c.page_count, g);
        EXPECT_EQ(ok, c.ok) << c.page_size << ":" << c.page_count;
        if (!ok || !c.ok) continue;
        EXPECT_EQ(g.page_size, c.eff_page) << c.page_size << ":" << c.page_count;
        EXPECT_EQ(g.size, c.size) << c.page_size << ":" << c.page_count;
        EXPECT_EQ(g.block_frames, c.block_frames) << c.page_size << ":" << c.page_count;
    }
}

TEST(SampleRing, CallbackCopiesClearsAndWrapsAtTheEnd) {
    struct Case {
        int32_t size, read_pos, count, next_read_pos;
    };
    const Case cases[] = {
        {16384, 16128, 256, 0},  // a block ending exactly at the end
        {16384, 0, 256, 256},
        {24, 20, 8, 4},   // a block crossing the end continues at 0
        {24, 22, 26, 0},  // longer than the ring: wraps more than once
    };
    for (const Case& c : cases) {
        SampleRing ring;
        ASSERT_TRUE(sample_ring_alloc(ring, c.size));
        for (int32_t i = 0; i < c.size; ++i) ring.samples[i] = static_cast<int16_t>(1000 + i);
        ring.read_pos = c.read_pos;
        std::vector<int16_t> out(c.count, -1);
        sample_ring_consume(ring, out.data(), c.count);
        for (int32_t i = 0; i < c.count; ++i) {
            const int32_t at = (c.read_pos + i) % c.size;
            // The second lap of the 26-value block reads what the first lap cleared.
            const int16_t want = i < c.size ? static_cast<int16_t>(1000 + at) : 0;
            EXPECT_EQ(out[i], want) << c.size << "/" << c.read_pos << " value " << i;
        }
        EXPECT_EQ(ring.read_pos.load(), c.next_read_pos);
        for (int32_t i = 0; i < c.size; ++i) {
            const int32_t rel = ((i - c.read_pos) % c.size + c.size) % c.size;
            const bool consumed = rel < c.count;
            EXPECT_EQ(ring.samples[i], consumed ? 0 : 1000 + i)
                << c.size << "/" << c.read_pos << " index " << i;
        }
    }
}

TEST(SampleRing, FreshRingPlaysSilenceAndFramesArriveInOrder) {
    SampleRing ring;
    ASSERT_TRUE(sample_ring_alloc(ring, 16));
    std::vector<int16_t> out(8, -1);
    sample_ring_consume(ring, out.data(), 8);
    EXPECT_EQ(out, std::vector<int16_t>(8, 0));
    // The producer starts at 0; the consumer now sits at 8.
    for (int i = 0; i < 6; ++i)
        sample_ring_put_frame(ring, static_cast<int16_t>(10 * i), static_cast<int16_t>(10 * i + 1));
    EXPECT_EQ(ring.write_pos.load(), 12);
    sample_ring_consume(ring, out.data(), 8);  // 8..15: frames 4 and 5, then the untouched rest
    EXPECT_EQ(out, (std::vector<int16_t>{40, 41, 50, 51, 0, 0, 0, 0}));
    for (int i = 0; i < 3; ++i) sample_ring_put_frame(ring, 7, 7);
    EXPECT_EQ(ring.write_pos.load(), 2);  // 12, 14, then wrapped to 0
}

// A model of the live player's two sides: the work thread's pacing test and
// frame writes against the device's fixed-size blocks. Every value written is
// non-zero and unique; the ring holds zero where the callback has cleared, so
// a write onto a non-zero value is an overrun of unplayed sound.
struct PacingRun {
    int overruns = 0;
    int64_t frames_played = 0;
    bool order_kept = true;
};

PacingRun run_pacing(int32_t size, int32_t block, bool two_frames, int periods) {
    auto roms = std::make_shared<RomImages>();
    auto emu = emu_create(RomSet::SC55mk2, roms);
    emu->pcm.output_mode = two_frames ? 0x40 : 0x00;
    sample_ring_alloc(emu->ring, size);
    PacingRun run;
    std::vector<int16_t> out(block);
    int16_t next = 1, expect = 1;
    bool first_block = true;
    for (int p = 0; p < periods; ++p) {
        while (work_ring_full(*emu)) {
            sample_ring_consume(emu->ring, out.data(), block);
            for (int16_t v : out) {
                if (v == 0) continue;  // silence before the ring first filled
                if (v != expect) run.order_kept = false;
                expect = static_cast<int16_t>(v == 32767 ? 1 : v + 1);
                ++run.frames_played;
            }
            first_block = false;
        }
        (void)first_block;
        for (int f = 0; f < (two_frames ? 2 : 1); ++f) {
            const int32_t wp = emu->ring.write_pos.load();
            if (emu->ring.samples[wp] != 0 || emu->ring.samples[wp + 1] != 0) ++run.overruns;
            const int16_t l = next;
            next = static_cast<int16_t>(next == 32767 ? 1 : next + 1);
            const int16_t r = next;
            next = static_cast<int16_t>(next == 32767 ? 1 : next + 1);
            sample_ring_put_frame(emu->ring, l, r);
        }
    }
    return run;
}

TEST(Pacing, NoPageOptionCanLosePacing) {
    std::vector<std::pair<int32_t, int32_t>> options;
    for (int32_t ps = 1; ps <= 70; ++ps)
        for (int32_t pc : {1, 2, 3, 7}) options.push_back({ps, pc});
    options.push_back({512, 32});
    options.push_back({1022, 5});
    for (auto [ps, pc] : options) {
        SampleRingGeometry g{};
        ASSERT_TRUE(sample_ring_geometry(ps, pc, g));
        const int32_t block = 2 * (g.page_size / 4);  // what the device asks per callback
        for (bool two : {false, true}) {
            const PacingRun run = run_pacing(g.size, block, two, 4 * g.size);
            EXPECT_EQ(run.overruns, 0) << "-ab:" << ps << ":" << pc << (two ? " two frames" : "");
            EXPECT_TRUE(run.order_kept) << "-ab:" << ps << ":" << pc << (two ? " two frames" : "");
            EXPECT_GT(run.frames_played, 2 * g.size) << "-ab:" << ps << ":" << pc;
        }
    }
}

TEST(Pacing, UnroundedPageSizeWouldLosePacingWithTwoFramesPerPeriod) {
    // -ab:6:2 taken literally: a ring of 12 values and blocks of 2 values.
    // read_pos then stops on 2, 6, 10, which a write_pos aligned to 4 never
    // equals, so the full test never fires and unplayed sound is overwritten.
    const PacingRun run = run_pacing(12, 2, true, 48);
    EXPECT_GT(run.overruns, 0);
}

TEST(Pacing, AlignmentRewritesWritePosBeforeTheFullTest) {
    auto roms = std::make_shared<RomImages>();
    auto emu = emu_create(RomSet::SC55mk2, roms);
    sample_ring_alloc(emu->ring, 16);
    struct Case {
        uint8_t mode;
        int32_t write, read;
        int32_t aligned;
        bool full;
    };
    const Case cases[] = {
        {0x40, 6, 8, 4, false}, {0x40, 6, 4, 4, true},  {0x00, 6, 6, 6, true},
        {0x00, 7, 6, 6, true},  {0xBF, 6, 4, 6, false}, {0x40, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        emu->pcm.output_mode = c.mode;
        emu->ring.write_pos = c.write;
        emu->ring.read_pos = c.read;
        EXPECT_EQ(work_ring_full(*emu), c.full) << int(c.mode) << " " << c.write << " " << c.read;
        EXPECT_EQ(emu->ring.write_pos.load(), c.aligned);
        EXPECT_EQ(work_ring_still_full(*emu), c.full);
    }
}

// The two real threads of the ring: a producer that paces itself exactly
// like the work thread and a consumer that takes blocks like the audio
// callback. Run under ThreadSanitizer this must report nothing. While the
// producer keeps ahead, the consumer plays exactly its values in order.
TEST(RingThreads, ProducerAndCallbackShareTheRingWithoutLocks) {
    auto roms = std::make_shared<RomImages>();
    auto emu = emu_create(RomSet::SC55mk2, roms);
    ASSERT_TRUE(sample_ring_alloc(emu->ring, 512));
    emu->pcm.output_mode = 0x40;
    constexpr int kValues = 200000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        int16_t next = 1;
        for (int v = 0; v < kValues; v += 4) {
            if (work_ring_full(*emu))
                while (work_ring_still_full(*emu)) std::this_thread::yield();
            for (int k = 0; k < 2; ++k) {
                const int16_t l = next;
                next = static_cast<int16_t>(next == 32767 ? 1 : next + 1);
                sample_ring_put_frame(emu->ring, l, next);
                next = static_cast<int16_t>(next == 32767 ? 1 : next + 1);
            }
        }
        done = true;
    });
    std::vector<int16_t> block(128);
    int64_t seen = 0, out_of_order = 0, blocks_after_done = 0;
    bool started = false, underrun = false;
    int16_t expect = 1;
    // Once the producer is done, at most one ring (4 blocks) is left to play.
    while (seen < kValues && blocks_after_done < 8) {
        if (done) ++blocks_after_done;
        sample_ring_consume(emu->ring, block.data(), 128);
        for (int16_t v : block) {
            if (v == 0) {
                underrun |= started;
                continue;
            }
            started = true;
            if (v != expect) ++out_of_order;
            expect = static_cast<int16_t>(v == 32767 ? 1 : v + 1);
            ++seen;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    producer.join();
    EXPECT_TRUE(started);
    if (!underrun) {
        EXPECT_EQ(out_of_order, 0);
        EXPECT_EQ(seen, kValues);
    }
}

}  // namespace
