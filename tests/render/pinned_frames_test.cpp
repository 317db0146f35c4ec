// Pins the exact frames of two renders through the demo ROM set: the demo song and the
// stress song (every voice busy, reverb and chorus up), with the renderer's default
// start-up and tail. Any change to what the emulated machine outputs changes a hash; a
// commit that changes one on purpose (a new demo firmware) says so.
#include <gtest/gtest.h>
#include <orvale/sc55.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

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
                         testing::Values(Pin{"demo.mid", 1048000, 0xd73ca5f9eaa5d725ull},
                                         Pin{"stress.mid", 1513600, 0x982d458151386b95ull}),
                         [](const auto& info) {
                             return std::string(info.param.song).substr(0, info.param.song[0] == 'd' ? 4 : 6);
                         });

// The same images handed over from memory (the library reads them as it
// reads files) render the same frames as the images loaded from the folder.
TEST(PinnedFramesFromMemory, DemoSongIsTheSameAsFromTheFolder) {
    std::vector<std::vector<uint8_t>> files(orvale::kRomSlotCount);
    for (int slot = 0; slot < orvale::kRomSlotCount; ++slot) {
        const char* name = orvale::model_file_name(orvale::Model::SC55mk1, slot);
        if (!name) continue;
        std::ifstream in(kDemoDir + "/roms/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        files[size_t(slot)].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::vector<std::span<const uint8_t>> spans(files.begin(), files.end());
    std::string error, info;
    auto from_memory = orvale::load_roms(orvale::Model::SC55mk1, spans, &error, &info);
    ASSERT_TRUE(from_memory) << error;
    EXPECT_EQ(info, "");  // every file of the set is there: nothing to report
    auto from_folder = orvale::load_roms(kDemoDir + "/roms", orvale::Model::SC55mk1, &error);
    ASSERT_TRUE(from_folder) << error;

    SmfSong song;
    ASSERT_TRUE(smf_load(kDemoDir + "/demo.mid", song, error)) << error;
    RenderSettings settings;
    settings.startup_frames = uint64_t(kRenderDefaultStartupSeconds * 64000);
    settings.tail_frames = uint64_t(kRenderDefaultTailSeconds * 64000);
    HashSink sinks[2];
    for (int i = 0; i < 2; i++) {
        auto unit = orvale::Unit::create(i ? from_memory : from_folder);
        ASSERT_TRUE(render_song(*unit, song, settings, sinks[i]));
    }
    EXPECT_GT(sinks[0].frames_seen, 0u);
    EXPECT_EQ(sinks[1].frames_seen, sinks[0].frames_seen);
    EXPECT_EQ(sinks[1].hash, sinks[0].hash);
}

}  // namespace
