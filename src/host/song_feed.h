// The timing of a song's events on their way into a unit, shared by the
// offline renderer (render_song) and the live player (-play:).
//
// Emulated time is counted in the frames the sound chip has output at the
// model's native rate. Event i of a song started at frame S is due at
// S + smf_time_to_frames(song, event.time, rate): once the frame count reaches
// that, its bytes go on the cable as a sequencer sends them (running status),
// and enter the unit's MIDI queue as far as the queue has room without
// running over unread bytes; what does not fit waits here, in order, and goes
// in as soon as there is room.
//
// A feed has the cable to itself (the renderer), or shares the queue with
// other producers (the live player's MIDI input). On a shared cable every
// message goes in whole, never split by another producer's message, and its
// status byte is dropped for running status only when no other producer's
// byte came in since this feed's last message; with no other producer the
// bytes and their times are the same as on a cable of its own, as long as
// the queue has room for each message when it is due.
//
// Threading: a SongFeed is used by one thread, the one that runs the unit
// (the renderer's only thread, the live player's work thread). It allocates
// only when it is made; advance() allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/midi_queue.h"

struct SmfSong;

// `seconds` of emulated time in frames at `rate`, rounded to the nearest frame.
uint64_t song_seconds_to_frames(double seconds, uint32_t rate);

class SongFeed {
   public:
    enum class Cable { Own, Shared };

    // The song's first round starts at `start_frame`. The song must outlive the feed.
    // `extra_bytes`: what add() will bring beyond a reset message (setup
    // messages), so that the feed never grows while the unit runs.
    SongFeed(const SmfSong& song, uint32_t rate, uint64_t start_frame, Cable cable = Cable::Own,
             size_t extra_bytes = 0);

    // One more message for the cable behind what waits (the GS or GM reset),
    // under the same running-status rule. On a shared cable the bytes must
    // stay where they are until they have gone in.
    void add(const uint8_t* bytes, size_t size);

    // The frame count at which the next event is due; UINT64_MAX after the last.
    uint64_t next_due() const { return next_due_; }
    // Bytes wait for room in the queue.
    bool pending() const { return pos_ < bytes_.size() || message_pos_ < messages_.size(); }
    // Every event of the round has been handed out (some bytes may still wait).
    bool finished() const;
    // Every byte handed out so far has reached the unit: none waits here, and
    // `queue` is empty (the serial receiver has taken the last of them). Call
    // it on the thread that runs the unit. A song's tail must not start
    // counting silence before this holds: a long system-exclusive message, or
    // thousands of messages at one time, keep the cable busy for seconds after
    // their time, and the notes behind them only sound once they are through.
    bool delivered(const MidiQueue& queue) const { return !pending() && !midi_queue_pending(queue); }

    // At frame count `frames`: every event due by then joins the waiting
    // bytes, then as many waiting bytes as `queue` has room for go in.
    // Returns how many went in.
    size_t advance(uint64_t frames, MidiQueue& queue);

    uint64_t start_frame() const { return start_; }
    // The frame at which the round ends: its last End of Track or its last
    // event, whichever is later (its start for an empty song).
    uint64_t end_frame() const;
    // Starts the song again from its first event, at `start_frame`.
    void restart(uint64_t start_frame);

   private:
    struct Message {
        const uint8_t* bytes;
        size_t size;
    };

    void schedule();
    size_t post_shared(MidiQueue& queue);

    const SmfSong& song_;
    uint32_t rate_;
    uint64_t start_ = 0;
    size_t next_ = 0;  // next event of the song
    uint64_t next_due_ = UINT64_MAX;
    std::vector<uint8_t> bytes_;  // on the cable, not yet in the queue, from pos_
    size_t pos_ = 0;
    uint8_t running_ = 0;  // running status: the last channel status sent, 0 for none
    // Shared cable: whole messages waiting, from message_pos_, and this
    // feed's side of the running status.
    Cable cable_;
    std::vector<Message> messages_;
    size_t message_pos_ = 0;
    MidiRunningStatus shared_running_;
};
