/*
 * Times ROM preparation at two levels: descrambling one buffer in memory, and the whole path from
 * opening a set's files through loading the images to closing them. Inputs and destination buffers
 * are made before timing starts, and both benchmarks report throughput in bytes.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "machine/rom.h"
#include "host/rom_files.h"
#include "support/rom_fixture.h"

// Descrambling one 8 MB wave ROM (the JV-880 expansion's size).
static void BM_Rom_Descramble(benchmark::State& state) {
    const size_t size = 0x800000;
    const std::vector<uint8_t> src = orvale_test::pattern_bytes(size, 1);
    std::vector<uint8_t> dest(size);
    for (auto _ : state) {
        rom_descramble(src.data(), dest.data(), size);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_Rom_Descramble)->Unit(benchmark::kMillisecond);

// Opening, reading and descrambling a full JV-880 set (16 MB of files, 14 MB
// of wave ROMs) from a warm page cache.
static void BM_Rom_LoadJv880Set(benchmark::State& state) {
    orvale_test::RomSetFixture fx(RomSet::JV880, "orvale-bench-");
    fx.fill_patterns(7).write();
    auto images = std::make_shared<RomImages>();
    const ModelFlags flags = model_flags_for(RomSet::JV880);
    int64_t bytes = 0;
    for (int slot = 0; slot < kRomSlotCount; ++slot)
        bytes += static_cast<int64_t>(orvale_test::rom_slot_nominal_size(RomSet::JV880, slot));
    for (auto _ : state) {
        RomLoader loader;
        // The two calls signal failure in opposite ways: false from rom_open_set, a non-zero
        // result from rom_load_images. Loading is not tried when opening fails.
        if (!rom_open_set(loader, fx.dir(), RomSet::JV880) || rom_load_images(loader, flags, *images)) {
            state.SkipWithError("loading failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        // Closing belongs to the timed work, since the next iteration opens the set again with a
        // new loader.
        rom_close_files(loader);
        benchmark::DoNotOptimize(images->waverom_exp);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_Rom_LoadJv880Set)->Unit(benchmark::kMillisecond);
