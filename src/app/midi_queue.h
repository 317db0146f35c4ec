// 8192-byte ring of incoming MIDI bytes: one producer (the MIDI input
// thread), one consumer (the emulated serial receiver on the work thread).
#pragma once

#include <atomic>
#include <cstdint>

struct MidiQueue {
    std::atomic<uint8_t> bytes[8192];
    std::atomic<uint32_t> read_pos{0};   // written by the consumer only
    std::atomic<uint32_t> write_pos{0};  // written by the producer only
};
