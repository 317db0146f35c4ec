/*
 * Keeps MIDI bytes the unit had no room for and feeds them back while audio is rendered. When
 * nothing waits, post_midi offers bytes straight to the unit and stores only what it refuses, in
 * bytes_, with a waiting_ entry for their place and due frame. feed retries from head_, and
 * render_any calls it between stretches of frames. Due frames follow the unit's own frame count,
 * so reset has to empty the list along with the unit.
 */
#include "unit_access.h"

#include <algorithm>
#include <stdexcept>

namespace orvale_py {

BoundUnit::BoundUnit(std::shared_ptr<const orvale::Roms> roms) {
    orvale::Error error;
    unit_ = orvale::Unit::create(std::move(roms), &error);
    if (!unit_) throw std::runtime_error(error.message);
}

void BoundUnit::post_midi(const uint8_t* bytes, size_t count, int64_t frame) {
    if (!count) return;
    const uint64_t now = unit_->frames_rendered();
    uint64_t due = now + (frame > 0 ? uint64_t(frame) : 0);
    if (head_ == waiting_.size()) {
        // Nothing waits here: straight to the unit, which keeps the order itself.
        const size_t taken = frame >= 0 ? unit_->post_midi_at(uint32_t(std::min<int64_t>(frame, UINT32_MAX)),
                                                              bytes, count)
                                        : unit_->post_midi(bytes, count);
        if (taken == count) return;
        bytes += taken;
        count -= taken;
    } else {
        // feed looks only at the head entry, so due frames must not go down along the list. At
        // frame 100 with the last entry due at 500, an offset of 50 gives 150 and is raised to
        // 500.
        due = std::max(due, waiting_.back().due);
    }
    waiting_.push_back(Waiting{due, bytes_.size(), count});
    bytes_.insert(bytes_.end(), bytes, bytes + count);
}

void BoundUnit::feed() {
    const uint64_t now = unit_->frames_rendered();
    while (head_ < waiting_.size()) {
        const Waiting& w = waiting_[head_];
        const size_t left = w.size - head_done_;
        const uint64_t offset = w.due > now ? w.due - now : 0;
        const size_t taken = unit_->post_midi_at(uint32_t(std::min<uint64_t>(offset, UINT32_MAX)),
                                                 bytes_.data() + w.offset + head_done_, left);
        if (taken < left) {
            head_done_ += taken;
            return;  // full: the rest once the firmware has read some
        }
        head_done_ = 0;
        ++head_;
    }
    // Reached only when every entry has been taken in full; clearing earlier would break the
    // offsets into bytes_.
    waiting_.clear();
    bytes_.clear();
    head_ = 0;
}

template <typename T>
void BoundUnit::render_any(T* out, size_t frames) {
    while (frames) {
        feed();
        size_t n = frames;
        if (head_ < waiting_.size()) {
            // Up to the waiting bytes' frame; from there one frame at a time, so
            // that they go in as soon as there is room.
            const uint64_t now = unit_->frames_rendered(), due = waiting_[head_].due;
            // At frame 100 with bytes due at 350, a request for 1000 frames renders 250 first,
            // then feeds again.
            n = due <= now ? 1 : size_t(std::min<uint64_t>(n, due - now));
        }
        unit_->render(out, n);
        out += 2 * n;
        frames -= n;
    }
    feed();
}

void BoundUnit::render(int16_t* out, size_t frames) { render_any(out, frames); }
void BoundUnit::render(float* out, size_t frames) { render_any(out, frames); }

void BoundUnit::reset() {
    unit_->reset();
    waiting_.clear();
    bytes_.clear();
    head_ = head_done_ = 0;
}

}  // namespace orvale_py
