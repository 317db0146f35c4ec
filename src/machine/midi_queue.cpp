#include "machine/midi_queue.h"

#include <algorithm>
#include <thread>

void midi_queue_push(MidiQueue& queue, const uint8_t* data, size_t size) {
    // Producers are the MIDI input thread and, once, the thread that queues
    // the start-up reset message; a message is a handful of bytes, so the
    // other producer spins only for as long as one message takes to store.
    // The consumer never touches this flag.
    while (queue.producer_busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();

    uint32_t pos = queue.write_pos.load(std::memory_order_relaxed);
    for (size_t i = 0; i < size; ++i) {
        queue.bytes[pos].store(data[i], std::memory_order_relaxed);
        pos = (pos + 1) & MidiQueue::kMask;
    }
    queue.write_pos.store(pos, std::memory_order_release);

    queue.producer_busy.clear(std::memory_order_release);
}

void midi_queue_push_reset(MidiQueue& queue, ResetMode mode) {
    size_t size = 0;
    if (const uint8_t* message = midi_reset_message(mode, size)) midi_queue_push(queue, message, size);
}

size_t midi_queue_room(const MidiQueue& queue) {
    const uint32_t used = (queue.write_pos.load(std::memory_order_relaxed) -
                           queue.read_pos.load(std::memory_order_acquire)) &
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
        case ResetMode::GS: size = sizeof kGsResetMessage; return kGsResetMessage;
        case ResetMode::GM: size = sizeof kGmResetMessage; return kGmResetMessage;
        case ResetMode::None: break;
    }
    size = 0;
    return nullptr;
}
