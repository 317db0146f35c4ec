// The General MIDI sounds of our own firmware: the timbre families the 128 programs map
// onto, each with its own wave (made here: additive, noise-shaped or plucked), envelope
// and filter, the drum kit of channel 10 with its one-shot waves, and the names the LCD
// shows.
//
// Envelopes are written as the sound chip's ramp parameters (mode << 4 | rate): a linear
// attack to the velocity's peak, then an exponential decay toward a sustain level, then a
// linear release to 0. Filters are the chip's two-pole low-pass: cutoff target 2 x fa,
// where fa / 64 = 2 sin(pi fc / 32000), kept at 56 (about 4.6 kHz) or below, where the
// filter is well inside its stable range; 0 leaves the wave as it is (the piano's hammer
// keeps its sharp edge).
//
// Header-only: the generator writes the tables, the tests read the kit and the map.
#pragma once

#include <cmath>
#include <numbers>
#include <cstdint>
#include <string>
#include <vector>

namespace orvale_demo {

// --- melodic timbres ----------------------------------------------------------------------

enum class WaveKind { Additive, Hammer, Noise, Pluck };

struct Timbre {
    const char* name;
    WaveKind kind;
    double tilt;                // additive: partial h has amplitude h^-tilt, times the shape below
    double odd_even;            // additive: even partials scaled by this (1 = all, 0 = odd only)
    std::vector<double> boost;  // additive: extra factor for partials 1, 2, ... (missing = 1)
    uint8_t attack, decay, sustain, release;  // ramp parameters; sustain 0-255 of the peak
    uint8_t cutoff, damping;                  // filter cutoff target (0 = open) and damping
    uint8_t level;                            // peak scale 0-255
};

inline const std::vector<Timbre>& timbres() {
    // clang-format off
    static const std::vector<Timbre> t = {
        // name            kind                tilt  o/e   boost                              att   dec   sus  rel   cut  q   lvl
        {"piano",       WaveKind::Hammer,   1.5, 1.0,  {1, 1.4, 0.8, 0.6, 0.4},           0xAF, 0xD0, 50,  0x3F, 0,   0,  255},
        {"chromatic",   WaveKind::Additive, 1.0, 1.0,  {1, 0, 0, 1.2, 0, 0.6, 0, 0, 0.5}, 0xAF, 0xD0, 0,   0x2F, 112, 90, 220},
        {"organ",       WaveKind::Additive, 0.6, 1.0,  {1, 1, 0.6, 0.8, 0, 0.6, 0, 0.5},  0x8F, 0,    255, 0x5F, 104, 90, 150},
        {"guitar",      WaveKind::Pluck,    1.3, 1.0,  {},                                0xAF, 0xE1, 0,   0x3F, 90,  90, 230},
        {"bass",        WaveKind::Additive, 1.8, 1.0,  {1, 0.9, 0.7},                     0x9F, 0xE0, 150, 0x4F, 70,  90, 240},
        {"strings",     WaveKind::Additive, 1.0, 1.0,  {},                                0x3F, 0,    255, 0x2F, 110, 90, 170},
        {"ensemble",    WaveKind::Noise,    1.1, 1.0,  {},                                0x2F, 0,    255, 0x1F, 100, 90, 170},
        {"brass",       WaveKind::Additive, 0.8, 1.0,  {0.6, 0.9, 1, 1, 0.9, 0.8},        0x7F, 0xD0, 200, 0x4F, 112, 90, 170},
        {"reed",        WaveKind::Additive, 0.9, 0.25, {},                                0x7F, 0,    255, 0x4F, 110, 90, 170},
        {"pipe",        WaveKind::Additive, 2.5, 1.0,  {1, 0.3, 0.4},                     0x6F, 0,    255, 0x4F, 96,  90, 200},
        {"synth lead",  WaveKind::Additive, 1.0, 0.6,  {},                                0x9F, 0,    255, 0x4F, 112, 64, 150},
        {"synth pad",   WaveKind::Noise,    1.4, 1.0,  {},                                0x1F, 0,    255, 0x0F, 80,  90, 170},
        {"synth fx",    WaveKind::Additive, 1.0, 0.3,  {1, 0, 0.7, 0, 0.5, 0, 0.4},       0x3F, 0xE0, 160, 0x0F, 100, 90, 170},
        {"ethnic",      WaveKind::Pluck,    0.8, 1.0,  {},                                0xAF, 0xD1, 0,   0x3F, 112, 90, 200},
        {"percussive",  WaveKind::Additive, 1.2, 1.0,  {1, 0, 0.8, 0, 0, 0.5},            0xAF, 0xC0, 0,   0x4F, 104, 90, 230},
        {"sound fx",    WaveKind::Noise,    0.3, 1.0,  {},                                0x8F, 0,    255, 0x3F, 90,  90, 150},
        {"dist guitar", WaveKind::Additive, 0.5, 0.8,  {},                                0x9F, 0xE0, 160, 0x4F, 60,  70, 140},
        {"harp",        WaveKind::Pluck,    1.8, 1.0,  {},                                0xAF, 0xE0, 0,   0x2F, 104, 90, 230},
        {"timpani",     WaveKind::Additive, 1.6, 1.0,  {1, 0.2, 0.6, 0, 0.3},             0xAF, 0xD0, 0,   0x2F, 80,  90, 240},
        {"choir",       WaveKind::Noise,    1.8, 1.0,  {1, 0.8, 1.2, 0.6},                0x2F, 0,    255, 0x1F, 90,  90, 190},
    };
    // clang-format on
    return t;
}

// Program -> timbre: eight programs a family, with a few programs of their own.
inline uint8_t program_timbre(int program) {
    switch (program) {
        case 29:
        case 30:
            return 16;  // overdriven and distorted guitars
        case 46:
            return 17;  // harp
        case 47:
            return 18;  // timpani
        case 52:
        case 53:
        case 54:
            return 19;  // voices
        default:
            return uint8_t(program / 8);
    }
}

// 16-character instrument names of the General MIDI programs.
inline const char* program_name(int program) {
    static const char* const names[128] = {"Acoustic Piano",
                                           "Bright Piano",
                                           "Electric Grand",
                                           "Honky-tonk",
                                           "E.Piano 1",
                                           "E.Piano 2",
                                           "Harpsichord",
                                           "Clavinet",
                                           "Celesta",
                                           "Glockenspiel",
                                           "Music Box",
                                           "Vibraphone",
                                           "Marimba",
                                           "Xylophone",
                                           "Tubular Bells",
                                           "Dulcimer",
                                           "Drawbar Organ",
                                           "Perc. Organ",
                                           "Rock Organ",
                                           "Church Organ",
                                           "Reed Organ",
                                           "Accordion",
                                           "Harmonica",
                                           "Tango Accordion",
                                           "Nylon Guitar",
                                           "Steel Guitar",
                                           "Jazz Guitar",
                                           "Clean Guitar",
                                           "Muted Guitar",
                                           "Overdrive Gt.",
                                           "Distortion Gt.",
                                           "Gt. Harmonics",
                                           "Acoustic Bass",
                                           "Fingered Bass",
                                           "Picked Bass",
                                           "Fretless Bass",
                                           "Slap Bass 1",
                                           "Slap Bass 2",
                                           "Synth Bass 1",
                                           "Synth Bass 2",
                                           "Violin",
                                           "Viola",
                                           "Cello",
                                           "Contrabass",
                                           "Tremolo Strings",
                                           "Pizzicato Str.",
                                           "Harp",
                                           "Timpani",
                                           "Strings",
                                           "Slow Strings",
                                           "Synth Strings 1",
                                           "Synth Strings 2",
                                           "Choir Aahs",
                                           "Voice Oohs",
                                           "Synth Voice",
                                           "Orchestra Hit",
                                           "Trumpet",
                                           "Trombone",
                                           "Tuba",
                                           "Muted Trumpet",
                                           "French Horn",
                                           "Brass Section",
                                           "Synth Brass 1",
                                           "Synth Brass 2",
                                           "Soprano Sax",
                                           "Alto Sax",
                                           "Tenor Sax",
                                           "Baritone Sax",
                                           "Oboe",
                                           "English Horn",
                                           "Bassoon",
                                           "Clarinet",
                                           "Piccolo",
                                           "Flute",
                                           "Recorder",
                                           "Pan Flute",
                                           "Blown Bottle",
                                           "Shakuhachi",
                                           "Whistle",
                                           "Ocarina",
                                           "Square Lead",
                                           "Saw Lead",
                                           "Calliope Lead",
                                           "Chiff Lead",
                                           "Charang",
                                           "Voice Lead",
                                           "Fifths Lead",
                                           "Bass & Lead",
                                           "New Age Pad",
                                           "Warm Pad",
                                           "Polysynth Pad",
                                           "Choir Pad",
                                           "Bowed Pad",
                                           "Metallic Pad",
                                           "Halo Pad",
                                           "Sweep Pad",
                                           "Rain",
                                           "Soundtrack",
                                           "Crystal",
                                           "Atmosphere",
                                           "Brightness",
                                           "Goblins",
                                           "Echoes",
                                           "Sci-fi",
                                           "Sitar",
                                           "Banjo",
                                           "Shamisen",
                                           "Koto",
                                           "Kalimba",
                                           "Bagpipe",
                                           "Fiddle",
                                           "Shanai",
                                           "Tinkle Bell",
                                           "Agogo",
                                           "Steel Drums",
                                           "Woodblock",
                                           "Taiko Drum",
                                           "Melodic Tom",
                                           "Synth Drum",
                                           "Reverse Cymbal",
                                           "Gt. Fret Noise",
                                           "Breath Noise",
                                           "Seashore",
                                           "Bird Tweet",
                                           "Telephone",
                                           "Helicopter",
                                           "Applause",
                                           "Gunshot"};
    return names[program & 127];
}

// A small deterministic noise source (no library RNG, so every build makes the same waves).
struct Noise {
    uint32_t s;
    explicit Noise(uint32_t seed) : s(seed * 2654435761u + 12345u) {}
    double next() {  // -1 .. 1
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return double(s) / 2147483648.0 - 1.0;
    }
};

// One cycle of `length` samples of a timbre with partials up to `max_harmonic`, peak
// `peak`, ending on 0 (the value the chip's running sum starts from).
inline std::vector<double> timbre_cycle(const Timbre& t, int index, uint32_t length, uint32_t max_harmonic,
                                        double peak) {
    std::vector<double> y(length, 0.0);
    Noise noise(uint32_t(index) * 977u + length);
    for (uint32_t h = 1; h <= max_harmonic; ++h) {
        double a = std::pow(double(h), -t.tilt);
        if (h % 2 == 0) a *= t.odd_even;
        if (h <= t.boost.size()) a *= t.boost[h - 1];
        double phase = 0;
        if (t.kind == WaveKind::Noise) {
            // A choir of partials with random phases and a ragged spectrum: a breathy,
            // ensemble-like cycle.
            a *= 0.6 + 0.8 * std::fabs(noise.next());
            phase = std::numbers::pi * noise.next();
        } else if (t.kind == WaveKind::Hammer) {
            // Every partial in cosine phase: the sharp pulse of a struck string, whose peak
            // stands well above its power.
            phase = std::numbers::pi / 2;
        } else if (t.kind == WaveKind::Pluck) {
            // A string plucked at a seventh of its length: comb notches in the spectrum.
            a *= std::fabs(std::sin(std::numbers::pi * double(h) / 7.0)) + 0.15;
            phase = 0;
        }
        if (a == 0) continue;
        for (uint32_t i = 0; i < length; ++i)
            y[i] += a * std::sin(2.0 * std::numbers::pi * double(h) * double(i + 1) / double(length) + phase);
    }
    // End on 0: turn the cycle so that its sample nearest 0 is last, then move it to 0.
    uint32_t best = 0;
    for (uint32_t i = 0; i < length; ++i)
        if (std::fabs(y[i]) < std::fabs(y[best])) best = i;
    std::vector<double> r(length);
    for (uint32_t i = 0; i < length; ++i) r[i] = y[(best + 1 + i) % length] - y[best];
    double m = 0;
    for (double v : r) m = std::max(m, std::fabs(v));
    for (double& v : r) v = m > 0 ? v * peak / m : 0.0;
    r[length - 1] = 0.0;
    return r;
}

// --- the drum kit -------------------------------------------------------------------------

enum class DrumWave {
    Kick,
    Snare,
    Rim,
    Clap,
    Tom,
    ClosedHat,
    OpenHat,
    Crash,
    Ride,
    RideBell,
    Tambourine,
    Cowbell,
    Conga,
    Shaker,
    Claves,
    Splash,
    Count
};

struct DrumKey {
    uint8_t key;
    const char* name;
    DrumWave wave;
    double rate;    // playback rate: 1 = the wave's own pitch
    uint8_t pan;    // 0-127
    uint8_t level;  // peak target at velocity 127, 0-255
    uint8_t decay;  // release ramp after the attack (linear to 0), long enough for the wave
    uint8_t group;  // 1: closed and pedal hi-hat, which cut 2: the open hi-hat
};

inline const std::vector<DrumKey>& drum_kit() {
    static const std::vector<DrumKey> k = {
        {35, "Kick 2", DrumWave::Kick, 0.85, 64, 255, 0x1F, 0},
        {36, "Kick 1", DrumWave::Kick, 1.0, 64, 255, 0x1F, 0},
        {37, "Side Stick", DrumWave::Rim, 1.0, 70, 200, 0x2F, 0},
        {38, "Snare 1", DrumWave::Snare, 1.0, 60, 230, 0x1F, 0},
        {39, "Hand Clap", DrumWave::Clap, 1.0, 56, 210, 0x1F, 0},
        {40, "Snare 2", DrumWave::Snare, 1.15, 60, 230, 0x1F, 0},
        {41, "Low Floor Tom", DrumWave::Tom, 0.63, 40, 230, 0x0F, 0},
        {42, "Closed Hi-Hat", DrumWave::ClosedHat, 1.0, 84, 160, 0x2F, 1},
        {43, "High Floor Tom", DrumWave::Tom, 0.71, 46, 230, 0x0F, 0},
        {44, "Pedal Hi-Hat", DrumWave::ClosedHat, 0.85, 84, 150, 0x2F, 1},
        {45, "Low Tom", DrumWave::Tom, 0.8, 52, 230, 0x0F, 0},
        {46, "Open Hi-Hat", DrumWave::OpenHat, 1.0, 84, 150, 0x0F, 2},
        {47, "Low-Mid Tom", DrumWave::Tom, 0.9, 60, 230, 0x0F, 0},
        {48, "Hi-Mid Tom", DrumWave::Tom, 1.0, 70, 230, 0x0F, 0},
        {49, "Crash 1", DrumWave::Crash, 1.0, 44, 170, 0x04, 0},
        {50, "High Tom", DrumWave::Tom, 1.12, 78, 230, 0x0F, 0},
        {51, "Ride 1", DrumWave::Ride, 1.0, 90, 150, 0x04, 0},
        {52, "Chinese Cymbal", DrumWave::Crash, 0.8, 36, 160, 0x04, 0},
        {53, "Ride Bell", DrumWave::RideBell, 1.0, 90, 170, 0x04, 0},
        {54, "Tambourine", DrumWave::Tambourine, 1.0, 76, 170, 0x1F, 0},
        {55, "Splash", DrumWave::Splash, 1.0, 50, 170, 0x0F, 0},
        {56, "Cowbell", DrumWave::Cowbell, 1.0, 80, 170, 0x1F, 0},
        {57, "Crash 2", DrumWave::Crash, 1.12, 96, 170, 0x04, 0},
        {58, "Vibra-slap", DrumWave::Shaker, 0.7, 40, 150, 0x1F, 0},
        {59, "Ride 2", DrumWave::Ride, 0.9, 96, 150, 0x04, 0},
        {60, "High Bongo", DrumWave::Conga, 1.5, 88, 200, 0x1F, 0},
        {61, "Low Bongo", DrumWave::Conga, 1.25, 80, 200, 0x1F, 0},
        {62, "Mute High Conga", DrumWave::Conga, 1.1, 40, 200, 0x2F, 0},
        {63, "Open High Conga", DrumWave::Conga, 1.0, 48, 200, 0x1F, 0},
        {64, "Low Conga", DrumWave::Conga, 0.8, 56, 200, 0x1F, 0},
        {65, "High Timbale", DrumWave::Tom, 1.6, 70, 200, 0x1F, 0},
        {66, "Low Timbale", DrumWave::Tom, 1.3, 60, 200, 0x1F, 0},
        {67, "High Agogo", DrumWave::Cowbell, 1.4, 90, 150, 0x1F, 0},
        {68, "Low Agogo", DrumWave::Cowbell, 1.2, 90, 150, 0x1F, 0},
        {69, "Cabasa", DrumWave::Shaker, 1.2, 30, 150, 0x2F, 0},
        {70, "Maracas", DrumWave::Shaker, 1.0, 100, 160, 0x2F, 0},
        {73, "Short Guiro", DrumWave::Shaker, 1.4, 100, 150, 0x2F, 0},
        {74, "Long Guiro", DrumWave::Shaker, 0.8, 100, 150, 0x1F, 0},
        {75, "Claves", DrumWave::Claves, 1.0, 90, 180, 0x2F, 0},
        {76, "High Wood Block", DrumWave::Claves, 0.8, 40, 180, 0x2F, 0},
        {77, "Low Wood Block", DrumWave::Claves, 0.65, 40, 180, 0x2F, 0},
        {81, "Open Triangle", DrumWave::RideBell, 2.0, 90, 120, 0x0F, 0},
    };
    return k;
}

// One-shot samples at 32000 samples per second, peak `peak`, faded to 0 at the end.
inline std::vector<double> drum_samples(DrumWave w, double peak) {
    const double fs = 32000.0;
    auto len = [&](double s) { return size_t(s * fs); };
    std::vector<double> y;
    Noise noise(uint32_t(w) + 101);
    // A one-pole filter pair for shaping noise.
    double lp = 0, hp_in = 0, hp = 0;
    auto lowpass = [&](double x, double fc) {
        double a = 1.0 - std::exp(-2 * std::numbers::pi * fc / fs);
        lp += a * (x - lp);
        return lp;
    };
    auto highpass = [&](double x, double fc) {
        double a = std::exp(-2 * std::numbers::pi * fc / fs);
        hp = a * (hp + x - hp_in);
        hp_in = x;
        return hp;
    };
    double hp2_in = 0, hp2 = 0;  // a second stage, for steeper slopes
    auto highpass2 = [&](double x, double fc) {
        double a = std::exp(-2 * std::numbers::pi * fc / fs);
        hp2 = a * (hp2 + x - hp2_in);
        hp2_in = x;
        return hp2;
    };
    // Metallic partials of cymbals and hats: six square waves at inharmonic ratios.
    auto metal = [&](double t, double f0) {
        const double r[6] = {1.0, 1.342, 1.2312, 1.6532, 1.9523, 2.1523};
        double s = 0;
        for (double k : r) s += std::sin(2 * std::numbers::pi * f0 * k * t) > 0 ? 1.0 : -1.0;
        return s / 6.0;
    };
    double phase = 0;
    switch (w) {
        case DrumWave::Kick:
            y.resize(len(0.5));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs, f = 48 + 110 * std::exp(-t / 0.03);
                phase += 2 * std::numbers::pi * f / fs;
                y[i] = std::sin(phase) * std::exp(-t / 0.14) + 0.3 * noise.next() * std::exp(-t / 0.003);
            }
            break;
        case DrumWave::Snare:
            // A little of the drum's body, mostly the wires: noise through two high-passes.
            y.resize(len(0.45));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                phase += 2 * std::numbers::pi * (200 + 40 * std::exp(-t / 0.01)) / fs;
                double wires = highpass(noise.next(), 1500);
                y[i] = 0.2 * std::sin(phase) * std::exp(-t / 0.03) +
                       0.9 * highpass2(wires, 1500) * std::exp(-t / 0.09);
            }
            break;
        case DrumWave::Rim:
            y.resize(len(0.1));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                y[i] = (0.6 * std::sin(2 * std::numbers::pi * 1650 * t) + 0.4 * std::sin(2 * std::numbers::pi * 520 * t) +
                        0.5 * noise.next()) *
                       std::exp(-t / 0.01);
            }
            break;
        case DrumWave::Clap:
            y.resize(len(0.35));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs, e = std::exp(-t / 0.07);
                for (double b : {0.0, 0.011, 0.022})
                    if (t >= b && t < b + 0.011) e = std::max(e, std::exp(-(t - b) / 0.004));
                y[i] = highpass(lowpass(noise.next(), 2500), 700) * e * 2.0;
            }
            break;
        case DrumWave::Tom:
            y.resize(len(0.8));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs, f = 140 * (1 + 0.5 * std::exp(-t / 0.05));
                phase += 2 * std::numbers::pi * f / fs;
                y[i] = std::sin(phase) * std::exp(-t / 0.2) + 0.2 * noise.next() * std::exp(-t / 0.02);
            }
            break;
        case DrumWave::ClosedHat:
        case DrumWave::OpenHat:
        case DrumWave::Crash:
        case DrumWave::Splash:
        case DrumWave::Ride: {
            const double tau = w == DrumWave::ClosedHat ? 0.03
                               : w == DrumWave::OpenHat ? 0.3
                               : w == DrumWave::Splash  ? 0.35
                               : w == DrumWave::Crash   ? 0.9
                                                        : 1.0;
            // The hats' partials lie high, the crashes' lower, the ride's lowest.
            const bool hat = w == DrumWave::ClosedHat || w == DrumWave::OpenHat;
            const double f0 = w == DrumWave::Ride ? 420 : hat ? 3200 : 1500;
            const double metal_part = w == DrumWave::Ride ? 0.5 : 0.35;
            y.resize(len(w == DrumWave::ClosedHat ? 0.15 : std::min(2.5, tau * 3.5)));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                double x = metal_part * metal(t, f0) + (1 - metal_part) * noise.next();
                double h = highpass(x, w == DrumWave::Ride ? 3000 : 5000);
                y[i] = (hat ? highpass2(h, 5000) : h) * std::exp(-t / tau) * (1 - std::exp(-t / 0.0015));
            }
            break;
        }
        case DrumWave::RideBell:
            y.resize(len(1.5));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                y[i] = (0.5 * std::sin(2 * std::numbers::pi * 1250 * t) + 0.35 * std::sin(2 * std::numbers::pi * 2770 * t) +
                        0.25 * std::sin(2 * std::numbers::pi * 3900 * t) + 0.3 * highpass(noise.next(), 4000)) *
                       std::exp(-t / 0.45);
            }
            break;
        case DrumWave::Tambourine:
            y.resize(len(0.4));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                y[i] = highpass(noise.next() * (0.6 + 0.4 * metal(t, 3100)), 6000) * std::exp(-t / 0.09) *
                       (1 - std::exp(-t / 0.002));
            }
            break;
        case DrumWave::Cowbell:
            y.resize(len(0.4));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                double s =
                    (std::sin(2 * std::numbers::pi * 545 * t) > 0 ? 1 : -1) + (std::sin(2 * std::numbers::pi * 815 * t) > 0 ? 1 : -1);
                y[i] = lowpass(s * 0.5, 3500) * std::exp(-t / 0.08);
            }
            break;
        case DrumWave::Conga:
            y.resize(len(0.45));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs, f = 220 * (1 + 0.15 * std::exp(-t / 0.02));
                phase += 2 * std::numbers::pi * f / fs;
                y[i] = std::sin(phase) * std::exp(-t / 0.11) + 0.4 * noise.next() * std::exp(-t / 0.004);
            }
            break;
        case DrumWave::Shaker:
            y.resize(len(0.2));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                y[i] = highpass(noise.next(), 5000) * (1 - std::exp(-t / 0.012)) * std::exp(-t / 0.045);
            }
            break;
        case DrumWave::Claves:
            y.resize(len(0.12));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                y[i] = std::sin(2 * std::numbers::pi * 2500 * t) * std::exp(-t / 0.025);
            }
            break;
        case DrumWave::Count:
            break;
    }
    // Fade the last 5 ms out, then scale to the peak.
    size_t fade = std::min(y.size(), len(0.005));
    for (size_t i = 0; i < fade; ++i) y[y.size() - 1 - i] *= double(i) / double(fade);
    double m = 0;
    for (double v : y) m = std::max(m, std::fabs(v));
    for (double& v : y) v = m > 0 ? v * peak / m : 0.0;
    return y;
}

}  // namespace orvale_demo
