// The unit's MIDI in-tray: bytes with the frame at which each is due, between
// one producer thread (the poster) and the rendering thread.
//
// The rendering thread hands each byte on to the machine's MIDI queue once
// the unit's frame count reaches the byte's frame; until then the byte stays
// here. The tray holds kSize bytes; a post takes only what fits, so an unread
// byte is never overwritten.
//
// Threading: single producer, single consumer, lock-free. The producer writes
// `bytes`/`frames` at positions from `head` and publishes the new head
// (release); the consumer loads head (acquire) before reading a byte and
// publishes the advanced tail (release), which the producer loads (acquire)
// before reusing a position. `base` is the consumer's frame count at the start
// of its current (or, between calls, next) render call: the producer adds a
// post's frame offset to it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

struct StampedMidi {
    static constexpr uint32_t kSize = 8192;
    static constexpr uint32_t kMask = kSize - 1;

    uint8_t bytes[kSize];
    uint64_t frames[kSize];  // the frame each byte is due at
    // Free-running counts of bytes written and read: head - tail is the fill.
    std::atomic<uint32_t> head{0};  // written by the producer only
    std::atomic<uint32_t> tail{0};  // written by the consumer only
    std::atomic<uint64_t> base{0};  // written by the consumer only
    uint64_t last_frame = 0;        // producer's: the frame of its last byte (order is kept)
};

// --- Producer ----------------------------------------------------------------

inline size_t stamped_midi_room(const StampedMidi& q) {
    const uint32_t fill = q.head.load(std::memory_order_relaxed) - q.tail.load(std::memory_order_acquire);
    return StampedMidi::kSize - fill;
}

// Appends as many of `count` bytes as fit, each due at the consumer's base
// plus `offset` (or at the previous byte's frame, if that is later), and
// returns how many it took.
inline size_t stamped_midi_post(StampedMidi& q, uint64_t offset, const uint8_t* data, size_t count) {
    if (!data || !count) return 0;
    const size_t n = std::min(count, stamped_midi_room(q));
    if (!n) return 0;
    const uint64_t frame = std::max(q.base.load(std::memory_order_acquire) + offset, q.last_frame);
    uint32_t pos = q.head.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i, ++pos) {
        q.bytes[pos & StampedMidi::kMask] = data[i];
        q.frames[pos & StampedMidi::kMask] = frame;
    }
    q.last_frame = frame;
    q.head.store(pos, std::memory_order_release);
    return n;
}

// --- Consumer ----------------------------------------------------------------

// The frame the oldest byte is due at, or UINT64_MAX when none waits.
inline uint64_t stamped_midi_next(const StampedMidi& q) {
    const uint32_t tail = q.tail.load(std::memory_order_relaxed);
    if (q.head.load(std::memory_order_acquire) == tail) return UINT64_MAX;
    return q.frames[tail & StampedMidi::kMask];
}

// Hands the bytes due at or before `now` to `sink(byte)`, oldest first, while
// `room` lasts; returns how many it handed on.
template <typename Sink>
size_t stamped_midi_take_due(StampedMidi& q, uint64_t now, size_t room, Sink&& sink) {
    uint32_t tail = q.tail.load(std::memory_order_relaxed);
    const uint32_t head = q.head.load(std::memory_order_acquire);
    size_t n = 0;
    while (tail != head && n < room && q.frames[tail & StampedMidi::kMask] <= now) {
        sink(q.bytes[tail & StampedMidi::kMask]);
        ++tail;
        ++n;
    }
    if (n) q.tail.store(tail, std::memory_order_release);
    return n;
}

// Drops every byte waiting (no producer may be posting meanwhile).
inline void stamped_midi_clear(StampedMidi& q) {
    q.tail.store(q.head.load(std::memory_order_acquire), std::memory_order_release);
    q.base.store(0, std::memory_order_release);
    q.last_frame = 0;
}
