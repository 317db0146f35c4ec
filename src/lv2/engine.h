// One loaded unit as the plugin plays it: the unit at its native rate, the MIDI
// events waiting for their moment in the unit's time, the conversion to the
// host's rate and the frames ready for the host.
//
// Time and the conversion to the host's rate are the kit's NativeStream: an
// event at host frame h reaches the unit when it has rendered
// floor(h * native / host) frames, so it sounds as if it had come down a cable
// at that moment, and the host hears it after the stream's latency.
//
// Everything is allocated when the engine is made (off the audio thread,
// together with the unit's first render); push_event and produce allocate
// nothing and take no lock.
#pragma once

#include <orvale/sc55.hpp>

#include "kit/resampler.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvale_lv2 {

inline constexpr double kBootSeconds = 2.0;  // emulated before the unit goes in

class Engine final : orvale::kit::NativeSource {
   public:
    // Takes a fresh unit, routes its diagnostics to a counter, lets it boot
    // for kBootSeconds and sets up the stream to the host's rate, told
    // `lag` host frames of latency. Returns nullptr and sets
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
    uint64_t underruns() const { return stream_->underruns(); }

   private:
    Engine() = default;
    void render(float* out, uint32_t frames) override;  // the stream's source
    bool post_head(uint32_t at);
    static void count_diagnostic(void* user, const char*);

    std::unique_ptr<orvale::Unit> unit_;
    std::unique_ptr<orvale::kit::NativeStream> stream_;
    uint64_t native_pos_ = 0;  // native frames the unit has rendered since time zero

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
    uint64_t dropped_ = 0;
};

}  // namespace orvale_lv2
