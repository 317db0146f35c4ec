/*
 * Reads a Standard MIDI File, bare or inside a RIFF RMID wrapper, into one time-ordered event list
 * whose message bytes lie in a shared buffer. smf_load() opens and checks the file, smf_read()
 * collects its bytes under a size cap, and smf_parse() removes the wrapper and hands the rest to
 * parse_smf(). There read_track() decodes each track into events and tempo changes in ticks, which
 * are then sorted and turned into exact integer times. Those times count in units of 1/time_unit
 * second, and smf_time_to_frames() converts them to sample frames. On failure the functions return
 * false with a message, and the song may be partly filled.
 */
#include "kit/smf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// MIDI file numbers have the high byte first. The widening matters: a first byte of 0x80 or more,
// shifted by 24 as a plain int, would not fit.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// RIFF chunk lengths have the low byte first, unlike those inside the MIDI data.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

std::string too_large(const std::string& name) {
    return "'" + name + "' is too large for a MIDI file (more than " + std::to_string(kSmfMaxFileSize >> 20) +
           " MB)";
}

std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

// One MTrk chunk being read. `base` is the file offset of data[0], for messages.
struct TrackReader {
    // Borrowed from the caller's buffer. `pos` never passes `size`, which the subtraction in
    // skip() relies on.
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    size_t base;
    int track;
    std::string* error;

    // Returns false so that callers can write `return fail(...)`. The message reports `pos`, so
    // callers first move it back to the offending byte.
    bool fail(const std::string& what) {
        *error =
            "track " + std::to_string(track + 1) + ": " + what + " at byte " + std::to_string(base + pos);
        return false;
    }
    bool byte(uint8_t& out) {
        out = 0;
        if (pos >= size) return fail("event runs past the end of its chunk");
        out = data[pos++];
        return true;
    }
    // A variable-length quantity: at most four bytes of seven bits, high first.
    bool vlq(uint32_t& out) {
        // 0x81 0x48 gives 1 << 7 | 0x48 = 200. Four bytes hold at most 0x0FFFFFFF; a fourth byte
        // with its top bit still set is an error.
        out = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!byte(b)) return false;
            out = out << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return fail("variable-length number longer than four bytes");
    }
    bool skip(uint32_t n, size_t& start) {
        // Compared with what is left rather than as pos + n, which could overflow. A length of
        // zero is fine, even at the very end.
        if (n > size - pos) return fail("event runs past the end of its chunk");
        start = pos;
        pos += n;
        return true;
    }
};

// A message before its time is known. It is held as an offset into SmfSong::bytes, because a
// pointer would break when that vector grows.
struct PendingEvent {
    uint64_t tick;
    uint32_t offset, length;
    uint16_t track;
};

// A tempo change in microseconds per quarter note.
struct TempoAt {
    uint64_t tick;
    uint32_t tempo;
};

