// The MIDI file reader: timing, running status, system exclusive, track merging and
// the ways a file can be broken. Files are written byte by byte here; expected
// times are worked out by hand from the tempo and the division.
#include "kit/smf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(uint8_t(b));
}
void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Bytes header(int format, int tracks, int division) {
    Bytes h = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    append(h,
           {format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, (division >> 8) & 0xFF, division & 0xFF});
    return h;
}

// An MTrk chunk around `body`, with its true length unless `length` overrides it.
Bytes track(const Bytes& body, long length = -1) {
    uint32_t n = length < 0 ? uint32_t(body.size()) : uint32_t(length);
    Bytes t = {'M', 'T', 'r', 'k'};
    append(t, {int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)});
    append(t, body);
    return t;
}

Bytes file(const Bytes& head, std::initializer_list<Bytes> tracks) {
    Bytes f = head;
    for (const Bytes& t : tracks) append(f, t);
    return f;
}

SmfSong parse_ok(const Bytes& data) {
    SmfSong song;
    std::string error;
    EXPECT_TRUE(smf_parse(data.data(), data.size(), song, error)) << error;
    return song;
}

std::string parse_error(const Bytes& data) {
    SmfSong song;
    std::string error;
    EXPECT_FALSE(smf_parse(data.data(), data.size(), song, error));
    return error;
}

Bytes event_bytes(const SmfSong& song, size_t i) {
    const SmfEvent& e = song.events.at(i);
    return Bytes(song.bytes.begin() + e.offset, song.bytes.begin() + e.offset + e.length);
}

// Seconds as a double, for readable expectations (all chosen values are exact in binary).
double seconds(const SmfSong& song, size_t i) {
    return double(song.events.at(i).time) / double(song.time_unit);
}

const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

TEST(SmfReader, TempoMapTurnsTicksIntoSeconds) {
    // 96 ticks per quarter. 120 BPM (the default) for the first quarter, then a tempo
    // change to 250000 us per quarter (240 BPM), then one to 1 s per quarter (60 BPM).
    Bytes body;
    append(body, {0x00, 0x90, 60, 100});                       // tick 0: 0 s
    append(body, {0x60, 0x80, 60, 0});                         // tick 96: 0.5 s
    append(body, {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90});  // tick 96: 250000 us/quarter
    append(body, {0x30, 0x90, 62, 90});                        // tick 144: 0.5 + 48/96 * 0.25 = 0.625 s
    append(body, {0x30, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});  // tick 192: 1000000 us/quarter, at 0.75 s
    append(body, {0x81, 0x40, 0x80, 62, 0});                   // delta 192 -> tick 384: 0.75 + 2 = 2.75 s
    append(body, kEnd);
    SmfSong song = parse_ok(file(header(0, 1, 96), {track(body)}));

    ASSERT_EQ(song.events.size(), 4u);
    EXPECT_EQ(song.time_unit, 96000000u);
    EXPECT_DOUBLE_EQ(seconds(song, 0), 0.0);
    EXPECT_DOUBLE_EQ(seconds(song, 1), 0.5);
    EXPECT_DOUBLE_EQ(seconds(song, 2), 0.625);
    EXPECT_DOUBLE_EQ(seconds(song, 3), 2.75);
    EXPECT_EQ(song.events[3].tick, 384u);
    EXPECT_EQ(song.end_time, song.events[3].time);
    ASSERT_EQ(song.tempo_map.size(), 2u);
    EXPECT_EQ(song.tempo_map[0].tick, 96u);
    EXPECT_EQ(song.tempo_map[0].us_per_quarter, 250000u);
    EXPECT_EQ(song.tempo_map[1].us_per_quarter, 1000000u);
    EXPECT_EQ(event_bytes(song, 2), (Bytes{0x90, 62, 90}));

    // Frames: ceil(seconds * rate). 0.625 s at 64000 Hz is exactly 40000 frames; at
    // 44100 Hz it is 27562.5, so the event is due at frame 27563.
    EXPECT_EQ(smf_time_to_frames(song, song.events[2].time, 64000), 40000u);
    EXPECT_EQ(smf_time_to_frames(song, song.events[2].time, 44100), 27563u);
}

