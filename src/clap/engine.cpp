/*
 * Sets up a unit and its resampling stream in make(), then plays them block by block: push_event()
 * turns host frames into native offsets, and produce() has the stream draw samples through
 * render().
 */
#include "clap/engine.h"

#include "kit/plugin_boot.h"

#include <algorithm>
#include <new>
#include <vector>

namespace orvale_clap {

std::unique_ptr<Engine> Engine::make(std::unique_ptr<orvale::Unit> unit, uint32_t host_rate, uint32_t latency,
                                     std::string* error) {
    if (!unit) {
        if (error) *error = "no unit";
        return nullptr;
    }
    std::unique_ptr<Engine> e(new (std::nothrow) Engine);
    if (!e) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    // Only bad_alloc is turned into *error here; any other exception reaches the caller, and e
    // frees what was built so far.
    try {
        e->unit_ = std::move(unit);
        e->stream_ = orvale::kit::NativeStream::make(e->unit_->sample_rate(), host_rate, latency, error);
        if (!e->stream_) return nullptr;
        orvale::kit::boot_unit_into_stream(*e->unit_, *e->stream_, kBootSeconds);
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    return e;
}

Engine::~Engine() = default;

void Engine::render(float* out, uint32_t frames) { unit_->render(out, frames); }

bool Engine::push_event(uint32_t frame, const uint8_t* bytes, uint32_t size) {
    if (size == 0) return true;
    if (unit_->midi_room() < size) {
        ++dropped_;
        return false;
    }
    // With native 32000 and host 48000, position 4800 plus frame 480 gives due 3520; at native
    // position 3200 the offset is 320.
    const uint64_t due = stream_->native_at(stream_->host_position() + frame);
    const uint64_t now = stream_->native_position();
    // A due frame already passed becomes 0, as the unsigned difference would wrap.
    unit_->post_midi_at(uint32_t(due > now ? due - now : 0), bytes, size);
    return true;
}

void Engine::produce(float* left, float* right, uint32_t frames, float gain) {
    stream_->produce(*this, left, right, frames, gain);
}

}  // namespace orvale_clap
