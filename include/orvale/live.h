// Orvale SC-55 live use: a unit paced by an audio device.
//
// A LiveRunner runs one Unit on a work thread of its own and keeps a ring of
// the unit's frames between that thread and an audio device's pull
// callback, so that the emulated machine runs exactly as fast as its sound
// is played:
//
//     auto live = orvale::LiveRunner::create(*unit, 512, 32);  // -ab:512:32
//     // open the device for unit->sample_rate(), live->block_frames() frames a block;
//     // its callback: live->pull(out, frames_asked * 2);
//     live->start();
//     ...                                  // MIDI: unit->post_midi from one input thread
//     { orvale::LiveRunner::Access a(*live); unit->lcd_text(); }  // between two blocks
//     live->stop();                        // before the device is closed
//
// The ring holds page_count pages of page_size 16-bit values (the page size
// rounded down to a multiple of 8, at least 8, at most 262136); the device
// is asked for blocks of half a page, page_size / 4 stereo frames. The work
// thread renders into the ring until it is full (the write position has
// reached the read position), then sleeps until the callback has taken a
// block: it wakes once per block the device pulls, never on a timer. When
// the work thread falls behind, the callback plays what the ring holds
// (zeros where nothing was written since it last passed) and its position
// moves on; the work thread then fills the ring up to it again, a whole ring
// ahead of playback, as before.
//
// Threading:
// - pull() is the audio callback's: it takes no lock and never waits.
// - Between start() and stop(), the unit belongs to the work thread, which
//   holds the runner's machine lock while it renders and lets go of it only
//   while it waits for room. Another thread (a window) may look at the unit
//   (lcd_text, lcd_picture, press, release) while it holds an Access: it
//   then sees the machine between two rendered blocks.
// - post_midi may be called from one producer thread at any time, as the
//   unit's header allows.
// - start(), stop() and the destructor belong to the thread that made the
//   runner; stop() must come while the device still pulls or after it has
//   been closed (it does not wait for the device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <orvale/sc55.h>

namespace orvale {

class LiveRunner {
   public:
    // The ring and block sizes for a page size and count (the player's -ab:
    // option): false when the ring would not fit a signed 32-bit size or
    // page_count is below 1.
    struct Geometry {
        int32_t page_size;     // effective page size, 16-bit values
        int32_t ring_values;   // ring size, 16-bit values (page_count pages)
        int32_t block_frames;  // stereo frames per device callback
    };
    static bool geometry(int32_t page_size, int32_t page_count, Geometry& out);

    // A runner for `unit` (which must outlive it) with its ring allocated and
    // silent, not started. nullptr when the geometry is invalid or the ring
    // cannot be allocated.
    static std::unique_ptr<LiveRunner> create(Unit& unit, int32_t page_size, int32_t page_count);
    ~LiveRunner();  // stops the work thread if it runs
    LiveRunner(const LiveRunner&) = delete;
    LiveRunner& operator=(const LiveRunner&) = delete;

    const Geometry& sizes() const;
    int32_t block_frames() const { return sizes().block_frames; }

    // Called on the work thread, holding the machine, before every block it
    // renders, with the number of frames rendered so far; returns how many
    // frames may be rendered before the next call (at least 1 is rendered).
    // For a feed of timed MIDI (a song): post what is due, return the frames
    // up to the next event. Set before start().
    using FeedFn = uint64_t (*)(void* user, uint64_t frames);
    void set_feed(FeedFn fn, void* user);

    // Starts the work thread (named "work thread"). On failure returns false
    // with the system's reason in *error.
    bool start(std::string* error = nullptr);
    // Asks the work thread to end and waits for it. Idempotent.
    void stop();

    // The audio callback: copies `count` 16-bit values (two per frame) from
    // the ring to `out`, clears them in the ring and wakes the work thread.
    void pull(int16_t* out, size_t count);

    // Frames the work thread has rendered so far (any thread).
    uint64_t frames() const;

    // The machine lock, for a thread other than the work thread.
    void lock();
    void unlock();
    class Access {
       public:
        explicit Access(LiveRunner& live) : live_(live) { live_.lock(); }
        ~Access() { live_.unlock(); }
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

       private:
        LiveRunner& live_;
    };

   private:
    struct State;
    explicit LiveRunner(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace orvale
