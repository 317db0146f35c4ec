// What the sub-MCU costs the work loop on the SC-55mk2: a firmware-like
// program (receive and mailbox polling, MIDI bytes passed on through shared
// RAM and cause 5, keys scanned in a timer interrupt) stepped at 60 units per
// 12-cycle main step, alone and inside work_pass, with MIDI arriving at
// about the rate of a MIDI line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "machine/emulator.h"
#include "machine/work.h"
#include "firmware_unit.h"
#include "programs/bench_programs.h"

namespace {

// A MIDI byte about as often as a MIDI line carries them.
void feed(Emulator& emu) {
    static const uint8_t bytes[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
    static unsigned next = 0;
    midi_queue_push(emu.midi, &bytes[next++ % sizeof bytes], 1);
}

std::unique_ptr<Emulator> mk2_unit(std::string& error) {
    auto emu = bench::firmware_unit(RomSet::SC55mk2, programs::kLinkLoop, 0x7FFFF, error, programs::sub_firmware);
    if (!emu) return nullptr;
    for (int i = 0; i < 200000; i++) {
        work_pass(*emu);
        if (i % 250 == 0) feed(*emu);
    }
    if (std::ftell(emu->out) != 0 || emu->sm.ram[0x11] == 0 || emu->sm.ram[0x12] == 0 || emu->link.bytes[0xC1] == 0) {
        error = "the sub-MCU loop does not run cleanly";
        return nullptr;
    }
    return emu;
}

// sm_run alone, one 12-cycle main step per pass.
void BM_SubMcu_RunPerPass(benchmark::State& state) {
    std::string error;
    auto emu = mk2_unit(error);
    if (!emu) return state.SkipWithError(error.c_str());
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) {
            emu->mcu.cycles += 12;
            sm_run(*emu);
        }
        for (int i = 0; i < 4; i++) feed(*emu);
    }
    benchmark::DoNotOptimize(emu->sm.ram[0x10]);
    state.SetItemsProcessed(state.iterations() * 1000);
    std::fclose(emu->out);
}
BENCHMARK(BM_SubMcu_RunPerPass);

// The whole pass with the sub-MCU, and the same machine with the sub-MCU
// left out of the pass: the difference is what the sub-MCU adds.
void work_passes(benchmark::State& state, bool sub_mcu) {
    std::string error;
    auto emu = mk2_unit(error);
    if (!emu) return state.SkipWithError(error.c_str());
    emu->flags.has_sub_mcu = sub_mcu;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) work_pass(*emu);
        for (int i = 0; i < 4; i++) feed(*emu);
    }
    benchmark::DoNotOptimize(emu->mcu.r[1]);
    state.SetItemsProcessed(state.iterations() * 1000);
    std::fclose(emu->out);
}
void BM_SubMcu_WorkPass(benchmark::State& state) { work_passes(state, true); }
void BM_SubMcu_WorkPassWithoutSubMcu(benchmark::State& state) { work_passes(state, false); }
BENCHMARK(BM_SubMcu_WorkPass);
BENCHMARK(BM_SubMcu_WorkPassWithoutSubMcu);

}  // namespace
