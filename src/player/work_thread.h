// The live player's work thread: runs the whole emulated machine, paced by
// the audio device through the sample ring.
#pragma once

#include <atomic>
#include <cstdint>

struct Emulator;
class SongFeed;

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

    // -play: the song the work thread feeds into the MIDI queue as the frames
    // the sound chip writes reach its events (nullptr: none), and -loop.
    // Set before the thread starts; only the thread touches the feed then.
    SongFeed* song = nullptr;
    bool song_loop = false;
};

// Creates work_mutex, sets work_running and starts the thread "work thread".
// False when the media library cannot create the mutex or the thread.
bool work_thread_start(WorkThread& work, Emulator& emu);

// Clears work_running and waits until the thread has ended. The audio device
// must still be playing, since the thread may be waiting for ring space.
void work_thread_stop(WorkThread& work);
