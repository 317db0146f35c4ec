// Offline rendering: a MIDI song through one emulated unit, flat out, into frames.
//
// The unit runs pass after pass of the work loop with no pacing. Time is counted in the
// frames the sound chip has written at the model's native rate: a song event enters the
// unit's MIDI queue as soon as that count reaches the event's time, exactly as if it had
// arrived on the MIDI cable then (the serial port still delivers one byte at a time at
// its own pace). Before song time zero the unit gets a start-up interval to boot; those
// frames are rendered and dropped. After the song's last event a tail is rendered so
// that releases and reverb die away. Nothing depends on the host's clock, so the same
// song and settings always give the same frames.
//
// Threading: everything runs on the calling thread, which renders the unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/song_feed.h"

struct SmfSong;

// Start-up interval rendered before song time zero. Real units need about a second
// after power-on before they take MIDI; two seconds leave a margin.
constexpr double kRenderDefaultStartupSeconds = 2.0;
constexpr double kRenderDefaultTailSeconds = 2.0;

// Output level below which the tail counts as silent: -90 dBFS is 1.04 in 16-bit
// units, so only samples of 0 and +-1 are below it.
constexpr int kRenderSilenceLevel = 1;

struct RenderSettings {
    uint64_t startup_frames = 0;  // rendered and dropped before song time zero
    // Fixed tail: frames rendered after the song's end (its last event or end of track).
    uint64_t tail_frames = 0;
    // Automatic tail (when tail_auto): after the song's end, frames are rendered until the
    // last `silence_frames` of them all stayed within +-kRenderSilenceLevel, or until
    // `tail_frames` have been rendered, whichever comes first. The silent run counts only
    // frames rendered after every song byte has reached the unit (SongFeed::delivered).
    bool tail_auto = false;
    uint64_t silence_frames = 0;
    SongReset reset = SongReset::None;  // reset message queued before the start-up interval
    // System-exclusive messages (F0 ... F7 each, back to back) sent half way through
    // the start-up interval, once the unit has booted and taken the reset.
    std::vector<uint8_t> setup;
};

// Frames go to the sink in chunks of this many (the last chunk may be shorter).
constexpr size_t kRenderChunkFrames = 4096;

// Receives the output in order. Returning false from frames() stops the render.
class RenderSink {
   public:
    virtual ~RenderSink() = default;
    // `count` interleaved stereo frames (left, right).
    virtual bool frames(const int16_t* samples, size_t count) = 0;
    // Called now and then with the frames done and the total to do (both after the
    // start-up interval).
    virtual void progress(uint64_t done, uint64_t total) { (void)done, (void)total; }
};

struct RenderStats {
    uint64_t output_frames = 0;   // frames handed to the sink
    uint64_t startup_frames = 0;  // frames dropped before song time zero
    uint64_t midi_bytes = 0;      // bytes put into the unit's MIDI queue
    uint64_t song_frames = 0;     // output frames up to the song's end; the rest is tail
};

// Number of frames a render of `song` hands to the sink at the native rate; with an
// automatic tail, the most it may hand over.
uint64_t render_output_frames(const SmfSong& song, uint32_t rate, const RenderSettings& settings);

// Renders `song` through `unit`, which must be freshly created (or reset) and not yet
// run. Channel messages are sent
// with running status where the status repeats. Returns false only when the sink asked
// to stop.
bool render_song(orvale::Unit& unit, const SmfSong& song, const RenderSettings& settings, RenderSink& sink,
                 RenderStats* stats = nullptr);
