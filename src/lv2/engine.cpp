#include "engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

namespace orvale_lv2 {

namespace {

constexpr size_t kConvertedFrames = 4096;  // room for one chunk's output, with plenty to spare

soxr_t make_resampler(uint32_t native, uint32_t host, std::string* error) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // No threads of its own; small DFT blocks, which halve the look-ahead
    // (about 10 ms from 64 kHz to 48 kHz instead of 20) at no audible cost.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 10;
    soxr_t s = soxr_create(native, host, 2, &err, &io, &quality, &runtime);
    if (!s && error) *error = std::string("cannot set up the resampler: ") + (err ? err : "unknown error");
    return s;
}

// The resampler grows its buffers while it fills up, so the last part of the
// boot goes through it before the engine's time zero: then run() finds them
// at their full size. The part is a whole number of host frames long (its
// frames * host / native is an integer), so that the engine's time zero falls
// on a frame of the output.
uint64_t warm_up_frames(uint64_t native, uint64_t host) {
    const uint64_t period = native / std::gcd(native, host);
    const uint64_t wanted = native / 2;
    return (wanted + period - 1) / period * period;
}

// Feeds the resampler `frames` native frames in chunks of kChunk (the last one
// shorter), each filled by `source`; returns the converted frames it made.
template <class Source>
uint64_t warm_up(soxr_t s, uint64_t frames, float* chunk, float* out, Source source) {
    uint64_t made = 0;
    for (uint64_t left = frames; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, kChunk));
        source(chunk, n);
        size_t used = 0, done = 0;
        soxr_process(s, chunk, n, &used, out, kConvertedFrames, &done);
        made += done;
        left -= n;
    }
    return made;
}

}  // namespace

uint32_t resampler_lag(uint32_t native, uint32_t host) {
    if (native == host) return 0;
    soxr_t s = make_resampler(native, host, nullptr);
    if (!s) return 0;
    std::vector<float> in(2 * kChunk, 0.0f), out(2 * kConvertedFrames);
    const uint64_t warm = warm_up_frames(native, host);
    const uint64_t made_early = warm_up(s, warm, in.data(), out.data(), [](float*, size_t) {});
    int64_t made = int64_t(made_early) - int64_t(warm * host / native);  // frames before time zero dropped
    uint64_t pushed = 0;
    int64_t lag = 0;
    for (uint64_t end = 1; end <= 2 * uint64_t(host); ++end) {
        const uint64_t bound = end * native / host;
        while (pushed + kChunk <= bound) {
            size_t used = 0, done = 0;
            soxr_process(s, in.data(), kChunk, &used, out.data(), kConvertedFrames, &done);
            pushed += kChunk;
            made += int64_t(done);
        }
        lag = std::max(lag, int64_t(end) - made);
    }
    soxr_delete(s);
    return uint32_t(lag);
}

std::unique_ptr<Engine> Engine::make(std::unique_ptr<orvale::Unit> unit, uint32_t host_rate, uint32_t lag,
                                     std::string* error) {
    std::unique_ptr<Engine> e(new Engine);
    try {
        e->unit_ = std::move(unit);
        e->native_ = e->unit_->sample_rate();
        e->host_ = host_rate;
        e->unit_->set_diagnostics(&Engine::count_diagnostic, &e->diagnostics_);
        if (lag < resampler_lag(uint32_t(e->native_), host_rate)) {
            if (error) *error = "the reported latency is too short for this unit's rate";
            return nullptr;
        }
        if (e->native_ != e->host_) {
            e->soxr_ = make_resampler(uint32_t(e->native_), host_rate, error);
            if (!e->soxr_) return nullptr;
        }
        e->chunk_.assign(2 * kChunk, 0.0f);
        e->converted_.assign(2 * kConvertedFrames, 0.0f);
        e->fifo_.assign(2 * size_t(kFifoFrames), 0.0f);
        e->fifo_count_ = lag;  // the lag: silence ahead of the first converted frame
        e->events_.resize(kEvents);
        e->bytes_.resize(kBytes);

        // Boot. The unit's first render also allocates its ring, here rather
        // than on the audio thread. The boot's last frames warm the resampler up.
        const uint64_t warm = e->soxr_ ? warm_up_frames(e->native_, e->host_) : 0;
        std::vector<float> scratch(2 * 4096);
        for (uint64_t left = std::max(uint64_t(kBootSeconds * double(e->native_)), warm) - warm; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, 4096));
            e->unit_->render(scratch.data(), n);
            left -= n;
        }
        if (e->soxr_) {
            orvale::Unit& unit = *e->unit_;
            const uint64_t made = warm_up(e->soxr_, warm, e->chunk_.data(), e->converted_.data(),
                                          [&](float* chunk, size_t n) { unit.render(chunk, n); });
            e->discard_ = warm * e->host_ / e->native_ - made;
        }
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    return e;
}

