// The live player's MIDI funnel: several producers (the MIDI input's thread,
// our own ports' back ends, the main thread's reset message) append whole
// messages; the one consumer, the work thread between two blocks, hands the
// bytes on to the unit in order as its queue has room.
//
// A message enters whole or not at all: when the funnel has no room for it,
// it is dropped (push returns false), never written over bytes not yet
// handed on. Producers exclude each other with a flag only they touch, held
// while they copy one message; the consumer takes no lock and never waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

class MidiFunnel {
   public:
    static constexpr size_t kSize = size_t{1} << 16;  // bytes, the length words included
    static constexpr size_t kHeader = 4;              // each message: its length (32 bits), then its bytes

    // Any thread. False, with nothing taken, when the message is empty or
    // does not fit beside the bytes still waiting.
    bool push(const uint8_t* bytes, size_t size) {
        if (!bytes || size == 0 || size > kSize - kHeader) return false;
        while (busy_.test_and_set(std::memory_order_acquire)) {
        }
        const size_t write = write_.load(std::memory_order_relaxed);
        const size_t used = write - read_.load(std::memory_order_acquire);
        const bool fits = kSize - used >= kHeader + size;
        if (fits) {
            const uint32_t length = uint32_t(size);
            uint8_t header[kHeader];
            std::memcpy(header, &length, kHeader);
            copy_in(write, header, kHeader);
            copy_in(write + kHeader, bytes, size);
            write_.store(write + kHeader + size, std::memory_order_release);
        }
        busy_.clear(std::memory_order_release);
        return fits;
    }

    // The consumer: hands the waiting bytes, oldest first, to `post(bytes,
    // count)`, which returns how many it took; stops at the first that takes
    // fewer than offered. A message may be handed on in pieces (the unit's
    // queue full); in_message() says one is part-way. Returns true while
    // bytes wait.
    template <class Post>
    bool drain(Post&& post) {
        const size_t write = write_.load(std::memory_order_acquire);
        size_t read = read_.load(std::memory_order_relaxed);
        while (read != write) {
            if (left_ == 0) {
                uint8_t header[kHeader];
                copy_out(read, header, kHeader);
                uint32_t length;
                std::memcpy(&length, header, kHeader);
                left_ = length;
                done_ = 0;
                read += kHeader;
            }
            // The rest of the message up to the ring's end, then from its start.
            const size_t at = read & kMask;
            const size_t chunk = left_ < kSize - at ? left_ : kSize - at;
            const size_t taken = post(static_cast<const uint8_t*>(ring_ + at), chunk);
            read += taken;
            left_ -= taken;
            done_ += taken;
            if (taken < chunk) break;
        }
        read_.store(read, std::memory_order_release);
        return read != write;
    }

    // The consumer: a message has been handed on in part only.
    bool in_message() const { return left_ != 0 && done_ != 0; }

   private:
    static constexpr size_t kMask = kSize - 1;

    void copy_in(size_t pos, const uint8_t* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) ring_[(pos + i) & kMask] = bytes[i];
    }
    void copy_out(size_t pos, uint8_t* bytes, size_t size) const {
        for (size_t i = 0; i < size; ++i) bytes[i] = ring_[(pos + i) & kMask];
    }

    uint8_t ring_[kSize] = {};
    std::atomic<size_t> write_{0};  // producers, under busy_
    std::atomic<size_t> read_{0};   // the consumer
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    size_t left_ = 0;  // the consumer: bytes of the current message not yet handed on
    size_t done_ = 0;  // and those handed on
};