// `end_tick` receives the tick at which the track ends: its end-of-track event, or
// its last event when the chunk ends without one.
bool read_track(TrackReader& r, SmfSong& song, std::vector<PendingEvent>& events,
                std::vector<TempoAt>& tempos, uint64_t& end_tick) {
    // Deltas add up to ticks from the start of the track, so tracks can later be merged by
    // comparing ticks.
    uint64_t tick = 0;
    end_tick = 0;
    uint8_t running = 0;  // last channel-message status, 0 = none yet
    while (r.pos < r.size) {
        uint32_t delta;
        if (!r.vlq(delta)) return false;
        tick += delta;
        end_tick = tick;
        size_t at = r.pos;
        uint8_t status = 0;
        if (!r.byte(status)) return false;
        // Running status: after 90 3C 40, an event starting with 3E takes 90 again as its status,
        // and 3E is read once more as data.
        if (!(status & 0x80)) {
            if (!running) {
                r.pos = at;
                return r.fail("data byte " + hex2(status) + " without a running status");
            }
            status = running;
            r.pos = at;  // the byte is the message's first data byte
        }
        if (status < 0xF0) {
            // Only channel messages set this. System exclusive and meta events leave it as it was,
            // so a data byte after one continues the last channel message.
            running = status;
            int count = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change, channel pressure: one
            uint32_t offset = uint32_t(song.bytes.size());
            // The status is written out even when it was implied, so each stored message is
            // complete by itself.
            song.bytes.push_back(status);
            for (int i = 0; i < count; ++i) {
                uint8_t d = 0;
                // Kept so that the error points at the stray status byte and not at the byte after
                // it.
                size_t dpos = r.pos;
                if (!r.byte(d)) return false;
                if (d & 0x80) {
                    r.pos = dpos;
                    return r.fail("status byte " + hex2(d) + " inside a channel message");
                }
                song.bytes.push_back(d);
            }
            // The track index fits 16 bits, because the header's track count is itself a 16-bit
            // number.
            events.push_back({tick, offset, uint32_t(count + 1), uint16_t(r.track)});
        } else if (status == 0xF0 || status == 0xF7) {
            uint32_t len = 0;
            size_t start = 0;
            if (!r.vlq(len) || !r.skip(len, start)) return false;
            uint32_t offset = uint32_t(song.bytes.size());
            // The length in the file leaves out the F0, so it is put back: F0 05 41 10 42 12 F7 is
            // stored as F0 41 10 42 12 F7. An F7 event stores just its data, and an empty one adds
            // no event.
            if (status == 0xF0) song.bytes.push_back(0xF0);
            song.bytes.insert(song.bytes.end(), r.data + start, r.data + start + len);
            uint32_t length = uint32_t(song.bytes.size()) - offset;
            if (length) events.push_back({tick, offset, length, uint16_t(r.track)});
        } else if (status == 0xFF) {
            uint8_t type = 0;
            uint32_t len = 0;
            size_t start = 0;
            if (!r.byte(type) || !r.vlq(len) || !r.skip(len, start)) return false;
            if (type == 0x2F) return true;  // end of track: anything after it is ignored
            // Three bytes, high first: 07 A1 20 is 500000, or 120 quarter notes a minute. Bytes
            // past the third are ignored. Other meta events only move the tick on.
            if (type == 0x51) {
                if (len < 3) {
                    // skip() has already passed the data, so the position goes back to its start
                    // for the message.
                    r.pos = start;
                    return r.fail("tempo event with " + std::to_string(len) + " data bytes");
                }
                const uint8_t* p = r.data + start;
                tempos.push_back({tick, uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]});
            }
        } else {
            r.pos = at;
            return r.fail("invalid event status " + hex2(status));
        }
    }
    return true;  // a track without an end-of-track event ends with its chunk
}

