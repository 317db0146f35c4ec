#include "kit/song_render.h"

#include <orvale/sc55.hpp>

#include <algorithm>
#include <vector>

#include "kit/smf.h"
#include "kit/song_feed.h"

uint64_t render_output_frames(const SmfSong& song, uint32_t rate, const RenderSettings& settings) {
    return smf_time_to_frames(song, song.end_time, rate) + settings.tail_frames;
}

namespace {

constexpr size_t kChunkFrames = kRenderChunkFrames;
constexpr uint64_t kProgressFrames = 16384;
// Frames per step of an automatic tail while song bytes still wait for the unit.
constexpr uint64_t kBusyTailStep = 32;

}  // namespace

bool render_song(orvale::Unit& unit, const SmfSong& song, const RenderSettings& settings, RenderSink& sink,
                 RenderStats* stats) {
    const uint32_t rate = unit.sample_rate();
    const uint64_t total = render_output_frames(song, rate, settings);
    uint64_t end = settings.startup_frames + total;

    // The song's events enter the unit's MIDI queue as the frame count reaches them.
    SongFeed feed(song, rate, settings.startup_frames, SongFeed::Cable::Own, settings.setup.size());
    const uint64_t song_end = feed.end_frame();
    RenderStats st;
    st.song_frames = song_end - settings.startup_frames;
    size_t reset_size = 0;
    if (const uint8_t* reset = song_reset_message(settings.reset, reset_size)) feed.add(reset, reset_size);
    // The setup messages, one by one, at their frame in the start-up interval, before any
    // event due then.
    const uint64_t setup_due = settings.setup.empty() ? UINT64_MAX : settings.startup_frames / 2;
    bool setup_sent = setup_due == UINT64_MAX;
    uint64_t frames = 0;  // frames the unit has output, the start-up interval included
    auto advance = [&] {
        if (!setup_sent && frames >= setup_due) {
            const std::vector<uint8_t>& b = settings.setup;
            for (size_t i = 0; i < b.size();) {
                size_t j = i + 1;
                while (j < b.size() && b[j] != 0xF0) ++j;
                feed.add(b.data() + i, j - i);
                i = j;
            }
            setup_sent = true;
        }
        st.midi_bytes += feed.advance(frames, unit);
    };
    advance();
    // The automatic tail: frames in a row at the end that stayed silent.
    uint64_t quiet_run = 0;

    // The start-up interval's frames land in the chunk too and are dropped.
    std::vector<int16_t> chunk(2 * kChunkFrames);
    size_t filled = 0;  // output frames in `chunk`
    uint64_t next_progress = 0;
    bool ok = true;
    while (frames < end && ok) {
        // Up to the next event, the end of the start-up interval, the end of the chunk or
        // the end of the song, whichever comes first; one frame at a time while bytes wait
        // for room in the unit's queue, so they enter as soon as it has some.
        uint64_t n = std::min<uint64_t>(end - frames, feed.next_due() - frames);
        if (frames < settings.startup_frames) n = std::min(n, settings.startup_frames - frames);
        if (!setup_sent && frames < setup_due) n = std::min(n, setup_due - frames);
        n = std::min<uint64_t>(n, kChunkFrames - filled);
        if (feed.pending()) n = 1;
        // The silent run of an automatic tail counts only frames rendered once every
        // song byte has reached the unit; while the cable is still busy, the tail goes
        // in short steps so that the count starts soon after the last byte went in.
        const bool counting = !settings.tail_auto || frames + n <= song_end || feed.delivered(unit);
        if (!counting) n = std::min<uint64_t>(n, kBusyTailStep);
        int16_t* block = chunk.data() + 2 * filled;
        unit.render(block, size_t(n));
        if (!counting) quiet_run = 0;
        if (counting && settings.tail_auto && frames + n > song_end) {
            // Frames of the tail: count the silent run; the render ends on the frame
            // that completes it.
            for (uint64_t i = frames >= song_end ? 0 : song_end - frames; i < n; ++i) {
                const int l = block[2 * i], r = block[2 * i + 1];
                const bool quiet = l >= -kRenderSilenceLevel && l <= kRenderSilenceLevel &&
                                   r >= -kRenderSilenceLevel && r <= kRenderSilenceLevel;
                quiet_run = quiet ? quiet_run + 1 : 0;
                if (quiet_run >= settings.silence_frames) {
                    n = i + 1;
                    end = frames + n;
                    break;
                }
            }
        }
        if (frames >= settings.startup_frames) filled += size_t(n);
        frames += n;
        if (filled == kChunkFrames) {
            ok = sink.frames(chunk.data(), kChunkFrames);
            st.output_frames += kChunkFrames;
            filled = 0;
            if (!ok) break;
        }
        advance();
        if (frames >= settings.startup_frames && frames - settings.startup_frames >= next_progress) {
            sink.progress(frames - settings.startup_frames, end - settings.startup_frames);
            next_progress += kProgressFrames;
        }
    }
    if (ok && filled) {
        ok = sink.frames(chunk.data(), filled);
        st.output_frames += filled;
    }
    if (ok) sink.progress(end - settings.startup_frames, end - settings.startup_frames);
    st.startup_frames = std::min(frames, settings.startup_frames);
    if (stats) *stats = st;
    return ok;
}
