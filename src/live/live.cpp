// The live runner: a unit on a work thread of its own, paced by the audio
// device through a ring of frames.
//
// The work thread renders through orvale_unit_render_s16, in blocks as large as the
// room in the ring allows (at most kChunkFrames at a time), so a live second
// costs what an offline second costs plus one copy of the frames. While the
// ring is full it sleeps on an atomic counter that the audio callback bumps
// after each block it takes (C++20 atomic wait and notify: a futex where the
// system has one). The callback stays lock-free and never waits, the work
// thread wakes once per block pulled, and a stop request wakes it the same
// way.
#include <orvale/live.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace {
constexpr int32_t kMinPageSize = 8;
constexpr int32_t kMaxPageSize = 0x3FFF8;  // 65534 frames per block, the device's 16-bit field
constexpr size_t kChunkFrames = 1024;     // frames rendered per render call at most

void set_error(orvale_error* error, orvale_status status, const char* message) {
    if (!error) return;
    error->status = status;
    std::snprintf(error->message, sizeof error->message, "%s", message);
}

}  // namespace

struct orvale_live {
    orvale_unit* unit = nullptr;
    orvale_live_sizes geometry{};
    // The ring: values are atomics because after an underrun the callback may
    // be reading a block that the work thread is already refilling; that is
    // harmless for the sound but must not be a data race.
    std::unique_ptr<std::atomic<int16_t>[]> ring;
    std::atomic<int32_t> read_pos{0};   // written by the callback only
    std::atomic<int32_t> write_pos{0};  // written by the work thread only
    std::atomic<uint32_t> wake{0};      // bumped by every pull and by stop
    std::atomic<bool> running{false};
    std::atomic<uint64_t> frames{0};
    std::mutex machine;  // held by the work thread except while it waits for room
    std::atomic<int> lock_wanted{0};  // other threads waiting for (or taking) the machine lock
    std::thread thread;
    std::vector<int16_t> staging;  // one chunk, rendered before it is copied into the ring
    orvale_live_feed_fn feed = nullptr;
    void* feed_user = nullptr;

    // 16-bit values free for the work thread: 0 when the ring is full.
    int32_t room(int32_t wp) const {
        const int32_t size = geometry.ring_values;
        return (read_pos.load(std::memory_order_acquire) - wp + size) % size;
    }
    void run();
};

void orvale_live::run() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "work thread");
#endif
    const int32_t size = geometry.ring_values;
    std::unique_lock<std::mutex> hold(machine);
    for (;;) {
        if (!running.load(std::memory_order_acquire)) return;
        int32_t wp = write_pos.load(std::memory_order_relaxed);
        // Read the counter before the room: a pull after this look wakes the wait below.
        const uint32_t seen = wake.load(std::memory_order_acquire);
        // Less than a frame free counts as full (a callback that took an odd
        // count leaves one value that no frame fits).
        const int32_t free_values = room(wp);
        if (free_values < 2) {
            // The only time another thread can see the machine: between two
            // blocks, while the device plays what is already there.
            hold.unlock();
            wake.wait(seen, std::memory_order_acquire);
            hold.lock();
            continue;
        }
        uint64_t n = std::min<uint64_t>(uint64_t(free_values / 2), kChunkFrames);
        const uint64_t done = frames.load(std::memory_order_relaxed);
        if (feed) n = std::clamp<uint64_t>(feed(feed_user, done), 1, n);
        orvale_unit_render_s16(unit, staging.data(), n);
        const int16_t* from = staging.data();
        for (uint64_t i = 0; i < 2 * n; ++i) {
            ring[size_t(wp)].store(from[i], std::memory_order_relaxed);
            if (++wp == size) wp = 0;
        }
        write_pos.store(wp, std::memory_order_release);
        frames.store(done + n, std::memory_order_relaxed);
        // Behind the device the ring never fills: let a thread that waits
        // for the machine (the window, to draw or to quit) have it between
        // two blocks, rather than never.
        if (lock_wanted.load(std::memory_order_acquire) > 0) {
            hold.unlock();
            while (lock_wanted.load(std::memory_order_acquire) > 0) std::this_thread::yield();
            hold.lock();
        }
    }
}

