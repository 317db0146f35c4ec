// 8192-byte ring of incoming MIDI bytes between the host's MIDI input and the
// emulated serial receiver (the main MCU's serial port, or the sub-MCU's
// receiver on the boards that have one).
//
// Threading contract:
// - Producers (the MIDI input thread, and once at start-up the thread that
//   queues the GS/GM reset message) append through midi_queue_push only.
//   Producers exclude each other with a flag that only they touch, so every
//   message enters the ring whole, never interleaved with another producer's
//   bytes. The producer never looks at read_pos: with 8192 or more bytes
//   pending it runs over unread bytes (8192 pending bytes look like an empty
//   ring). Bytes are atomic, so that overrun is a lost byte, never a data race.
// - The one consumer (the work thread) calls midi_queue_pending, then
//   midi_queue_take. It never waits and never takes a lock.
// - Order: a producer stores its bytes (relaxed) and then publishes the new
//   write_pos once (release); the consumer loads write_pos (acquire) before
//   it reads a byte, and publishes the advanced read_pos (release).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The reset message put into the queue before the first byte: none, GS reset
// or General MIDI System On.
enum class ResetMode : int { None = 0, GS = 1, GM = 2 };

struct MidiQueue {
    static constexpr uint32_t kSize = 8192;
    static constexpr uint32_t kMask = kSize - 1;

    std::atomic<uint8_t> bytes[kSize];
    std::atomic<uint32_t> read_pos{0};   // written by the consumer only
    std::atomic<uint32_t> write_pos{0};  // written by the producers only
    std::atomic_flag producer_busy;      // held by a producer while it appends one message
};

// --- Producer side (any thread) ---------------------------------------------

// Appends `size` bytes as one message: all of them land at consecutive
// positions from write_pos, which is then published once.
void midi_queue_push(MidiQueue& queue, const uint8_t* data, size_t size);

// Appends as many of the `size` bytes, from the first, as fit without running
// over unread bytes (8191 pending at most: 8192 would look like an empty
// ring), as one message; returns how many it took.
size_t midi_queue_post(MidiQueue& queue, const uint8_t* data, size_t size);

// One producer's side of a cable that several producers share, for running
// status: the channel status it sent last (0: none) and the write position
// just after its last message (kNoPosition: none yet).
struct MidiRunningStatus {
    static constexpr uint32_t kNoPosition = UINT32_MAX;
    uint8_t status = 0;
    uint32_t end = kNoPosition;
};

// Appends one whole message (status byte written out) as `running`'s
// producer, or nothing when the queue has not room for all of it. A channel
// message whose status repeats the producer's last one goes without its
// status byte, but only when no other producer's byte came in between
// (running status holds on the cable only then). Afterwards `running` follows
// the cable's rule: a channel message sets the status, real-time bytes leave
// it, anything else ends it. A message longer than the queue can ever hold
// goes in as far as there is room. Returns how many of the message's bytes
// are done with (a dropped status byte counts), 0 when none.
size_t midi_queue_post_message(MidiQueue& queue, const uint8_t* message, size_t size,
                               MidiRunningStatus& running);

// Bytes that midi_queue_post would take now.
size_t midi_queue_room(const MidiQueue& queue);
// Bytes in the queue that the serial receiver has not taken yet.
size_t midi_queue_fill(const MidiQueue& queue);

// The reset message the firmware gets before any other byte when the player
// is started with -gs or -gm (nothing for ResetMode::None).
void midi_queue_push_reset(MidiQueue& queue, ResetMode mode);

// The two reset messages: GS reset, and General MIDI System On.
inline constexpr uint8_t kGsResetMessage[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40,
                                              0x00, 0x7F, 0x00, 0x41, 0xF7};
inline constexpr uint8_t kGmResetMessage[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// The bytes of a reset message and their count (nullptr and 0 for None).
const uint8_t* midi_reset_message(ResetMode mode, size_t& size);

// --- Consumer side (work thread only) ---------------------------------------

// True when a byte waits at read_pos. Loads write_pos with acquire ordering,
// so the byte it reports is visible to the following midi_queue_take.
inline bool midi_queue_pending(const MidiQueue& queue) {
    return queue.write_pos.load(std::memory_order_acquire) != queue.read_pos.load(std::memory_order_relaxed);
}

// Takes the byte at read_pos and advances read_pos. Call only after
// midi_queue_pending returned true.
inline uint8_t midi_queue_take(MidiQueue& queue) {
    const uint32_t pos = queue.read_pos.load(std::memory_order_relaxed);
    const uint8_t byte = queue.bytes[pos].load(std::memory_order_relaxed);
    queue.read_pos.store((pos + 1) & MidiQueue::kMask, std::memory_order_release);
    return byte;
}
