// The LCD controller's commands and data bytes, worked from the controller's
// rules: each case starts from a given state, feeds a few bytes and compares
// the whole controller with the state the rules predict.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/emulator.h"
#include "machine/work.h"

namespace {

// One write to the controller. `data` becomes the second argument of `lcd_write`: true sends
// `value` as a data byte, false as a command.
struct Byte {
    bool data;
    uint8_t value;
};
Byte cmd(uint8_t v) { return {false, v}; }
Byte dat(uint8_t v) { return {true, v}; }

// Compares the memories and the registers with EXPECT, so one run reports every cell and field
// that differs, each labelled with the case name. `lcd_countdown` is not compared here; the
// countdown tests below check it.
void expect_same(const LcdController& got, const LcdController& want, const std::string& name) {
    for (int i = 0; i < 80; ++i) EXPECT_EQ(got.ddram[i], want.ddram[i]) << name << " ddram[" << i << "]";
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got.cgram[i], want.cgram[i]) << name << " cgram[" << i << "]";
    EXPECT_EQ(got.ddram_address, want.ddram_address) << name;
    EXPECT_EQ(got.cgram_address, want.cgram_address) << name;
    EXPECT_EQ(got.ram_select, want.ram_select) << name;
    EXPECT_EQ(got.increment, want.increment) << name;
    EXPECT_EQ(got.two_line, want.two_line) << name;
    EXPECT_EQ(got.cursor_on, want.cursor_on) << name;
}

class LcdControllerTest : public ::testing::Test {
   protected:
    // Declared before `emu`, whose initializer uses it: members are initialised in declaration
    // order. The set holds no loaded ROM data, since these tests call the LCD functions directly.
    std::shared_ptr<RomImages> roms = std::make_shared<RomImages>();
    std::unique_ptr<Emulator> emu = emu_create(RomSet::SC55mk2, roms);
};

