// Offline rendering speed: the demo song and the stress song (more notes than voices on
// all 16 channels, reverb and chorus up) through the demo ROM set, as the renderer runs
// them (2 s start-up, 2 s tail), on one core.
//
// Counters: x_realtime = emulated seconds per second of wall time (the target is 10 or
// more), peak_rss_MB = the process's peak resident memory so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include <orvale/sc55.hpp>
#include "kit/song_render.h"
#include "kit/smf.h"

namespace {

const std::string kDemoDir = std::string(ORVALE_BUILD_DIR) + "/demo";

std::shared_ptr<const orvale::Roms> demo_roms() {
    static std::shared_ptr<const orvale::Roms> roms = orvale::load_roms(kDemoDir + "/roms", orvale::Model::SC55mk1);
    return roms;
}

struct NullSink : RenderSink {
    bool frames(const int16_t* samples, size_t count) override {
        benchmark::DoNotOptimize(samples[count - 1]);
        return true;
    }
};

void render_file(benchmark::State& state, const char* name) {
    auto roms = demo_roms();
    SmfSong song;
    std::string error;
    if (!roms || !smf_load(kDemoDir + "/" + name, song, error)) {
        state.SkipWithError(("demo ROM set or song missing: " + error).c_str());
        return;
    }
    RenderSettings settings;
    settings.startup_frames = uint64_t(kRenderDefaultStartupSeconds * 64000);
    settings.tail_frames = uint64_t(kRenderDefaultTailSeconds * 64000);
    double emulated = 0;
    for (auto _ : state) {
        auto unit = orvale::Unit::create(roms);
        NullSink sink;
        RenderStats stats;
        render_song(*unit, song, settings, sink, &stats);
        emulated += double(stats.startup_frames + stats.output_frames) / 64000.0;
    }
    state.counters["x_realtime"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MB"] = double(ru.ru_maxrss) / 1024.0;
}

void BM_Render_DemoSong(benchmark::State& state) { render_file(state, "demo.mid"); }
void BM_Render_StressSong(benchmark::State& state) { render_file(state, "stress.mid"); }

}  // namespace

BENCHMARK(BM_Render_DemoSong)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Render_StressSong)->Unit(benchmark::kSecond)->UseRealTime();
