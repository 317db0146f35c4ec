// The few calls the Python module makes into a unit, in one place: the module
// itself sees only this wrapper, so that moving it onto another face of the
// library touches this file alone.
//
// A BoundUnit adds what Python callers expect on top of a unit: MIDI bytes
// that wait in order when the unit's queue is full, and MIDI timestamped with
// a frame offset inside the next render() call.
#pragma once

#include <orvale/sc55.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvale_py {

class BoundUnit {
   public:
    explicit BoundUnit(std::shared_ptr<const orvale::Roms> roms);

    orvale::Model model() const { return unit_->model(); }
    uint32_t sample_rate() const { return unit_->sample_rate(); }
    const std::shared_ptr<const orvale::Roms>& roms() const { return roms_; }

    // Bytes for the MIDI cable: now (`frame` < 0), or at frame offset `frame`
    // of the next render() call (an offset at or past that call's end carries
    // over to the call after, less the frames rendered). Bytes keep the order
    // they were posted in: an offset earlier than that of bytes still waiting
    // is taken as theirs.
    void post_midi(const uint8_t* bytes, size_t count, int64_t frame);
    // Bytes posted but not yet in the unit's MIDI queue.
    size_t waiting() const;

    void render(int16_t* out, size_t frames);
    void render(float* out, size_t frames);

    void reset();
    std::vector<std::string> lcd_text() const { return unit_->lcd_text(); }
    int lcd_width() const { return unit_->lcd_width(); }
    int lcd_height() const { return unit_->lcd_height(); }
    void lcd_picture(uint8_t* rgba) const { unit_->lcd_picture(rgba); }
    bool press(const std::string& name) { return unit_->press(name); }
    bool release(const std::string& name) { return unit_->release(name); }

   private:
    struct Timed {
        uint64_t due;  // absolute frame
        size_t offset, size;  // in bytes_
    };
    template <typename T>
    void render_any(T* out, size_t frames);
    // Hands what is due by frame `now` to the unit's queue, as far as it has room.
    void feed(uint64_t now);

    std::shared_ptr<const orvale::Roms> roms_;
    std::unique_ptr<orvale::Unit> unit_;
    uint64_t frames_ = 0;        // rendered since the unit was made or reset
    std::vector<Timed> timed_;   // in the order posted (so also of due frame)
    std::vector<uint8_t> bytes_; // the timed messages' bytes
    size_t head_ = 0;            // first entry of timed_ not yet fully in the queue
    size_t head_done_ = 0;       // bytes of timed_[head_] already in the queue
};

}  // namespace orvale_py
