/*
 * Turns a source's native-rate stereo frames into host blocks through libsoxr and a ring of
 * converted frames. A stream starts with `latency` silent frames in that ring, and warm_up(),
 * which must come before the first produce(), runs the converter and works out how many of its
 * next frames still belong before time zero. Each produce() sets a native frame limit for its
 * block, lets fill() render, convert and queue up to that limit, then empties the ring into the
 * host's channels. required_latency() repeats the same chunked feeding on silence, so a change to
 * how fill() feeds the converter has to be made there too.
 */
#include "kit/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <new>
#include <numeric>

namespace orvale::kit {

namespace {

constexpr size_t kConvertedFrames = 4096;  // room for one chunk's output, with plenty to spare

// The handle is stored as void*, so resampler.h needs no soxr.h.
soxr_t as_soxr(void* p) { return static_cast<soxr_t>(p); }

// Native frames of warm-up: about half a second, rounded up to a whole number
// of host frames (frames * host / native an integer).
uint64_t warm_up_length(uint64_t native, uint64_t host) {
    // The shortest run of native frames that is a whole number of host frames. From 64000 to 48000
    // Hz the gcd is 16000 and the period 4, so 32000 native frames stand for exactly 24000 host
    // frames. Rates with no common factor have a period of one full second, and the result grows
    // to that.
    const uint64_t period = native / std::gcd(native, host);
    const uint64_t wanted = native / 2;
    return (wanted + period - 1) / period * period;
}

}  // namespace

// --- Resampler ------------------------------------------------------------------------------

std::unique_ptr<Resampler> Resampler::make(uint32_t in_rate, uint32_t out_rate, Latency latency,
                                           std::string* error) {
    if (in_rate == 0 || out_rate == 0 || in_rate == out_rate) {
        if (error) *error = "cannot set up the resampler: no conversion between these rates";
        return nullptr;
    }
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no threads of its own
    // The sizes are powers of two: blocks of 256 and 1024 points.
    if (latency == Latency::Low) {
        runtime.log2_min_dft_size = 8;
        runtime.log2_large_dft_size = 10;
    }
    soxr_t s = soxr_create(in_rate, out_rate, 2, &err, &io, &quality, &runtime);
    if (!s) {
        if (error) *error = std::string("cannot set up the resampler: ") + (err ? err : "unknown error");
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used. Until `r` holds the
    // converter nothing owns it, hence the soxr_delete by hand when this allocation fails.
    std::unique_ptr<Resampler> r(new (std::nothrow) Resampler);
    if (!r) {
        soxr_delete(s);
        if (error) *error = "out of memory";
        return nullptr;
    }
    r->soxr_ = s;
    r->in_rate_ = in_rate;
    r->out_rate_ = out_rate;
    return r;
}

Resampler::~Resampler() {
    if (soxr_) soxr_delete(as_soxr(soxr_));
}

bool Resampler::process(const float* in, size_t frames, size_t* used, float* out, size_t capacity,
                        size_t* made) {
    size_t u = 0, m = 0;
    // libsoxr returns a null error string on success. The counts go through locals so that callers
    // may pass null for `used` or `made`.
    const bool ok = soxr_process(as_soxr(soxr_), in, frames, &u, out, capacity, &m) == nullptr;
    if (used) *used = u;
    if (made) *made = m;
    return ok;
}

bool Resampler::drain(float* out, size_t capacity, size_t* made) {
    size_t m = 0;
    // A null input tells libsoxr that the input has ended, so no further process() call may
    // follow.
    const bool ok = soxr_process(as_soxr(soxr_), nullptr, 0, nullptr, out, capacity, &m) == nullptr;
    if (made) *made = m;
    return ok;
}

// --- NativeStream ---------------------------------------------------------------------------

uint32_t NativeStream::required_latency(uint32_t native, uint32_t host) {
    if (native == host) return 0;
    // How far the converted frames fall behind each one-frame block's end,
    // fed as produce() feeds the converter.
    auto r = Resampler::make(native, host, Latency::Low, nullptr);
    // 0 here is no measurement: make() refuses zero rates beforehand, and reports a converter that
    // cannot be set up when it builds its own.
    if (!r) return 0;
    std::vector<float> in(2 * kChunk, 0.0f), out(2 * kConvertedFrames);
    const uint64_t warm = warm_up_length(native, host);
    int64_t made = 0;
    for (uint64_t left = warm; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, kChunk));
        size_t done = 0;
        r->process(in.data(), n, nullptr, out.data(), kConvertedFrames, &done);
        made += int64_t(done);
        left -= n;
    }
    // Usually negative from here: if 32000 warm-up frames should give 24000 host frames and 23500
    // have come out, `made` starts at -500, the frames the converter still owes from before time
    // zero.
    made -= int64_t(warm * host / native);  // the frames from before time zero are dropped
    uint64_t pushed = 0;
    int64_t lag = 0;
    // Each pass is one host block of a single frame. From 64000 to 48000 Hz, `end` 47 allows 62
    // native frames and feeds nothing, while `end` 48 allows 64 and feeds the first chunk.
    for (uint64_t end = 1; end <= 2 * uint64_t(host); ++end) {
        const uint64_t bound = end * native / host;
        while (pushed + kChunk <= bound) {
            size_t done = 0;
            r->process(in.data(), kChunk, nullptr, out.data(), kConvertedFrames, &done);
            pushed += kChunk;
            made += int64_t(done);
        }
        // The largest shortfall seen is the silence the ring must start with so that no block
        // comes out short.
        lag = std::max(lag, int64_t(end) - made);
    }
    return uint32_t(lag);
}

