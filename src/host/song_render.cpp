#include "host/song_render.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "debugger/debugger.h"
#include "machine/emulator.h"
#include "machine/midi_queue.h"
#include "host/smf.h"
#include "machine/work.h"

uint32_t render_native_rate(const ModelFlags& flags) { return flags.mk1 || flags.jv880 ? 64000 : 66207; }

uint64_t render_output_frames(const SmfSong& song, uint32_t rate, const RenderSettings& settings) {
    return smf_time_to_frames(song, song.end_time, rate) + settings.tail_frames;
}

namespace {

// Ring of 8192 values (4096 frames): a multiple of 8, so that aligned write positions
// never straddle its end. It is drained after every pass, so it never fills.
constexpr int32_t kRingSize = 8192;
constexpr size_t kChunkFrames = kRenderChunkFrames;
constexpr uint64_t kProgressFrames = 16384;

// Bytes on their way into the unit's MIDI queue. The queue has no overflow check of its
// own, so bytes enter only as far as there is room; the rest waits here, in order.
class MidiFeed {
   public:
    // `capacity`: the most bytes that will ever wait at once, so that nothing is allocated
    // while the unit runs.
    MidiFeed(MidiQueue& queue, size_t capacity) : queue_(queue) { bytes_.reserve(capacity); }

    // One event as it goes on the cable: channel messages drop their status byte when it
    // repeats the previous one (running status); system-exclusive, system-common and
    // escaped events end running status, real-time bytes leave it.
    void add(const uint8_t* p, size_t n) {
        if (n == 0) return;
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
        bytes_.insert(bytes_.end(), p, p + n);
    }

    bool pending() const { return pos_ < bytes_.size(); }

    // Moves as many waiting bytes into the queue as it has room for (8191 pending bytes at
    // most: 8192 would look like an empty queue). Returns the number moved.
    size_t flush() {
        const uint32_t used = (queue_.write_pos.load(std::memory_order_relaxed) -
                               queue_.read_pos.load(std::memory_order_acquire)) &
                              MidiQueue::kMask;
        size_t room = MidiQueue::kSize - 1 - used;
        size_t n = std::min(room, bytes_.size() - pos_);
        if (n) midi_queue_push(queue_, bytes_.data() + pos_, n);
        pos_ += n;
        if (pos_ == bytes_.size()) {
            bytes_.clear();
            pos_ = 0;
        }
        return n;
    }

   private:
    MidiQueue& queue_;
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    uint8_t running_ = 0;
};

// The render, with the plain work pass or (while tracing, watching or logging the LCD) the
// traced one: two copies, so that the plain loop costs what it did.
template <bool kTraced>
bool render_song_with(Emulator& emu, const SmfSong& song, const RenderSettings& settings, RenderSink& sink,
                      RenderStats* stats) {
    SampleRing& ring = emu.ring;
    if (!sample_ring_alloc(ring, kRingSize)) return false;

    const uint32_t rate = render_native_rate(emu.flags);
    const uint64_t total = render_output_frames(song, rate, settings);
    const uint64_t end = settings.startup_frames + total;
    RenderStats st;

    MidiFeed feed(emu.midi, song.bytes.size() + sizeof kGsResetMessage);
    if (settings.reset == ResetMode::GS)
        feed.add(kGsResetMessage, sizeof kGsResetMessage);
    else if (settings.reset == ResetMode::GM)
        feed.add(kGmResetMessage, sizeof kGmResetMessage);

    size_t next = 0;
    uint64_t next_due = UINT64_MAX;
    auto schedule = [&] {
        next_due = next < song.events.size()
                       ? settings.startup_frames + smf_time_to_frames(song, song.events[next].time, rate)
                       : UINT64_MAX;
    };
    uint64_t frames = 0;  // frames the chip has written, the start-up interval included
    auto deliver = [&] {
        while (next_due <= frames) {
            const SmfEvent& e = song.events[next];
            feed.add(song.bytes.data() + e.offset, e.length);
            ++next;
            schedule();
        }
    };
    schedule();
    deliver();
    if (feed.pending()) st.midi_bytes += feed.flush();

    std::vector<int16_t> chunk, taken(static_cast<size_t>(kRingSize));
    chunk.reserve(2 * kChunkFrames);
    int32_t rp = 0;
    uint64_t next_progress = 0;
    bool ok = true;
    while (frames < end && ok) {
        // The live work loop's step before each pass (work_ring_full): while the chip writes
        // two frames per period its write position is kept on a multiple of 4 values. The
        // ring never fills here (it is emptied after every pass), so only the alignment is
        // done, inline, and only when it changes something.
        const int32_t align = (emu.pcm.output_mode & 0x40) ? ~3 : ~1;
        const int32_t wp = ring.write_pos.load(std::memory_order_relaxed);
        if (wp & ~align) ring.write_pos.store(wp & align, std::memory_order_relaxed);
        if constexpr (kTraced)
            debug_work_pass(emu);
        else
            work_pass(emu);
        ++st.passes;
        // Frames below the last multiple of 4 are final: the alignment never takes them back.
        const int32_t ready = ring.write_pos.load(std::memory_order_acquire) & ~3;
        if (ready == rp) continue;
        const int32_t count = (ready - rp + kRingSize) % kRingSize;
        sample_ring_consume(ring, taken.data(), count);
        rp = ready;
        for (int32_t i = 0; i < count && frames < end; i += 2) {
            if (frames >= settings.startup_frames) {
                chunk.push_back(taken[size_t(i)]);
                chunk.push_back(taken[size_t(i) + 1]);
                if (chunk.size() == 2 * kChunkFrames) {
                    ok = sink.frames(chunk.data(), kChunkFrames);
                    st.output_frames += kChunkFrames;
                    chunk.clear();
                    if (!ok) break;
                }
            }
            ++frames;
            if (next_due <= frames) deliver();
        }
        if (feed.pending()) st.midi_bytes += feed.flush();
        if (frames >= settings.startup_frames && frames - settings.startup_frames >= next_progress) {
            sink.progress(frames - settings.startup_frames, total);
            next_progress += kProgressFrames;
        }
    }
    if (ok && !chunk.empty()) {
        ok = sink.frames(chunk.data(), chunk.size() / 2);
        st.output_frames += chunk.size() / 2;
    }
    if (ok) sink.progress(total, total);
    st.startup_frames = std::min(frames, settings.startup_frames);
    if (stats) *stats = st;
    return ok;
}

}  // namespace

bool render_song(Emulator& emu, const SmfSong& song, const RenderSettings& settings, RenderSink& sink,
                 RenderStats* stats) {
    return emu.debug ? render_song_with<true>(emu, song, settings, sink, stats)
                     : render_song_with<false>(emu, song, settings, sink, stats);
}