// `base` is where `data` begins in the whole file: 0 for a bare file, the data chunk's content for
// an RMID one. It serves only the byte positions in messages.
bool parse_smf(const uint8_t* data, size_t size, size_t base, SmfSong& song, std::string& error) {
    auto at = [&](size_t pos) { return " at byte " + std::to_string(base + pos); };
    if (size < 8 || std::memcmp(data, "MThd", 4) != 0) {
        error = "not a Standard MIDI File (no MThd header)";
        return false;
    }
    uint32_t hlen = be32(data + 4);
    // A header longer than six bytes is accepted and the extra bytes are passed over, since the
    // first chunk is looked for at 8 + hlen.
    if (hlen < 6) {
        error = "header chunk of " + std::to_string(hlen) + " bytes is too short" + at(4);
        return false;
    }
    if (hlen > size - 8) {
        error = "header chunk length " + std::to_string(hlen) + " runs past the end of the file" + at(4);
        return false;
    }
    int format = be16(data + 8);
    int ntracks = be16(data + 10);
    // Signed on purpose: a positive value is ticks per quarter note, a negative one an SMPTE rate.
    // Zero takes the SMPTE branch and is refused there for its frame rate of 0.
    int division = int16_t(be16(data + 12));
    if (format == 2) {
        error = "format 2 (independent sequences) is not supported";
        return false;
    }
    if (format > 2) {
        error = "unknown file format " + std::to_string(format);
        return false;
    }
    if (ntracks == 0) {
        error = "header announces no tracks";
        return false;
    }
    if (format == 0 && ntracks != 1) {
        error = "format 0 file with " + std::to_string(ntracks) + " tracks";
        return false;
    }
    // Time base: unit = SmfEvent::time per second, mult = time per tick (SMPTE).
    uint64_t mult = 0;
    if (division > 0) {
        // Times are ticks times microseconds per quarter note, so dividing by `division` and a
        // million gives seconds. At 480 ticks and a tempo of 500000, one quarter note is
        // 240,000,000 of 480,000,000 units, half a second.
        song.time_unit = uint64_t(division) * 1000000;
    } else {
        // The high byte is the negated frame rate, the low byte the ticks per frame: 0xE728 gives
        // 25 and 40, so 1000 ticks a second.
        int fps = -(division >> 8);
        int per_frame = division & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || per_frame == 0) {
            error = "invalid time division " + std::to_string(uint16_t(division));
            return false;
        }
        // The rate is 30000/1001, kept exact by letting each tick count 1001 units. With 80 ticks
        // per frame, a frame is 80080 of 2,400,000 units.
        if (fps == 29) {  // 30 drop-frame: 29.97 frames per second
            song.time_unit = 30000ull * uint64_t(per_frame);
            mult = 1001;
        } else {
            song.time_unit = uint64_t(fps) * uint64_t(per_frame);
            mult = 1;
        }
    }
    song.format = format;
    song.division = division;

    std::vector<PendingEvent> events;
    std::vector<TempoAt> tempos;
    uint64_t last_tick = 0;  // the latest track end
    size_t pos = 8 + size_t(hlen);
    int tracks = 0;
    // Reading stops at the announced number of tracks, and whatever follows is ignored. Chunks of
    // other types do not count as tracks. `pos` stays within `size`, so the subtractions below
    // cannot wrap.
    while (tracks < ntracks) {
        if (pos == size) {
            error = "header announces " + std::to_string(ntracks) + " tracks but the file holds " +
                    std::to_string(tracks);
            return false;
        }
        if (size - pos < 8) {
            error = "truncated chunk header" + at(pos);
            return false;
        }
        uint32_t len = be32(data + pos + 4);
        if (len > size - pos - 8) {
            error = "chunk length " + std::to_string(len) + " runs past the end of the file (" +
                    std::to_string(size - pos - 8) + " bytes left)" + at(pos + 4);
            // read_track() names the track in its own messages; this one is built outside it, so
            // the prefix is added here.
            if (std::memcmp(data + pos, "MTrk", 4) == 0)
                error = "track " + std::to_string(tracks + 1) + ": " + error;
            return false;
        }
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            TrackReader r{data + pos + 8, len, 0, base + pos + 8, tracks, &error};
            uint64_t end_tick = 0;
            if (!read_track(r, song, events, tempos, end_tick)) return false;
            last_tick = std::max(last_tick, end_tick);
            ++tracks;
        }
        // Unknown chunk types are skipped, as the file format asks.
        pos += 8 + size_t(len);
    }
    song.track_count = tracks;
    // Offsets were cut to 32 bits as the tracks were read, so a larger buffer is refused before
    // any of them is used.
    if (song.bytes.size() > UINT32_MAX) {
        error = "file holds too many events";
        return false;
    }

    // Merge: by tick, then track, then order in the track (the order they were read).
    std::stable_sort(events.begin(), events.end(),
                     [](const PendingEvent& a, const PendingEvent& b) { return a.tick < b.tick; });
    // Stable here as well: of several tempo changes on one tick, the one read last stays in force.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoAt& a, const TempoAt& b) { return a.tick < b.tick; });

    // In the same units as the event times. 128 bits, because ticks times tempo can pass 64 bits
    // before the limit is checked.
    const unsigned __int128 limit = (unsigned __int128)kSmfMaxSeconds * song.time_unit;
    auto too_long = [&]() {
        error = "song is longer than " + std::to_string(kSmfMaxSeconds / 3600) + " hours";
        return false;
    };
    song.events.reserve(events.size());
    // The song ends where its last track ends (its end-of-track event), or at its last
    // event when that is later; the end tick goes through the tempo map as one more
    // event that is not kept.
    uint64_t end_tick = last_tick;
    if (!events.empty()) end_tick = std::max(end_tick, events.back().tick);
    // Added after the sort and never earlier than the last event, so it stays at the end. It also
    // means the list is not empty for a song without events.
    events.push_back({end_tick, 0, 0, 0});
    if (division > 0) {
        for (const TempoAt& t : tempos) song.tempo_map.push_back({t.tick, t.tempo});
        // Walk events and tempo changes together; time = sum of ticks * tempo.
        unsigned __int128 seg_time = 0;  // time at seg_tick
        // Time is kept up to the last tempo change and only the rest is worked out per event. At
        // division 480, with tempo 500000 changing to 250000 at tick 960, an event at tick 1440
        // lands at 480,000,000 + 120,000,000 units, or 1.25 seconds.
        uint64_t seg_tick = 0;
        // The MIDI default of 120 quarter notes a minute, until the first tempo change.
        uint32_t tempo = 500000;
        size_t ti = 0;
        for (const PendingEvent& e : events) {
            // A change on the event's own tick is taken in first. That does not move the event, as
            // no ticks have passed at the new tempo.
            while (ti < tempos.size() && tempos[ti].tick <= e.tick) {
                seg_time += (unsigned __int128)(tempos[ti].tick - seg_tick) * tempo;
                if (seg_time > limit) return too_long();
                seg_tick = tempos[ti].tick;
                tempo = tempos[ti].tempo;
                ++ti;
            }
            unsigned __int128 t = seg_time + (unsigned __int128)(e.tick - seg_tick) * tempo;
            if (t > limit) return too_long();
            song.events.push_back({uint64_t(t), e.tick, e.offset, e.length, e.track});
        }
    } else {
        // SMPTE ticks have a fixed length, so tempo events have no effect here and `tempo_map`
        // gets no entries.
        for (const PendingEvent& e : events) {
            unsigned __int128 t = (unsigned __int128)e.tick * mult;
            if (t > limit) return too_long();
            song.events.push_back({uint64_t(t), e.tick, e.offset, e.length, e.track});
        }
    }
    // The last entry is the end marker: its time becomes the song's length, and it is then
    // removed.
    song.end_time = song.events.back().time;
    song.events.pop_back();
    return true;
}

}  // namespace

