#include "engine.h"

#include "kit/plugin_boot.h"

#include <algorithm>
#include <new>

namespace orvale_lv2 {

std::unique_ptr<Engine> Engine::make(std::unique_ptr<orvale::Unit> unit, uint32_t host_rate, uint32_t lag,
                                     std::string* error) {
    std::unique_ptr<Engine> e(new Engine);
    try {
        e->unit_ = std::move(unit);
        e->unit_->set_diagnostics(&Engine::count_diagnostic, &e->diagnostics_);
        e->stream_ = orvale::kit::NativeStream::make(e->unit_->sample_rate(), host_rate, lag, error);
        if (!e->stream_) return nullptr;
        e->events_.resize(kEvents);
        e->bytes_.resize(kBytes);

        orvale::kit::boot_unit_into_stream(*e->unit_, *e->stream_, kBootSeconds);
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    return e;
}

Engine::~Engine() = default;

void Engine::count_diagnostic(void* user, const char*) {
    static_cast<std::atomic<uint64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
}

bool Engine::push_event(uint32_t frame, const uint8_t* bytes, uint32_t size) {
    if (size == 0) return true;
    if (event_count_ == kEvents || bytes_written_ + size - bytes_freed_ > kBytes) {
        ++dropped_;
        return false;
    }
    // Events come in time order; one that does not is taken as at the latest time so far.
    const uint64_t time = std::max(stream_->native_at(stream_->host_position() + frame), last_time_);
    last_time_ = time;
    Event& ev = events_[(event_head_ + event_count_) % kEvents];
    ev = Event{time, bytes_written_, size, 0};
    for (uint32_t i = 0; i < size; ++i) bytes_[(bytes_written_ + i) % kBytes] = bytes[i];
    bytes_written_ += size;
    ++event_count_;
    return true;
}

// Posts what the unit's MIDI queue takes of the oldest event, for frame
// offset `at` of the next render call; true when it is all posted.
bool Engine::post_head(uint32_t at) {
    Event& ev = events_[event_head_];
    while (ev.posted < ev.size) {
        const size_t start = size_t((ev.start + ev.posted) % kBytes);
        const size_t piece = std::min<size_t>(ev.size - ev.posted, kBytes - start);
        const size_t taken = unit_->post_midi_at(at, &bytes_[start], piece);
        ev.posted += uint32_t(taken);
        if (taken < piece) return false;
    }
    bytes_freed_ += ev.size;
    event_head_ = (event_head_ + 1) % kEvents;
    --event_count_;
    return true;
}

// Renders the unit's next `frames` native frames, each event stamped with its
// frame in them. When the unit's queue is full, the rest of an event waits
// for the queue to drain a little (kChunk frames) and goes in then.
void Engine::render(float* out, uint32_t frames) {
    const uint64_t end = native_pos_ + frames;
    while (native_pos_ < end) {
        uint64_t stop = end;
        while (event_count_ && events_[event_head_].time < end) {
            const uint64_t t = events_[event_head_].time;
            if (!post_head(t > native_pos_ ? uint32_t(t - native_pos_) : 0)) {
                stop = std::min(end, std::max(t, native_pos_) + orvale::kit::NativeStream::kChunk);
                break;
            }
        }
        unit_->render(out, size_t(stop - native_pos_));
        out += 2 * (stop - native_pos_);
        native_pos_ = stop;
    }
}

void Engine::produce(float* left, float* right, uint32_t frames, float gain) {
    stream_->produce(*this, left, right, frames, gain);
}

}  // namespace orvale_lv2
