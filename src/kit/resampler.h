// Rate conversion for the front ends: the one libsoxr set-up they share, and a
// stream that turns a unit's native-rate frames into a host's blocks.
//
// Frames are stereo, interleaved floats. Nothing here knows about a unit: the
// native frames come from whatever the caller renders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvale::kit {

// How the converter trades look-ahead against work.
enum class Latency {
    // libsoxr's own block sizes: for files, where delay does not matter.
    Offline,
    // Small transform blocks: about half the look-ahead (about 10 ms from
    // 64 kHz to 48 kHz instead of 20), at no audible cost. For plugins.
    Low,
};

// High-quality stereo conversion from one rate to another, single-threaded,
// without dither. Only made for rates that differ.
class Resampler {
   public:
    // nullptr and *error ("cannot set up the resampler: ...") on failure, or
    // when the rates are equal or zero.
    static std::unique_ptr<Resampler> make(uint32_t in_rate, uint32_t out_rate, Latency latency,
                                           std::string* error);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    uint32_t in_rate() const { return in_rate_; }
    uint32_t out_rate() const { return out_rate_; }

    // Takes up to `frames` frames of `in`, writes up to `capacity` frames to
    // `out`; *used and *made say how many. false when the converter fails.
    bool process(const float* in, size_t frames, size_t* used, float* out, size_t capacity, size_t* made);
    // After the last input: the frames still held, up to `capacity` of them
    // per call (*made is 0 once all are out).
    bool drain(float* out, size_t capacity, size_t* made);

   private:
    Resampler() = default;
    void* soxr_ = nullptr;
    uint32_t in_rate_ = 0, out_rate_ = 0;
};

// Where a stream's native frames come from: the next `frames` frames (at most
// NativeStream::kMaxBlockStep) written to `out`, interleaved.
class NativeSource {
   public:
    virtual void render(float* out, uint32_t frames) = 0;

   protected:
    ~NativeSource() = default;
};

// A unit's native-rate output as a host plays it, in blocks of any size, with
// a fixed latency.
//
// Time: the stream counts host frames from the moment it goes in (time zero).
// A block of n host frames starting at host frame h never asks the source for
// a native frame at or past native_at(h + n), so a caller may place the
// block's events in native time (native_at of their host frame) before asking
// for it, and they sound on time. The host hears frame h of the converted
// stream at host frame h + latency().
//
// The converter is fed in chunks of kChunk native frames, always the same,
// whatever the host's block sizes, so the output does not depend on them.
// At equal rates nothing is converted and the latency is 0.
//
// Everything is allocated by make() and warm_up(), off the audio thread;
// produce() allocates nothing and takes no lock.
class NativeStream {
   public:
    static constexpr uint32_t kChunk = 64;          // native frames per converter input
    static constexpr uint32_t kFifoFrames = 32768;  // converted frames held for the host
    static constexpr uint32_t kMaxBlockStep = 4096; // host frames made per step of a block

    // Host frames of look-ahead the stream needs from `native` Hz to `host`
    // Hz: worked out by running a stream of the same kind over two seconds of
    // silence with the smallest host blocks (one frame), where the demand is
    // the strictest. 0 for equal rates.
    static uint32_t required_latency(uint32_t native, uint32_t host);

    // `latency` is the figure the host is told, at least
    // required_latency(native, host) (a larger one lets several unit rates
    // share one figure). nullptr and *error on failure.
    static std::unique_ptr<NativeStream> make(uint32_t native, uint32_t host, uint32_t latency,
                                              std::string* error);
    ~NativeStream();
    NativeStream(const NativeStream&) = delete;
    NativeStream& operator=(const NativeStream&) = delete;

    // Native frames that warm_up() takes from its source: the last part of a
    // unit's boot, so that the converter has grown its buffers before time
    // zero. A whole number of host frames long, so time zero falls on a host
    // frame. 0 at equal rates.
    uint64_t warm_up_frames() const { return warm_frames_; }
    // Feeds warm_up_frames() native frames through the converter. Call once,
    // before the first produce().
    void warm_up(NativeSource& source);

    // Makes the next `frames` host frames (left and right, times `gain`).
    void produce(NativeSource& source, float* left, float* right, uint32_t frames, float gain);

    // The native frame a moment `host_frame` host frames after time zero falls on.
    uint64_t native_at(uint64_t host_frame) const { return host_frame * native_ / host_; }
    uint64_t host_position() const { return host_pos_; }      // host frames handed out
    uint64_t native_position() const { return native_pos_; }  // native frames taken since time zero
    uint32_t latency() const { return latency_; }
    uint32_t native_rate() const { return uint32_t(native_); }
    uint32_t host_rate() const { return uint32_t(host_); }
    // Blocks (or parts of one) that came out short and were padded with
    // silence: never with a latency of at least required_latency().
    uint64_t underruns() const { return underruns_; }

   private:
    NativeStream() = default;
    void fill(NativeSource& source, uint32_t wanted, uint64_t native_bound);
    void fifo_push(const float* frames, size_t count);

    std::unique_ptr<Resampler> resampler_;
    uint64_t native_ = 0, host_ = 0;
    uint32_t latency_ = 0;
    uint64_t warm_frames_ = 0;
    uint64_t host_pos_ = 0, native_pos_ = 0;
    uint64_t discard_ = 0;  // converted frames still to come from before time zero
    std::vector<float> chunk_, converted_;
    std::vector<float> fifo_;  // interleaved, kFifoFrames frames
    size_t fifo_read_ = 0, fifo_count_ = 0;
    uint64_t underruns_ = 0;
};

}  // namespace orvale::kit