bool smf_parse(const uint8_t* data, size_t size, SmfSong& song, std::string& error) {
    // Results of an earlier parse are cleared, so a caller may reuse the same song.
    song = SmfSong{};
    error.clear();
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) {
        if (std::memcmp(data + 8, "RMID", 4) != 0) {
            error = "RIFF file that is not an RMID file";
            return false;
        }
        size_t pos = 12;
        // Walks the RIFF chunks up to the first one named "data". The overall length in the RIFF
        // header is not looked at; each chunk is checked against the real size.
        while (size - pos >= 8) {
            uint32_t len = le32(data + pos + 4);
            if (len > size - pos - 8) break;
            if (std::memcmp(data + pos, "data", 4) == 0)
                return parse_smf(data + pos + 8, len, pos + 8, song, error);
            // RIFF pads odd chunks to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
            pos += 8 + size_t(len) + (len & 1);
            // An odd last chunk without its pad byte puts `pos` one past the end, where `size -
            // pos` would wrap to a huge number.
            if (pos > size) break;
        }
        error = "RMID file without a complete data chunk";
        return false;
    }
    return parse_smf(data, size, 0, song, error);
}

bool smf_load(const std::string& path, SmfSong& song, std::string& error) {
#ifdef _WIN32
    // No FIFOs to stall an open on Windows; the file is opened in binary mode.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // The check is made on the open file, not on the path, so it concerns the very file that is
    // read.
    if (fstat(_fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read '" + path + "': not a regular file";
        return false;
    }
    return smf_read(f.get(), path, song, error);
#else
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Directories are let through: reading one fails in smf_read(), whose message then carries the
    // system's own reason.
    if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        ::close(fd);
        error = "cannot read '" + path + "': not a regular file";
        return false;
    }
    // Refuses a large file before reading any of it. smf_read() applies the limit again, as it
    // also takes streams whose size was not checked.
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > kSmfMaxFileSize) {
        ::close(fd);
        error = too_large(path);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open, so it is switched off before reading.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // From here on `f` owns the descriptor and closes it on every return. If fdopen fails it does
    // not, so the descriptor is closed by hand below.
    std::unique_ptr<FILE, int (*)(FILE*)> f(fdopen(fd, "rb"), std::fclose);
    if (!f) {
        ::close(fd);
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    return smf_read(f.get(), path, song, error);
#endif
}

// Reads from the current position to the end and leaves closing `f` to the caller. `name` is used
// only in messages.
bool smf_read(FILE* f, const std::string& name, SmfSong& song, std::string& error) {
    const std::string& path = name;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        data.insert(data.end(), buf, buf + n);
        // Checked after every block, so an endless stream is given up at most one buffer past the
        // limit.
        if (data.size() > kSmfMaxFileSize) {
            error = too_large(path);
            return false;
        }
        // A short read means either the end or an error; ferror() below tells them apart.
        if (n < sizeof buf) break;
    }
    if (std::ferror(f)) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (!smf_parse(data.data(), data.size(), song, error)) {
        error = "'" + path + "': " + error;
        return false;
    }
    return true;
}

// Rounds up, so an event is never placed before its time: one tick of 500,000 units at 480,000,000
// per second and 32000 Hz is 33.3 frames and gives 34. `time_unit` must not be zero, which holds
// after a successful parse. The product is 128 bits wide so that long songs do not overflow.
uint64_t smf_time_to_frames(const SmfSong& song, uint64_t time, uint32_t rate) {
    unsigned __int128 p = (unsigned __int128)time * rate;
    return uint64_t((p + song.time_unit - 1) / song.time_unit);
}
