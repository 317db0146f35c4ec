#include "host/song_render.h"

#include <algorithm>
#include <vector>

#include "host/smf.h"
#include "host/song_feed.h"
#include "machine/emulator.h"
#include "machine/midi_queue.h"

uint64_t render_output_frames(const SmfSong& song, uint32_t rate, const RenderSettings& settings) {
    return smf_time_to_frames(song, song.end_time, rate) + settings.tail_frames;
}

namespace {

constexpr size_t kChunkFrames = kRenderChunkFrames;
constexpr uint64_t kProgressFrames = 16384;

}  // namespace

bool render_song(orvale::Unit& unit, const SmfSong& song, const RenderSettings& settings, RenderSink& sink,
                 RenderStats* stats) {
    const uint32_t rate = unit.sample_rate();
    const uint64_t total = render_output_frames(song, rate, settings);
    const uint64_t end = settings.startup_frames + total;
    RenderStats st;

    // The song's events enter the unit's MIDI queue as the frame count reaches them.
    MidiQueue& queue = unit.machine().midi;
    SongFeed feed(song, rate, settings.startup_frames);
    size_t reset_size = 0;
    if (const uint8_t* reset = midi_reset_message(settings.reset, reset_size)) feed.add(reset, reset_size);
    uint64_t frames = 0;  // frames the unit has output, the start-up interval included
    st.midi_bytes += feed.advance(frames, queue);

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
        n = std::min<uint64_t>(n, kChunkFrames - filled);
        if (feed.pending()) n = 1;
        unit.render(chunk.data() + 2 * filled, size_t(n));
        if (frames >= settings.startup_frames) filled += size_t(n);
        frames += n;
        if (filled == kChunkFrames) {
            ok = sink.frames(chunk.data(), kChunkFrames);
            st.output_frames += kChunkFrames;
            filled = 0;
            if (!ok) break;
        }
        st.midi_bytes += feed.advance(frames, queue);
        if (frames >= settings.startup_frames && frames - settings.startup_frames >= next_progress) {
            sink.progress(frames - settings.startup_frames, total);
            next_progress += kProgressFrames;
        }
    }
    if (ok && filled) {
        ok = sink.frames(chunk.data(), filled);
        st.output_frames += filled;
    }
    if (ok) sink.progress(total, total);
    st.startup_frames = std::min(frames, settings.startup_frames);
    if (stats) *stats = st;
    return ok;
}
