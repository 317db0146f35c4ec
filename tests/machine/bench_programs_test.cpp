// The benchmarks' programs run as they are meant to: a benchmark whose program printed a
// diagnostic, raised an exception or stopped doing its work would measure something else.
#include <gtest/gtest.h>

#include <string>

#include "machine/emulator.h"
#include "machine/work.h"
#include "programs/bench_programs.h"
#include "support/test_board.h"

namespace {

using orvale_test::BoardSpec;
using orvale_test::build_board;

TEST(BenchPrograms, TheMcuLoopRunsCleanlyOnEveryBoardClass) {
    for (RomSet set : {RomSet::SC55mk2, RomSet::SC55mk1, RomSet::JV880, RomSet::SCB55}) {
        SCOPED_TRACE(int(set));
        BoardSpec spec;
        spec.set = set;
        spec.program = programs::kMcuLoop;
        auto board = build_board(spec);
        ASSERT_TRUE(board.emu) << board.error;
        for (int i = 0; i < 100000; i++) mcu_step(*board.emu);
        EXPECT_EQ(board.diagnostics(), "");
        EXPECT_EQ(board.emu->mcu.pending_exception, -1);
        // R3 counts the rounds of the loop from 0 to 0x100 and starts again: 100000 steps
        // of about 14 instructions a round go round it hundreds of times.
        EXPECT_LT(board.emu->mcu.r[3], 0x100);
        EXPECT_NE(board.emu->mcu.r[3], 0);
    }
}

TEST(BenchPrograms, TheDeviceFirmwareKeepsTheLcdBusyAndPrintsNothing) {
    BoardSpec spec;
    spec.set = RomSet::SC55mk1;
    spec.rom2_mask = 0x3FFFF;
    spec.program = programs::kDeviceFirmware;
    auto board = build_board(spec);
    ASSERT_TRUE(board.emu) << board.error;
    for (int i = 0; i < 100000; ++i) work_pass(*board.emu);
    EXPECT_EQ(board.diagnostics(), "");
    EXPECT_NE(board.emu->lcd.lcd_countdown, 0u);  // a data byte has just been written
}

TEST(BenchPrograms, TheSleepingFirmwareSleepsBetweenItsTimerInterrupts) {
    BoardSpec spec;
    spec.set = RomSet::SC55mk1;
    spec.rom2_mask = 0x3FFFF;
    spec.program = programs::kSleepingFirmware;
    spec.ring_values = 8192;
    auto board = build_board(spec);
    ASSERT_TRUE(board.emu) << board.error;
    for (int i = 0; i < 100000; ++i) work_pass(*board.emu);
    EXPECT_EQ(board.diagnostics(), "");
    EXPECT_TRUE(board.emu->mcu.sleeping);
}

TEST(BenchPrograms, TheSubMcuProgramPollsScansAndAnswersThroughTheLink) {
    BoardSpec spec;
    spec.set = RomSet::SC55mk2;
    spec.program = programs::kLinkLoop;
    spec.fill = programs::sub_firmware;
    auto board = build_board(spec);
    ASSERT_TRUE(board.emu) << board.error;
    Emulator& emu = *board.emu;
    static const uint8_t bytes[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
    unsigned next = 0;
    for (int i = 0; i < 200000; i++) {
        work_pass(emu);
        if (i % 250 == 0) midi_queue_push(emu.midi, &bytes[next++ % sizeof bytes], 1);
    }
    EXPECT_EQ(board.diagnostics(), "");
    EXPECT_NE(emu.sm.ram[0x11], 0);  // the idle loop's outer count: it polls
    EXPECT_NE(emu.sm.ram[0x12], 0);  // the timer interrupt's count: it scans the keys
    EXPECT_NE(emu.link.bytes[0xC1], 0);  // the link window the main loop reads has been written
}

}  // namespace
