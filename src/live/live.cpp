// The live runner: a unit on a work thread of its own, paced by the audio
// device through a ring of frames.
//
// The work thread renders through Unit::render, in blocks as large as the
// room in the ring allows (at most kChunkFrames at a time), so a live second
// costs what an offline second costs plus one copy of the frames. While the
// ring is full it sleeps on an atomic counter that the audio callback bumps
// after each block it takes (C++20 atomic wait and notify: a futex where the
// system has one). The callback stays lock-free and never waits, the work
// thread wakes once per block pulled, and a stop request wakes it the same
// way.
#include <orvale/live.h>

#include <algorithm>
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

namespace orvale {

namespace {
constexpr int32_t kMinPageSize = 8;
constexpr int32_t kMaxPageSize = 0x3FFF8;  // 65534 frames per block, the device's 16-bit field
constexpr size_t kChunkFrames = 1024;     // frames rendered per Unit::render call at most
}  // namespace

struct LiveRunner::State {
    Unit* unit = nullptr;
    Geometry geometry{};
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
    std::thread thread;
    std::vector<int16_t> staging;  // one chunk, rendered before it is copied into the ring
    FeedFn feed = nullptr;
    void* feed_user = nullptr;

    // 16-bit values free for the work thread: 0 when the ring is full.
    int32_t room(int32_t wp) const {
        const int32_t size = geometry.ring_values;
        return (read_pos.load(std::memory_order_acquire) - wp + size) % size;
    }
    void run();
};

void LiveRunner::State::run() {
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
        unit->render(staging.data(), n);
        const int16_t* from = staging.data();
        for (uint64_t i = 0; i < 2 * n; ++i) {
            ring[size_t(wp)].store(from[i], std::memory_order_relaxed);
            if (++wp == size) wp = 0;
        }
        write_pos.store(wp, std::memory_order_release);
        frames.store(done + n, std::memory_order_relaxed);
    }
}

bool LiveRunner::geometry(int32_t page_size, int32_t page_count, Geometry& out) {
    int32_t ps = page_size & ~7;
    if (ps < kMinPageSize) ps = kMinPageSize;
    if (ps > kMaxPageSize) ps = kMaxPageSize;
    const int64_t size = int64_t(ps) * page_count;
    if (page_count < 1 || size > std::numeric_limits<int32_t>::max()) return false;
    out.page_size = ps;
    out.ring_values = int32_t(size);
    out.block_frames = ps / 4;
    return true;
}

LiveRunner::LiveRunner(std::unique_ptr<State> state) : s_(std::move(state)) {}

LiveRunner::~LiveRunner() { stop(); }

std::unique_ptr<LiveRunner> LiveRunner::create(Unit& unit, int32_t page_size, int32_t page_count) {
    auto state = std::make_unique<State>();
    if (!geometry(page_size, page_count, state->geometry)) return nullptr;
    state->unit = &unit;
    try {
        state->ring.reset(new std::atomic<int16_t>[size_t(state->geometry.ring_values)]);
        state->staging.resize(2 * kChunkFrames);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (int32_t i = 0; i < state->geometry.ring_values; ++i) state->ring[size_t(i)].store(0, std::memory_order_relaxed);
    return std::unique_ptr<LiveRunner>(new LiveRunner(std::move(state)));
}

const LiveRunner::Geometry& LiveRunner::sizes() const { return s_->geometry; }

void LiveRunner::set_feed(FeedFn fn, void* user) {
    s_->feed = fn;
    s_->feed_user = user;
}

bool LiveRunner::start(std::string* error) {
    if (s_->thread.joinable()) return true;
    s_->running.store(true, std::memory_order_release);
    try {
        s_->thread = std::thread([state = s_.get()] { state->run(); });
    } catch (const std::system_error& e) {
        s_->running.store(false, std::memory_order_release);
        if (error) *error = e.what();
        return false;
    }
    return true;
}

void LiveRunner::stop() {
    s_->running.store(false, std::memory_order_release);
    s_->wake.fetch_add(1, std::memory_order_release);
    s_->wake.notify_all();
    if (s_->thread.joinable()) s_->thread.join();
}

void LiveRunner::pull(int16_t* out, size_t count) {
    State& s = *s_;
    const int32_t size = s.geometry.ring_values;
    if (count == 0) return;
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

uint64_t LiveRunner::frames() const { return s_->frames.load(std::memory_order_relaxed); }

void LiveRunner::lock() { s_->machine.lock(); }
void LiveRunner::unlock() { s_->machine.unlock(); }

}  // namespace orvale