extern "C" {

ORVALE_API int orvale_live_sizes_for(int32_t page_size, int32_t page_count, orvale_live_sizes* out) {
    int32_t ps = page_size & ~7;
    if (ps < kMinPageSize) ps = kMinPageSize;
    if (ps > kMaxPageSize) ps = kMaxPageSize;
    const int64_t size = int64_t(ps) * page_count;
    if (!out || page_count < 1 || size > std::numeric_limits<int32_t>::max()) return 0;
    out->page_size = ps;
    out->ring_values = int32_t(size);
    out->block_frames = ps / 4;
    return 1;
}

ORVALE_API orvale_status orvale_live_create(orvale_unit* unit, int32_t page_size, int32_t page_count,
                                            orvale_live** live, orvale_error* error) {
    set_error(error, ORVALE_OK, "");
    if (live) *live = nullptr;
    if (!unit || !live) {
        set_error(error, ORVALE_ERR_ARGUMENT, "no unit or no place for the runner");
        return ORVALE_ERR_ARGUMENT;
    }
    orvale_live_sizes sizes{};
    if (!orvale_live_sizes_for(page_size, page_count, &sizes)) {
        set_error(error, ORVALE_ERR_ARGUMENT, "the ring would not fit a signed 32-bit size");
        return ORVALE_ERR_ARGUMENT;
    }
    std::unique_ptr<orvale_live> made(new (std::nothrow) orvale_live);
    try {
        if (!made) throw std::bad_alloc();
        made->ring.reset(new std::atomic<int16_t>[size_t(sizes.ring_values)]);
        made->staging.resize(2 * kChunkFrames);
    } catch (const std::bad_alloc&) {
        set_error(error, ORVALE_ERR_MEMORY, "out of memory");
        return ORVALE_ERR_MEMORY;
    }
    made->unit = unit;
    made->geometry = sizes;
    for (int32_t i = 0; i < sizes.ring_values; ++i) made->ring[size_t(i)].store(0, std::memory_order_relaxed);
    *live = made.release();
    return ORVALE_OK;
}

ORVALE_API void orvale_live_destroy(orvale_live* live) {
    if (!live) return;
    orvale_live_stop(live);
    delete live;
}

ORVALE_API orvale_live_sizes orvale_live_get_sizes(const orvale_live* live) {
    return live ? live->geometry : orvale_live_sizes{};
}

ORVALE_API void orvale_live_set_feed(orvale_live* live, orvale_live_feed_fn fn, void* user) {
    if (!live) return;
    live->feed = fn;
    live->feed_user = user;
}

ORVALE_API orvale_status orvale_live_start(orvale_live* live, orvale_error* error) {
    set_error(error, ORVALE_OK, "");
    if (!live) {
        set_error(error, ORVALE_ERR_ARGUMENT, "no runner");
        return ORVALE_ERR_ARGUMENT;
    }
    if (live->thread.joinable()) return ORVALE_OK;
    live->running.store(true, std::memory_order_release);
    try {
        live->thread = std::thread([live] { live->run(); });
    } catch (const std::system_error& e) {
        live->running.store(false, std::memory_order_release);
        set_error(error, ORVALE_ERR_MEMORY, e.what());
        return ORVALE_ERR_MEMORY;
    }
    return ORVALE_OK;
}

ORVALE_API void orvale_live_stop(orvale_live* live) {
    if (!live) return;
    live->running.store(false, std::memory_order_release);
    live->wake.fetch_add(1, std::memory_order_release);
    live->wake.notify_all();
    if (live->thread.joinable()) live->thread.join();
}

ORVALE_API void orvale_live_pull(orvale_live* live, int16_t* out, size_t count) {
    if (!live || !out || count == 0) return;
    orvale_live& s = *live;
    const int32_t size = s.geometry.ring_values;
    // Pairs with the work thread's release store: the values up to write_pos are visible.
    (void)s.write_pos.load(std::memory_order_acquire);
    int32_t rp = s.read_pos.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i) {
        std::atomic<int16_t>& value = s.ring[size_t(rp)];
        out[i] = value.load(std::memory_order_relaxed);
        value.store(0, std::memory_order_relaxed);
        if (++rp == size) rp = 0;
    }
    s.read_pos.store(rp, std::memory_order_release);
    s.wake.fetch_add(1, std::memory_order_release);
    s.wake.notify_one();
}

ORVALE_API uint64_t orvale_live_frames(const orvale_live* live) {
    return live ? live->frames.load(std::memory_order_relaxed) : 0;
}

ORVALE_API void orvale_live_lock(orvale_live* live) {
    if (!live) return;
    live->lock_wanted.fetch_add(1, std::memory_order_acq_rel);
    live->machine.lock();
    live->lock_wanted.fetch_sub(1, std::memory_order_acq_rel);
}
ORVALE_API void orvale_live_unlock(orvale_live* live) {
    if (live) live->machine.unlock();
}

}  // extern "C"
