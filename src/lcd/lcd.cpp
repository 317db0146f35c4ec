#include "lcd/lcd.h"

#include <cstring>

#include "machine/emulator.h"

namespace {

void lcd_command(LcdController& lcd, uint8_t b) {
    if ((b & 0xE0) == 0x20) {  // function set
        lcd.two_line = (b >> 3) & 1;
    } else if ((b & 0xF8) == 0x08) {  // display control; display on/off and blink are not modelled
        lcd.cursor_on = (b >> 1) & 1;
    } else if (b == 0x01) {  // clear
        std::memset(lcd.ddram, 0x20, sizeof lcd.ddram);
        lcd.ddram_address = 0;
        lcd.increment = 1;
    } else if (b == 0x02) {  // home
        lcd.ddram_address = 0;
    } else if ((b & 0xFC) == 0x04) {  // entry mode; display shift is not modelled
        lcd.increment = (b >> 1) & 1;
    } else if ((b & 0xC0) == 0x40) {  // set CGRAM address
        lcd.ram_select = LcdRam::CGRAM;
        lcd.cgram_address = b & 0x3F;
    } else if (b & 0x80) {  // set DDRAM address
        lcd.ram_select = LcdRam::DDRAM;
        lcd.ddram_address = b & 0x7F;
    }
    // 0x00, 0x03 and 0x10-0x1F (cursor/display shift) change nothing.
}

void lcd_data(LcdController& lcd, uint8_t b) {
    const int step = lcd.increment ? 1 : -1;
    if (lcd.ram_select == LcdRam::CGRAM) {
        lcd.cgram[lcd.cgram_address] = b & 0x1F;
        lcd.cgram_address = static_cast<uint8_t>((lcd.cgram_address + step) & 0x3F);
        return;
    }
    if (lcd.two_line) {
        const unsigned column = lcd.ddram_address & 0x3F;
        if (column <= 39) lcd.ddram[(lcd.ddram_address & 0x40 ? 40 : 0) + column] = b;
    } else if (lcd.ddram_address <= 0x4F) {
        lcd.ddram[lcd.ddram_address] = b;
    }
    lcd.ddram_address = static_cast<uint8_t>((lcd.ddram_address + step) & 0x7F);
}

}  // namespace

void lcd_write(Emulator& emu, bool is_data, uint8_t value) {
    if (is_data)
        lcd_data(emu.lcd, value);
    else
        lcd_command(emu.lcd, value);
}

void lcd_countdown_step(Emulator& emu) {
    if (emu.lcd.lcd_countdown != 0 && --emu.lcd.lcd_countdown == 0) irq_cause_post(emu, 1);
}
