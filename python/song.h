// Whole songs for the Python module, through the renderer's own pieces: its
// song feed and timing (render_song), its note dropping for muted channels and
// its audio chain (gain, resampling), so that a song comes out exactly as the
// renderer writes it.
#pragma once

#include <orvale/sc55.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvale_py {

struct SongOptions {
    uint32_t rate = 0;            // output rate; 0 = the unit's own
    double startup_seconds = 2.0; // rendered and dropped before the song
    bool tail_auto = true;
    double tail_seconds = 2.0;    // fixed tail, when not automatic
    double tail_max_seconds = 30.0;
    int reset = 0;                // 0 none, 1 GS, 2 GM
    uint16_t dropped_channels = 0;
    bool float_output = false;    // float32 samples, else int16
};

struct SongFrames {
    std::vector<int16_t> ints;    // interleaved, when !float_output
    std::vector<float> floats;    // interleaved, when float_output
    uint32_t rate = 0;
};

// Reads the MIDI file at `path` (or the file's bytes in `data` when `path` is
// empty) and renders it. Returns false with `error` set to the line the
// renderer would print.
bool render_song_frames(const orvale_roms* roms, const std::string& path,
                        const std::vector<uint8_t>& data, const SongOptions& options, SongFrames& result,
                        std::string& error);

}  // namespace orvale_py
