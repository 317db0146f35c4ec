#include "kit/song_feed.h"

#include <orvale/sc55.hpp>

#include <algorithm>

#include "kit/smf.h"
#include "machine/midi_queue.h"

namespace {

// The two reset messages: GS reset, and General MIDI System On.
constexpr uint8_t kGsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
constexpr uint8_t kGmReset[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
static_assert(sizeof kGsReset <= kSongResetMaxBytes && sizeof kGmReset <= kSongResetMaxBytes);

// What the unit's receiver queue holds: a feed keeps its pending bytes below
// this, so that none waits on the unit's side for room.
constexpr size_t kUnitQueueBytes = orvale::kMidiQueueSize - 1;

}  // namespace

const uint8_t* song_reset_message(SongReset reset, size_t& size) {
    switch (reset) {
        case SongReset::GS:
            size = sizeof kGsReset;
            return kGsReset;
        case SongReset::GM:
            size = sizeof kGmReset;
            return kGmReset;
        case SongReset::None:
            break;
    }
    size = 0;
    return nullptr;
}

uint64_t song_seconds_to_frames(double seconds, uint32_t rate) { return uint64_t(seconds * rate + 0.5); }

SongFeed::SongFeed(const SmfSong& song, uint32_t rate, uint64_t start_frame, Cable cable, size_t extra_bytes)
    : song_(song), rate_(rate), start_(start_frame), cable_(cable), shared_running_(new MidiRunningStatus) {
    // Room for a whole round, the one before it still waiting, a reset
    // message and the extra bytes, so that advance() never allocates.
    if (cable == Cable::Own)
        bytes_.reserve(2 * song.bytes.size() + kSongResetMaxBytes + extra_bytes);
    else
        messages_.reserve(2 * song.events.size() + 1);
    schedule();
}

void SongFeed::schedule() {
    next_due_ = next_ < song_.events.size()
                    ? start_ + smf_time_to_frames(song_, song_.events[next_].time, rate_)
                    : UINT64_MAX;
}

SongFeed::~SongFeed() = default;

bool SongFeed::delivered(const orvale::Unit& unit) const { return !pending() && unit.midi_pending() == 0; }
bool SongFeed::delivered(const MidiQueue& queue) const { return !pending() && !midi_queue_pending(queue); }

bool SongFeed::finished() const { return next_ >= song_.events.size(); }

uint64_t SongFeed::end_frame() const { return start_ + smf_time_to_frames(song_, song_.end_time, rate_); }

void SongFeed::restart(uint64_t start_frame) {
    start_ = start_frame;
    next_ = 0;
    schedule();
}

// One event as it goes on the cable: channel messages drop their status byte
// when it repeats the previous one (running status); system-exclusive,
// system-common and escaped events end running status, real-time bytes leave it.
void SongFeed::add(const uint8_t* p, size_t n) {
    if (n == 0) return;
    if (cable_ == Cable::Shared) {
        // Running status is settled as each message goes in.
        if (messages_.size() == messages_.capacity() && message_pos_ > 0) {
            messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(message_pos_));
            message_pos_ = 0;
        }
        messages_.push_back({p, n});
        return;
    }
    if (p[0] >= 0x80 && p[0] < 0xF0) {
        if (p[0] == running_) {
            ++p;
            --n;
        } else {
            running_ = p[0];
        }
    } else if (!(n == 1 && p[0] >= 0xF8)) {
        running_ = 0;
    }
    if (bytes_.size() + n > bytes_.capacity() && pos_ > 0) {
        // Drop what has gone in already rather than grow.
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    bytes_.insert(bytes_.end(), p, p + n);
}

void SongFeed::take_due(uint64_t frames) {
    while (next_due_ <= frames) {
        const SmfEvent& e = song_.events[next_];
        add(song_.bytes.data() + e.offset, e.length);
        ++next_;
        schedule();
    }
}

size_t SongFeed::advance(uint64_t frames, orvale::Unit& unit) {
    take_due(frames);
    if (!pending() || cable_ == Cable::Shared) return 0;
    const size_t in_unit = unit.midi_pending();
    if (in_unit >= kUnitQueueBytes) return 0;
    const size_t n = unit.post_midi(bytes_.data() + pos_, std::min(bytes_.size() - pos_, kUnitQueueBytes - in_unit));
    pos_ += n;
    if (pos_ == bytes_.size()) {
        bytes_.clear();
        pos_ = 0;
    }
    return n;
}

size_t SongFeed::advance(uint64_t frames, MidiQueue& queue) {
    take_due(frames);
    if (!pending()) return 0;
    if (cable_ == Cable::Shared) return post_shared(queue);
    const size_t n = midi_queue_post(queue, bytes_.data() + pos_, bytes_.size() - pos_);
    pos_ += n;
    if (pos_ == bytes_.size()) {
        bytes_.clear();
        pos_ = 0;
    }
    return n;
}

size_t SongFeed::post_shared(MidiQueue& queue) {
    size_t done = 0;
    while (message_pos_ < messages_.size()) {
        Message& m = messages_[message_pos_];
        const size_t n = midi_queue_post_message(queue, m.bytes, m.size, *shared_running_);
        if (n == 0) break;
        done += n;
        m.bytes += n;
        m.size -= n;
        if (m.size == 0) ++message_pos_;
    }
    if (message_pos_ == messages_.size()) {
        messages_.clear();
        message_pos_ = 0;
    }
    return done;
}
