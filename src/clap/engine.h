// One loaded unit as the plugin plays it: the unit at its native rate, booted,
// and the kit's stream to the host's rate.
//
// Time: an event at host frame h of the stream reaches the unit when it has
// rendered floor(h * native / host) native frames since the stream's time
// zero. The engine hands each event to the unit at once, stamped with that
// frame (the library's timestamped MIDI), so the unit takes it in at exactly
// that point of its own output, and the host hears it after the stream's
// latency. The stream never renders past the end of a block in native time, so
// a block's events are always stamped at or after the unit's present.
//
// Everything is allocated by make() (off the audio thread, together with the
// unit's boot); push_event and produce allocate nothing and take no lock.
#pragma once

#include <orvale/sc55.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "kit/resampler.h"

namespace orvale_clap {

inline constexpr double kBootSeconds = 2.0;  // emulated before the unit goes in

class Engine final : orvale::kit::NativeSource {
   public:
    // Takes a fresh unit, lets it boot for kBootSeconds and sets up the stream
    // to the host's rate, told `latency` host frames. nullptr and *error on failure.
    static std::unique_ptr<Engine> make(std::unique_ptr<orvale::Unit> unit, uint32_t host_rate, uint32_t latency,
                                        std::string* error);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    // A whole MIDI message at frame `frame` of the block produce() makes next.
    // false when the unit's MIDI queue has no room for all of it (the message
    // is dropped whole, and counted).
    bool push_event(uint32_t frame, const uint8_t* bytes, uint32_t size);
    // The block's `frames` host frames, after its events, times `gain`.
    void produce(float* left, float* right, uint32_t frames, float gain);

    orvale::Unit& unit() { return *unit_; }
    uint64_t dropped_events() const { return dropped_; }
    uint64_t underruns() const { return stream_->underruns(); }

   private:
    Engine() = default;
    void render(float* out, uint32_t frames) override;  // the stream's source

    std::unique_ptr<orvale::Unit> unit_;
    std::unique_ptr<orvale::kit::NativeStream> stream_;
    uint64_t dropped_ = 0;
};

}  // namespace orvale_clap
