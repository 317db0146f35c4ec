// Ring of interleaved signed 16-bit stereo values between the sound chip
// (producer, work thread) and the audio device (consumer, callback thread).
//
// Threading: one producer, one consumer, no lock. Each side writes only its
// own position: the producer stores its values, then publishes write_pos with
// release ordering; the consumer loads write_pos with acquire ordering, copies
// and clears its block, then publishes read_pos with release ordering. The
// values themselves are accessed as relaxed atomics, because after an
// underrun the callback may be reading a block that the producer is already
// refilling; that is harmless for the sound but must not be a data race.
// They go through the compilers' __atomic builtins (the operations behind
// std::atomic_ref, which not every target's C++ library has yet).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct SampleRing {
    std::vector<int16_t> samples;       // even index left, odd index right; access through the helpers below
    int32_t size = 0;                   // number of 16-bit values; a multiple of 8 once allocated
    std::atomic<int32_t> read_pos{0};   // written by the consumer only
    std::atomic<int32_t> write_pos{0};  // written by the producer only
};

// Ring and device block sizes derived from the -ab: page options.
//
// The device pulls blocks of page_size / 2 values. The page size is rounded
// down to a multiple of 8 (at least 8, at most 262136) so that every block is
// a multiple of 4 values: read_pos then always lands on a position that the
// work thread's write_pos alignment can reach, also while the sound chip
// writes two frames per period, and a two-frame write never crosses the end
// of the ring. The upper bound keeps the block's frame count within the
// device's 16-bit field.
struct SampleRingGeometry {
    int32_t page_size;     // effective page size, 16-bit values
    int32_t size;          // ring size, 16-bit values (page_count pages)
    int32_t block_frames;  // stereo frames per device callback
};

// False when the ring would not fit a signed 32-bit size.
bool sample_ring_geometry(int32_t page_size, int32_t page_count, SampleRingGeometry& out);

// Allocates `size` zeroed values and sets both positions to 0. False when the
// memory cannot be had (the ring is then left empty).
bool sample_ring_alloc(SampleRing& ring, int32_t size);
void sample_ring_free(SampleRing& ring);

// Relaxed atomic access to one value of the ring.
inline void sample_ring_store(int16_t& value, int16_t v) { __atomic_store_n(&value, v, __ATOMIC_RELAXED); }
inline int16_t sample_ring_load(const int16_t& value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }

// Producer side: one stereo frame at write_pos, then write_pos advances by 2
// modulo the ring size.
inline void sample_ring_put_frame(SampleRing& ring, int16_t left, int16_t right) {
    int32_t wp = ring.write_pos.load(std::memory_order_relaxed);
    sample_ring_store(ring.samples[static_cast<size_t>(wp)], left);
    sample_ring_store(ring.samples[static_cast<size_t>(wp) + 1], right);
    wp += 2;
    if (wp >= ring.size) wp -= ring.size;
    ring.write_pos.store(wp, std::memory_order_release);
}

// The write position rounded down to a multiple of 4 values: the frames
// below it are final, since the alignment made before each pass (rounding
// write_pos down to a multiple of 4 while the sound chip writes two frames
// per period) can take back a frame above it, never one below.
inline int32_t sample_ring_final_pos(const SampleRing& ring) {
    return ring.write_pos.load(std::memory_order_acquire) & ~3;
}

// Consumer side (the audio callback's work): copies `count` values starting
// at read_pos into `out`, clears them in the ring and advances read_pos
// modulo the ring size. A block that crosses the end of the ring continues
// at index 0. Never waits, takes no lock.
void sample_ring_consume(SampleRing& ring, int16_t* out, int32_t count);
