// The character LCD controller: display memory, character-generator memory,
// address counters and mode bits, kept from the firmware's port writes.
//
// Threading: lcd_write and lcd_countdown_step run on the work thread. The
// window thread reads ddram, cgram, ddram_address and cursor_on only while it
// holds the work mutex.
#pragma once

#include <cstdint>

struct Emulator;

enum class LcdRam : uint8_t { CGRAM = 0, DDRAM = 1 };

struct LcdController {
    uint8_t ddram[80];       // two-line mode: line 1 at 0-39, line 2 at 40-79
    uint8_t cgram[64];       // 8 user characters x 8 rows, bits 4-0 of each row
    uint8_t ddram_address;   // 7 bits; also the cursor (row = bit 6, column = bits 5-0)
    uint8_t cgram_address;   // 6 bits
    LcdRam ram_select;       // where data bytes go; CGRAM until an address command
    uint8_t increment;       // 1: counters count up after a data byte, 0: down
    uint8_t two_line;        // two-line display-memory layout
    uint8_t cursor_on;       // cursor shown (JV-880 layout)
    uint32_t lcd_countdown;  // mk1 class: work-loop steps until cause 1 is posted; 0 = idle
};

// One byte from the firmware: a command (is_data false) or a data byte.
void lcd_write(Emulator& emu, bool is_data, uint8_t value);

// mk1 class, end of every work-loop step: counts lcd_countdown down and
// posts interrupt cause 1 when it reaches 0.
void lcd_countdown_step(Emulator& emu);