TEST_F(LcdControllerTest, CommandsAndDataFollowTheControllerRules) {
    struct Case {
        std::string name;
        // Runs on a value-initialised controller, so it names just the fields that must differ
        // from that state.
        std::function<void(LcdController&)> setup;  // state before the bytes
        std::vector<Byte> bytes;
        // Runs on a copy of the state before the bytes. A field it doesn't touch is therefore
        // expected to keep its value, and a stray change to it fails the case.
        std::function<void(LcdController&)> expect;  // changes the bytes make
    };
    // Serves both as a setup that keeps the initial state and as an expectation that the bytes
    // change nothing.
    auto none = [](LcdController&) {};
    // clang-format off
    const Case cases[] = {
        {"power-on data goes to CGRAM and counts down", none, {dat(0x15)},
         [](LcdController& l) { l.cgram[0] = 0x15; l.cgram_address = 0x3F; }},
        {"clear then data", none, {cmd(0x01), dat(0x41)},
         [](LcdController& l) {
             std::memset(l.ddram, 0x20, 80);
             // Clear also turns counting up on, which is why the data byte after it moves the
             // address from 0 to 1 and not to 0x3F.
             l.increment = 1;
             // clear leaves ram_select alone: the byte still goes to CGRAM
             l.cgram[0] = 0x01;
             l.cgram_address = 1;
         }},
        {"clear with DDRAM selected, then data", [](LcdController& l) { l.ram_select = LcdRam::DDRAM; l.ddram_address = 0x33; },
         {cmd(0x01), dat(0x41)},
         [](LcdController& l) {
             std::memset(l.ddram, 0x20, 80);
             // The byte lands in cell 0, not at 0x33, because clear also sets the DDRAM address
             // back to 0.
             l.ddram[0] = 0x41;
             l.ddram_address = 1;
             l.increment = 1;
         }},
        {"clear, DDRAM address 0, data", none, {cmd(0x01), cmd(0x80), dat(0x41)},
         [](LcdController& l) {
             std::memset(l.ddram, 0x20, 80);
             l.ddram[0] = 0x41;
             l.ddram_address = 1;
             l.increment = 1;
             // Command 0x80 selects DDRAM as well as setting its address, so the same data byte
             // that went to CGRAM two cases above is now stored whole in `ddram`.
             l.ram_select = LcdRam::DDRAM;
         }},
        {"decrement from address 0 wraps to 0x7F", [](LcdController& l) { l.increment = 1; },
         {cmd(0x04), cmd(0x80), dat(0x33)},
         [](LcdController& l) {
             // The setup turned counting up on, so command 0x04 has something to clear.
             l.increment = 0;
             l.ram_select = LcdRam::DDRAM;
             l.ddram[0] = 0x33;
             // The DDRAM address has seven bits: 0 - 1 gives 0x7F, past the 80 cells of `ddram`.
             l.ddram_address = 0x7F;
         }},
        {"two-line: address 0x40 is ddram[40]", none, {cmd(0x38), cmd(0x06), cmd(0xC0), dat(0x55)},
         [](LcdController& l) {
             l.two_line = 1;
             l.increment = 1;
             l.ram_select = LcdRam::DDRAM;
             // Row 1 starts at address 0x40 but is stored right after the 40 cells of row 0. In
             // the next case 0xE7 sets address 0x67, which is row 1, column 39, hence cell 40 + 39
             // = 79.
             l.ddram[40] = 0x55;
             // The counter holds the controller's address, not the array index, so it goes from
             // 0x40 to 0x41.
             l.ddram_address = 0x41;
         }},
        {"two-line: row 1 column 39 is ddram[79]", [](LcdController& l) { l.two_line = 1; l.increment = 1; },
         {cmd(0xE7), dat(0x66)},
         [](LcdController& l) { l.ram_select = LcdRam::DDRAM; l.ddram[79] = 0x66; l.ddram_address = 0x68; }},
        {"two-line: column 40 drops the byte, counter moves on", [](LcdController& l) { l.two_line = 1; l.increment = 1; },
         {cmd(0xA8), dat(0x77)},
         [](LcdController& l) { l.ram_select = LcdRam::DDRAM; l.ddram_address = 0x29; }},
        {"one-line: 0x4F is the last byte, 0x50 drops", [](LcdController& l) { l.increment = 1; },
         {cmd(0xCF), dat(0x11), dat(0x22)},
         [](LcdController& l) { l.ram_select = LcdRam::DDRAM; l.ddram[0x4F] = 0x11; l.ddram_address = 0x51; }},
        {"one-line: dropped byte at 0x7F while counting down", none, {cmd(0xFF), dat(0x11)},
         [](LcdController& l) { l.ram_select = LcdRam::DDRAM; l.ddram_address = 0x7E; }},
        {"CGRAM keeps five bits", [](LcdController& l) { l.increment = 1; }, {cmd(0x48), dat(0xFF)},
         [](LcdController& l) { l.cgram[8] = 0x1F; l.cgram_address = 9; }},
        {"CGRAM address wraps at 64", [](LcdController& l) { l.increment = 1; }, {cmd(0x7F), dat(0x0A), dat(0x0B)},
         [](LcdController& l) { l.cgram[63] = 0x0A; l.cgram[0] = 0x0B; l.cgram_address = 1; }},
        {"0x0F sets the cursor", none, {cmd(0x0F)}, [](LcdController& l) { l.cursor_on = 1; }},
        {"0x0D clears the cursor", [](LcdController& l) { l.cursor_on = 1; }, {cmd(0x0D)},
         [](LcdController& l) { l.cursor_on = 0; }},
        {"0x38 two-line, 0x30 one-line", none, {cmd(0x38), cmd(0x30)}, none},
        {"0x2F is a function set, not a display control", none, {cmd(0x2F)},
         [](LcdController& l) { l.two_line = 1; }},
        {"home keeps mode and RAM selection", [](LcdController& l) { l.ddram_address = 0x45; l.increment = 1; },
         {cmd(0x02)}, [](LcdController& l) { l.ddram_address = 0; }},
        {"entry mode bit 0 ignored", none, {cmd(0x07)}, [](LcdController& l) { l.increment = 1; }},
        {"ignored commands", [](LcdController& l) { l.ddram_address = 0x12; l.cursor_on = 1; },
         {cmd(0x00), cmd(0x03), cmd(0x10), cmd(0x14), cmd(0x1F)}, none},
    };
    // clang-format on
    for (const Case& c : cases) {
        LcdController start{};
        c.setup(start);
        // Replaces the whole controller, so nothing left by the preceding case reaches this one
        // although they share one emulator.
        emu->lcd = start;
        for (const Byte& b : c.bytes) lcd_write(*emu, b.data, b.value);
        // Built from `start`, not from `emu->lcd`, so that the expected state owes nothing to what
        // `lcd_write` did.
        LcdController want = start;
        c.expect(want);
        expect_same(emu->lcd, want, c.name);
    }
}

