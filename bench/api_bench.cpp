// Rendering through the public C interface: ten seconds of the demo ROM set in blocks
// of 512 frames with a note-on or note-off at a frame inside every block, posted with
// its frame offset before the block, or plainly between the block's two halves split
// there by the caller. Both give the same frames; the difference is the cost of the
// stamped MIDI path.
//
// Counter: x_realtime = emulated seconds per second of wall time.
#include <benchmark/benchmark.h>
#include <orvale/sc55.h>

#include <string>
#include <vector>

namespace {

const std::string kRomDir = std::string(ORVALE_BUILD_DIR) + "/demo/roms";

void render_blocks(benchmark::State& state, bool stamped) {
    orvale_roms* roms = nullptr;
    if (orvale_roms_load(kRomDir.c_str(), ORVALE_MODEL_DETECT, &roms, nullptr) != ORVALE_OK) {
        state.SkipWithError("demo ROM set missing");
        return;
    }
    constexpr size_t kBlock = 512, kBlocks = 10 * 64000 / kBlock;
    std::vector<int16_t> out(2 * kBlock);
    double emulated = 0;
    for (auto _ : state) {
        orvale_unit* unit = nullptr;
        orvale_unit_create(roms, &unit, nullptr);
        for (size_t b = 0; b < kBlocks; ++b) {
            const uint8_t msg[] = {uint8_t(b % 2 ? 0x80 : 0x90), uint8_t(48 + b % 24), 100};
            const size_t at = b * 37 % kBlock;
            if (stamped) {
                orvale_unit_post_midi_at(unit, uint32_t(at), msg, sizeof msg);
                orvale_unit_render_s16(unit, out.data(), kBlock);
            } else {
                orvale_unit_render_s16(unit, out.data(), at);
                orvale_unit_post_midi(unit, msg, sizeof msg);
                orvale_unit_render_s16(unit, out.data() + 2 * at, kBlock - at);
            }
            benchmark::DoNotOptimize(out[2 * kBlock - 1]);
        }
        orvale_unit_destroy(unit);
        emulated += double(kBlocks * kBlock) / 64000.0;
    }
    orvale_roms_free(roms);
    state.counters["x_realtime"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

void BM_Api_RenderBlocksSplitForPlainMidi(benchmark::State& state) { render_blocks(state, false); }
void BM_Api_RenderBlocksWithStampedMidi(benchmark::State& state) { render_blocks(state, true); }

}  // namespace

BENCHMARK(BM_Api_RenderBlocksSplitForPlainMidi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Api_RenderBlocksWithStampedMidi)->Unit(benchmark::kMillisecond)->UseRealTime();
