// The character LCD controller.
#pragma once

#include <cstdint>

// A forward declaration is enough, as Emulator is only passed by reference.
struct Emulator;

struct LcdController {
    uint32_t lcd_countdown;
};

void lcd_write(Emulator& emu, bool is_data, uint8_t value);
void lcd_countdown_step(Emulator& emu);
