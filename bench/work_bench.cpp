// Speed of one work-loop pass on a first-generation board (SC-55mk1) whose
// firmware keeps the on-chip devices busy: the three free-running timers and
// the 8-bit timer counting, the A/D converter scanning four channels, and
// LCD writes that keep restarting the LCD countdown.
//
// BM_Work_PassWithDevices holds the sound chip off (its clock is set beyond
// any cycle count, so pcm_update finds no period due): the cost of the pass
// itself. BM_Work_PassWithSoundChip lets the chip run its sample periods with
// nothing programmed, for comparison.
//
// BM_Work_SleepingPasses and BM_Work_SleepingRun run firmware that sleeps
// between the interrupts of a timer (every 1200 cycles), with the sound chip
// at its usual 33-slot period: pass by pass, and through work_run, which
// takes the quiet stretches at once. Items are passes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "firmware_unit.h"
#include "programs/bench_programs.h"
#include "machine/emulator.h"
#include "machine/work.h"

namespace {

void run_passes(benchmark::State& state, bool sound_chip) {
    std::string error;
    auto emu = bench::firmware_unit(RomSet::SC55mk1, programs::kDeviceFirmware, 0x3FFFF, error);
    if (!emu) return state.SkipWithError(error.c_str());
    for (int i = 0; i < 100000; ++i) work_pass(*emu);
    if (std::ftell(emu->out) != 0 || emu->lcd.lcd_countdown == 0)
        return state.SkipWithError("the firmware does not run cleanly");
    if (!sound_chip) emu->pcm.time = ~uint64_t{0};
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) work_pass(*emu);
    }
    benchmark::DoNotOptimize(emu->mcu.cycles);
    state.SetItemsProcessed(state.iterations() * 1000);
    std::fclose(emu->out);
}

void BM_Work_PassWithDevices(benchmark::State& state) { run_passes(state, false); }
void BM_Work_PassWithSoundChip(benchmark::State& state) { run_passes(state, true); }

void run_sleeping(benchmark::State& state, bool skipping) {
    std::string error;
    auto emu = bench::firmware_unit(RomSet::SC55mk1, programs::kSleepingFirmware, 0x3FFFF, error);
    if (!emu) return state.SkipWithError(error.c_str());
    if (!frame_sink_alloc(emu->sink, 8192)) return state.SkipWithError("no sink");  // frames end runs
    for (int i = 0; i < 100000; ++i) work_pass(*emu);
    if (std::ftell(emu->out) != 0 || !emu->mcu.sleeping)
        return state.SkipWithError("the firmware does not sleep");
    uint64_t passes = 0;
    for (auto _ : state) {
        if (skipping) {
            for (uint64_t n = 0; n < 10000;) n += work_run(*emu, 10000 - n);
        } else {
            for (int i = 0; i < 10000; ++i) {
                work_align_write_pos(*emu);
                work_pass(*emu);
            }
        }
        passes += 10000;
    }
    benchmark::DoNotOptimize(emu->mcu.cycles);
    state.SetItemsProcessed(int64_t(passes));
    std::fclose(emu->out);
}

void BM_Work_SleepingPasses(benchmark::State& state) { run_sleeping(state, false); }
void BM_Work_SleepingRun(benchmark::State& state) { run_sleeping(state, true); }

}  // namespace

BENCHMARK(BM_Work_PassWithDevices);
BENCHMARK(BM_Work_PassWithSoundChip);
BENCHMARK(BM_Work_SleepingPasses);
BENCHMARK(BM_Work_SleepingRun);
