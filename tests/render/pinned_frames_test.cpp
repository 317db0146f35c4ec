// Pins the exact frames of two renders through the demo ROM set: the demo song and the
// stress song (every voice busy, reverb and chorus up), with the renderer's default
// start-up and tail. Any change to what the emulated machine outputs changes a hash; a
// commit that changes one on purpose (a new demo firmware) says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kit/smf.h"
#include "kit/song_render.h"
#include <orvale/sc55.hpp>

namespace {

const std::string kDemoDir = std::string(ORVALE_BUILD_DIR) + "/demo";

// 64-bit FNV-1a over the frames' bytes, little-endian.
struct HashSink : RenderSink {
    uint64_t hash = 14695981039346656037ull;
    uint64_t frames_seen = 0;
    bool frames(const int16_t* samples, size_t count) override {
        for (size_t i = 0; i < 2 * count; ++i) {
            const uint16_t v = static_cast<uint16_t>(samples[i]);
            for (uint8_t byte : {uint8_t(v & 0xFF), uint8_t(v >> 8)}) {
                hash ^= byte;
                hash *= 1099511628211ull;
            }
        }
        frames_seen += count;
        return true;
    }
};

struct Pin {
    const char* song;
    uint64_t frames;
    uint64_t hash;
};

class PinnedFrames : public testing::TestWithParam<Pin> {};

TEST_P(PinnedFrames, RenderIsBitForBitTheSame) {
    const Pin& pin = GetParam();
    std::string error;
    auto roms = orvale::load_roms(kDemoDir + "/roms", orvale::Model::SC55mk1, &error);
    ASSERT_TRUE(roms) << error;
    SmfSong song;
    ASSERT_TRUE(smf_load(kDemoDir + "/" + pin.song, song, error)) << error;

    RenderSettings settings;
    settings.startup_frames = uint64_t(kRenderDefaultStartupSeconds * 64000);
    settings.tail_frames = uint64_t(kRenderDefaultTailSeconds * 64000);
    auto unit = orvale::Unit::create(roms);
    HashSink sink;
    ASSERT_TRUE(render_song(*unit, song, settings, sink));
    EXPECT_EQ(sink.frames_seen, pin.frames);
    EXPECT_EQ(sink.hash, pin.hash) << std::hex << "got 0x" << sink.hash;
}

INSTANTIATE_TEST_SUITE_P(DemoSet, PinnedFrames,
                         testing::Values(Pin{"demo.mid", 1048000, 0x15dda6084c1945d1ull},
                                         Pin{"stress.mid", 1513600, 0x141c7c6f53d8e4ddull}),
                         [](const auto& info) {
                             return std::string(info.param.song).substr(0, info.param.song[0] == 'd' ? 4 : 6);
                         });

}  // namespace
