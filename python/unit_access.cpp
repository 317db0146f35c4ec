#include "unit_access.h"

#include <algorithm>

namespace orvale_py {

BoundUnit::BoundUnit(std::shared_ptr<const orvale::Roms> roms)
    : roms_(std::move(roms)), unit_(orvale::Unit::create(roms_)) {
    // The machine's own lines ("Unknown read ...") would land in the middle of
    // a notebook's or a pipeline's output; Python callers do without them.
    unit_->set_diagnostics(nullptr, nullptr);
}

void BoundUnit::post_midi(const uint8_t* bytes, size_t count, int64_t frame) {
    if (!count) return;
    uint64_t due = frames_ + (frame > 0 ? uint64_t(frame) : 0);
    // Bytes keep their order on the cable: an offset earlier than that of bytes
    // still waiting is taken as theirs.
    if (head_ < timed_.size()) due = std::max(due, timed_.back().due);
    timed_.push_back(Timed{due, bytes_.size(), count});
    bytes_.insert(bytes_.end(), bytes, bytes + count);
}

size_t BoundUnit::waiting() const {
    size_t n = 0;
    for (size_t i = head_; i < timed_.size(); ++i) n += timed_[i].size;
    return n - head_done_;
}

void BoundUnit::feed(uint64_t now) {
    while (head_ < timed_.size() && timed_[head_].due <= now) {
        const Timed& t = timed_[head_];
        const size_t left = t.size - head_done_;
        const size_t taken = unit_->post_midi(bytes_.data() + t.offset + head_done_, left);
        if (taken < left) {
            head_done_ += taken;
            return;  // the queue is full: the rest goes in once the firmware has read some
        }
        head_done_ = 0;
        ++head_;
    }
    if (head_ == timed_.size()) {
        timed_.clear();
        bytes_.clear();
        head_ = 0;
    }
}

template <typename T>
void BoundUnit::render_any(T* out, size_t frames) {
    while (frames) {
        feed(frames_);
        size_t n = frames;
        if (head_ < timed_.size()) {
            const uint64_t due = timed_[head_].due;
            // Up to the next message; while bytes wait for room, one frame at a time
            // so that they go in as soon as there is some.
            n = due <= frames_ ? 1 : size_t(std::min<uint64_t>(n, due - frames_));
        }
        unit_->render(out, n);
        out += 2 * n;
        frames -= n;
        frames_ += n;
    }
    feed(frames_);
}

void BoundUnit::render(int16_t* out, size_t frames) { render_any(out, frames); }
void BoundUnit::render(float* out, size_t frames) { render_any(out, frames); }

void BoundUnit::reset() {
    unit_->reset();
    frames_ = 0;
    timed_.clear();
    bytes_.clear();
    head_ = head_done_ = 0;
}

}  // namespace orvale_py
