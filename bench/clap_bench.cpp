// The CLAP plugin's process() against the LV2 plugin's run() in the same run:
// the demo song's MIDI events at 48000 Hz (converted from the unit's 64000 Hz)
// in blocks of 256 frames, as a DAW plays it, by one instance and by four
// played one after the other on one thread (four tracks on one core). Host
// side: the tests' hosts, keeping no output; the CLAP host calls process() on
// the benchmark's own thread.
//
// Counters: cpu_s_per_audio_s = CPU seconds spent per second of audio made (all
// instances together), latency_frames = the latency the plugin reports.
//
// BM_ClapEightInstancesMemory: eight active instances on one ROM set (the demo
// set, copied to a folder of its own so that no earlier instance loaded it);
// heap_MB = the heap they hold, first_MB = the first one's share (the images
// and its unit), each_further_MB = what each further one adds on average.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clap/clap_host.h"
#include "kit/smf.h"
#include "lv2/lv2_host.h"
#include "support/rom_fixture.h"

namespace {

constexpr uint32_t kRate = 48000, kBlock = 256;

struct Song {
    struct Block {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    };
    std::vector<Block> blocks;
    double seconds = 0;
};

// The demo song cut into blocks, with a second of tail.
const Song* demo_song(std::string* error) {
    static Song song;
    static std::string load_error;
    static const bool loaded = [] {
        SmfSong smf;
        if (!smf_load(std::string(ORVALE_BUILD_DIR) + "/demo/demo.mid", smf, load_error)) return false;
        const uint64_t length = smf_time_to_frames(smf, smf.end_time, kRate) + kRate;
        song.blocks.resize(size_t((length + kBlock - 1) / kBlock));
        for (const SmfEvent& e : smf.events) {
            const uint64_t frame = smf_time_to_frames(smf, e.time, kRate);
            song.blocks[size_t(frame / kBlock)].events.push_back(
                {uint32_t(frame % kBlock),
                 std::vector<uint8_t>(smf.bytes.begin() + e.offset, smf.bytes.begin() + e.offset + e.length)});
        }
        song.seconds = double(song.blocks.size() * kBlock) / kRate;
        return true;
    }();
    if (!loaded) *error = load_error;
    return loaded ? &song : nullptr;
}

void BM_ClapDemoSong(benchmark::State& state) {
    using namespace orvale_clap_test;
    std::string error;
    const Song* song = demo_song(&error);
    if (!song) {
        state.SkipWithError(error.c_str());
        return;
    }
    setenv("ORVALE_SC55_ROMS", kDemoRoms.c_str(), 1);
    Bundle bundle;
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < state.range(0); ++i) {
        instances.push_back(std::make_unique<Instance>(bundle));
        if (!instances.back()->ok() || !instances.back()->activate(kRate)) {
            state.SkipWithError("plugin not loaded");
            return;
        }
    }
    std::vector<EventList> lists(song->blocks.size());
    for (size_t b = 0; b < song->blocks.size(); ++b)
        for (const auto& [frame, bytes] : song->blocks[b].events) lists[b].midi(frame, bytes);
    std::vector<float> left(kBlock), right(kBlock);
    double seconds = 0;
    for (auto _ : state) {
        for (const EventList& events : lists)
            for (auto& inst : instances) inst->process(kBlock, events, left.data(), right.data());
        seconds += song->seconds;
    }
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["latency_frames"] = instances[0]->latency();
}
BENCHMARK(BM_ClapDemoSong)->ArgName("instances")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Lv2DemoSongBeside(benchmark::State& state) {
    using namespace orvale_lv2_test;
    std::string error;
    const Song* song = demo_song(&error);
    if (!song) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < state.range(0); ++i) {
        instances.push_back(std::make_unique<Instance>(kRate));
        if (!instances.back()->ok()) {
            state.SkipWithError("plugin not found");
            return;
        }
        instances.back()->keep_output = false;
        instances.back()->load(kDemoRoms);
    }
    std::vector<std::vector<Event>> lists(song->blocks.size());
    for (size_t b = 0; b < song->blocks.size(); ++b)
        for (const auto& [frame, bytes] : song->blocks[b].events) lists[b].push_back(midi(frame, bytes));
    double seconds = 0;
    for (auto _ : state) {
        for (const auto& events : lists)
            for (auto& inst : instances) inst->run(kBlock, events);
        seconds += song->seconds;
    }
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["latency_frames"] = instances[0]->latency();
}
BENCHMARK(BM_Lv2DemoSongBeside)->ArgName("instances")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_ClapEightInstancesMemory(benchmark::State& state) {
    using namespace orvale_clap_test;
    orvale_test::TempDir dir("orvale-clap-bench-");
    for (const auto& f : std::filesystem::directory_iterator(kDemoRoms))
        if (f.path().extension() == ".bin")
            std::filesystem::copy_file(f.path(), dir.file(f.path().filename().string()));
    setenv("ORVALE_SC55_ROMS", dir.path().c_str(), 1);
    Bundle bundle;
    double total = 0, first = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Instance>> instances;
        const size_t before = heap_in_use();
        for (int i = 0; i < 8; ++i) {
            instances.push_back(std::make_unique<Instance>(bundle));
            if (!instances.back()->activate(kRate)) {
                state.SkipWithError("plugin not loaded");
                return;
            }
            if (i == 0) first = double(heap_in_use() - before);
        }
        total = double(heap_in_use() - before);
    }
    state.counters["heap_MB"] = total / 1e6;
    state.counters["first_MB"] = first / 1e6;
    state.counters["each_further_MB"] = (total - first) / 7 / 1e6;
}
BENCHMARK(BM_ClapEightInstancesMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