TEST(SmfReader, SmpteDivisionCountsTicksPerFrame) {
    // 25 frames per second, 40 ticks per frame: 1000 ticks per second. Tempo events
    // do not change SMPTE time.
    Bytes body;
    append(body, {0x83, 0x74, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // tick 500
    append(body, {0x00, 0x90, 64, 1});                               // tick 500: 0.5 s
    append(body, kEnd);
    SmfSong song = parse_ok(file(header(0, 1, 0xE728), {track(body)}));  // -25, 40
    ASSERT_EQ(song.events.size(), 1u);
    EXPECT_DOUBLE_EQ(seconds(song, 0), 0.5);

    // Code -29 is 30 drop-frame, 29.97 frames per second; 100 ticks per frame. 3000 ticks are
    // 3000 / (30000 / 1001 * 100) s = 1.001 s.
    Bytes body2;
    append(body2, {0x97, 0x38, 0x90, 64, 1});  // delta 3000
    append(body2, kEnd);
    SmfSong drop = parse_ok(file(header(0, 1, 0xE364), {track(body2)}));  // -29, 100
    ASSERT_EQ(drop.events.size(), 1u);
    EXPECT_EQ(drop.events[0].time * 1000, drop.time_unit * 1001);
}

TEST(SmfReader, RunningStatusIsWrittenOut) {
    Bytes body;
    append(body, {0x00, 0x91, 60, 100});               // full status
    append(body, {0x00, 64, 90});                      // running status: another note-on on channel 2
    append(body, {0x00, 0xC1, 5});                     // program change: one data byte
    append(body, {0x00, 7});                           // running program change
    append(body, {0x00, 0xFF, 0x01, 0x02, 'h', 'i'});  // a text meta event in between
    append(body, {0x00, 0x0A});              // running status survives meta events (as players allow)
    append(body, {0x00, 0xE1, 0x00, 0x40});  // pitch bend: two data bytes
    append(body, {0x00, 0x7F, 0x7F});
    append(body, kEnd);
    SmfSong song = parse_ok(file(header(0, 1, 480), {track(body)}));
    ASSERT_EQ(song.events.size(), 7u);
    EXPECT_EQ(event_bytes(song, 0), (Bytes{0x91, 60, 100}));
    EXPECT_EQ(event_bytes(song, 1), (Bytes{0x91, 64, 90}));
    EXPECT_EQ(event_bytes(song, 2), (Bytes{0xC1, 5}));
    EXPECT_EQ(event_bytes(song, 3), (Bytes{0xC1, 7}));
    EXPECT_EQ(event_bytes(song, 4), (Bytes{0xC1, 0x0A}));
    EXPECT_EQ(event_bytes(song, 5), (Bytes{0xE1, 0x00, 0x40}));
    EXPECT_EQ(event_bytes(song, 6), (Bytes{0xE1, 0x7F, 0x7F}));

    // A data byte with no status before it is an error, with its position.
    Bytes bad;
    append(bad, {0x00, 60, 100});
    EXPECT_EQ(parse_error(file(header(0, 1, 96), {track(bad)})),
              "track 1: data byte 0x3C without a running status at byte 23");
}

TEST(SmfReader, SystemExclusiveAndEscapedEvents) {
    Bytes body;
    // GS reset: F0, length 10, then the data including the closing F7.
    append(body, {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    // An escaped event: raw bytes (here a tune request and a note-on) go out as they are.
    append(body, {0x10, 0xF7, 0x04, 0xF6, 0x90, 0x40, 0x7F});
    // A system-exclusive message in two packets: F0 without its end, then F7 with the rest.
    append(body, {0x00, 0xF0, 0x02, 0x7E, 0x7F});
    append(body, {0x05, 0xF7, 0x04, 0x09, 0x01, 0xF7, 0xFE});
    append(body, kEnd);
    SmfSong song = parse_ok(file(header(0, 1, 96), {track(body)}));
    ASSERT_EQ(song.events.size(), 4u);
    EXPECT_EQ(event_bytes(song, 0),
              (Bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
    EXPECT_EQ(event_bytes(song, 1), (Bytes{0xF6, 0x90, 0x40, 0x7F}));
    EXPECT_EQ(event_bytes(song, 2), (Bytes{0xF0, 0x7E, 0x7F}));
    EXPECT_EQ(event_bytes(song, 3), (Bytes{0x09, 0x01, 0xF7, 0xFE}));
    EXPECT_EQ(song.events[1].tick, 16u);
    EXPECT_EQ(song.events[3].tick, 21u);

    // A system-exclusive length that runs past the chunk.
    Bytes bad;
    append(bad, {0x00, 0xF0, 0x20, 0x41, 0x10});
    EXPECT_EQ(parse_error(file(header(0, 1, 96), {track(bad)})),
              "track 1: event runs past the end of its chunk at byte 25");
}

TEST(SmfReader, FormatOneTracksMergeInTimeOrder) {
    // Track 1: tempo map only (120 BPM, then 60 BPM at tick 192). Tracks 2 and 3 interleave,
    // and both have an event at tick 96, where track 2's must come first.
    Bytes conductor;
    append(conductor, {0x81, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});  // tick 192
    append(conductor, kEnd);
    Bytes t2;
    append(t2, {0x00, 0x90, 60, 100});      // tick 0
    append(t2, {0x60, 0x80, 60, 0});        // tick 96
    append(t2, {0x81, 0x40, 0x90, 67, 1});  // tick 288: 1.0 s + 96 ticks at 1 s/quarter = 2.0 s
    append(t2, kEnd);
    Bytes t3;
    append(t3, {0x30, 0x91, 64, 100});  // tick 48
    append(t3, {0x30, 0x81, 64, 0});    // tick 96
    append(t3, {0x60, 0x91, 65, 100});  // tick 192: 1.0 s
    append(t3, kEnd);
    SmfSong song = parse_ok(file(header(1, 3, 96), {track(conductor), track(t2), track(t3)}));
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.track_count, 3);
    ASSERT_EQ(song.events.size(), 6u);
    const struct {
        Bytes bytes;
        int track;
        double time;
    } expected[] = {
        {{0x90, 60, 100}, 1, 0.0}, {{0x91, 64, 100}, 2, 0.25}, {{0x80, 60, 0}, 1, 0.5},
        {{0x81, 64, 0}, 2, 0.5},   {{0x91, 65, 100}, 2, 1.0},  {{0x90, 67, 1}, 1, 2.0},
    };
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(event_bytes(song, i), expected[i].bytes);
        EXPECT_EQ(song.events[i].track, expected[i].track);
        EXPECT_DOUBLE_EQ(seconds(song, i), expected[i].time);
    }
    EXPECT_DOUBLE_EQ(double(song.end_time) / double(song.time_unit), 2.0);

    // Running status does not carry from one track into the next.
    Bytes t4;
    append(t4, {0x00, 60, 1});
    EXPECT_EQ(parse_error(file(header(1, 2, 96), {track(t2), track(t4)})),
              "track 2: data byte 0x3C without a running status at byte 48");
}

TEST(SmfReader, UnknownChunksAndRmidWrapping) {
    Bytes body;
    append(body, {0x00, 0x90, 60, 100});
    append(body, kEnd);
    Bytes smf = header(0, 1, 96);
    append(smf, {'X', 'Y', 'Z', 'W', 0, 0, 0, 3, 1, 2, 3});  // skipped
    append(smf, track(body));
    SmfSong song = parse_ok(smf);
    ASSERT_EQ(song.events.size(), 1u);

    // The same inside a RIFF RMID file, after another sub-chunk with odd length (padded).
    Bytes riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D'};
    append(riff, {'I', 'N', 'F', 'O', 1, 0, 0, 0, 'x', 0});
    append(riff, {'d', 'a', 't', 'a', int(smf.size() & 0xFF), int(smf.size() >> 8), 0, 0});
    append(riff, smf);
    SmfSong wrapped = parse_ok(riff);
    ASSERT_EQ(wrapped.events.size(), 1u);
    EXPECT_EQ(event_bytes(wrapped, 0), (Bytes{0x90, 60, 100}));
}

TEST(SmfReader, MalformedFilesGiveOneLineErrors) {
    Bytes body;
    append(body, {0x00, 0x90, 60, 100});
    append(body, {0x60, 0x80, 60, 0});
    append(body, kEnd);
    const Bytes good = file(header(0, 1, 96), {track(body)});
    ASSERT_EQ(good.size(), 14u + 8u + 12u);

    const struct {
        const char* name;
        Bytes data;
        std::string error;
    } cases[] = {
        {"empty", {}, "not a Standard MIDI File (no MThd header)"},
        {"not midi",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
         "RIFF file that is not an RMID file"},
        {"short header chunk",
         {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1},
         "header chunk of 4 bytes is too short at byte 4"},
        {"header cut", Bytes(good.begin(), good.begin() + 12),
         "header chunk length 6 runs past the end of the file at byte 4"},
        {"format 2", file(header(2, 1, 96), {track(body)}),
         "format 2 (independent sequences) is not supported"},
        {"format 0 with two tracks", file(header(0, 2, 96), {track(body), track(body)}),
         "format 0 file with 2 tracks"},
        {"zero division", file(header(0, 1, 0), {track(body)}), "invalid time division 0"},
        {"missing track", file(header(1, 2, 96), {track(body)}),
         "header announces 2 tracks but the file holds 1"},
        {"track header cut", Bytes(good.begin(), good.begin() + 18), "truncated chunk header at byte 14"},
        {"truncated track", Bytes(good.begin(), good.end() - 3),
         "track 1: chunk length 12 runs past the end of the file (9 bytes left) at byte 18"},
        // The chunk length is too short: the note-off's data runs past it.
        {"chunk length too short", file(header(0, 1, 96), {track(body, 6)}),
         "track 1: event runs past the end of its chunk at byte 28"},
        // The chunk length is too long: it claims bytes beyond the end of the file.
        {"chunk length too long", file(header(0, 1, 96), {track(body, 40)}),
         "track 1: chunk length 40 runs past the end of the file (12 bytes left) at byte 18"},
        {"status in data", file(header(0, 1, 96), {track({0x00, 0x90, 60, 0x90, 0x00})}),
         "track 1: status byte 0x90 inside a channel message at byte 25"},
        {"invalid status", file(header(0, 1, 96), {track({0x00, 0xF8})}),
         "track 1: invalid event status 0xF8 at byte 23"},
        {"long number", file(header(0, 1, 96), {track({0xFF, 0xFF, 0xFF, 0xFF, 0x00})}),
         "track 1: variable-length number longer than four bytes at byte 26"},
        {"short tempo", file(header(0, 1, 96), {track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})}),
         "track 1: tempo event with 2 data bytes at byte 26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_error(c.data), c.error);
    }

    // Every prefix of a valid file either parses (when it ends at a chunk boundary that
    // completes the file) or fails with a message; none crashes or reads out of bounds.
    for (size_t n = 0; n < good.size(); ++n) {
        SmfSong song;
        std::string error;
        EXPECT_FALSE(smf_parse(good.data(), n, song, error)) << n;
        EXPECT_FALSE(error.empty()) << n;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(SmfReader, LongSongsAreRejected) {
    // 1 tick per quarter at a tempo of 0xFFFFFF us (16.8 s per tick): 2^28-1 ticks is
    // far beyond the limit.
    Bytes body;
    append(body, {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF});
    append(body, {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1});
    EXPECT_EQ(parse_error(file(header(0, 1, 1), {track(body)})), "song is longer than 24 hours");
}

TEST(SmfReader, LoadReportsFileProblems) {
    SmfSong song;
    std::string error;
    EXPECT_FALSE(smf_load("/nonexistent/dir/song.mid", song, error));
    EXPECT_EQ(error, "cannot open '/nonexistent/dir/song.mid': No such file or directory");

    EXPECT_FALSE(smf_load("/", song, error));
#ifdef _WIN32
    // Windows refuses to open a folder as a file at all.
    EXPECT_EQ(error, "cannot open '/': Permission denied");
#else
    EXPECT_EQ(error, "cannot read '/': Is a directory");
#endif

    std::string path = testing::TempDir() + "/smf_load_test.mid";
    Bytes body;
    append(body, {0x00, 0x90, 60, 100});
    Bytes data = file(header(0, 1, 96), {track(body)});
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    EXPECT_TRUE(smf_load(path, song, error)) << error;
    EXPECT_EQ(song.events.size(), 1u);

    f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, 10, f);
    std::fclose(f);
    EXPECT_FALSE(smf_load(path, song, error));
    EXPECT_EQ(error, "'" + path + "': header chunk length 6 runs past the end of the file at byte 4");
    std::remove(path.c_str());
}

}  // namespace

// The song ends at its latest end-of-track event when that comes after the last MIDI
// event (looping game music keeps its bars' length), through any tempo change on the
// way; without a later end-of-track event it ends at its last event.
TEST(SmfReader, SongEndsAtTheLatestEndOfTrackOrTheLastEvent) {
    // 96 ticks per quarter, 120 BPM: a quarter is 0.5 s.
    Bytes notes;  // note at tick 0, off at tick 96 (0.5 s), end of track at tick 384
    append(notes, {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0});
    append(notes, {0x82, 0x20, 0xFF, 0x2F, 0x00});  // delta 288
    Bytes conductor;                                // tempo 1 s per quarter from tick 192
    append(conductor, {0x81, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});
    append(conductor, kEnd);
    Bytes late_note;  // a note-off at tick 480, past every end of track; no end of track
    append(late_note, {0x83, 0x60, 0x80, 61, 0});
    Bytes short_end;  // an end of track at tick 48, before the notes end
    append(short_end, {0x30, 0xFF, 0x2F, 0x00});
    const struct {
        const char* name;
        Bytes data;
        double end_seconds;
    } cases[] = {
        // tick 384 at 120 BPM: 4 quarters, 2 s.
        {"end of track after the last event", file(header(0, 1, 96), {track(notes)}), 2.0},
        // ticks 0-192 at 0.5 s per quarter (1 s), 192-384 at 1 s per quarter (2 s).
        {"tempo change before the end of track", file(header(1, 2, 96), {track(conductor), track(notes)}),
         3.0},
        // the note-off at tick 480: 1 s, then 288 ticks at 1 s per quarter (3 s).
        {"last event after every end of track",
         file(header(1, 3, 96), {track(conductor), track(notes), track(late_note)}), 4.0},
        // the note-off at tick 96 comes after the end of track at tick 48.
        {"end of track before the last event",
         file(header(1, 2, 96), {track(short_end), track(Bytes(notes.begin(), notes.begin() + 8))}), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmfSong song = parse_ok(c.data);
        EXPECT_DOUBLE_EQ(double(song.end_time) / double(song.time_unit), c.end_seconds);
    }
}
