// The work thread: runs the whole emulated machine, paced by the audio device.
#include <SDL.h>

#include "debugger/debugger.h"
#include "kit/song_feed.h"
#include "machine/emulator.h"
#include "machine/sample_ring.h"
#include "machine/work.h"
#include "player/work_thread.h"

namespace {

// Counts the frames the sound chip has written to a ring, each once it is
// final: below the last multiple of 4 values, where the write-position
// alignment before a pass can no longer take it back (the point at which
// the unit hands frames out). Call after every pass; a pass writes at
// most two frames, far less than a ring.
struct RingFrameCounter {
    int32_t last = 0;     // final write position seen last
    uint64_t frames = 0;  // final frames written since the ring was empty

    // True when the count moved.
    bool update(const SampleRing& ring) {
        const int32_t ready = sample_ring_final_pos(ring);
        if (ready == last) return false;
        frames += static_cast<uint64_t>((ready - last + ring.size) % ring.size) / 2;
        last = ready;
        return true;
    }
};

// At most this many passes between two looks at work_running and the ring,
// should the sound chip write no frames.
constexpr uint64_t kPassesPerRun = 4096;

// The thread has no argument; it works on the one WorkThread started.
WorkThread* g_work = nullptr;

// The song's events due at `frames` go into the MIDI queue; with -loop, a
// song whose last event has gone out starts again at the song's end.
void feed_song(WorkThread& work, Emulator& emu, uint64_t frames) {
    SongFeed& song = *work.song;
    song.advance(frames, emu.midi);
    // A song whose events all fall at its start would start again forever.
    while (work.song_loop && song.finished() && song.end_frame() > song.start_frame()) {
        song.restart(song.end_frame());
        song.advance(frames, emu.midi);
    }
}

int work_thread_main(void*) {
    WorkThread& work = *g_work;
    Emulator& emu = *work.emu;
    SDL_mutex* mutex = work.work_mutex;
    // The traced pass while tracing, watching or logging the LCD, chosen once;
    // otherwise passes up to the next written frame at a time (a sound-chip
    // period is far shorter than a block of the ring, so the pacing and the
    // song feed see every frame as before).
    const bool traced = emu.debug != nullptr;
    // Emulated time for the song, in the frames the sound chip has written.
    RingFrameCounter clock;
    if (work.song) feed_song(work, emu, 0);
    SDL_LockMutex(mutex);
    for (;;) {
        if (!work.work_running.load(std::memory_order_acquire)) {
            SDL_UnlockMutex(mutex);
            SDL_DestroyMutex(mutex);
            return 0;
        }
        if (work_ring_full(emu)) {
            // The only time the window thread can see the machine: between
            // two steps, while the audio device plays what is already there.
            SDL_UnlockMutex(mutex);
            while (work_ring_still_full(emu)) SDL_Delay(1);
            SDL_LockMutex(mutex);
        }
        if (traced)
            debug_work_pass(emu);
        else
            work_run(emu, kPassesPerRun);
        if (work.song && clock.update(emu.ring) &&
            (clock.frames >= work.song->next_due() || work.song->pending()))
            feed_song(work, emu, clock.frames);
    }
}

}  // namespace

bool work_thread_start(WorkThread& work, Emulator& emu) {
    work.emu = &emu;
    work.work_mutex = SDL_CreateMutex();
    if (!work.work_mutex) return false;
    g_work = &work;
    work.work_running.store(1, std::memory_order_release);
    work.thread = SDL_CreateThread(work_thread_main, "work thread", nullptr);
    if (!work.thread) {
        work.work_running.store(0, std::memory_order_release);
        SDL_DestroyMutex(work.work_mutex);
        work.work_mutex = nullptr;
        return false;
    }
    return true;
}

void work_thread_stop(WorkThread& work) {
    work.work_running.store(0, std::memory_order_release);
    if (work.thread) SDL_WaitThread(work.thread, nullptr);
    work.thread = nullptr;
    work.work_mutex = nullptr;  // destroyed by the thread on its way out
}
