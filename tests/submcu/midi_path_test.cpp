// MIDI through the sub-MCU boards end to end: MidiQueue -> sub-MCU receiver
// -> sub-MCU firmware -> shared RAM and cause 5 -> main-MCU firmware, which
// echoes every byte to an unmapped address, so that it appears in the
// machine's output in order. Synthetic ROM sets written to disk and loaded
// with the real loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/emulator.h"
#include "app/work.h"
#include "asm/asm.h"
#include "submcu/sm_asm.h"
#include "support/rom_fixture.h"

namespace {

// Main MCU: waits for cause 5 and echoes shared byte 0 to 0x7000 (ROM 1: an
// unanswered write, printed as "Unknown write 7000 <byte>").
constexpr const char* kMainFirmware = R"(
        .org 0
        .vector start
        .org 33 * 4
        .vector ext1
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:G.B #0x07, @0xFFF0      ; External1 at level 7
        MOV:G.B #0x40, @0xFFFC      ; External1 enabled
        MOV:G.B #0x10, @0xE402      ; cause register: cause 5 enabled
        MOV:G.B #0x01, @0xECF8      ; mailbox to the sub-MCU: ready
        LDC.W   #0x0000, SR         ; mask 0
loop:   SLEEP
        BRA     loop
ext1:   MOV:G.B @0xE402, R0         ; read and clear the cause
        CMP:E   #5, R0
        BNE     .done
        MOV:G.B @0xEC00, R1         ; the byte; the read clears its written bit
        MOV:G.B R1, @0x7000
.done:  RTE
)";

// Sub-MCU: waits for the main MCU's mailbox, then takes each received byte
// in its receive interrupt, puts it in shared byte 0, raises its interrupt
// output and holds it until the main MCU has read the byte.
std::vector<uint8_t> sub_firmware() {
    SmAsm a(0x1000);
    a.label("reset");
    a.op("LDX", SmAsm::Imm, 0x7F).op("TXS");
    a.ldm(0x20, 0xFF);                         // timer stopped
    a.label("wait_main");
    a.bbc(4, 0xFC, "wait_main");               // mailbox request from the main MCU
    a.op("LDA", SmAsm::Zp, 0xF0);
    a.ldm(0xEF, 0xFC);                         // acknowledge it (writes only clear)
    a.ldm(0x04, 0xE6);                         // receiver on
    a.ldm(0x08, 0xEA);                         // receive interrupt source
    a.ldm(0x40, 0xFB);                         // receive request enabled
    a.op("CLI");
    a.label("idle");
    a.branch("BRA", "idle");
    a.label("rx");
    a.op("LDA", SmAsm::Zp, 0xE8);
    a.op("STA", SmAsm::Abs, 0x0200);           // shared byte 0
    a.ldm(0x80, 0xED);                         // interrupt output up: cause 5
    a.label("held");
    a.bbs(0, 0xC0, "held");                    // until the main MCU has read byte 0
    a.ldm(0x00, 0xED);
    a.op("RTI");

    std::vector<uint8_t> rom(0x1000, 0x00);
    const std::vector<uint8_t> code = a.bytes();
    std::copy(code.begin(), code.end(), rom.begin());
    auto vector = [&](uint16_t at, uint16_t target) {
        rom[at & 0xFFF] = uint8_t(target);
        rom[(at + 1) & 0xFFF] = uint8_t(target >> 8);
    };
    vector(0x1FFE, a.address_of("reset"));
    vector(0x1FFA, a.address_of("rx"));  // n = 7, the receiver
    return rom;
}

std::string read_all(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

std::string echo_lines(const std::vector<uint8_t>& bytes) {
    std::string s;
    char line[32];
    for (uint8_t b : bytes) {
        std::snprintf(line, sizeof line, "Unknown write 7000 %x\n", b);
        s += line;
    }
    return s;
}

class SubMcuMidiPath : public testing::TestWithParam<RomSet> {};

TEST_P(SubMcuMidiPath, BytesReachTheMainFirmwareInOrder) {
    orvale_asm::AsmResult main_fw = orvale_asm::assemble(kMainFirmware);
    ASSERT_TRUE(main_fw.ok()) << main_fw.error_text();

    orvale_test::RomSetFixture fixture(GetParam());
    fixture.program(0, main_fw.flat(0, 0x8000, 0x00));
    fixture.program(4, sub_firmware());
    fixture.write();
    std::shared_ptr<RomImages> images = fixture.load();
    ASSERT_TRUE(images);

    auto emu = emu_create(Options{}, GetParam(), images);
    ASSERT_TRUE(emu->flags.has_sub_mcu);
    FILE* out = std::tmpfile();
    emu->out = out;
    emu_reset(*emu);

    // The start-up reset message first, then messages through the producer API.
    midi_queue_push_reset(emu->midi, ResetMode::GS);
    const uint8_t note_on[] = {0x90, 0x3C, 0x7F};
    const uint8_t sysex[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    const uint8_t realtime[] = {0xF8, 0xFE};
    midi_queue_push(emu->midi, note_on, sizeof note_on);
    midi_queue_push(emu->midi, sysex, sizeof sysex);
    midi_queue_push(emu->midi, realtime, sizeof realtime);

    std::vector<uint8_t> expected(std::begin(kGsResetMessage), std::end(kGsResetMessage));
    expected.insert(expected.end(), std::begin(note_on), std::end(note_on));
    expected.insert(expected.end(), std::begin(sysex), std::end(sysex));
    expected.insert(expected.end(), std::begin(realtime), std::end(realtime));

    // Each byte needs at least 12048 sub-MCU units, 2409.6 main cycles.
    const uint64_t budget = uint64_t(expected.size() + 4) * 2410 * 2;
    while (midi_queue_pending(emu->midi) || emu->sm.rx_full || emu->mcu.cycles < 4000) {
        work_pass(*emu);
        if (emu->mcu.cycles > budget) break;
    }
    for (int i = 0; i < 2000; ++i) work_pass(*emu);  // the last byte's way through

    EXPECT_EQ(read_all(out), echo_lines(expected));
    EXPECT_FALSE(midi_queue_pending(emu->midi));
    // The line rate held: receptions at least 12000 units apart (the next
    // byte is due 12048 units after the start of the instruction that took
    // the previous one), so the last was due no sooner than this.
    EXPECT_GE(emu->sm.rx_ready_at, uint64_t(expected.size()) * 12000);
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(SubMcuBoards, SubMcuMidiPath,
                         testing::Values(RomSet::SC55mk2, RomSet::SC55st, RomSet::SC155mk2),
                         [](const testing::TestParamInfo<RomSet>& info) {
                             switch (info.param) {
                                 case RomSet::SC55mk2: return "SC55mk2";
                                 case RomSet::SC55st: return "SC55st";
                                 default: return "SC155mk2";
                             }
                         });

}  // namespace
