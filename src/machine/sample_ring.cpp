/*
 * Sizes, allocates and drains the ring that carries 16-bit stereo values from the producer to the
 * audio callback. sample_ring_geometry turns the page options into a size, sample_ring_alloc
 * builds the buffer, and sample_ring_consume then empties it block by block. Allocating and
 * freeing reset both positions without synchronisation, so neither side may be running then.
 */
#include "machine/sample_ring.h"

#include <limits>
#include <new>

namespace {
constexpr int32_t kMinPageSize = 8;
constexpr int32_t kMaxPageSize = 0x3FFF8;  // 65534 frames per block
}  // namespace

bool sample_ring_geometry(int32_t page_size, int32_t page_count, SampleRingGeometry& out) {
    int32_t ps = page_size & ~7;
    if (ps < kMinPageSize) ps = kMinPageSize;
    if (ps > kMaxPageSize) ps = kMaxPageSize;
    // Computed in 64 bits so that the limit test sees the true product. For example, page_size 515
    // with 32 pages gives ps 512, size 16384 and block_frames 128.
    const int64_t size = static_cast<int64_t>(ps) * page_count;
    if (page_count < 1 || size > std::numeric_limits<int32_t>::max()) return false;
    out.page_size = ps;
    out.size = static_cast<int32_t>(size);
    out.block_frames = ps / 4;
    return true;
}

bool sample_ring_alloc(SampleRing& ring, int32_t size) {
    ring.size = 0;
    ring.read_pos.store(0, std::memory_order_relaxed);
    ring.write_pos.store(0, std::memory_order_relaxed);
    if (size <= 0) return false;
    try {
        std::vector<int16_t>(static_cast<size_t>(size), 0).swap(ring.samples);
    } catch (const std::bad_alloc&) {
        std::vector<int16_t>().swap(ring.samples);
        return false;
    }
    ring.size = size;
    return true;
}

void sample_ring_free(SampleRing& ring) {
    std::vector<int16_t>().swap(ring.samples);
    ring.size = 0;
    ring.read_pos.store(0, std::memory_order_relaxed);
    ring.write_pos.store(0, std::memory_order_relaxed);
}

void sample_ring_consume(SampleRing& ring, int16_t* out, int32_t count) {
    if (ring.size <= 0 || count <= 0) return;
    // Pairs with the producer's release store: the values up to write_pos are visible.
    (void)ring.write_pos.load(std::memory_order_acquire);
    int32_t rp = ring.read_pos.load(std::memory_order_relaxed);
    int16_t* const base = ring.samples.data();
    for (int32_t i = 0; i < count; ++i) {
        out[i] = sample_ring_load(base[rp]);
        // Cleared values make an underrun play silence instead of old sound.
        sample_ring_store(base[rp], 0);
        if (++rp == ring.size) rp = 0;
    }
    ring.read_pos.store(rp, std::memory_order_release);
}
