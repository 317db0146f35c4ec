#include "machine/midi_queue.h"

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
    switch (mode) {
        case ResetMode::GS: midi_queue_push(queue, kGsResetMessage, sizeof kGsResetMessage); break;
        case ResetMode::GM: midi_queue_push(queue, kGmResetMessage, sizeof kGmResetMessage); break;
        case ResetMode::None: break;
    }
}
