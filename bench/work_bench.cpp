// Speed of one work-loop pass on a first-generation board (SC-55mk1) whose
// firmware keeps the on-chip devices busy: the three free-running timers and
// the 8-bit timer counting, the A/D converter scanning four channels, and
// LCD writes that keep restarting the LCD countdown.
//
// BM_Work_PassWithDevices holds the sound chip off (its clock is set beyond
// any cycle count, so pcm_update finds no period due): the cost of the pass
// itself. BM_Work_PassWithSoundChip lets the chip run its sample periods with
// nothing programmed, for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "machine/emulator.h"
#include "machine/work.h"
#include "firmware_unit.h"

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

}  // namespace

BENCHMARK(BM_Work_PassWithDevices);
BENCHMARK(BM_Work_PassWithSoundChip);
