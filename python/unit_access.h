// The unit as the Python module drives it, on the library's public C++ face
// (orvale/sc55.hpp) alone.
//
// A BoundUnit adds what Python callers expect on top of a unit: MIDI bytes
// that wait here, in order, when the library's MIDI queue is full, instead of
// coming back untaken.
#pragma once

#include <orvale/sc55.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvale_py {

class BoundUnit {
   public:
    // Throws std::runtime_error with the library's message when the unit cannot be made.
    explicit BoundUnit(std::shared_ptr<const orvale::Roms> roms);

    orvale::Model model() const { return unit_->model(); }
    uint32_t sample_rate() const { return unit_->sample_rate(); }
    const std::shared_ptr<const orvale::Roms>& roms() const { return unit_->shared_roms(); }

    // Bytes for the MIDI cable: now (`frame` < 0), or at frame offset `frame`
    // of the next render() call (an offset past that call's end counts on into
    // the calls after it). Bytes keep the order they were posted in: an offset
    // earlier than that of bytes still waiting is taken as theirs.
    void post_midi(const uint8_t* bytes, size_t count, int64_t frame);

    void render(int16_t* out, size_t frames);
    void render(float* out, size_t frames);

    void reset();
    std::vector<std::string> lcd_text() const { return unit_->lcd_text(); }
    int lcd_width() const { return unit_->lcd_width(); }
    int lcd_height() const { return unit_->lcd_height(); }
    void lcd_picture(uint8_t* rgba) { unit_->lcd_picture(rgba); }
    bool press(const std::string& name) { return unit_->press(std::string_view(name)); }
    bool release(const std::string& name) { return unit_->release(std::string_view(name)); }

   private:
    struct Waiting {
        uint64_t due;         // the unit's frame count at which the bytes are due
        size_t offset, size;  // in bytes_
    };
    template <typename T>
    void render_any(T* out, size_t frames);
    // Hands waiting bytes to the unit, stamped with their frame, as far as it has room.
    void feed();

    std::unique_ptr<orvale::Unit> unit_;
    std::vector<Waiting> waiting_;  // in the order posted (so also of due frame)
    std::vector<uint8_t> bytes_;    // the waiting messages' bytes
    size_t head_ = 0;               // first entry of waiting_ not yet fully taken
    size_t head_done_ = 0;          // bytes of waiting_[head_] already taken
};

}  // namespace orvale_py
