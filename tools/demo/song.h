// The demo song and the stress song, as scores and as Standard MIDI Files.
//
// The demo song is a short piece for four of the demo firmware's sounds, written so
// that a test can hear every note on its own: no two notes start within 100 ms of each
// other, and a pitch never starts again while it still sounds. It opens with a General
// MIDI System On message, changes tempo after four bars and changes a program halfway.
// The stress song keeps more notes sounding than the unit has voices, on all sixteen
// channels, with reverb and chorus sends up.
//
// Header-only: the generator writes the files, the tests and benchmarks read the scores.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace orvale_demo {

struct Note {
    uint32_t tick = 0;
    uint32_t length = 0;  // ticks until the note-off
    uint8_t channel = 0;  // 0-15
    uint8_t key = 60;
    uint8_t velocity = 100;
};

struct Tempo {
    uint32_t tick = 0;
    uint32_t us_per_quarter = 500000;
};

struct ChannelSetup {
    uint8_t channel, program, volume, pan, reverb, chorus;
};

struct ProgramChange {
    uint32_t tick;
    uint8_t channel, program;
};

struct Song {
    uint16_t ppq = 480;
    std::vector<Tempo> tempos;           // sorted, the first at tick 0
    std::vector<uint8_t> opening_sysex;  // sent at tick 0 before anything else (F0 ... F7), may be empty
    std::vector<ChannelSetup> channels;  // program and controllers at tick 0
    std::vector<ProgramChange> program_changes;
    std::vector<Note> notes;
};

// Seconds at a tick, through the song's tempo map.
inline double song_seconds(const Song& song, uint32_t tick) {
    double t = 0;
    uint32_t at = 0, tempo = 500000;
    for (const Tempo& c : song.tempos) {
        if (c.tick >= tick) break;
        t += double(c.tick - at) * tempo / (1e6 * song.ppq);
        at = c.tick;
        tempo = c.us_per_quarter;
    }
    return t + double(tick - at) * tempo / (1e6 * song.ppq);
}

inline Song demo_song() {
    Song s;
    s.ppq = 480;
    const uint32_t bar = 4 * 480, slot = 120;                // a bar of 4/4; sixteenth notes
    s.tempos = {{0, 500000}, {5 * bar, 625000}};             // 120 BPM, then 96 BPM for the last bar
    s.opening_sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};  // General MIDI System On
    // channel, program, volume, pan, reverb, chorus. The bass plays the organ, whose partials
    // fall (within 2 cents) on equal-tempered notes; the melody's saw and square partials lie
    // above every other part.
    s.channels = {{0, 0, 110, 40, 48, 0},   // arpeggio: sine
                  {1, 1, 100, 88, 48, 24},  // melody: saw, later square
                  {2, 3, 120, 64, 24, 0},   // bass: organ
                  {3, 2, 90, 64, 64, 32}};  // closing chord: square
    s.program_changes = {{3 * bar, 1, 2}};  // the melody moves to the square for bars 4-5

    // Bars 1-5 over C, Am, F, G, C: bass on the downbeat, arpeggios and melody between.
    const uint8_t bass[5] = {48, 45, 41, 43, 48};  // C3 A2 F2 G2 C3
    const uint8_t chord[5][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {60, 64, 67}};
    const uint8_t melody[5][2] = {{76, 74}, {72, 76}, {77, 81}, {79, 74}, {74, 79}};
    uint32_t start = bar / 4;  // a quarter note of silence first
    for (int b = 0; b < 5; ++b) {
        uint32_t t0 = start + b * bar;
        s.notes.push_back({t0, 10 * slot, 2, bass[b], 96});
        const int arp_slots[5] = {2, 4, 6, 10, 14};
        for (int i = 0; i < 5; ++i) {
            uint8_t key = chord[b][i % 3] + (i >= 3 ? 12 : 0);
            s.notes.push_back({t0 + arp_slots[i] * slot, 2 * slot - 10, 0, key, uint8_t(72 + 4 * i)});
        }
        s.notes.push_back({t0 + 8 * slot, 3 * slot, 1, melody[b][0], 104});
        s.notes.push_back({t0 + 12 * slot, 2 * slot - 10, 1, melody[b][1], 96});
    }
    // Closing chord, strummed: C3 C4 E4 G4 C5, each 120 ticks (about 100 ms) after the last.
    uint32_t t0 = start + 5 * bar;
    const uint8_t close[5] = {48, 60, 64, 67, 72};
    for (int i = 0; i < 5; ++i)
        s.notes.push_back({t0 + uint32_t(i) * slot, uint32_t(12 - i) * slot, uint8_t(i == 0 ? 2 : 3),
                           close[i], uint8_t(100 - 4 * i)});
    std::sort(s.notes.begin(), s.notes.end(), [](const Note& a, const Note& b) { return a.tick < b.tick; });
    return s;
}

