// The LV2 plugin's run() in a host: the demo song's MIDI events as atom events,
// at 48000 Hz (converted from the unit's 64000 Hz) in blocks of 256 frames, as
// a DAW plays it. Host side: the tests' lilv host, keeping no output.
//
// Counters: x_realtime = host seconds played per second of wall time,
// latency_frames = the latency the plugin reports.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kit/smf.h"
#include "lv2/lv2_host.h"

namespace {

using namespace orvale_lv2_test;

void BM_Lv2RunDemoSong(benchmark::State& state) {
    constexpr uint32_t kRate = 48000, kBlock = 256;
    SmfSong song;
    std::string error;
    if (!smf_load(std::string(ORVALE_BUILD_DIR) + "/demo/demo.mid", song, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Instance inst(kRate);
    if (!inst.ok()) {
        state.SkipWithError("plugin not found");
        return;
    }
    inst.keep_output = false;
    inst.load(kDemoRoms);
    // Frames of each event, and a second of tail.
    std::vector<uint64_t> frames;
    for (const SmfEvent& e : song.events) frames.push_back(smf_time_to_frames(song, e.time, kRate));
    const uint64_t length = smf_time_to_frames(song, song.end_time, kRate) + kRate;

    double seconds = 0;
    for (auto _ : state) {
        size_t next = 0;
        for (uint64_t start = 0; start < length; start += kBlock) {
            std::vector<Event> events;
            for (; next < frames.size() && frames[next] < start + kBlock; ++next) {
                const SmfEvent& e = song.events[next];
                events.push_back(midi(uint32_t(frames[next] - start),
                                      std::vector<uint8_t>(song.bytes.begin() + e.offset,
                                                           song.bytes.begin() + e.offset + e.length)));
            }
            inst.run(kBlock, events);
        }
        seconds += double(length) / kRate;
    }
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["latency_frames"] = inst.latency();
}
BENCHMARK(BM_Lv2RunDemoSong)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