Engine::~Engine() {
    if (soxr_) soxr_delete(soxr_);
}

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
    const uint64_t time = std::max(native_at(host_pos_ + frame), last_time_);
    last_time_ = time;
    Event& ev = events_[(event_head_ + event_count_) % kEvents];
    ev = Event{time, bytes_written_, size, 0};
    for (uint32_t i = 0; i < size; ++i) bytes_[(bytes_written_ + i) % kBytes] = bytes[i];
    bytes_written_ += size;
    ++event_count_;
    return true;
}

// Posts what the unit's MIDI queue takes of the oldest event; true when it is all posted.
bool Engine::post_head() {
    Event& ev = events_[event_head_];
    while (ev.posted < ev.size) {
        const size_t at = size_t((ev.start + ev.posted) % kBytes);
        const size_t piece = std::min<size_t>(ev.size - ev.posted, kBytes - at);
        const size_t taken = unit_->post_midi(&bytes_[at], piece);
        ev.posted += uint32_t(taken);
        if (taken < piece) return false;
    }
    bytes_freed_ += ev.size;
    event_head_ = (event_head_ + 1) % kEvents;
    --event_count_;
    return true;
}

// Renders the unit's next `frames` native frames, each event posted when the
// unit's time reaches it.
void Engine::render_native(float* out, uint32_t frames) {
    const uint64_t end = native_pos_ + frames;
    while (native_pos_ < end) {
        while (event_count_ && events_[event_head_].time <= native_pos_)
            if (!post_head()) break;  // the unit's queue is full: the rest after some frames
        uint64_t stop = end;
        if (event_count_) {
            const uint64_t t = events_[event_head_].time;
            stop = std::min(stop, t > native_pos_ ? t : native_pos_ + kChunk);
        }
        unit_->render(out, size_t(stop - native_pos_));
        out += 2 * (stop - native_pos_);
        native_pos_ = stop;
    }
}

void Engine::fifo_push(const float* frames, size_t count) {
    const size_t room = kFifoFrames - fifo_count_;
    if (count > room) {
        ++underruns_;  // cannot happen with the block step below; counted all the same
        count = room;
    }
    size_t write = (fifo_read_ + fifo_count_) % kFifoFrames;
    for (size_t i = 0; i < count; ++i) {
        fifo_[2 * write] = frames[2 * i];
        fifo_[2 * write + 1] = frames[2 * i + 1];
        write = write + 1 == kFifoFrames ? 0 : write + 1;
    }
    fifo_count_ += count;
}

// Makes converted frames until `wanted` are ready, rendering no native frame
// at or past `native_bound`.
void Engine::fill(uint32_t wanted, uint64_t native_bound) {
    if (!soxr_) {
        while (fifo_count_ < wanted && native_pos_ < native_bound) {
            const uint32_t n = uint32_t(
                std::min<uint64_t>({wanted - fifo_count_, native_bound - native_pos_, kConvertedFrames}));
            render_native(converted_.data(), n);
            fifo_push(converted_.data(), n);
        }
        return;
    }
    while (fifo_count_ < wanted && native_pos_ + kChunk <= native_bound) {
        render_native(chunk_.data(), kChunk);
        size_t used = 0, done = 0;
        soxr_process(soxr_, chunk_.data(), kChunk, &used, converted_.data(), kConvertedFrames, &done);
        const size_t dropped = size_t(std::min<uint64_t>(discard_, done));  // from before time zero
        discard_ -= dropped;
        fifo_push(&converted_[2 * dropped], done - dropped);
    }
}

void Engine::produce(float* left, float* right, uint32_t frames, float gain) {
    const uint64_t bound = native_at(host_pos_ + frames);
    host_pos_ += frames;
    while (frames > 0) {
        const uint32_t step = std::min(frames, kMaxBlockStep);
        fill(step, bound);
        const uint32_t ready = uint32_t(std::min<size_t>(step, fifo_count_));
        for (uint32_t i = 0; i < ready; ++i) {
            left[i] = fifo_[2 * fifo_read_] * gain;
            right[i] = fifo_[2 * fifo_read_ + 1] * gain;
            fifo_read_ = fifo_read_ + 1 == kFifoFrames ? 0 : fifo_read_ + 1;
        }
        fifo_count_ -= ready;
        if (ready < step) {
            ++underruns_;  // the lag was too short: never with resampler_lag's figure
            std::fill(left + ready, left + step, 0.0f);
            std::fill(right + ready, right + step, 0.0f);
        }
        left += step;
        right += step;
        frames -= step;
    }
}

}  // namespace orvale_lv2
