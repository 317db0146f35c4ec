// Speed of the main MCU's step over a loop of typical firmware code in ROM 1:
// moves with memory operands, ALU operations, compares and branches, a call
// and a return. One benchmark per board class, since the bus decode differs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "firmware_unit.h"
#include "programs/bench_programs.h"
#include "machine/emulator.h"

namespace {

// A unit running programs::kMcuLoop; nullptr (and the error in `error`) if the loop does
// not run cleanly: it must print nothing and raise no exception.
std::unique_ptr<Emulator> loop_unit(RomSet set, std::string& error) {
    auto emu = bench::firmware_unit(set, programs::kMcuLoop, 0x7FFFF, error);
    if (!emu) return nullptr;
    for (int i = 0; i < 100000; i++) mcu_step(*emu);
    if (std::ftell(emu->out) != 0 || emu->mcu.pending_exception != -1 || emu->mcu.r[3] == 0) {
        error = "the loop does not run cleanly";
        return nullptr;
    }
    return emu;
}

void run_steps(benchmark::State& state, Emulator& emu) {
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) mcu_step(emu);
    }
    benchmark::DoNotOptimize(emu.mcu.r[1]);
    state.SetItemsProcessed(state.iterations() * 1000);
    std::fclose(emu.out);
}

void BM_Mcu_StepFirmwareLoop(benchmark::State& state) {
    std::string error;
    auto emu = loop_unit(static_cast<RomSet>(state.range(0)), error);
    if (!emu) return state.SkipWithError(error.c_str());
    run_steps(state, *emu);
}

// The same loop while a timer request stays raised below the mask, as it
// does while its handler runs: every step arbitrates and finds nothing.
void BM_Mcu_StepWithMaskedRequest(benchmark::State& state) {
    std::string error;
    auto emu = loop_unit(RomSet::SC55mk2, error);
    if (!emu) return state.SkipWithError(error.c_str());
    emu->devregs.regs[onchip::kPriorityB] = 0x30;  // FRT1 at level 3, the mask stays 7
    mcu_set_request(*emu, Frt1CompareA, true);
    mcu_set_request(*emu, SerialReceive, true);
    run_steps(state, *emu);
}

}  // namespace

BENCHMARK(BM_Mcu_StepFirmwareLoop)
    ->ArgName("set")
    ->Arg(static_cast<int>(RomSet::SC55mk2))
    ->Arg(static_cast<int>(RomSet::SC55mk1))
    ->Arg(static_cast<int>(RomSet::JV880))
    ->Arg(static_cast<int>(RomSet::SCB55));
BENCHMARK(BM_Mcu_StepWithMaskedRequest);
