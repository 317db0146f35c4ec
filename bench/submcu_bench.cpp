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
#include "submcu/sm_asm.h"

namespace {

// The shape of a sub-MCU program: an idle loop that polls the receiver and
// the main MCU's mailbox, passes each MIDI byte on through shared RAM and
// the interrupt output, and a timer interrupt that scans the keys.
void sub_firmware(RomImages& roms) {
    SmAsm a(0x1000);
    a.label("reset");
    a.op("LDX", SmAsm::Imm, 0x7F).op("TXS");
    a.ldm(0x03, 0xFD).ldm(0x40, 0xFE);  // timer: every 4 * 65 ticks
    a.ldm(0x40, 0xFF);                  // timer running, its source enabled
    a.ldm(0x04, 0xE6);                  // receiver on
    a.ldm(0x08, 0xFB);                  // timer request enabled
    a.op("LDY", SmAsm::Imm, 0x00);
    a.op("CLI");
    a.label("idle");
    a.bbs(1, 0xE9, "byte");             // a MIDI byte waiting?
    a.bbs(4, 0xFC, "mailbox");          // a message from the main MCU?
    a.op("INC", SmAsm::Zp, 0x10);
    a.branch("BNE", "idle");
    a.op("INC", SmAsm::Zp, 0x11);
    a.branch("BRA", "idle");
    a.label("byte");
    a.op("LDA", SmAsm::Zp, 0xE8);
    a.op("STA", SmAsm::AbsY, 0x0200);   // into a ring in shared RAM
    a.op("INY");
    a.op("CPY", SmAsm::Imm, 0x40);
    a.branch("BNE", "signal");
    a.op("LDY", SmAsm::Imm, 0x00);
    a.label("signal");
    a.ldm(0x80, 0xED);                  // interrupt output: cause 5
    a.ldm(0x00, 0xED);
    a.branch("BRA", "idle");
    a.label("mailbox");
    a.ldm(0xEF, 0xFC);                  // acknowledge
    a.op("LDA", SmAsm::Zp, 0xF0);
    a.op("STA", SmAsm::Zp, 0xF4);       // answer
    a.branch("BRA", "idle");
    a.label("timer");
    a.op("PHA");
    a.op("LDA", SmAsm::Zp, 0xE0);       // keys
    a.op("STA", SmAsm::Abs, 0x02B0);
    a.op("INC", SmAsm::Zp, 0x12);
    a.op("PLA");
    a.op("RTI");
    a.place(roms.sm_rom, 0x1000);
    a.vector(roms.sm_rom, 0x1FFE, "reset");
    a.vector(roms.sm_rom, 0x1FF4, "timer");  // n = 4
}

// Main MCU: a loop over work RAM and the link window.
constexpr const char* kMainLoop = R"(
        .org 0
        .vector start
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:I   #0x8100, R4
loop:   MOV:G.B @0xEC01, R0         ; shared RAM through the link
        ADD:G.W R0, R1
        MOV:G.W R1, @(2,R4)
        CMP:E   #0x10, R0
        BNE     loop
        BRA     loop
)";

// A MIDI byte about as often as a MIDI line carries them.
void feed(Emulator& emu) {
    static const uint8_t bytes[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
    static unsigned next = 0;
    midi_queue_push(emu.midi, &bytes[next++ % sizeof bytes], 1);
}

std::unique_ptr<Emulator> mk2_unit(std::string& error) {
    auto emu = bench::firmware_unit(RomSet::SC55mk2, kMainLoop, 0x7FFFF, error, sub_firmware);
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
