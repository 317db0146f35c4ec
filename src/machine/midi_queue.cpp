#include "machine/midi_queue.h"

#include <algorithm>
#include <thread>

namespace {

// Producers are the MIDI input threads, the song feeder and, once, the
// thread that queues the start-up reset message; a message is a handful of
// bytes, so another producer spins only for as long as one message takes to
// store. The consumer never touches this flag.
void lock_producers(MidiQueue& queue) {
    while (queue.producer_busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
void unlock_producers(MidiQueue& queue) { queue.producer_busy.clear(std::memory_order_release); }

// Stores `size` bytes from write_pos and publishes the new position once.
uint32_t store_bytes(MidiQueue& queue, const uint8_t* data, size_t size) {
    uint32_t pos = queue.write_pos.load(std::memory_order_relaxed);
    for (size_t i = 0; i < size; ++i) {
        queue.bytes[pos].store(data[i], std::memory_order_relaxed);
        pos = (pos + 1) & MidiQueue::kMask;
    }
    queue.write_pos.store(pos, std::memory_order_release);
    return pos;
}

}  // namespace

void midi_queue_push(MidiQueue& queue, const uint8_t* data, size_t size) {
    lock_producers(queue);
    store_bytes(queue, data, size);
    unlock_producers(queue);
}

size_t midi_queue_post_message(MidiQueue& queue, const uint8_t* message, size_t size,
                               MidiRunningStatus& running) {
    if (size == 0) return 0;
    lock_producers(queue);
    const uint32_t pos = queue.write_pos.load(std::memory_order_relaxed);
    const uint8_t first = message[0];
    const bool channel = first >= 0x80 && first < 0xF0;
    const size_t skip = channel && size > 1 && first == running.status && running.end == pos ? 1 : 0;
    size_t n = size - skip;
    const size_t room = midi_queue_room(queue);
    if (n > room) {
        if (size < MidiQueue::kSize) {
            unlock_producers(queue);
            return 0;  // it fits once the firmware has read more
        }
        n = room;  // it never fits whole
    }
    running.end = store_bytes(queue, message + skip, n);
    if (channel)
        running.status = first;
    else if (!(size == 1 && first >= 0xF8))
        running.status = 0;
    unlock_producers(queue);
    return skip + n;
}

void midi_queue_push_reset(MidiQueue& queue, ResetMode mode) {
    size_t size = 0;
    if (const uint8_t* message = midi_reset_message(mode, size)) midi_queue_push(queue, message, size);
}

size_t midi_queue_fill(const MidiQueue& queue) {
    return (queue.write_pos.load(std::memory_order_acquire) - queue.read_pos.load(std::memory_order_acquire)) &
           MidiQueue::kMask;
}

size_t midi_queue_room(const MidiQueue& queue) {
    const uint32_t used =
        (queue.write_pos.load(std::memory_order_relaxed) - queue.read_pos.load(std::memory_order_acquire)) &
        MidiQueue::kMask;
    return MidiQueue::kSize - 1 - used;
}

size_t midi_queue_post(MidiQueue& queue, const uint8_t* data, size_t size) {
    const size_t n = std::min(midi_queue_room(queue), size);
    if (n) midi_queue_push(queue, data, n);
    return n;
}

const uint8_t* midi_reset_message(ResetMode mode, size_t& size) {
    switch (mode) {
        case ResetMode::GS:
            size = sizeof kGsResetMessage;
            return kGsResetMessage;
        case ResetMode::GM:
            size = sizeof kGmResetMessage;
            return kGmResetMessage;
        case ResetMode::None:
            break;
    }
    size = 0;
    return nullptr;
}
