// libFuzzer target for the MIDI file reader. Besides crashes and sanitizer reports it
// checks what callers rely on: every event's bytes lie inside the byte pool, events are
// in time order, and a failure always comes with a one-line message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/smf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SmfSong song;
    std::string error;
    if (!smf_parse(data, size, song, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    uint64_t last = 0;
    for (const SmfEvent& e : song.events) {
        if (e.length == 0 || uint64_t(e.offset) + e.length > song.bytes.size()) std::abort();
        if (e.time < last) std::abort();
        last = e.time;
        if (int(e.track) >= song.track_count) std::abort();
    }
    if (song.end_time < last) std::abort();  // the end-of-track event may come later
    // Converting the end to frames must not overflow at any plausible rate.
    if (smf_time_to_frames(song, song.end_time, 192000) > kSmfMaxSeconds * 192000 + 1) std::abort();
    return 0;
}
