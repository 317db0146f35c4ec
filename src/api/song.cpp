// The C interface's MIDI files: the offline renderer's reader and timing behind opaque handles.
#include <orvale/sc55.h>

#include <cstdio>
#include <new>
#include <string>

#include "api/unit_handle.h"
#include "host/smf.h"
#include "host/song_render.h"

// Turns the bytes of a MIDI file into an opaque handle, answers questions about its events and
// times, and plays it through a unit with the output going to a C callback. orvale_song_parse
// makes the handle and orvale_song_free ends it; the functions between them read it as const. The
// length query and the render both take their settings from default_settings, so at the unit's
// rate the length equals the total that the callback is told.
struct orvale_song {
    SmfSong smf;
};

namespace {

// The renderer's defaults, in frames at `rate`.
RenderSettings default_settings(uint32_t rate) {
    RenderSettings s;
    // The cast cuts off the fraction, so the added 0.5 rounds to the nearest frame: half a second
    // at 11025 is 5512.5, which becomes 5513.
    s.startup_frames = uint64_t(kRenderDefaultStartupSeconds * rate + 0.5);
    s.tail_auto = true;
    s.tail_frames = uint64_t(30.0 * rate + 0.5);
    s.silence_frames = uint64_t(0.5 * rate + 0.5);
    return s;
}

class CallbackSink final : public RenderSink {
   public:
    CallbackSink(orvale_song_frames_fn fn, void* user, uint64_t total)
        : fn_(fn), user_(user), total_(total) {}
    bool frames(const int16_t* samples, size_t count) override {
        // Added before the call, so the progress figure already includes the block being handed
        // over: counts of 512 and 256 report 512, then 768.
        done_ += count;
        return fn_(user_, samples, count, done_, total_) != 0;
    }

   private:
    orvale_song_frames_fn fn_;
    void* user_;
    uint64_t total_;
    uint64_t done_ = 0;
};

}  // namespace

extern "C" {

ORVALE_API orvale_status orvale_song_parse(const uint8_t* data, size_t size, orvale_song** song,
                                           orvale_error* error) {
    // Cleared before any test, so each failure below leaves the caller with null and not with a
    // stale pointer.
    if (song) *song = nullptr;
    if (!song || (!data && size)) {
        if (error) {
            error->status = ORVALE_ERR_ARGUMENT;
            std::snprintf(error->message, sizeof error->message, "no song or no bytes given");
        }
        return ORVALE_ERR_ARGUMENT;
    }
    auto* s = new (std::nothrow) orvale_song;
    if (!s) {
        if (error) {
            error->status = ORVALE_ERR_MEMORY;
            std::snprintf(error->message, sizeof error->message, "out of memory");
        }
        return ORVALE_ERR_MEMORY;
    }
    std::string message;
    bool ok = false;
    try {
        // Null data gets this far only with size 0; the parser then still receives a real address,
        // with no bytes to read from it.
        ok = smf_parse(data ? data : reinterpret_cast<const uint8_t*>(""), size, s->smf, message);
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    }
    if (!ok) {
        delete s;
        if (error) {
            error->status = ORVALE_ERR_ARGUMENT;
            // The "%s" keeps a percent sign in the parser's message from being taken as a
            // conversion, and snprintf cuts a long message to fit.
            std::snprintf(error->message, sizeof error->message, "%s", message.c_str());
        }
        return ORVALE_ERR_ARGUMENT;
    }
    if (error) {
        error->status = ORVALE_OK;
        error->message[0] = '\0';
    }
    *song = s;
    return ORVALE_OK;
}

ORVALE_API void orvale_song_free(orvale_song* song) { delete song; }

ORVALE_API size_t orvale_song_event_count(const orvale_song* song) {
    return song ? song->smf.events.size() : 0;
}

// The pointer given out leads into the song's own byte store, so it must not be used after
// orvale_song_free.
ORVALE_API size_t orvale_song_event_bytes(const orvale_song* song, size_t index, const uint8_t** bytes) {
    if (!song || index >= song->smf.events.size()) {
        if (bytes) *bytes = nullptr;
        return 0;
    }
    const SmfEvent& e = song->smf.events[index];
    if (bytes) *bytes = song->smf.bytes.data() + e.offset;
    return e.length;
}

ORVALE_API uint64_t orvale_song_event_frame(const orvale_song* song, size_t index, uint32_t rate) {
    if (!song || index >= song->smf.events.size()) return 0;
    return smf_time_to_frames(song->smf, song->smf.events[index].time, rate);
}

ORVALE_API uint64_t orvale_song_end_frame(const orvale_song* song, uint32_t rate) {
    return song ? smf_time_to_frames(song->smf, song->smf.end_time, rate) : 0;
}

ORVALE_API uint64_t orvale_song_render_length(const orvale_song* song, uint32_t rate) {
    return song ? render_output_frames(song->smf, rate, default_settings(rate)) : 0;
}

ORVALE_API orvale_status orvale_song_render(orvale_unit* unit, const orvale_song* song,
                                            orvale_song_frames_fn fn, void* user) {
    if (!unit || !song || !fn) return ORVALE_ERR_ARGUMENT;
    const uint32_t rate = unit->unit->sample_rate();
    const RenderSettings settings = default_settings(rate);
    try {
        CallbackSink sink(fn, user, render_output_frames(song->smf, rate, settings));
        render_song(*unit->unit, song->smf, settings, sink);
    } catch (const std::bad_alloc&) {
        return ORVALE_ERR_MEMORY;  // the song's feed could not be made
    }
    return ORVALE_OK;
}

}  // extern "C"
