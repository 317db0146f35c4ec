// The three 16-bit free-running timers and the 8-bit timer.
//
// Threading: work thread only.
#pragma once

#include <cstdint>

struct Emulator;

// Free-running timer n (n = 1, 2, 3) at on-chip registers 0x10 * n + 0..9.
struct FreeRunningTimer {
    uint8_t control;   // bits 1-0 clock select; request enables: 4 overflow, 5 compare A, 6 compare B
    uint8_t status;    // bit 0 clear on compare A; flags: 4 overflow, 5 compare A, 6 compare B
    uint16_t counter;  // counts once per divisor ticks
    uint16_t compare_a;
    uint16_t compare_b;
    uint16_t capture;     // firmware storage only; nothing captures into it
    uint8_t status_seen;  // flags a status read has returned and no write has cleared since
};

// The 8-bit timer at on-chip registers 0x50-0x54.
struct Timer8 {
    uint8_t control;  // bits 2-0 clock select; bits 4-3 clear select (1 on A, 2 on B);
                      // request enables: 5 overflow, 6 compare A, 7 compare B
    uint8_t status;   // flags: 5 overflow, 6 compare A, 7 compare B; bits 0-3 storage; bit 4 fixed
    uint8_t compare_a;
    uint8_t compare_b;
    uint8_t counter;
    uint8_t status_seen;
};

struct Timers {
    FreeRunningTimer frt[3];
    Timer8 timer8;
    uint8_t timer_byte_latch;  // shared by every 16-bit timer register, reads and writes
    uint64_t timer_ticks;      // timer time base: one tick per two MCU cycles

    // Ticks that only count are applied lazily: the counters above hold their
    // values as of tick `counted_ticks`; every tick before `next_event_tick`
    // does nothing but count. timer_sync brings them up to timer_ticks.
    uint64_t counted_ticks;
    uint64_t next_event_tick;
};

// Timer register access through devreg_read/devreg_write (periph/onchip.h):
// the free-running timer blocks 0x10-0x3F and the 8-bit timer 0x50-0x54.
// Each brings the deferred counting up to date first; a write plans again.
uint8_t timer_register_read(Emulator& emu, uint8_t index);
void timer_register_write(Emulator& emu, uint8_t index, uint8_t value);

// Runs every timer tick due up to McuState.cycles (one tick per 2 cycles).
// Called once per work-loop pass, after the sound chip. Ticks that only count
// are deferred until a tick that does more is due or a timer register is
// accessed; the flags and requests are exactly as if every tick had run.
void timer_clock(Emulator& emu);

// Applies the deferred counting up to timer_ticks and plans again. Register
// accesses do this by themselves; code that reads or changes the timer records
// directly (tests) calls it before reading and after changing them.
void timer_sync(Emulator& emu);