TEST_F(LcdControllerTest, CountdownRunsOutOnTheFiveHundredthStep) {
    emu->lcd.lcd_countdown = 500;
    for (int i = 0; i < 499; ++i) lcd_countdown_step(*emu);
    // Still 1 after 499 steps, which shows that each step takes off exactly one.
    EXPECT_EQ(emu->lcd.lcd_countdown, 1u);
    lcd_countdown_step(*emu);
    EXPECT_EQ(emu->lcd.lcd_countdown, 0u);
    lcd_countdown_step(*emu);  // idle: stays 0
    EXPECT_EQ(emu->lcd.lcd_countdown, 0u);
}

TEST(LcdCountdownCause, PostedAtTheEndOfTheFiveHundredthStepAfterTheLastPortWrite) {
    auto roms = std::make_shared<RomImages>();
    auto emu = emu_create(RomSet::SC55mk1, roms);
    emu_reset(*emu);
    // Step 1 writes the data port, step 101 the command port; each step ends
    // with the countdown step of the work loop.
    for (int step = 1; step <= 700; ++step) {
        if (step == 1) mcu_write(*emu, 0xF104, 0x41);
        // This write starts the count of 500 afresh. Step 101 itself counts as the first, so the
        // count ends at step 101 + 499 = 600; had the write at step 1 alone counted, it would end
        // at step 500.
        if (step == 101) mcu_write(*emu, 0xF105, 0x01);
        lcd_countdown_step(*emu);
        ASSERT_EQ(emu->board.irq_cause, step == 600 ? 1 : 0) << "step " << step;
        ASSERT_EQ(mcu_request_active(emu->mcu, External1), step == 600) << "step " << step;
        if (step == 600) {  // the firmware takes the cause; no second post follows
            // Reading the port returns the cause and also withdraws it: from step 601 on, the
            // checks above expect both `irq_cause` and the External1 request to be clear again.
            ASSERT_EQ(mcu_read(*emu, 0xF106), 1);
        }
    }
}

TEST(LcdCountdownPass, OnlyTheFirstGenerationBoardCountsInTheWorkLoop) {
    auto roms = std::make_shared<RomImages>();
    struct Case {
        RomSet set;
        // Starting from 500, one countdown step in each of ten passes leaves 490; a board whose
        // work loop doesn't count stays at 500.
        uint32_t after_ten_passes;
    };
    const Case cases[] = {{RomSet::SC55mk1, 490}, {RomSet::CM300, 490}, {RomSet::SC155, 490},
                          {RomSet::SC55mk2, 500}, {RomSet::JV880, 500}, {RomSet::SCB55, 500}};
    for (const Case& c : cases) {
        auto emu = emu_create(c.set, roms);
        emu_reset(*emu);
        // Set after the reset, so the count starts from a known value whatever the reset leaves
        // there.
        emu->lcd.lcd_countdown = 500;
        for (int i = 0; i < 10; ++i) work_pass(*emu);
        EXPECT_EQ(emu->lcd.lcd_countdown, c.after_ten_passes) << static_cast<int>(c.set);
    }
}

}  // namespace