std::unique_ptr<NativeStream> NativeStream::make(uint32_t native, uint32_t host, uint32_t latency,
                                                 std::string* error) {
    if (native == 0 || host == 0) {
        if (error) *error = "cannot set up the resampler: a rate of 0 Hz";
        return nullptr;
    }
    if (latency < required_latency(native, host)) {
        if (error) *error = "the reported latency is too short for this unit's rate";
        return nullptr;
    }
    try {
        std::unique_ptr<NativeStream> s(new NativeStream);
        s->native_ = native;
        s->host_ = host;
        s->latency_ = latency;
        if (native != host) {
            // The same Latency setting as in required_latency(), or the lag measured there would
            // not hold for this converter.
            s->resampler_ = Resampler::make(native, host, Latency::Low, error);
            if (!s->resampler_) return nullptr;
            s->warm_frames_ = warm_up_length(native, host);
        }
        s->chunk_.assign(2 * kChunk, 0.0f);
        s->converted_.assign(2 * kConvertedFrames, 0.0f);
        s->fifo_.assign(2 * size_t(kFifoFrames), 0.0f);
        // The ring is all zeros, so counting `latency` frames as filled is enough; the first push
        // lands right behind them.
        s->fifo_count_ = latency;  // the latency: silence ahead of the first converted frame
        return s;
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return nullptr;
    }
}

NativeStream::~NativeStream() = default;

void NativeStream::warm_up(NativeSource& source) {
    if (!resampler_) return;
    uint64_t made = 0;
    for (uint64_t left = warm_frames_; left > 0;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(left, kChunk));
        source.render(chunk_.data(), n);
        size_t done = 0;
        resampler_->process(chunk_.data(), n, nullptr, converted_.data(), kConvertedFrames, &done);
        made += done;
        left -= n;
    }
    // What the converter still holds from before time zero: 24000 due and 23500 made leaves 500
    // for fill() to drop.
    discard_ = warm_frames_ * host_ / native_ - made;
}

void NativeStream::fifo_push(const float* frames, size_t count) {
    const size_t room = kFifoFrames - fifo_count_;
    if (count > room) {
        ++underruns_;  // cannot happen with the block step below; counted all the same
        count = room;
    }
    // The slot after the newest frame, wrapped: reading at 32000 with 1000 held, writing starts at
    // 33000 - 32768 = 232.
    size_t write = (fifo_read_ + fifo_count_) % kFifoFrames;
    for (size_t i = 0; i < count; ++i) {
        fifo_[2 * write] = frames[2 * i];
        fifo_[2 * write + 1] = frames[2 * i + 1];
        write = write + 1 == kFifoFrames ? 0 : write + 1;
    }
    fifo_count_ += count;
}

// Makes converted frames until `wanted` are ready, taking no native frame at
// or past `native_bound`.
void NativeStream::fill(NativeSource& source, uint32_t wanted, uint64_t native_bound) {
    if (!resampler_) {
        // At equal rates `converted_` serves as plain scratch space, which is why each render is
        // also capped at kConvertedFrames. Just the missing frames are rendered.
        while (fifo_count_ < wanted && native_pos_ < native_bound) {
            const uint32_t n =
                uint32_t(std::min<uint64_t>({wanted - fifo_count_, native_bound - native_pos_, kConvertedFrames}));
            source.render(converted_.data(), n);
            native_pos_ += n;
            fifo_push(converted_.data(), n);
        }
        return;
    }
    // A chunk is taken whole or not at all: at position 64 with a bound of 100 it waits, since it
    // would reach 128. The ring may end up holding more than `wanted`, which the next step uses.
    while (fifo_count_ < wanted && native_pos_ + kChunk <= native_bound) {
        source.render(chunk_.data(), kChunk);
        native_pos_ += kChunk;
        size_t done = 0;
        resampler_->process(chunk_.data(), kChunk, nullptr, converted_.data(), kConvertedFrames, &done);
        // With 500 left to drop and 48 made per chunk, ten chunks vanish whole and the eleventh
        // loses 20 frames and queues 28.
        const size_t dropped = size_t(std::min<uint64_t>(discard_, done));  // from before time zero
        discard_ -= dropped;
        fifo_push(&converted_[2 * dropped], done - dropped);
    }
}

void NativeStream::produce(NativeSource& source, float* left, float* right, uint32_t frames, float gain) {
    // Taken once for the whole block, so every step shares it. From 64000 to 48000 Hz a first
    // block of 256 frames gives 341, which lets in five chunks (320 frames).
    const uint64_t bound = native_at(host_pos_ + frames);
    host_pos_ += frames;
    while (frames > 0) {
        const uint32_t step = std::min(frames, kMaxBlockStep);
        fill(source, step, bound);
        const uint32_t ready = uint32_t(std::min<size_t>(step, fifo_count_));
        for (uint32_t i = 0; i < ready; ++i) {
            left[i] = fifo_[2 * fifo_read_] * gain;
            right[i] = fifo_[2 * fifo_read_ + 1] * gain;
            fifo_read_ = fifo_read_ + 1 == kFifoFrames ? 0 : fifo_read_ + 1;
        }
        fifo_count_ -= ready;
        // The missing frames are not skipped: they come out after the padding, so the stream runs
        // late by that much from then on.
        if (ready < step) {
            ++underruns_;
            std::fill(left + ready, left + step, 0.0f);
            std::fill(right + ready, right + step, 0.0f);
        }
        left += step;
        right += step;
        frames -= step;
    }
}

}  // namespace orvale::kit
