// The work loop: one pass advances the whole emulated machine by one
// main-MCU step of 12 cycles and then runs the devices that follow it.
//
// Threading: everything here runs on the thread that owns the Emulator (the
// live player's work thread, or the renderer's only thread).
#pragma once

#include <cstdint>

struct Emulator;

// One pass without pacing: mcu_step, then the sound chip, the timers, the
// sub-MCU or the serial port, the A/D converter and, on the first-generation
// board, the LCD countdown.
void work_pass(Emulator& emu);

// Passes one after another, each after the write-position alignment
// (work_align_write_pos), until a pass has moved the sink's write position
// or `max_passes` have run; returns the number run. The machine ends exactly
// as after that many work_pass calls, but stretches in which the main MCU
// sleeps and no device does more than count time are taken at once: the
// passes up to the next device event (a sound-chip period, a timer event, a
// serial or A/D completion, a MIDI byte due, the LCD countdown's end, a
// sub-MCU step that does something) cost one computation. A MIDI byte posted
// from another thread during such a stretch is taken at its end.
uint64_t work_run(Emulator& emu, uint64_t max_passes);

// The write-position alignment made before each pass: rounds write_pos down
// to a multiple of 4 while the sound chip writes two frames per period
// (output_mode bit 6), else to a multiple of 2, and stores it back. Returns
// the aligned position.
int32_t work_align_write_pos(Emulator& emu);
