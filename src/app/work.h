// The work loop: one pass advances the whole emulated machine by one
// main-MCU step of 12 cycles and then runs the devices that follow it.
//
// Threading: everything here runs on the thread that owns the Emulator (the
// live player's work thread, or the renderer's only thread).
#pragma once

#include <atomic>
#include <cstdint>

struct Emulator;

// One pass without pacing: mcu_step, then the sound chip, the timers, the
// sub-MCU or the serial port, the A/D converter and, on the first-generation
// board, the LCD countdown. The live player paces passes with the sample
// ring; the renderer drives them flat out.
void work_pass(Emulator& emu);

// The pacing test made before each pass of the live player: rounds write_pos
// down to a multiple of 4 while the sound chip writes two frames per period
// (output_mode bit 6), else to a multiple of 2, stores it back, and reports
// whether the ring is full (read_pos equals write_pos).
bool work_ring_full(Emulator& emu);

// Whether the ring is still full; the full-ring wait polls this.
bool work_ring_still_full(const Emulator& emu);

// ---------------------------------------------------------------------------
// Live program only (work_sdl.cpp): the work thread.

struct SDL_mutex;
struct SDL_Thread;

struct WorkThread {
    Emulator* emu = nullptr;
    // Held by the work thread all the time except while it waits for ring
    // space; the window thread locks it to read the LCD and to post the
    // JV-880 front-panel causes. Created before the thread starts, destroyed
    // by the thread when it ends.
    SDL_mutex* work_mutex = nullptr;
    std::atomic<uint8_t> work_running{0};  // set by the main thread, cleared to stop the thread
    SDL_Thread* thread = nullptr;
};

// Creates work_mutex, sets work_running and starts the thread "work thread".
// False when the media library cannot create the mutex or the thread.
bool work_thread_start(WorkThread& work, Emulator& emu);

// Clears work_running and waits until the thread has ended. The audio device
// must still be playing, since the thread may be waiting for ring space.
void work_thread_stop(WorkThread& work);
