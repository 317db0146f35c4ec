// The board's frame sink: the chip's appends and the renderer's takes, both
// wrapping at the end of the buffer, and the write-position alignment made
// before each pass, which can take back the second frame of a two-frame
// period but never a final one.
#include <gtest/gtest.h>

#include <vector>

#include "machine/emulator.h"
#include "machine/work.h"

namespace {

TEST(FrameSink, TakeCopiesFromReadPosAndWrapsAtTheEnd) {
    struct Case {
        int32_t size, read_pos, count, next_read_pos;
    };
    const Case cases[] = {
        {8192, 7936, 256, 0},  // ending exactly at the end
        {8192, 0, 256, 256},
        {24, 20, 8, 4},   // crossing the end continues at 0
        {24, 22, 26, 0},  // longer than the buffer: wraps more than once
    };
    for (const Case& c : cases) {
        FrameSink sink;
        ASSERT_TRUE(frame_sink_alloc(sink, c.size));
        for (int32_t i = 0; i < c.size; ++i) sink.samples[size_t(i)] = static_cast<int16_t>(1000 + i);
        sink.read_pos = c.read_pos;
        std::vector<int16_t> out(size_t(c.count), -1);
        frame_sink_take(sink, out.data(), c.count);
        for (int32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(out[size_t(i)], 1000 + (c.read_pos + i) % c.size)
                << c.size << "/" << c.read_pos << " " << i;
        EXPECT_EQ(sink.read_pos, c.next_read_pos);
        EXPECT_EQ(sink.write_pos, 0);  // the writer's side is left alone
    }
}

TEST(FrameSink, FramesArriveInOrderAndTheWriterWraps) {
    FrameSink sink;
    ASSERT_TRUE(frame_sink_alloc(sink, 16));
    EXPECT_EQ(sink.samples, std::vector<int16_t>(16, 0));
    for (int i = 0; i < 6; ++i)
        frame_sink_put(sink, static_cast<int16_t>(10 * i), static_cast<int16_t>(10 * i + 1));
    EXPECT_EQ(sink.write_pos, 12);
    std::vector<int16_t> out(12, -1);
    frame_sink_take(sink, out.data(), 12);
    EXPECT_EQ(out, (std::vector<int16_t>{0, 1, 10, 11, 20, 21, 30, 31, 40, 41, 50, 51}));
    for (int i = 0; i < 3; ++i) frame_sink_put(sink, 7, -7);
    EXPECT_EQ(sink.write_pos, 2);  // 12, 14, then wrapped to 0
    EXPECT_EQ(sink.samples[0], 7);
    EXPECT_EQ(sink.samples[1], -7);
    EXPECT_EQ(sink.samples[2], 10);  // frame 1, untouched past the writer
}

TEST(FrameSink, NoStorageForANonPositiveSize) {
    FrameSink sink;
    for (int32_t size : {0, -8}) {
        EXPECT_FALSE(frame_sink_alloc(sink, size));
        EXPECT_EQ(sink.size, 0);
    }
}

TEST(FrameSink, AlignmentBeforeAPassAndTheFinalPosition) {
    auto roms = std::make_shared<RomImages>();
    auto emu = emu_create(RomSet::SC55mk2, roms);
    ASSERT_TRUE(frame_sink_alloc(emu->sink, 16));
    struct Case {
        uint8_t mode;
        int32_t write, aligned, final_pos;
    };
    // Two frames per period (output_mode bit 6): back to a multiple of 4
    // values, else of 2. The final position is always the multiple of 4.
    const Case cases[] = {
        {0x40, 6, 4, 4}, {0x40, 4, 4, 4}, {0x40, 0, 0, 0}, {0xFF, 14, 12, 12},
        {0x00, 6, 6, 4}, {0x00, 7, 6, 4}, {0xBF, 6, 6, 4}, {0x00, 12, 12, 12},
    };
    for (const Case& c : cases) {
        emu->pcm.output_mode = c.mode;
        emu->sink.write_pos = c.write;
        EXPECT_EQ(work_align_write_pos(*emu), c.aligned) << int(c.mode) << " " << c.write;
        EXPECT_EQ(emu->sink.write_pos, c.aligned);
        EXPECT_EQ(frame_sink_final_pos(emu->sink), c.final_pos);
    }
}

}  // namespace
