// Real General MIDI songs through our own firmware: the 31 songs of Debian's
// openttd-openmsx package (installed by scripts/deps.sh), each rendered in full. Dense
// songs must keep their headroom (fewer than 1 in 100 000 samples at full scale), a song
// that plays channel 10 must get its drums (a voice playing from the drum waves at an
// audible level), and the whole corpus must play without clicks: at most one isolated
// spike in ten seconds of music.
//
// The songs render in parallel threads, one emulated unit each. The test is skipped in the
// sanitizer build, where it would take many minutes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/smf.h"
#include "kit/song_render.h"
#include "machine/emulator.h"
#include "machine/rom.h"
#include "render/spike_count.h"
#include "support/public_unit.h"

namespace {

const std::string kDemoDir = std::string(ORVALE_BUILD_DIR) + "/demo";

// The package's song directory (its place has moved between releases).
std::string corpus_dir() {
    for (const char* d : {"/usr/share/games/openttd/baseset/openmsx", "/usr/share/openttd/baseset/openmsx",
                          "/usr/share/games/openttd/data/openmsx"}) {
        struct stat st;
        if (stat(d, &st) == 0 && S_ISDIR(st.st_mode)) return d;
    }
    return "";
}

std::vector<std::string> songs_in(const std::string& dir) {
    std::vector<std::string> songs;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".mid") songs.push_back(n);
        }
        closedir(d);
    }
    std::sort(songs.begin(), songs.end());
    return songs;
}

// Counts full-scale samples, and watches the sound chip for drum voices: a voice whose
// wave bank is wave ROM 2 (where the drum waves live: bank field 2) playing with an
// amplitude ramp above 1/16 of full.
struct CorpusSink : RenderSink {
    explicit CorpusSink(Emulator& e) : emu(e) {}
    bool frames(const int16_t* s, size_t count) override {
        for (size_t i = 0; i < 2 * count; ++i) clipped += s[i] >= 32767 || s[i] <= -32767;
        samples += 2 * count;
        spikes.frames(s, count);
        const uint32_t enabled = emu.pcm.enable_stage & emu.pcm.enable_commit;
        for (int v = 0; v < 28; ++v)
            if ((enabled >> v & 1) && (emu.pcm.ram2[v][7] >> 8 & 0x0F) == 2 && emu.pcm.ram2[v][9] > 2048)
                drums_heard = true;
        return true;
    }
    Emulator& emu;
    uint64_t clipped = 0, samples = 0;
    bool drums_heard = false;
    orvale_test::StereoSpikes spikes;
};

struct SongResult {
    std::string name, error;
    uint64_t clipped = 0, samples = 0, spikes = 0;
    double seconds = 0;
    bool uses_drums = false, drums_heard = false;
};

SongResult render_one(const std::string& path, const std::shared_ptr<const orvale::Roms>& roms) {
    SongResult r;
    r.name = path.substr(path.rfind('/') + 1);
    SmfSong song;
    if (!smf_load(path, song, r.error)) return r;
    for (const SmfEvent& e : song.events) {
        const uint8_t* b = song.bytes.data() + e.offset;
        if (e.length == 3 && b[0] == 0x99 && b[2] > 0) r.uses_drums = true;
    }
    RenderSettings settings;
    settings.startup_frames = uint64_t(kRenderDefaultStartupSeconds * 64000);
    settings.tail_frames = 64000;
    auto unit = orvale::Unit::create(roms);
    CorpusSink sink(orvale_test::machine_of(*unit));
    render_song(*unit, song, settings, sink);
    r.clipped = sink.clipped;
    r.samples = sink.samples;
    r.drums_heard = sink.drums_heard;
    r.spikes = sink.spikes.spikes();
    r.seconds = sink.spikes.seconds();
    return r;
}

TEST(GmCorpus, OpenmsxSongsKeepTheirHeadroomAndGetTheirDrums) {
#if defined(ORVALE_SANITIZED_BUILD)
    GTEST_SKIP() << "rendering the whole corpus takes many minutes under the sanitizers";
#endif
    const std::string dir = corpus_dir();
    ASSERT_FALSE(dir.empty()) << "the openttd-openmsx songs are missing: run scripts/deps.sh";
    const std::vector<std::string> songs = songs_in(dir);
    ASSERT_GE(songs.size(), 31u);

    std::string error;
    auto loaded = orvale::load_roms(kDemoDir + "/roms", orvale::Model::SC55mk1, &error);
    ASSERT_TRUE(loaded) << error;
    const std::shared_ptr<const orvale::Roms>& shared = loaded;

    std::vector<SongResult> results(songs.size());
    std::atomic<size_t> next{0};
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 6u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < songs.size();)
                results[i] = render_one(dir + "/" + songs[i], shared);
        });
    for (auto& t : pool) t.join();

    int with_drums = 0;
    uint64_t spikes = 0;
    double seconds = 0;
    for (const SongResult& r : results) {
        spikes += r.spikes;
        seconds += r.seconds;
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.error, "");
        EXPECT_GT(r.samples, 64000u * 2 * 20);  // every song is longer than 20 s
        EXPECT_LT(r.clipped * 100000, r.samples)
            << r.clipped << " of " << r.samples << " samples at full scale";
        if (r.uses_drums) {
            ++with_drums;
            EXPECT_TRUE(r.drums_heard) << "channel 10 plays, but no drum was heard";
        }
    }
    EXPECT_GE(with_drums, 20);
    EXPECT_LE(double(spikes), 0.1 * seconds) << spikes << " clicks in " << seconds << " s of music";
    std::printf("corpus: %llu clicks in %.0f s\n", (unsigned long long)spikes, seconds);
}

}  // namespace
