// The demo song and the stress song, as scores and as Standard MIDI Files.
//
// The demo song shows the General MIDI firmware off: a drum kit on channel 10 that turns
// from the standard kit into the brush kit half way, a bass, piano chords that turn into
// an electric piano, a saw lead, a lead note that bends up into its pitch, and a passage
// held by the sustain pedal. It is written so that a test can hear every melodic note on
// its own: no pitch starts while it or a neighbour still sounds or has just been let go,
// notes that sound together lie apart in pitch, and the bass plays between the drum's
// beats. It opens with a General MIDI System On message and slows down
// for its last bar. The stress song keeps more notes sounding than the unit has voices,
// on all sixteen channels, with reverb and chorus sends up.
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

// A control change (sustain pedal and the like).
struct Control {
    uint32_t tick;
    uint8_t channel, controller, value;
};

// A pitch-bend message: 0-16383, 8192 is the centre.
struct Bend {
    uint32_t tick;
    uint8_t channel;
    uint16_t value;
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
    std::vector<Control> controls;
    std::vector<Bend> bends;
    std::vector<Note> notes;
};

// The tick of the song's last event.
inline uint32_t song_last_tick(const Song& song) {
    uint32_t last = 0;
    for (const Note& n : song.notes) last = std::max(last, n.tick + n.length);
    for (const Control& c : song.controls) last = std::max(last, c.tick);
    for (const Bend& b : song.bends) last = std::max(last, b.tick);
    return last;
}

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
    const uint32_t bar = 4 * 480, beat = 480, eighth = 240;
    s.tempos = {{0, 500000}, {6 * bar + beat, 625000}};      // 120 BPM, then 96 BPM for the last bar
    s.opening_sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};  // General MIDI System On
    // channel, program, volume, pan, reverb, chorus
    s.channels = {{0, 0, 110, 48, 40, 0},   // piano chords
                  {1, 33, 120, 64, 16, 0},  // fingered bass
                  {2, 81, 90, 84, 48, 0},   // saw lead
                  {9, 0, 100, 64, 32, 0}};  // the standard kit
    // From bar 3 the chords are an electric piano's, from bar 4 the drums the brush kit's.
    s.program_changes = {{beat + 2 * bar - 60, 0, 4}, {beat + 3 * bar - 60, 9, 40}};
    const uint32_t start = beat;            // a quarter note of silence first
    // Bars 1-6 over C, Am, F, G, F (held by the pedal), C.
    const uint8_t chord[6][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60},
                                 {55, 59, 62}, {53, 57, 60}, {60, 64, 67}};
    const uint8_t root[6] = {36, 33, 41, 43, 41, 48};
    for (uint32_t b = 0; b < 6; ++b) {
        const uint32_t t0 = start + b * bar;
        // Piano, off the drums' beats: the chord on the off-beat of 1, held for two and a half beats;
        // in bar 5 an arpeggio that the pedal holds to the end of the bar.
        if (b != 4) {
            for (int i = 0; i < 3; ++i)
                s.notes.push_back({t0 + eighth, 3 * beat - 240, 0, chord[b][i], uint8_t(112 - 6 * i)});
        } else {
            const uint8_t arp[4] = {45, 52, 55, 62};  // A2 E3 G3 D4: F major nine
            for (uint32_t i = 0; i < 4; ++i)
                s.notes.push_back({t0 + i * beat + eighth, eighth, 0, arp[i], 84});
            s.controls.push_back({t0, 0, 64, 127});
            s.controls.push_back({t0 + bar, 0, 64, 0});
        }
        // Bass on the off-beats of 1 and 3: the root, then the fifth; in bar 5 only the
        // fifth, leaving the arpeggio's low A to itself.
        if (b != 4) s.notes.push_back({t0 + eighth, beat - 160, 1, root[b], 118});
        s.notes.push_back({t0 + 2 * beat + eighth, beat - 160, 1, uint8_t(root[b] + 7), 118});
        // Drums: kick on 1 and 3, snare on 2 and 4, closed hi-hat on the eighths, an open
        // hi-hat to end bars 2 and 4 (the next closed one cuts it), a crash on bar 1.
        for (uint32_t k = 0; k < 4; ++k)
            s.notes.push_back({t0 + k * beat, 60, 9, uint8_t(k % 2 ? 38 : 36), 118});
        for (uint32_t e = 0; e < 8; ++e)
            if (!(e == 7 && (b == 1 || b == 3)))
                s.notes.push_back({t0 + e * eighth, 60, 9, 42, uint8_t(e % 2 ? 76 : 100)});
        if (b == 1 || b == 3) s.notes.push_back({t0 + 7 * eighth, 60, 9, 46, 100});
        if (b == 0) s.notes.push_back({t0, 60, 9, 49, 110});
    }
    // The lead, above the chords and off the beats, on notes of its own (no chord tone's
    // octave): two notes a bar, the one in bar 4 bending up a whole tone
    // into its pitch (from the bottom of the default range, two semitones, in 30 ms steps).
    const uint8_t lead[6][2] = {{77, 81}, {74, 77}, {83, 86}, {76, 84}, {77, 84}, {81, 77}};
    for (uint32_t b = 0; b < 6; ++b) {
        const uint32_t t0 = start + b * bar;
        s.notes.push_back({t0 + beat + eighth, beat + eighth, 2, lead[b][0], 112});
        s.notes.push_back({t0 + 3 * beat + eighth, b == 5 ? eighth - 20 : beat - 40, 2, lead[b][1], 116});
    }
    const uint32_t bend_at = start + 3 * bar + 3 * beat + eighth;
    s.bends.push_back({bend_at - 10, 2, 0});
    for (uint32_t i = 1; i <= 8; ++i)
        s.bends.push_back({bend_at + i * 30, 2, uint16_t(std::min(8192u, i * 1024))});
    // The closing chord, strummed: C3 C4 E4 G4 C5, each 120 ticks after the last.
    const uint32_t t0 = start + 6 * bar;
    const uint8_t close[5] = {48, 60, 64, 67, 72};
    for (uint32_t i = 0; i < 5; ++i)
        s.notes.push_back(
            {t0 + i * 120, (12 - i) * 120, uint8_t(i == 0 ? 1 : 0), close[i], uint8_t(114 - 4 * i)});
    s.notes.push_back({t0, 60, 9, 49, 110});
    std::stable_sort(s.notes.begin(), s.notes.end(),
                     [](const Note& a, const Note& b) { return a.tick < b.tick; });
    return s;
}

// The time (tick) a note stops sounding as held: its note-off, or, when the sustain pedal
// of its channel is down then, the pedal's release.
inline uint32_t note_held_until(const Song& song, const Note& n) {
    const uint32_t off = n.tick + n.length;
    bool down = false;
    for (const Control& c : song.controls) {
        if (c.channel != n.channel || c.controller != 64) continue;
        if (c.tick > off) return down ? c.tick : off;
        down = c.value >= 64;
    }
    return off;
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
    for (const Control& c : song.controls)
        track_for(c.channel).push_back({c.tick, 1, {uint8_t(0xB0 | c.channel), c.controller, c.value}});
    for (const Bend& b : song.bends)
        track_for(b.channel).push_back(
            {b.tick,
             1,
             {uint8_t(0xE0 | b.channel), uint8_t(b.value & 0x7F), uint8_t(std::min(127, b.value >> 7))}});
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
