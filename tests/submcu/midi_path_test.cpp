// MIDI through the sub-MCU boards end to end: MidiQueue -> sub-MCU receiver
// -> sub-MCU firmware -> shared RAM and cause 5 -> main-MCU firmware, which
// echoes every byte to an unmapped address, so that it appears in the
// machine's output in order. Synthetic ROM sets written to disk and loaded
// with the real loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/emulator.h"
#include "machine/work.h"
#include "submcu/echo_firmware.h"
#include "support/rom_fixture.h"

namespace {

class SubMcuMidiPath : public testing::TestWithParam<RomSet> {};

TEST_P(SubMcuMidiPath, BytesReachTheMainFirmwareInOrder) {
    orvale_test::RomSetFixture fixture(GetParam());
    fixture.program(0, echo_firmware::rom1(echo_firmware::kLinkMain));
    fixture.program(4, echo_firmware::sub_rom());
    fixture.write();
    std::shared_ptr<RomImages> images = fixture.load();
    ASSERT_TRUE(images);

    auto emu = emu_create(GetParam(), images);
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

    EXPECT_EQ(orvale_test::read_stream(out), echo_firmware::echo_lines(expected));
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
                             return orvale_test::rom_set_test_name(info.param);
                         });

}  // namespace
