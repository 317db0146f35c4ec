// MIDI through the main MCU's serial port end to end, on every board that
// receives MIDI that way (mk1 class, JV-880, card class): MidiQueue ->
// serial receiver -> firmware's receive interrupt, which echoes each byte to
// an unmapped address. Synthetic ROM sets written to disk and loaded with
// the real loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/emulator.h"
#include "machine/work.h"
#include "submcu/echo_firmware.h"
#include "support/rom_fixture.h"

namespace {

class SerialMidiPath : public testing::TestWithParam<RomSet> {};

TEST_P(SerialMidiPath, BytesReachTheFirmwareInOrderAtTheLineRate) {
    orvale_test::RomSetFixture fixture(GetParam());
    fixture.program(0, echo_firmware::rom1(echo_firmware::kSerialMain));
    fixture.write();
    std::shared_ptr<RomImages> images = fixture.load();
    ASSERT_TRUE(images);

    auto emu = emu_create(GetParam(), images);
    ASSERT_FALSE(emu->flags.has_sub_mcu);
    FILE* out = std::tmpfile();
    emu->out = out;
    emu_reset(*emu);

    midi_queue_push_reset(emu->midi, ResetMode::GM);
    const uint8_t program_change[] = {0xC0, 0x05};
    std::vector<uint8_t> sysex(300);
    sysex.front() = 0xF0;
    for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = uint8_t((i * 5) & 0x7F);
    sysex.back() = 0xF7;
    const uint8_t realtime[] = {0xFE, 0xF8};
    midi_queue_push(emu->midi, program_change, sizeof program_change);
    midi_queue_push(emu->midi, sysex.data(), sysex.size());
    midi_queue_push(emu->midi, realtime, sizeof realtime);

    std::vector<uint8_t> expected(std::begin(kGmResetMessage), std::end(kGmResetMessage));
    expected.insert(expected.end(), std::begin(program_change), std::end(program_change));
    expected.insert(expected.end(), sysex.begin(), sysex.end());
    expected.insert(expected.end(), std::begin(realtime), std::end(realtime));

    // After the firmware acknowledges a byte the next waits 3000 cycles: the
    // whole stream takes at least (count - 1) * 3000 cycles.
    uint64_t last_taken = 0;
    uint32_t read_pos = emu->midi.read_pos.load();
    while (midi_queue_pending(emu->midi) && emu->mcu.cycles < 3000ull * (expected.size() + 10)) {
        work_pass(*emu);
        if (emu->midi.read_pos.load() != read_pos) {
            read_pos = emu->midi.read_pos.load();
            last_taken = emu->mcu.cycles;
        }
    }
    for (int i = 0; i < 100; ++i) work_pass(*emu);

    EXPECT_EQ(orvale_test::read_stream(out), echo_firmware::echo_lines(expected));
    EXPECT_GE(last_taken, 3000ull * (expected.size() - 1));
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(SerialBoards, SerialMidiPath,
                         testing::Values(RomSet::SC55mk1, RomSet::CM300, RomSet::SC155, RomSet::JV880,
                                         RomSet::SCB55, RomSet::RLP3237),
                         [](const testing::TestParamInfo<RomSet>& info) {
                             return orvale_test::rom_set_test_name(info.param);
                         });

}  // namespace
