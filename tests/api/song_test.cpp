// The C interface's MIDI files: event times worked out by hand on a small
// file, and a render of the demo song held against the renderer program's
// output file, byte for byte.
#include <gtest/gtest.h>
#include <orvale/sc55.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kBuild = ORVALE_BUILD_DIR;

// One track, 96 ticks per quarter note, 120 BPM by default: a note on at
// tick 0, a tempo change to 60 BPM at tick 96, its note off at tick 192,
// end of track at tick 288.
std::vector<uint8_t> small_song() {
    std::vector<uint8_t> track = {
        0x00, 0x90, 69,   100,                     // note on, tick 0
        0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tick 96: 1000000 us per quarter
        0x60, 0x80, 69,   0,                       // note off, tick 192
        0x60, 0xFF, 0x2F, 0x00,                    // end of track, tick 288
    };
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                                 1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(ApiSong, EventsAndTheirFramesAtEitherRate) {
    const std::vector<uint8_t> file = small_song();
    orvale_error error;
    orvale_song* song = nullptr;
    ASSERT_EQ(orvale_song_parse(file.data(), file.size(), &song, &error), ORVALE_OK) << error.message;
    ASSERT_EQ(orvale_song_event_count(song), 2u);
    const uint8_t* bytes = nullptr;
    ASSERT_EQ(orvale_song_event_bytes(song, 1, &bytes), 3u);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 69);
    // Tick 192 is half a second at 120 BPM, then a second at 60 BPM: 1.5 s.
    // The end, tick 288, is 2.5 s. At 66207 Hz: 1.5 * 66207 = 99310.5, so
    // the first frame that reaches it is 99311.
    struct Case {
        uint32_t rate;
        uint64_t off, end;
    } cases[] = {{64000, 96000, 160000}, {66207, 99311, 165518}};
    for (const Case& c : cases) {
        EXPECT_EQ(orvale_song_event_frame(song, 0, c.rate), 0u);
        EXPECT_EQ(orvale_song_event_frame(song, 1, c.rate), c.off) << c.rate;
        EXPECT_EQ(orvale_song_end_frame(song, c.rate), c.end) << c.rate;
    }
    EXPECT_EQ(orvale_song_event_bytes(song, 2, &bytes), 0u);
    EXPECT_EQ(bytes, nullptr);
    orvale_song_free(song);
}

TEST(ApiSong, AMalformedFileIsRefusedWithALine) {
    std::vector<uint8_t> file = small_song();
    file.resize(file.size() - 6);  // the track is cut short
    orvale_error error;
    orvale_song* song = reinterpret_cast<orvale_song*>(&error);
    EXPECT_EQ(orvale_song_parse(file.data(), file.size(), &song, &error), ORVALE_ERR_ARGUMENT);
    EXPECT_EQ(song, nullptr);
    EXPECT_NE(std::string(error.message), "");
    EXPECT_EQ(std::string(error.message).find('\n'), std::string::npos);
    EXPECT_EQ(orvale_song_parse(nullptr, 4, &song, &error), ORVALE_ERR_ARGUMENT);
}

namespace {
struct Collect {
    std::vector<int16_t> frames;
    uint64_t last_done = 0, total = 0;
    bool in_order = true;
};
int collect(void* user, const int16_t* frames, size_t count, uint64_t done, uint64_t total) {
    auto* c = static_cast<Collect*>(user);
    c->frames.insert(c->frames.end(), frames, frames + 2 * count);
    if (done != c->last_done + count) c->in_order = false;
    c->last_done = done;
    c->total = total;
    return 1;
}
}  // namespace

// The renderer program, at its defaults, writes a 16-bit WAV of the unit's
// frames; the library's render of the same song must give the same samples.
TEST(ApiSong, RenderOfTheDemoSongEqualsTheRendererProgramsFile) {
    const std::string wav = testing::TempDir() + "/api_song_demo.wav";
    const std::string cmd = kBuild + "/orvale-sc55-render -q -d " + kBuild + "/demo/roms -o " + wav + " " +
                            kBuild + "/demo/demo.mid";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> file = read_file(wav);
    std::remove(wav.c_str());
    // The samples are the "data" chunk's bytes.
    size_t pos = 12, data = 0, data_size = 0;
    while (pos + 8 <= file.size()) {
        const std::string id(file.begin() + long(pos), file.begin() + long(pos) + 4);
        const size_t size =
            file[pos + 4] | file[pos + 5] << 8 | file[pos + 6] << 16 | size_t(file[pos + 7]) << 24;
        if (id == "data") {
            data = pos + 8;
            data_size = size;
            break;
        }
        pos += 8 + size + (size & 1);
    }
    ASSERT_GT(data_size, 0u);
    ASSERT_LE(data + data_size, file.size());

    orvale_error error;
    orvale_unit* unit = nullptr;
    ASSERT_EQ(orvale_unit_open((kBuild + "/demo/roms").c_str(), ORVALE_MODEL_DETECT, &unit, &error),
              ORVALE_OK)
        << error.message;
    const std::vector<uint8_t> mid = read_file(kBuild + "/demo/demo.mid");
    orvale_song* song = nullptr;
    ASSERT_EQ(orvale_song_parse(mid.data(), mid.size(), &song, &error), ORVALE_OK) << error.message;
    Collect c;
    ASSERT_EQ(orvale_song_render(unit, song, collect, &c), ORVALE_OK);
    EXPECT_TRUE(c.in_order);
    EXPECT_EQ(c.total, orvale_song_render_length(song, orvale_unit_sample_rate(unit)));
    EXPECT_LE(c.last_done, c.total);
    ASSERT_EQ(c.frames.size() * 2, data_size);
    std::vector<uint8_t> ours(data_size);
    for (size_t i = 0; i < c.frames.size(); ++i) {
        ours[2 * i] = uint8_t(c.frames[i] & 0xFF);
        ours[2 * i + 1] = uint8_t(uint16_t(c.frames[i]) >> 8);
    }
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), file.begin() + long(data)));
    orvale_song_free(song);
    orvale_unit_destroy(unit);
}

// A callback that says stop ends the render at once.
TEST(ApiSong, TheCallbackStopsTheRender) {
    orvale_error error;
    orvale_unit* unit = nullptr;
    ASSERT_EQ(orvale_unit_open((kBuild + "/demo/roms").c_str(), ORVALE_MODEL_DETECT, &unit, &error),
              ORVALE_OK);
    const std::vector<uint8_t> file = small_song();
    orvale_song* song = nullptr;
    ASSERT_EQ(orvale_song_parse(file.data(), file.size(), &song, &error), ORVALE_OK);
    int calls = 0;
    auto stop = [](void* user, const int16_t*, size_t, uint64_t, uint64_t) {
        ++*static_cast<int*>(user);
        return 0;
    };
    EXPECT_EQ(orvale_song_render(unit, song, stop, &calls), ORVALE_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(orvale_song_render(nullptr, song, stop, &calls), ORVALE_ERR_ARGUMENT);
    orvale_song_free(song);
    orvale_unit_destroy(unit);
}
