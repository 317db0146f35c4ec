// Speed of the main MCU's step over a loop of typical firmware code in ROM 1:
// moves with memory operands, ALU operations, compares and branches, a call
// and a return. One benchmark per board class, since the bus decode differs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "firmware_unit.h"
#include "machine/emulator.h"

namespace {

constexpr const char* kLoop = R"(
        .org 0
        .vector start
        .org 0x1000
start:  MOV:I   #0xFF00, R7         ; stack in on-chip RAM
        MOV:I   #0x8100, R4         ; a record in work RAM
        MOV:I   #0x8200, R6         ; a frame in work RAM
        CLR.W   R3
loop:   MOV:G.W @(2,R4), R0         ; load a field
        ADD:G.W R0, R1
        MOV:G.W R1, @(4,R4)         ; store a field
        MOV:F.W @(-2,R6), R2
        CMP:E   #0x10, R2
        BCC     .skip
        MOV:G.B @R4+, R5
        ADD:Q.W #-1, R4
.skip:  BSR     sub
        ADD:Q.W #1, R3
        CMP:I   #0x0100, R3
        BNE     loop
        CLR.W   R3
        BRA     loop
sub:    MOV:G.B @0x8110, R5
        AND.B   #0x0F, R5
        OR.B    R5, R2
        MOV:F.W R2, @(-2,R6)
        RTS
)";

// A unit running kLoop; nullptr (and the error in `error`) if the loop does
// not run cleanly: it must print nothing and raise no exception.
std::unique_ptr<Emulator> loop_unit(RomSet set, std::string& error) {
    auto emu = bench::firmware_unit(set, kLoop, 0x7FFFF, error);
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
