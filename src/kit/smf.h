// Standard MIDI File reader for the offline renderer.
//
// Reads formats 0 and 1 (and the same wrapped in a RIFF "RMID" file): running
// status, tempo maps with metrical (ticks per quarter note) or SMPTE time
// division, system-exclusive events (F0) and escaped raw bytes (F7). Format 1
// tracks are merged into one list in time order; events at the same time keep
// the order of their tracks, then their order inside the track.
//
// Times are exact: an event's time is `time / time_unit` seconds, with both
// numbers integers, so that converting to frames at any sample rate rounds the
// same way every time.
//
// We read the files ourselves rather than through libsmf or portsmf: both are
// unmaintained since 2010, libsmf reports problems through GLib warnings on
// standard error (not as one message we can show), and portsmf turns times into
// floating-point seconds. The reader is small and fuzzed (fuzz/smf_fuzz.cpp).
//
// Everything here is pure: no global state, no output. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SmfEvent {
    uint64_t time = 0;    // song time in units of 1 / SmfSong::time_unit seconds
    uint64_t tick = 0;    // position in the track's ticks
    uint32_t offset = 0;  // first byte in SmfSong::bytes
    uint32_t length = 0;  // number of bytes sent to the unit
    uint16_t track = 0;   // 0-based track (MTrk chunk) number
};

struct SmfTempo {
    uint64_t tick = 0;
    uint32_t us_per_quarter = 500000;
};

struct SmfSong {
    int format = 0;          // 0 or 1
    int track_count = 0;     // MTrk chunks read
    int division = 0;        // raw header word: ticks per quarter note, or SMPTE when negative
    uint64_t time_unit = 1;  // SmfEvent::time units per second
    // Every MIDI event in time order, as the bytes that go on the MIDI cable: channel
    // messages with their status byte written out (running status resolved), system-
    // exclusive events as F0 followed by their data, escaped events (F7) as their raw
    // bytes. Meta events are not sent and are not listed.
    std::vector<SmfEvent> events;
    std::vector<uint8_t> bytes;
    // Tempo changes in tick order (metrical time only); empty means 120 BPM throughout.
    std::vector<SmfTempo> tempo_map;
    // Where the song ends: its latest end-of-track event, or its last MIDI event when
    // that comes later (a track without an end-of-track event ends at its last event).
    // Game music loops rely on the end-of-track time to keep the bars' length.
    uint64_t end_time = 0;
};

// Largest MIDI file read (64 MB): a stream that never ends (standard input from
// /dev/zero) stops here with a message.
constexpr size_t kSmfMaxFileSize = size_t(64) << 20;

// Longest song accepted, so that every time fits comfortably in 64 bits.
constexpr uint64_t kSmfMaxSeconds = 24 * 3600;

// Parses a whole file held in memory. On failure returns false with `error` set
// to one line without a trailing newline (e.g. "track 2: unexpected end of data at
// byte 1234"); `song` is then unspecified.
bool smf_parse(const uint8_t* data, size_t size, SmfSong& song, std::string& error);

// Reads and parses the file at `path`. Errors name the path's problem
// ("cannot open ...: No such file or directory") or the parse error. Only a
// regular file is read: a FIFO or a device is refused ("not a regular file")
// without waiting on it; a file larger than kSmfMaxFileSize is refused unread.
bool smf_load(const std::string& path, SmfSong& song, std::string& error);
// The same from a stream already open (standard input), read to its end;
// `name` is the name its errors give.
bool smf_read(std::FILE* file, const std::string& name, SmfSong& song, std::string& error);

// The first frame count at which the emulated time reaches `time` at `rate`
// frames per second: ceil(time * rate / time_unit).
uint64_t smf_time_to_frames(const SmfSong& song, uint64_t time, uint32_t rate);