inline Song stress_song() {
    Song s;
    s.ppq = 480;
    s.tempos = {{0, 500000}};
    s.opening_sysex = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};  // GS reset
    for (uint8_t c = 0; c < 16; ++c)
        s.channels.push_back({c, uint8_t(c % 4), 100, uint8_t((c * 37) % 128), 100, 100});
    // A note every 48 ticks (50 ms), each held 1.6 s: about 32 notes sound at once, more
    // than the 28 voices, so voices are stolen all the time. 20 seconds.
    for (uint32_t i = 0; i < 400; ++i)
        s.notes.push_back(
            {96 + i * 48, 1536, uint8_t(i % 16), uint8_t(36 + (i * 7) % 48), uint8_t(64 + (i * 13) % 64)});
    return s;
}

// --- Standard MIDI File writer ------------------------------------------------------

inline void smf_put_vlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = uint8_t(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

inline void smf_put_be(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

struct TrackEvent {
    uint32_t tick;
    int order;                   // at one tick: meta and sysex (0), setup (1), note-offs (2), note-ons (3)
    std::vector<uint8_t> bytes;  // channel message, or FF type len data, or F0 len data
};

// One MTrk chunk; channel messages use running status where the status repeats.
inline std::vector<uint8_t> smf_track(std::vector<TrackEvent> events) {
    std::stable_sort(events.begin(), events.end(), [](const TrackEvent& a, const TrackEvent& b) {
        return std::tie(a.tick, a.order) < std::tie(b.tick, b.order);
    });
    std::vector<uint8_t> body;
    uint32_t at = 0;
    uint8_t running = 0;
    for (const TrackEvent& e : events) {
        smf_put_vlq(body, e.tick - at);
        at = e.tick;
        uint8_t status = e.bytes[0];
        if (status < 0xF0) {
            if (status != running) body.push_back(status);
            running = status;
            body.insert(body.end(), e.bytes.begin() + 1, e.bytes.end());
        } else {
            running = 0;
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        }
    }
    smf_put_vlq(body, 0);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k'};
    smf_put_be(chunk, uint32_t(body.size()), 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// Format 1: a conductor track (tempo map and the opening system-exclusive message), then
// one track per channel in use.
inline std::vector<uint8_t> song_smf(const Song& song) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    std::vector<std::vector<TrackEvent>> tracks(1);
    std::string name = "Orvale demo";
    std::vector<uint8_t> title = {0xFF, 0x03, uint8_t(name.size())};
    title.insert(title.end(), name.begin(), name.end());
    tracks[0].push_back({0, 0, title});
    for (const Tempo& t : song.tempos)
        tracks[0].push_back({t.tick,
                             0,
                             {0xFF, 0x51, 0x03, uint8_t(t.us_per_quarter >> 16),
                              uint8_t(t.us_per_quarter >> 8), uint8_t(t.us_per_quarter)}});
    if (!song.opening_sysex.empty()) {
        std::vector<uint8_t> sx = {0xF0};
        smf_put_vlq(sx, uint32_t(song.opening_sysex.size() - 1));
        sx.insert(sx.end(), song.opening_sysex.begin() + 1, song.opening_sysex.end());
        tracks[0].push_back({0, 0, sx});
    }
    int track_of[16];
    std::fill(track_of, track_of + 16, -1);
    auto track_for = [&](uint8_t channel) -> std::vector<TrackEvent>& {
        if (track_of[channel] < 0) {
            track_of[channel] = int(tracks.size());
            tracks.emplace_back();
        }
        return tracks[size_t(track_of[channel])];
    };
    for (const ChannelSetup& c : song.channels) {
        auto& t = track_for(c.channel);
        uint8_t cc = uint8_t(0xB0 | c.channel);
        t.push_back({0, 1, {uint8_t(0xC0 | c.channel), c.program}});
        t.push_back({0, 1, {cc, 7, c.volume}});
        t.push_back({0, 1, {cc, 10, c.pan}});
        t.push_back({0, 1, {cc, 91, c.reverb}});
        t.push_back({0, 1, {cc, 93, c.chorus}});
    }
    for (const ProgramChange& p : song.program_changes)
        track_for(p.channel).push_back({p.tick, 1, {uint8_t(0xC0 | p.channel), p.program}});
    for (const Note& n : song.notes) {
        auto& t = track_for(n.channel);
        t.push_back({n.tick, 3, {uint8_t(0x90 | n.channel), n.key, n.velocity}});
        t.push_back({n.tick + n.length, 2, {uint8_t(0x90 | n.channel), n.key, 0}});  // note-on, velocity 0
    }
    smf_put_be(out, uint32_t(tracks.size()), 2);
    smf_put_be(out, song.ppq, 2);
    for (auto& t : tracks) {
        std::vector<uint8_t> chunk = smf_track(t);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

}  // namespace orvale_demo
