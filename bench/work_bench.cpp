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
#include "machine/emulator.h"
#include "machine/work.h"

namespace {

constexpr const char* kFirmware = R"(
        .org 0
        .vector start
        .org 0x1000
start:  MOV:I   #0xFF00, R7          ; stack in on-chip RAM
        MOV:G.B #0x00, @0xFF90       ; free-running timer 1: clock select 0
        MOV:G.B #0x01, @0xFFA0       ; timer 2: clock select 1
        MOV:G.B #0x02, @0xFFB0       ; timer 3: clock select 2
        MOV:G.B #0x01, @0xFFD0       ; 8-bit timer: clock select 1
        MOV:G.B #0x33, @0xFFE8       ; A/D: start, scan mode, channels 0-3
        MOV:G.B #0x38, @0xF105       ; LCD: function set, two lines
        MOV:I   #0x8100, R4
outer:  MOV:G.B R1, @0xF104          ; an LCD data byte restarts the countdown
        MOV:E   #40, R2
inner:  MOV:G.W @R4, R0
        ADD:G.W R0, R1
        MOV:G.W R1, @(2,R4)
        ADD:Q.B #-1, R2
        BNE     inner
        BRA     outer
)";

void run_passes(benchmark::State& state, bool sound_chip) {
    std::string error;
    auto emu = bench::firmware_unit(RomSet::SC55mk1, kFirmware, 0x3FFFF, error);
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

constexpr const char* kSleepingFirmware = R"(
        .org 0
        .vector start
        .org 37 * 4
        .vector tick                 ; free-running timer 1, compare A
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:G.B #31, @0xE03D         ; sound chip: 33-slot period
        MOV:G.B #0x70, @0xFFF1       ; timer 1 at level 7
        MOV:G.B #0x01, @0xFF94       ; compare A = 0x012B: 300 counts of 4 cycles
        MOV:G.B #0x2B, @0xFF95
        MOV:G.B #0x01, @0xFF91       ; cleared on compare A
        MOV:G.B #0x20, @0xFF90       ; clock select 0, compare A request
        LDC.W   #0x0000, SR
idle:   SLEEP
        BRA     idle
tick:   MOV:G.B @0xFF91, R0
        AND.B   #0x0F, R0
        MOV:G.B R0, @0xFF91
        RTE
)";

void run_sleeping(benchmark::State& state, bool skipping) {
    std::string error;
    auto emu = bench::firmware_unit(RomSet::SC55mk1, kSleepingFirmware, 0x3FFFF, error);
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
