// One loaded unit as the plugin plays it: the unit at its native rate, the MIDI
// events waiting for their moment in the unit's time, the conversion to the
// host's rate and the frames ready for the host.
//
// Time: the engine counts host frames from the block it went in at. An event at
// host frame h reaches the unit when it has rendered floor(h * native / host)
// frames, so it sounds as if it had come down a cable at that moment. The host
// hears frame h of the converted stream at host frame h + lag: the lag is the
// time the resampler needs to look ahead, so that the unit never has to render
// past a moment whose events the host has not handed over yet.
//
// The resampler is fed in chunks of kChunk native frames, always the same,
// whatever the host's block sizes, so its output does not depend on them.
// At a host rate equal to the unit's native rate nothing is converted.
//
// Everything is allocated when the engine is made (off the audio thread,
// together with the unit's first render); push_event, produce and pop
// allocate nothing and take no lock.
#pragma once

#include "machine/unit_access.h"
#include <soxr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvale_lv2 {

inline constexpr uint32_t kChunk = 64;           // native frames per resampler input
inline constexpr uint32_t kFifoFrames = 32768;   // converted frames held for the host
inline constexpr uint32_t kMaxBlockStep = 4096;  // host frames produced per step of a block
inline constexpr double kBootSeconds = 2.0;      // emulated before the unit goes in

// Host frames of look-ahead the resampler needs from `native` Hz to `host` Hz
// with chunks of kChunk frames (0 for equal rates). Worked out by running a
// resampler of the same kind, warmed up as the engine warms its own, over two
// seconds of silence with the smallest host blocks (one frame), where the
// demand is the strictest.
uint32_t resampler_lag(uint32_t native, uint32_t host);

class Engine {
   public:
    // Takes a fresh unit, routes its diagnostics to a counter, lets it boot
    // for kBootSeconds and sets up the resampler. Returns nullptr and sets
    // *error on failure.
    static std::unique_ptr<Engine> make(std::unique_ptr<orvale::Unit> unit, uint32_t host_rate, uint32_t lag,
                                        std::string* error);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A MIDI message at host frame `frame` of the block that starts now.
    // false when the event queue is full (the event is dropped and counted).
    bool push_event(uint32_t frame, const uint8_t* bytes, uint32_t size);
    // Makes the block's `frames` host frames, once all its events have been
    // pushed, and writes them to left / right, times `gain`.
    void produce(float* left, float* right, uint32_t frames, float gain);

    orvale::Unit& unit() { return *unit_; }
    uint64_t diagnostics() const { return diagnostics_.load(std::memory_order_relaxed); }
    uint64_t dropped_events() const { return dropped_; }
    uint64_t underruns() const { return underruns_; }

    uint64_t generation = 0;  // the plugin's load request this engine answers

   private:
    Engine() = default;
    uint64_t native_at(uint64_t host_frame) const { return host_frame * native_ / host_; }
    void render_native(float* out, uint32_t frames);
    bool post_head();
    void fill(uint32_t wanted, uint64_t native_bound);
    void fifo_push(const float* frames, size_t count);
    static void count_diagnostic(void* user, const char*);

    std::unique_ptr<orvale::Unit> unit_;
    soxr_t soxr_ = nullptr;
    uint64_t native_ = 0, host_ = 0;
    uint64_t host_pos_ = 0;    // host frames handed out since the engine went in
    uint64_t native_pos_ = 0;  // native frames the unit has rendered since then
    uint64_t discard_ = 0;     // converted frames still to come from before time zero

    std::vector<float> chunk_, converted_;
    std::vector<float> fifo_;  // interleaved, kFifoFrames frames
    size_t fifo_read_ = 0, fifo_count_ = 0;

    // MIDI events waiting for their time: records in a ring, bytes in a ring.
    struct Event {
        uint64_t time;   // native frame
        uint64_t start;  // byte counter of its first byte
        uint32_t size, posted;
    };
    static constexpr size_t kEvents = 4096, kBytes = 65536;
    std::vector<Event> events_;
    std::vector<uint8_t> bytes_;
    size_t event_head_ = 0, event_count_ = 0;
    uint64_t bytes_written_ = 0, bytes_freed_ = 0;
    uint64_t last_time_ = 0;

    std::atomic<uint64_t> diagnostics_{0};
    uint64_t dropped_ = 0, underruns_ = 0;
};

}  // namespace orvale_lv2
