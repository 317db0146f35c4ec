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

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <string>
#include <vector>

namespace orvale_demo {

// --- melodic timbres ----------------------------------------------------------------------

enum class WaveKind { Additive, Hammer, Noise, Pluck };

// Rows in timbres() fill this by position, so a field moved or inserted shifts the meaning of each
// value after it. The last four have defaults for rows that stop early. timbre_cycle() reads kind,
// tilt, odd_even, boost and the fields from formant on; the envelope, filter and level bytes do
// not touch the wave, because the cycle is scaled to a peak passed in separately.
struct Timbre {
    const char* name;
    WaveKind kind;
    // A tilt of 1 gives partial 4 a quarter of the fundamental, a tilt of 2 a sixteenth, and 0
    // leaves all partials equal. Larger means duller.
    double tilt;                // partial h has amplitude h^-tilt, times the shapes below
    // Multiplies with boost rather than replacing it, so a boost on an even partial is scaled down
    // too. With tilt 1 and 0 here, partials 1, 3 and 5 stand at 1, 1/3 and 1/5, the spectrum of a
    // square wave.
    double odd_even;            // even partials scaled by this (1 = all, 0 = odd only)
    // Element 0 belongs to partial 1. A 0 takes a partial out of the tone, but the end of the list
    // does not end the spectrum: Celesta's list stops at partial 8, and partial 9 returns at its
    // plain tilt of 1/9.
    std::vector<double> boost;  // extra factor for partials 1, 2, ... (missing = 1)
    // The high digit is the mode and the low digit the rate, so 0xAF is mode 10, rate 15. Sustain
    // is a fraction of the peak: 50 holds about 0.2 of it.
    uint8_t attack, decay, sustain, release;  // ramp parameters; sustain 0-255 of the peak
    // The cutoff byte holds twice fa. 112 means fa = 56, and 56 / 64 = 0.875 = 2 sin(x) gives x =
    // 0.453 and about 4.6 kHz; a byte of 56 means fa = 28, about 2.2 kHz.
    uint8_t cutoff, damping;                  // filter cutoff target (0 = open) and damping
    // Scales the peak, not the power. Waves of equal peak can differ in loudness, and the rows
    // differ to match: 140 for the dense Distortion Gt., 255 for the dull Acoustic Bass.
    uint8_t level;                            // peak scale 0-255
    double formant = 0;     // Hz: partials around it (half an octave) raised by formant_db
    double formant_db = 0;
    double top = 0;         // Hz: partials above it fall away at 24 dB an octave (0: none)
    double breath = 0;      // 0-1: ragged partials (random amplitude and phase) mixed in
};

// One timbre for every program, family by family. Attack ramps: 0xAF rises in 1 ms, each
// mode step down doubles the time (0x5F 33 ms, 0x3F 130 ms, 0x1F 0.5 s). Decays are
// exponential: 0xC1 64 ms, 0xC0 0.13 s, 0xD1 0.26 s, 0xD0 0.5 s, 0xE1 1 s, 0xE0 2 s
// (time constants); 0 with sustain 255 holds the peak. Releases fall linearly to their
// floor: 0x5F in 33 ms from full level, 0x4F 65 ms, 0x3F 130 ms, 0x2F 0.26 s, 0x1F 0.5 s,
// 0x0F 1 s. The filter stays at 0x70 (4.6 kHz) or below, or open (0).
inline const std::vector<Timbre>& timbres() {
    using K = WaveKind;
    // clang-format off
    static const std::vector<Timbre> t = {
        // name                kind       tilt  o/e   boost                      att   dec   sus  rel   cut  q    lvl  formant dB  top    breath
        // pianos
        {"Acoustic Piano",  K::Hammer,  1.4, 1.0, {1, 1.4, 0.8, 0.6, 0.4},     0xAF, 0xD0, 50,  0x3F, 0,   0,  255, 0,    0,   7000,  0},
        {"Bright Piano",    K::Hammer,  1.0, 1.0, {1, 1.2, 0.9, 0.8},          0xAF, 0xD0, 50,  0x3F, 0,   0,  230, 3000, 4,   11000, 0},
        {"Electric Grand",  K::Hammer,  1.2, 1.0, {1, 0.6, 1.2},               0xAF, 0xD1, 70,  0x3F, 0,   0,  240, 2000, 6,   8000,  0},
        {"Honky-tonk",      K::Hammer,  1.2, 1.0, {1, 1.2, 0.9},               0xAF, 0xD0, 50,  0x3F, 0,   0,  240, 0,    0,   8000,  0.35},
        {"E.Piano 1",       K::Additive,2.4, 1.0, {1, 0.3, 0.15, 0.5},         0xAF, 0xE1, 60,  0x3F, 0,   0,  255, 1200, 6,   5000,  0},
        {"E.Piano 2",       K::Additive,1.6, 1.0, {1, 0.1, 0, 0, 0, 0, 0.9, 0, 0, 0, 0, 0, 0, 0.7}, 0xAF, 0xD0, 40, 0x3F, 0, 0, 240, 0, 0, 9000, 0},
        {"Harpsichord",     K::Pluck,   0.6, 1.0, {},                          0xAF, 0xD1, 0,   0x4F, 0,   0,  200, 0,    0,   12000, 0},
        {"Clavinet",        K::Pluck,   0.5, 0.3, {},                          0xAF, 0xD1, 20,  0x5F, 0,   0,  200, 1500, 8,   9000,  0},
        // chromatic percussion
        {"Celesta",         K::Additive,1.0, 1.0, {1, 0, 0, 0.8, 0, 0, 0, 0.3},0xAF, 0xD0, 0,   0x2F, 0,   0,  230, 0,    0,   8000,  0},
        {"Glockenspiel",    K::Additive,0.4, 1.0, {1, 0, 0, 0, 0.9, 0, 0, 0, 0, 0, 0.6, 0, 0, 0, 0, 0.4}, 0xAF, 0xD0, 0, 0x2F, 0, 0, 200, 0, 0, 14000, 0},
        {"Music Box",       K::Additive,0.8, 1.0, {1, 0, 0.5, 0, 0, 0.6},      0xAF, 0xD1, 0,   0x2F, 0,   0,  220, 0,    0,   10000, 0},
        {"Vibraphone",      K::Additive,3.0, 1.0, {1, 0, 0, 2.5},              0xAF, 0xE1, 0,   0x1F, 0,   0,  240, 0,    0,   6000,  0},
        {"Marimba",         K::Additive,3.0, 1.0, {1, 0, 0, 3.0},              0xAF, 0xC0, 0,   0x3F, 0,   0,  255, 0,    0,   4000,  0},
        {"Xylophone",       K::Additive,1.2, 1.0, {1, 0, 1.5, 0, 0, 0, 0, 0, 0, 1.2}, 0xAF, 0xC1, 0, 0x3F, 0, 0, 230, 0,   0,   12000, 0},
        {"Tubular Bells",   K::Additive,0.7, 1.0, {0.6, 1, 0.8, 0, 1, 0, 0, 0.7}, 0xAF, 0xE0, 0, 0x1F, 0,   0,  200, 0,    0,   9000,  0},
        {"Dulcimer",        K::Pluck,   0.7, 1.0, {},                          0xAF, 0xD0, 0,   0x2F, 0,   0,  220, 3000, 6,   10000, 0.1},
        // organs
        {"Drawbar Organ",   K::Additive,0.2, 1.0, {1, 1, 0.7, 0.8, 0, 0.6, 0, 0.5}, 0x8F, 0, 255, 0x5F, 0,   0,  170, 0,    0,   2200,  0},
        {"Perc. Organ",     K::Additive,0.3, 1.0, {1, 0.8, 1.4, 0.6, 0, 0.4},  0x8F, 0xD1, 170, 0x5F, 0,   0,  180, 0,    0,   4000,  0},
        {"Rock Organ",      K::Additive,0.2, 1.0, {1, 1, 1, 1, 0.8, 0.8, 0.6, 0.6}, 0x8F, 0, 255, 0x5F, 0,   0,  160, 1800, 5,   6000,  0.1},
        {"Church Organ",    K::Additive,0.4, 1.0, {1, 1, 0.8, 1, 0.5, 0.8, 0.3, 0.9}, 0x5F, 0, 255, 0x2F, 0,   0,  160, 0,    0,   8000,  0},
        {"Reed Organ",      K::Additive,0.8, 0.4, {},                          0x6F, 0,    255, 0x4F, 0,   0,  180, 1200, 6,   4000,  0.15},
        {"Accordion",       K::Additive,0.6, 0.6, {},                          0x6F, 0,    255, 0x4F, 0,   0,  170, 1500, 6,   6000,  0.25},
        {"Harmonica",       K::Additive,0.7, 0.3, {},                          0x6F, 0,    255, 0x4F, 0,   0,  180, 1800, 10,  5000,  0.2},
        {"Tango Accordion", K::Additive,0.5, 0.7, {},                          0x6F, 0,    255, 0x4F, 0,   0,  170, 2200, 6,   7000,  0.3},
        // guitars
        {"Nylon Guitar",    K::Pluck,   1.4, 1.0, {},                          0xAF, 0xE1, 0,   0x3F, 0,   0,  240, 0,    0,   5000,  0},
        {"Steel Guitar",    K::Pluck,   1.0, 1.0, {},                          0xAF, 0xE1, 0,   0x3F, 0,   0,  230, 2500, 4,   10000, 0},
        {"Jazz Guitar",     K::Pluck,   1.8, 1.0, {},                          0xAF, 0xE0, 40,  0x3F, 56,  90, 255, 0,    0,   3000,  0},
        {"Clean Guitar",    K::Pluck,   1.1, 1.0, {},                          0xAF, 0xE0, 30,  0x3F, 0,   0,  230, 1500, 3,   7000,  0},
        {"Muted Guitar",    K::Pluck,   1.3, 1.0, {},                          0xAF, 0xC1, 0,   0x5F, 70,  90, 240, 0,    0,   4000,  0},
        {"Overdrive Gt.",   K::Additive,0.7, 0.8, {},                          0x9F, 0xE0, 180, 0x4F, 0,   0,  150, 1200, 8,   5000,  0.2},
        {"Distortion Gt.",  K::Additive,0.4, 0.8, {},                          0x9F, 0xE0, 200, 0x4F, 0,   0,  140, 1800, 8,   6000,  0.35},
        {"Gt. Harmonics",   K::Additive,1.0, 1.0, {0.2, 1, 0, 0.5},            0xAF, 0xE1, 0,   0x2F, 0,   0,  230, 0,    0,   6000,  0},
        // basses
        {"Acoustic Bass",   K::Pluck,   2.2, 1.0, {},                          0xAF, 0xE1, 60,  0x4F, 0,   0,  255, 0,    0,   2000,  0},
        {"Fingered Bass",   K::Additive,1.8, 1.0, {1, 0.9, 0.7},               0x9F, 0xE0, 150, 0x4F, 0,   0,  240, 0,    0,   3000,  0},
        {"Picked Bass",     K::Pluck,   1.3, 1.0, {},                          0xAF, 0xE0, 100, 0x4F, 0,   0,  240, 1000, 4,   4000,  0},
        {"Fretless Bass",   K::Additive,2.4, 1.0, {1, 0.6},                    0x7F, 0xE0, 180, 0x4F, 0,   0,  255, 0,    0,   2000,  0},
        {"Slap Bass 1",     K::Additive,1.0, 1.0, {1, 0.8, 0.6},               0xAF, 0xD0, 80,  0x4F, 0,   0,  230, 2500, 8,   8000,  0},
        {"Slap Bass 2",     K::Pluck,   0.8, 1.0, {},                          0xAF, 0xD1, 60,  0x4F, 0,   0,  220, 3000, 8,   9000,  0},
        {"Synth Bass 1",    K::Additive,1.0, 0.6, {},                          0xAF, 0xE0, 160, 0x4F, 44,  30, 220, 0,    0,   0,     0},
        {"Synth Bass 2",    K::Additive,1.0, 1.0, {},                          0xAF, 0xD0, 120, 0x4F, 60,  20, 200, 0,    0,   0,     0},
        // strings and orchestra
        {"Violin",          K::Additive,0.5, 1.0, {0.5, 0.7},                0x4F, 0,    255, 0x2F, 0,   0,  170, 3000, 12,  12000, 0.1},
        {"Viola",           K::Additive,1.0, 1.0, {},                          0x4F, 0,    255, 0x2F, 0,   0,  190, 1800, 6,   9000,  0.1},
        {"Cello",           K::Additive,1.1, 1.0, {},                          0x4F, 0,    255, 0x2F, 0,   0,  200, 900,  6,   6000,  0.1},
        {"Contrabass",      K::Additive,1.4, 1.0, {},                          0x4F, 0,    255, 0x2F, 0,   0,  220, 500,  6,   3500,  0.1},
        {"Tremolo Strings", K::Noise,   1.0, 1.0, {},                          0x4F, 0,    255, 0x2F, 0,   0,  180, 2000, 4,   10000, 0.3},
        {"Pizzicato Str.",  K::Pluck,   1.1, 1.0, {},                          0xAF, 0xC0, 0,   0x3F, 0,   0,  255, 1500, 4,   6000,  0},
        {"Harp",            K::Pluck,   1.8, 1.0, {},                          0xAF, 0xE0, 0,   0x2F, 0,   0,  240, 0,    0,   6000,  0},
        {"Timpani",         K::Additive,1.6, 1.0, {1, 0.2, 0.6, 0, 0.3},       0xAF, 0xD0, 0,   0x2F, 0,   0,  255, 0,    0,   2500,  0.3},
        // ensembles and voices
        {"Strings",         K::Noise,   1.0, 1.0, {},                          0x3F, 0,    255, 0x2F, 0,   0,  180, 1200, 8,   6000,  0.4},
        {"Slow Strings",    K::Noise,   1.2, 1.0, {},                          0x1F, 0,    255, 0x1F, 0,   0,  180, 2000, 3,   9000,  0.4},
        {"Synth Strings 1", K::Additive,1.0, 1.0, {},                          0x3F, 0,    255, 0x2F, 100, 60, 170, 0,    0,   0,     0.3},
        {"Synth Strings 2", K::Additive,1.1, 0.7, {},                          0x2F, 0,    255, 0x1F, 80,  50, 170, 0,    0,   0,     0.2},
        {"Choir Aahs",      K::Noise,   2.0, 1.0, {},                          0x2F, 0,    255, 0x1F, 0,   0,  200, 700,  14,  4000,  0.5},
        {"Voice Oohs",      K::Noise,   2.6, 1.0, {},                          0x2F, 0,    255, 0x1F, 0,   0,  220, 350,  12,  2500,  0.5},
        {"Synth Voice",     K::Additive,1.6, 1.0, {},                          0x3F, 0,    255, 0x1F, 90,  40, 190, 900,  10,  0,     0.2},
        {"Orchestra Hit",   K::Noise,   0.8, 1.0, {},                          0xAF, 0xC0, 0,   0x3F, 0,   0,  200, 1000, 4,   9000,  0.6},
        // brass
        {"Trumpet",         K::Additive,0.3, 1.0, {0.3, 0.6, 0.8, 1, 1, 1},  0x7F, 0xD0, 200, 0x4F, 0,   0,  160, 2000, 10,  14000, 0.05},
        {"Trombone",        K::Additive,0.8, 1.0, {0.6, 0.9, 1, 1},            0x6F, 0xD0, 200, 0x4F, 0,   0,  180, 900,  8,   8000,  0.05},
        {"Tuba",            K::Additive,1.5, 1.0, {1, 1},                      0x6F, 0xD0, 210, 0x4F, 0,   0,  220, 400,  6,   3000,  0.05},
        {"Muted Trumpet",   K::Additive,1.2, 1.0, {0.3, 0.5, 0.8},             0x7F, 0xD0, 200, 0x4F, 0,   0,  200, 2000, 14,  6000,  0.05},
        {"French Horn",     K::Additive,1.8, 1.0, {1, 1.2},                    0x5F, 0,    255, 0x3F, 0,   0,  230, 500,  6,   3000,  0},
        {"Brass Section",   K::Noise,   0.7, 1.0, {0.6, 0.9, 1},               0x6F, 0xD0, 210, 0x4F, 0,   0,  170, 1200, 8,   11000, 0.3},
        {"Synth Brass 1",   K::Additive,0.9, 1.0, {},                          0x7F, 0xD0, 200, 0x4F, 110, 50, 170, 0,    0,   0,     0},
        {"Synth Brass 2",   K::Additive,1.0, 0.5, {},                          0x5F, 0xD0, 200, 0x3F, 90,  40, 170, 0,    0,   0,     0.2},
        // reeds
        {"Soprano Sax",     K::Additive,0.8, 0.3, {0.5},                     0x7F, 0,    255, 0x4F, 0,   0,  170, 3500, 14,  9000,  0.1},
        {"Alto Sax",        K::Additive,0.8, 0.6, {},                          0x7F, 0,    255, 0x4F, 0,   0,  170, 1400, 8,   8000,  0.1},
        {"Tenor Sax",       K::Additive,0.9, 0.7, {},                          0x7F, 0,    255, 0x4F, 0,   0,  180, 1000, 8,   7000,  0.15},
        {"Baritone Sax",    K::Additive,1.0, 0.8, {},                          0x7F, 0,    255, 0x4F, 0,   0,  190, 600,  8,   5000,  0.15},
        {"Oboe",            K::Additive,0.5, 0.8, {0.3, 0.6},                  0x7F, 0,    255, 0x4F, 0,   0,  170, 1400, 12,  8000,  0.05},
        {"English Horn",    K::Additive,0.6, 0.8, {0.4, 0.7},                  0x7F, 0,    255, 0x4F, 0,   0,  180, 1000, 12,  6000,  0.05},
        {"Bassoon",         K::Additive,0.8, 0.8, {0.5},                       0x7F, 0,    255, 0x4F, 0,   0,  200, 500,  12,  4000,  0.05},
        {"Clarinet",        K::Additive,0.9, 0.08,{},                          0x7F, 0,    255, 0x4F, 0,   0,  190, 0,    0,   5000,  0.05},
        // pipes
        {"Piccolo",         K::Additive,4.0, 1.0, {},                          0x7F, 0,    255, 0x4F, 0,   0,  210, 0,    0,   0,     0.04},
        {"Flute",           K::Additive,2.5, 1.0, {},                          0x6F, 0,    255, 0x4F, 0,   0,  210, 0,    0,   0,     0.15},
        {"Recorder",        K::Additive,2.6, 0.3, {},                          0x7F, 0,    255, 0x4F, 0,   0,  210, 0,    0,   0,     0.08},
        {"Pan Flute",       K::Additive,3.0, 1.0, {},                          0x6F, 0,    255, 0x4F, 0,   0,  210, 0,    0,   0,     0.3},
        {"Blown Bottle",    K::Additive,4.0, 1.0, {},                          0x5F, 0,    255, 0x4F, 0,   0,  220, 0,    0,   0,     0.4},
        {"Shakuhachi",      K::Additive,2.0, 1.0, {},                          0x6F, 0,    255, 0x4F, 0,   0,  210, 0,    0,   0,     0.35},
        {"Whistle",         K::Additive,6.0, 1.0, {},                          0x7F, 0,    255, 0x4F, 0,   0,  200, 0,    0,   0,     0.02},
        {"Ocarina",         K::Additive,4.0, 0.2, {},                          0x7F, 0,    255, 0x4F, 0,   0,  220, 0,    0,   0,     0.05},
        // synth leads
        {"Square Lead",     K::Additive,1.0, 0.0, {},                          0x9F, 0,    255, 0x4F, 0,   0,  150, 0,    0,   14000, 0},
        {"Saw Lead",        K::Additive,1.0, 1.0, {},                          0x9F, 0,    255, 0x4F, 0,   0,  150, 0,    0,   0,     0},
        {"Calliope Lead",   K::Additive,2.0, 0.5, {},                          0x8F, 0,    255, 0x4F, 0,   0,  190, 0,    0,   0,     0.25},
        {"Chiff Lead",      K::Additive,1.5, 1.0, {},                          0x9F, 0xE0, 200, 0x4F, 0,   0,  180, 2500, 6,   0,     0.15},
        {"Charang",         K::Additive,0.5, 0.8, {},                          0x9F, 0xE0, 180, 0x4F, 0,   0,  140, 2000, 6,   7000,  0.3},
        {"Voice Lead",      K::Additive,1.5, 1.0, {},                          0x8F, 0,    255, 0x4F, 0,   0,  180, 800,  12,  5000,  0.1},
        {"Fifths Lead",     K::Additive,1.0, 1.0, {1, 0.8, 1.6, 0.6, 0, 0.9},  0x9F, 0,    255, 0x4F, 0,   0,  150, 0,    0,   10000, 0},
        {"Bass & Lead",     K::Additive,0.8, 0.7, {1.6, 1.2},                  0x9F, 0,    255, 0x4F, 0,   0,  150, 0,    0,   8000,  0},
        // synth pads
        {"New Age Pad",     K::Additive,1.6, 1.0, {1, 0, 0.6, 0, 0, 0.5},      0x3F, 0xE0, 180, 0x0F, 40,  90, 220, 0,    0,   0,     0.1},
        {"Warm Pad",        K::Noise,   2.0, 1.0, {},                          0x1F, 0,    255, 0x0F, 40,  90, 220, 0,    0,   0,     0.3},
        {"Polysynth Pad",   K::Additive,1.0, 1.0, {},                          0x5F, 0xE0, 200, 0x1F, 80,  60, 170, 0,    0,   0,     0.1},
        {"Choir Pad",       K::Noise,   1.8, 1.0, {},                          0x1F, 0,    255, 0x0F, 0,   0,  200, 600,  12,  3500,  0.5},
        {"Bowed Pad",       K::Noise,   1.4, 1.0, {},                          0x0F, 0,    255, 0x0F, 0,   0,  190, 1200, 6,   5000,  0.4},
        {"Metallic Pad",    K::Additive,0.6, 1.0, {1, 0, 0, 0.8, 0, 0, 0, 0, 0.7}, 0x2F, 0, 255, 0x0F, 0,  0,  170, 3000, 6,   9000,  0.1},
        {"Halo Pad",        K::Noise,   1.2, 1.0, {},                          0x1F, 0,    255, 0x0F, 0,   0,  190, 1500, 10,  6000,  0.5},
        {"Sweep Pad",       K::Additive,1.0, 1.0, {},                          0x1F, 0,    255, 0x0F, 50,  24, 180, 0,    0,   0,     0.2},
        // synth effects
        {"Rain",            K::Additive,0.6, 1.0, {0.3, 0, 0, 0, 0.8, 0, 0, 0, 0, 0, 0, 0.6}, 0xAF, 0xD0, 120, 0x1F, 0, 0, 170, 6000, 14, 0, 0.5},
        {"Soundtrack",      K::Noise,   1.3, 1.0, {},                          0x2F, 0,    255, 0x0F, 70,  50, 190, 0,    0,   0,     0.3},
        {"Crystal",         K::Additive,0.5, 1.0, {1, 0, 0, 0, 0, 0, 0.8, 0, 0, 0, 0, 0, 0.7}, 0xAF, 0xE1, 60, 0x1F, 0, 0, 190, 0, 0, 14000, 0},
        {"Atmosphere",      K::Pluck,   1.2, 1.0, {},                          0x8F, 0xE0, 160, 0x0F, 0,   0,  200, 1500, 6,   8000,  0.4},
        {"Brightness",      K::Additive,0.6, 1.0, {},                          0x5F, 0,    255, 0x0F, 0,   0,  150, 5000, 6,   0,     0.2},
        {"Goblins",         K::Noise,   1.6, 1.0, {},                          0x1F, 0,    255, 0x0F, 30,  20, 230, 300,  10,  0,     0.8},
        {"Echoes",          K::Additive,1.4, 0.5, {},                          0x3F, 0xE1, 120, 0x0F, 0,   0,  190, 1800, 8,   6000,  0.2},
        {"Sci-fi",          K::Additive,0.8, 1.0, {0, 1, 0, 1, 0, 1},          0x3F, 0,    255, 0x0F, 60,  16, 170, 0,    0,   0,     0.3},
        // ethnic
        {"Sitar",           K::Pluck,   0.2, 1.0, {0.4},                       0xAF, 0xE1, 0,   0x3F, 0,   0,  170, 5000, 10,  12000, 0.2},
        {"Banjo",           K::Pluck,   0.7, 1.0, {},                          0xAF, 0xD0, 0,   0x4F, 0,   0,  200, 2000, 8,   11000, 0},
        {"Shamisen",        K::Pluck,   0.6, 1.0, {},                          0xAF, 0xD1, 0,   0x4F, 0,   0,  200, 1200, 8,   9000,  0.1},
        {"Koto",            K::Pluck,   1.0, 1.0, {},                          0xAF, 0xD0, 0,   0x3F, 0,   0,  220, 1800, 4,   7000,  0},
        {"Kalimba",         K::Additive,3.0, 1.0, {1, 0, 0, 0, 0, 4},          0xAF, 0xC0, 0,   0x3F, 0,   0,  255, 0,    0,   6000,  0},
        {"Bagpipe",         K::Additive,0.4, 0.6, {},                          0x7F, 0,    255, 0x5F, 0,   0,  150, 1500, 10,  8000,  0.2},
        {"Fiddle",          K::Additive,0.8, 1.0, {},                          0x5F, 0,    255, 0x3F, 0,   0,  180, 2500, 8,   10000, 0.15},
        {"Shanai",          K::Additive,0.6, 0.7, {},                          0x7F, 0,    255, 0x4F, 0,   0,  160, 2200, 12,  8000,  0.1},
        // percussive
        {"Tinkle Bell",     K::Additive,0.6, 1.0, {1, 0, 0, 0, 0, 0.8, 0, 0, 0, 0, 0.7}, 0xAF, 0xD0, 0, 0x2F, 0, 0, 190, 0, 0, 14000, 0},
        {"Agogo",           K::Additive,1.0, 1.0, {1, 0, 0, 0, 1.5},           0xAF, 0xC0, 0,   0x3F, 0,   0,  220, 0,    0,   9000,  0},
        {"Steel Drums",     K::Additive,1.2, 1.0, {1, 1.5, 0, 1.2},            0xAF, 0xD0, 0,   0x3F, 0,   0,  230, 0,    0,   6000,  0},
        {"Woodblock",       K::Additive,1.5, 1.0, {1, 0, 0, 0, 0, 0, 1},       0xAF, 0xC1, 0,   0x5F, 0,   0,  255, 0,    0,   6000,  0.2},
        {"Taiko Drum",      K::Additive,2.5, 1.0, {},                          0xAF, 0xC0, 0,   0x3F, 0,   0,  255, 0,    0,   2000,  0.5},
        {"Melodic Tom",     K::Additive,2.0, 1.0, {1, 0.5},                    0xAF, 0xC0, 0,   0x3F, 0,   0,  255, 0,    0,   3000,  0.3},
        {"Synth Drum",      K::Additive,2.5, 1.0, {},                          0xAF, 0xC0, 0,   0x3F, 50,  40, 255, 0,    0,   0,     0.1},
        {"Reverse Cymbal",  K::Noise,   0.2, 1.0, {},                          0x1F, 0,    255, 0x5F, 0,   0,  150, 6000, 6,   0,     1.0},
        // sound effects
        {"Gt. Fret Noise",  K::Noise,   0.0, 1.0, {0.2, 0.3},                  0xAF, 0xC1, 0,   0x4F, 0,   0,  170, 8000, 12,  0,     0.9},
        {"Breath Noise",    K::Noise,   0.8, 1.0, {},                          0x5F, 0,    255, 0x3F, 70,  90, 220, 0,    0,   0,     1.0},
        {"Seashore",        K::Noise,   0.3, 1.0, {},                          0x1F, 0,    255, 0x1F, 0,   0,  170, 0,    0,   0,     1.0},
        {"Bird Tweet",      K::Additive,1.0, 1.0, {0, 0, 0, 1, 0.3},           0x8F, 0xD1, 80,  0x4F, 0,   0,  180, 0,    0,   0,     0},
        {"Telephone",       K::Additive,0.2, 0.0, {},                          0xAF, 0,    255, 0x5F, 0,   0,  140, 1100, 10,  3000,  0},
        {"Helicopter",      K::Noise,   1.5, 1.0, {},                          0x4F, 0,    255, 0x3F, 30,  40, 230, 0,    0,   0,     1.0},
        {"Applause",        K::Noise,   0.1, 1.0, {},                          0x3F, 0,    255, 0x2F, 0,   0,  160, 3000, 4,   0,     1.0},
        {"Gunshot",         K::Noise,   0.5, 1.0, {},                          0xAF, 0xC0, 0,   0x3F, 0,   0,  220, 800,  6,   0,     1.0},
    };
    // clang-format on
    return t;
}

// Program -> timbre: every program has its own.
inline uint8_t program_timbre(int program) { return uint8_t(program & 127); }

// 16-character instrument names of the General MIDI programs.
inline const char* program_name(int program) {
    // The names repeat the name fields of timbres() in the same order, and nothing ties the two
    // lists together, so a program renamed or moved in one must be changed in the other. With the
    // size fixed at 128, an extra name fails to compile, while a missing one would leave a null
    // pointer at the end.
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
    // The mask brings any int into 0 to 127 (128 gives 0, -1 gives 127). program_timbre() masks
    // the same way, so a name and its timbre stay paired for out-of-range programs as well.
    return names[program & 127];
}

// A small deterministic noise source (no library RNG, so every build makes the same waves).
struct Noise {
    // The whole state of the generator. It must not be 0: shifts and xors of 0 give 0 again, and
    // next() would return -1 for good.
    uint32_t s;
    // Multiplying by a large odd number, modulo 2^32, sends neighbouring seeds to distant states,
    // so timbres or drums numbered in a row do not start on similar noise. The added constant
    // gives seed 0 the state 12345.
    explicit Noise(uint32_t seed) : s(seed * 2654435761u + 12345u) {}
    // Each call moves the state on, so the order and number of calls are part of the sound. One
    // extra call in the middle of a wave changes all the noise after it.
    double next() {  // -1 .. 1
        // A 32-bit xorshift. With the shifts 13, 17 and 5 in this order it passes through all 2^32
        // - 1 nonzero states before it repeats; other shift values can fall into much shorter
        // cycles.
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The state runs from 1 to 2^32 - 1, so the quotient lies between 0 and 2 and the result
        // strictly between -1 and 1. A state of 2^31 gives exactly 0.
        return double(s) / 2147483648.0 - 1.0;
    }
};

// One cycle of `length` samples of a timbre with partials up to `max_harmonic`, peak
// `peak`, ending on 0 (the value the chip's running sum starts from). `f0` is the pitch
// the cycle plays at in the middle of its keys, for the shapes given in Hz (formant, top).
inline std::vector<double> timbre_cycle(const Timbre& t, int index, uint32_t length, uint32_t max_harmonic,
                                        double peak, double f0) {
    // Partials are summed into y, which is then turned and scaled into r. length must be at least
    // 1, since the end of the function indexes length - 1 and takes remainders by length.
    // max_harmonic should not exceed length / 2: in a cycle of 64 samples, partial 40 lands on the
    // same sample values as an inverted partial 24.
    std::vector<double> y(length, 0.0);
    // The seed depends on the timbre index and the length alone, so a repeated call gives the same
    // cycle, while another length of the same timbre draws other noise. Index 2 with 64 samples
    // seeds 2 x 977 + 64 = 2018.
    Noise noise(uint32_t(index) * 977u + length);
    // The gain beyond 1, so that a formant of 0 dB adds nothing. 12 dB is a factor of 3.98 and
    // gives 2.98 here.
    const double formant_gain = std::pow(10.0, t.formant_db / 20.0) - 1.0;
    // How many random numbers a partial draws depends on the timbre's kind and breath, not on its
    // amplitude. A larger max_harmonic therefore appends partials without altering those already
    // summed.
    for (uint32_t h = 1; h <= max_harmonic; ++h) {
        // The pitch enters through this frequency alone, and the formant and top become fixed in
        // the cycle. Played higher or lower than f0, the cycle carries both along with the pitch.
        const double f = f0 * double(h);
        double a = std::pow(double(h), -t.tilt);
        if (h % 2 == 0) a *= t.odd_even;
        // Partials count from 1 and the vector from 0. Partial 4 of Acoustic Piano: 4^-1.4 =
        // 0.144, odd_even 1, boost[3] = 0.6, so 0.086 before the top rolloff. Partial 6 lies past
        // the five listed factors and keeps 6^-1.4 = 0.081.
        if (h <= t.boost.size()) a *= t.boost[h - 1];
        if (t.formant > 0) {
            // Distance is measured in octaves, which makes the bump symmetric to the ear, with
            // half an octave as its standard deviation. Violin has 12 dB at 3000 Hz: a partial
            // there gets 3.98 times its level, one half an octave off (2121 or 4243 Hz) 1 + 2.98 x
            // 0.607 = 2.81 times, and one a full octave off 1.40 times.
            const double octaves = std::log2(f / t.formant);
            a *= 1.0 + formant_gain * std::exp(-octaves * octaves / (2 * 0.5 * 0.5));
        }
        // The fourth power makes the slope: a partial at top is halved, one an octave above is
        // divided by 17, and one an octave below keeps 94 percent. The test keeps a top of 0 from
        // dividing by zero.
        if (t.top > 0) a /= 1.0 + std::pow(f / t.top, 4.0);
        // Additive and Pluck keep phase 0, plain sines. Pluck alters levels instead: partials 7,
        // 14 and so on fall to a factor of 0.15, while 3 and 4 reach 1.125; the added 0.15 keeps
        // the notches from emptying completely.
        double phase = 0;
        // The level factor lies between 0.6 and 1.4, so the raggedness does not remove a partial.
        // Level and phase are drawn in separate statements, which fixes the order of the two
        // draws.
        if (t.kind == WaveKind::Noise) {
            // A choir of partials with random phases and a ragged spectrum: a breathy,
            // ensemble-like cycle.
            a *= 0.6 + 0.8 * std::fabs(noise.next());
            // Spread over a full turn, so that the partials' crests do not line up in one spike.
            // The later scaling to the peak would otherwise leave such a wave with little power.
            phase = std::numbers::pi * noise.next();
        } else if (t.kind == WaveKind::Hammer) {
            // Every partial in cosine phase: the sharp pulse of a struck string, whose peak
            // stands well above its power.
            phase = std::numbers::pi / 2;
        } else if (t.kind == WaveKind::Pluck) {
            // A string plucked at a seventh of its length: comb notches in the spectrum.
            a *= std::fabs(std::sin(std::numbers::pi * double(h) / 7.0)) + 0.15;
        }
        // Breath: partials of their own, ragged in level and phase, that fall more gently
        // than the tone's, up to where the cycle stops.
        double b = 0, bphase = 0;
        // A timbre without breath draws no numbers here. Changing breath from 0 to any other value
        // therefore also changes the partials of a Noise timbre, whose draws interleave with
        // these.
        if (t.breath > 0) {
            // Tilt, odd_even, boost and formant do not apply, so breath can fill partials the tone
            // lacks. With breath 0.4, partial 4 gets at most 0.4 x 0.5 / 2 = 0.1.
            b = t.breath * 0.5 * std::fabs(noise.next()) / std::sqrt(double(h));
            // The same slope as the tone's but set an octave higher: at 2 x top the breath is
            // halved where the tone is already down to 1/17.
            if (t.top > 0) b /= 1.0 + std::pow(f / (2 * t.top), 4.0);
            bphase = std::numbers::pi * noise.next();
        }
        // Exact comparison works because a 0 in boost or odd_even multiplies through to exactly 0.
        // The skip must stay below the random draws, or a silent partial would shift the noise of
        // those after it. Square Lead, with odd_even 0 and no breath, skips its even partials
        // here.
        if (a == 0 && b == 0) continue;
        // Partial h makes h whole turns in length samples, so the cycle joins its own start
        // without a step when it loops.
        const double w = 2.0 * std::numbers::pi * double(h) / double(length);
        // Counting from i + 1 puts the last sample at a whole number of turns, where a sine of
        // phase 0 is back at 0. Additive and Pluck cycles without breath thus end near 0 already;
        // the other phases rely on the turn below.
        for (uint32_t i = 0; i < length; ++i)
            y[i] += a * std::sin(w * double(i + 1) + phase) + b * std::sin(w * double(i + 1) + bphase);
    }
    // End on 0: turn the cycle so that its sample nearest 0 is last, then move it to 0.
    uint32_t best = 0;
    // The strict comparison keeps the first of equal candidates, so the choice does not depend on
    // how many there are.
    for (uint32_t i = 0; i < length; ++i)
        if (std::fabs(y[i]) < std::fabs(y[best])) best = i;
    // A second buffer is needed because the turn reads y across its wrapped end while writing from
    // the front.
    std::vector<double> r(length);
    // The sample after best comes first and best itself comes last: with length 8 and best = 2 the
    // order is 3, 4, 5, 6, 7, 0, 1, 2. Turning a looped cycle changes only where it starts.
    // Subtracting y[best] moves the whole cycle by one constant, which leaves no step at the last
    // sample, as zeroing that sample alone would.
    for (uint32_t i = 0; i < length; ++i) r[i] = y[(best + 1 + i) % length] - y[best];
    // Measured after the shift, since moving the cycle up or down changes its largest magnitude.
    double m = 0;
    for (double v : r) m = std::max(m, std::fabs(v));
    // The larger of the positive and negative extremes lands on peak. A cycle with no sound, for
    // instance with max_harmonic 0, has m = 0 and becomes all zeros instead of dividing 0 by 0.
    for (double& v : r) v = m > 0 ? v * peak / m : 0.0;
    // Pins the closing 0 that callers rely on, so that it does not hang on the arithmetic above.
    r[length - 1] = 0.0;
    return r;
}

// --- the drum kit -------------------------------------------------------------------------

enum class DrumWave {
    // The order is part of the sound: drum_samples() seeds its noise with the enumerator's number
    // plus 101, so Kick uses 101 and Snare 102. An entry inserted in the middle would give other
    // noise to those after it; one placed just before Count leaves the existing waves as they are.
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
    // the other kits' kicks, snares and toms
    KickRoom,
    KickPower,
    KickElectronic,
    KickBrush,
    SnareRoom,
    SnarePower,
    SnareElectronic,
    SnareBrush,
    TomRoom,
    TomElectronic,
    TomBrush,
    // the keys around the General MIDI map
    HighQ,
    Scratch,
    Click,
    Bell,
    Whistle,
    Cuica,
    // Counts the waves above it, 33, because the enumerators run up from 0. It is no wave itself,
    // and drum_samples() returns an empty vector for it.
    Count
};

// One row per key, filled by position. Many keys share a wave and differ in rate, pan, level or
// decay: keys 60 to 64 are all the Conga wave, at rates from 0.8 to 1.5.
struct DrumKey {
    // The MIDI note. The rows cover 27 to 87 with each key once, but not in ascending order (27 to
    // 34 follow 81), so a key has to be searched for, not used as an index or found by bisection.
    uint8_t key;
    const char* name;
    DrumWave wave;
    // Changes length along with pitch. At 2.0 the 1.5 s RideBell wave lasts 0.75 s and its 1250 Hz
    // partial sounds at 2500 Hz; at 0.8 a wave is nearly four semitones lower and a quarter
    // longer.
    double rate;    // playback rate: 1 = the wave's own pitch
    // 64 is the middle.
    uint8_t pan;    // 0-127
    uint8_t level;  // peak target at velocity 127, 0-255
    // It can also choke a wave on purpose: Open Triangle and Mute Triangle agree in wave, rate,
    // pan and level, and differ in 0x0F, a fall of 1 s, against 0x4F, 65 ms.
    uint8_t decay;  // release ramp after the attack (linear to 0), long enough for the wave
    // Keys 42 and 44 carry 1 and key 46 carries 2. The rest have 0, which belongs to neither side.
    uint8_t group;  // 1: closed and pedal hi-hat, which cut 2: the open hi-hat
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. drum_kits() copies it for each kit: a change to a row reaches them all, except for the
// fields a variant overwrites.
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
        // around the General MIDI map: the keys below and above it that songs use
        {27, "High Q", DrumWave::HighQ, 1.0, 64, 170, 0x2F, 0},
        {28, "Slap", DrumWave::Clap, 1.4, 60, 180, 0x3F, 0},
        {29, "Scratch Push", DrumWave::Scratch, 1.0, 54, 170, 0x2F, 0},
        {30, "Scratch Pull", DrumWave::Scratch, 0.8, 54, 170, 0x2F, 0},
        {31, "Sticks", DrumWave::Claves, 1.3, 64, 170, 0x3F, 0},
        {32, "Square Click", DrumWave::Click, 1.0, 64, 200, 0x3F, 0},
        {33, "Metronome Click", DrumWave::Click, 0.8, 64, 200, 0x3F, 0},
        {34, "Metronome Bell", DrumWave::Bell, 1.0, 64, 160, 0x1F, 0},
        {71, "Short Whistle", DrumWave::Whistle, 1.0, 96, 140, 0x4F, 0},
        {72, "Long Whistle", DrumWave::Whistle, 0.95, 96, 140, 0x0F, 0},
        {78, "Mute Cuica", DrumWave::Cuica, 1.2, 40, 170, 0x3F, 0},
        {79, "Open Cuica", DrumWave::Cuica, 1.0, 40, 170, 0x1F, 0},
        {80, "Mute Triangle", DrumWave::RideBell, 2.0, 90, 120, 0x4F, 0},
        {82, "Shaker", DrumWave::Shaker, 1.1, 84, 150, 0x2F, 0},
        {83, "Jingle Bell", DrumWave::Tambourine, 1.2, 80, 150, 0x1F, 0},
        {84, "Bell Tree", DrumWave::Bell, 1.5, 70, 140, 0x0F, 0},
        {85, "Castanets", DrumWave::Claves, 1.6, 76, 170, 0x3F, 0},
        {86, "Mute Surdo", DrumWave::TomRoom, 0.45, 50, 230, 0x2F, 0},
        {87, "Open Surdo", DrumWave::TomRoom, 0.45, 50, 230, 0x0F, 0},
    };
    return k;
}

// The kits that program changes on channel 10 choose: the standard kit with the kick,
// snare and toms of their own style. Programs 0-7 play the standard kit, 8-15 the room
// kit, 16-23 the power kit, 24-31 the electronic kit, 40-47 the brush kit; every other
// program the standard kit.
struct Kit {
    // The name is a plain pointer, so it must outlive the kit; the string literals used below do.
    const char* name;
    // The kit answers to this program and the seven after it, the range that program_kit() tests.
    uint8_t program;  // first program of the kit
    // A complete set of rows, not just the differences, so a key can be looked up in one kit
    // without falling back on the standard one.
    std::vector<DrumKey> keys;
};

// A kit's position in this vector is its number, as returned by program_kit(). The standard kit
// must stay at index 0, the answer for programs that no other kit claims.
inline const std::vector<Kit>& drum_kits() {
    // The lambda is called on the spot and runs once. It calls drum_kit() itself, so that table is
    // complete before the copies are made, whichever of the two functions a program uses first.
    static const std::vector<Kit> kits = [] {
        // kick, snare and tom waves of a kit, its tom pitches scaled by `tom_rate`
        auto variant = [](const char* name, uint8_t program, DrumWave kick, DrumWave snare, DrumWave tom,
                          double tom_rate, uint8_t tom_decay) {
            // Takes its own copy of the standard rows; the changes below do not reach drum_kit().
            Kit kit{name, program, drum_kit()};
            for (DrumKey& k : kit.keys) {
                // Matches both kick keys, 35 and 36. The rate stays, so key 35 still plays the new
                // kick at 0.85.
                if (k.wave == DrumWave::Kick) k.wave = kick;
                // The two snares are picked by key, and key 40 keeps its higher rate of 1.15.
                if (k.key == 38 || k.key == 40) k.wave = snare;
                // Both tests are needed. The timbales at 65 and 66 use the Tom wave too and must
                // keep it, while keys 42, 44, 46 and 49 lie among the toms but are hats and a
                // crash.
                if (k.wave == DrumWave::Tom && k.key >= 41 && k.key <= 50) {
                    k.wave = tom;
                    // Scales each tom's own rate, so the steps between the toms stay in
                    // proportion: in the Power Kit the low floor tom goes from 0.63 to 0.63 x 0.85
                    // = 0.54.
                    k.rate *= tom_rate;
                    // Replaced, not scaled, because it has to suit the new wave: the brush tom
                    // lasts 0.5 s and gets 0x1F, the room and electronic toms last 1.1 s and get
                    // 0x0F.
                    k.decay = tom_decay;
                }
            }
            return kit;
        };
        // Reordering this list renumbers the kits. The program blocks must not overlap; 32 to 39
        // are left out and so play the standard kit.
        return std::vector<Kit>{
            {"Standard Kit", 0, drum_kit()},
            variant("Room Kit", 8, DrumWave::KickRoom, DrumWave::SnareRoom, DrumWave::TomRoom, 1.0, 0x0F),
            variant("Power Kit", 16, DrumWave::KickPower, DrumWave::SnarePower, DrumWave::TomRoom, 0.85, 0x0F),
            variant("Electronic Kit", 24, DrumWave::KickElectronic, DrumWave::SnareElectronic,
                    DrumWave::TomElectronic, 1.0, 0x0F),
            variant("Brush Kit", 40, DrumWave::KickBrush, DrumWave::SnareBrush, DrumWave::TomBrush, 1.0, 0x1F),
        };
    }();
    return kits;
}

// The kit a program change on channel 10 chooses (an index into drum_kits()).
inline uint8_t program_kit(int program) {
    const auto& kits = drum_kits();
    // The test compares before it decrements, so with five kits the body sees 4, 3, 2 and 1 but
    // not 0. Program 45 matches the block 40 to 47 and gives 4, and program 12 gives 1. Program
    // 32, a negative number or one above 47 matches nothing and gives 0.
    for (size_t i = kits.size(); i-- > 1;)
        if (program >= kits[i].program && program < kits[i].program + 8) return uint8_t(i);
    return 0;
}

// One-shot samples at 32000 samples per second, peak `peak`, faded to 0 at the end.
inline std::vector<double> drum_samples(DrumWave w, double peak) {
    // A double, so that i / fs in the loops below is a time in seconds and not an integer
    // division.
    const double fs = 32000.0;
    // Seconds to whole samples, cut off rather than rounded: 0.5 s is 16000 samples.
    auto len = [&](double s) { return size_t(s * fs); };
    std::vector<double> y;
    // The seed comes from the wave alone, so each call for the same wave repeats the same samples,
    // whatever the peak.
    Noise noise(uint32_t(w) + 101);
    // A one-pole filter pair for shaping noise.
    double lp = 0, hp_in = 0, hp = 0;
    // The filter keeps its memory in lp across calls. A wave may therefore send just one signal
    // through it, one sample at a time and in order; a second signal would mix with the first.
    auto lowpass = [&](double x, double fc) {
        // The share of the distance to the input that is covered per sample: about 0.16 at 900 Hz
        // and 0.39 at 2500 Hz.
        double a = 1.0 - std::exp(-2 * std::numbers::pi * fc / fs);
        lp += a * (x - lp);
        return lp;
    };
    // Passes changes and lets a constant input die away. Like lowpass, it has a single memory and
    // serves one signal per wave.
    auto highpass = [&](double x, double fc) {
        double a = std::exp(-2 * std::numbers::pi * fc / fs);
        hp = a * (hp + x - hp_in);
        // Must follow the line above, which still needs the previous input.
        hp_in = x;
        return hp;
    };
    // Its own memory is what lets it run in series with highpass, for a slope of 12 dB an octave
    // instead of 6. Running highpass twice per sample would confuse the inputs of the two stages.
    double hp2_in = 0, hp2 = 0;  // a second stage, for steeper slopes
    auto highpass2 = [&](double x, double fc) {
        double a = std::exp(-2 * std::numbers::pi * fc / fs);
        hp2 = a * (hp2 + x - hp2_in);
        hp2_in = x;
        return hp2;
    };
    // Metallic partials of cymbals and hats: six square waves at inharmonic ratios.
    auto metal = [&](double t, double f0) {
        // The ratios share no small common multiple, so the sum forms no clear pitch. Six values
        // of 1 or -1 divided by 6 give a result from -1 to 1 in steps of a third. The function
        // depends on t alone and keeps no state between calls.
        const double r[6] = {1.0, 1.342, 1.2312, 1.6532, 1.9523, 2.1523};
        double s = 0;
        for (double k : r) s += std::sin(2 * std::numbers::pi * f0 * k * t) > 0 ? 1.0 : -1.0;
        return s / 6.0;
    };
    // The running angle of the waves whose pitch moves. Adding 2 pi f / fs per sample gives the
    // intended frequency at each moment; sin(2 pi f t) with a changing f would not, since the
    // change in f would also act on all the time already passed. Waves of fixed pitch use t
    // directly.
    double phase = 0;
    // One case runs per call, so each finds the filters and the phase at zero. Only proportions
    // within a case matter, because the end of the function scales the result to the peak. There
    // is no default, which lets a compiler warn about an enumerator without a case.
    switch (w) {
        case DrumWave::Kick:
            // The sample ends after about 3.6 time constants, where the tone is down to 3 percent
            // and the closing fade has little left to remove.
            y.resize(len(0.5));
            for (size_t i = 0; i < y.size(); ++i) {
                // The pitch starts at 158 Hz, passes 88 Hz after 30 ms and settles at 48 Hz; this
                // fast drop is heard as the beat of the drum.
                double t = i / fs, f = 48 + 110 * std::exp(-t / 0.03);
                phase += 2 * std::numbers::pi * f / fs;
                // The noise is the click of the beater. After 10 ms it is near 0.01, and the sine
                // carries on alone.
                y[i] = std::sin(phase) * std::exp(-t / 0.14) + 0.3 * noise.next() * std::exp(-t / 0.003);
            }
            break;
        case DrumWave::Snare:
            // A little of the drum's body, mostly the wires: noise through two high-passes.
            y.resize(len(0.45));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // A slight drop from 240 to 200 Hz, nearly complete after 30 ms.
                phase += 2 * std::numbers::pi * (200 + 40 * std::exp(-t / 0.01)) / fs;
                double wires = highpass(noise.next(), 1500);
                // The body decays three times as fast as the wires. At 60 ms its factor is 0.2 x
                // 0.135 = 0.03 against 0.9 x 0.51 = 0.46, so the tail is almost pure noise.
                y[i] = 0.2 * std::sin(phase) * std::exp(-t / 0.03) +
                       0.9 * highpass2(wires, 1500) * std::exp(-t / 0.09);
            }
            break;
        case DrumWave::Rim:
            // Ten time constants of the 10 ms decay, so the sound is over well before the end.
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
                // Low-pass and high-pass together leave a band from about 700 to 2500 Hz. The
                // factor 2.0 cancels in the final scaling.
                y[i] = highpass(lowpass(noise.next(), 2500), 700) * e * 2.0;
            }
            break;
        case DrumWave::Tom:
            y.resize(len(0.8));
            for (size_t i = 0; i < y.size(); ++i) {
                // Falls from 210 Hz toward 140 Hz. Rates in the kit apply to this: key 41, at
                // 0.63, settles near 88 Hz.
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
            // One case makes five cymbals, which differ in this decay, the base frequency, the mix
            // and the filters. The last branch, 1.0, is the ride.
            const double tau = w == DrumWave::ClosedHat ? 0.03
                               : w == DrumWave::OpenHat ? 0.3
                               : w == DrumWave::Splash  ? 0.35
                               : w == DrumWave::Crash   ? 0.9
                                                        : 1.0;
            // The hats' partials lie high, the crashes' lower, the ride's lowest.
            const bool hat = w == DrumWave::ClosedHat || w == DrumWave::OpenHat;
            // The highest of the six squares is 2.1523 times this: about 6.9 kHz for the hats but
            // 904 Hz for the ride. The ride's high-pass at 3000 Hz thus holds back its
            // fundamentals and brings out their overtones.
            const double f0 = w == DrumWave::Ride ? 420 : hat ? 3200 : 1500;
            // The rest, up to 1, is noise, so the ride is half tone and the others about two
            // thirds noise.
            const double metal_part = w == DrumWave::Ride ? 0.5 : 0.35;
            // 3.5 time constants give the open hat 1.05 s and the splash about 1.2 s. The crash
            // would need 3.15 s and the ride 3.5 s; both are held to 2.5 s, where the ride is
            // still at 8 percent of its level and relies on the closing fade.
            y.resize(len(w == DrumWave::ClosedHat ? 0.15 : std::min(2.5, tau * 3.5)));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                double x = metal_part * metal(t, f0) + (1 - metal_part) * noise.next();
                double h = highpass(x, w == DrumWave::Ride ? 3000 : 5000);
                // Only the hats take the second high-pass, which thins them further. The last
                // factor rises from 0 within a few milliseconds, so the wave does not begin with a
                // jump.
                y[i] = (hat ? highpass2(h, 5000) : h) * std::exp(-t / tau) * (1 - std::exp(-t / 0.0015));
            }
            break;
        }
        case DrumWave::RideBell:
            y.resize(len(1.5));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // The partials lie at 1, 2.2 and 3.1 times the lowest, not at whole multiples,
                // which makes the tone metallic. The triangles play this wave at rate 2.0, with
                // the lowest partial at 2500 Hz.
                y[i] = (0.5 * std::sin(2 * std::numbers::pi * 1250 * t) + 0.35 * std::sin(2 * std::numbers::pi * 2770 * t) +
                        0.25 * std::sin(2 * std::numbers::pi * 3900 * t) + 0.3 * highpass(noise.next(), 4000)) *
                       std::exp(-t / 0.45);
            }
            break;
        case DrumWave::Tambourine:
            y.resize(len(0.4));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // The metal partials do not sound directly; they vary the strength of the noise
                // between 0.2 and 1.0, which gives it a jingle without a clear pitch.
                y[i] = highpass(noise.next() * (0.6 + 0.4 * metal(t, 3100)), 6000) * std::exp(-t / 0.09) *
                       (1 - std::exp(-t / 0.002));
            }
            break;
        case DrumWave::Cowbell:
            y.resize(len(0.4));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // Two square waves nearly a fifth apart (545 and 815 Hz). Their sum is -2, 0 or 2,
                // and the low-pass on the next line rounds its hard edges.
                double s =
                    (std::sin(2 * std::numbers::pi * 545 * t) > 0 ? 1 : -1) + (std::sin(2 * std::numbers::pi * 815 * t) > 0 ? 1 : -1);
                y[i] = lowpass(s * 0.5, 3500) * std::exp(-t / 0.08);
            }
            break;
        case DrumWave::Conga:
            y.resize(len(0.45));
            for (size_t i = 0; i < y.size(); ++i) {
                // A small drop from 253 to 220 Hz, the give of the skin. The bongos reuse it
                // faster: at rate 1.5 it settles at 330 Hz.
                double t = i / fs, f = 220 * (1 + 0.15 * std::exp(-t / 0.02));
                phase += 2 * std::numbers::pi * f / fs;
                y[i] = std::sin(phase) * std::exp(-t / 0.11) + 0.4 * noise.next() * std::exp(-t / 0.004);
            }
            break;
        case DrumWave::Shaker:
            y.resize(len(0.2));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // A rise of 12 ms against a fall of 45 ms puts the loudest point near 19 ms, a
                // swish instead of a stroke.
                y[i] = highpass(noise.next(), 5000) * (1 - std::exp(-t / 0.012)) * std::exp(-t / 0.045);
            }
            break;
        case DrumWave::Claves:
            y.resize(len(0.12));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // One short sine at 2500 Hz. The kit tunes it by rate: 2000 and 1625 Hz for the
                // wood blocks, 4000 Hz for the castanets.
                y[i] = std::sin(2 * std::numbers::pi * 2500 * t) * std::exp(-t / 0.025);
            }
            break;
        case DrumWave::KickRoom:
        case DrumWave::KickPower:
        case DrumWave::KickElectronic:
        case DrumWave::KickBrush: {
            // f0 + sweep e^(-t / sweep_tau) Hz, decaying with tau; a click of noise on top
            const bool room = w == DrumWave::KickRoom, power = w == DrumWave::KickPower,
                       electronic = w == DrumWave::KickElectronic;
            // In this chain and the four below, the last value is the brush's. A further kick
            // added to this case without a test of its own would get the brush's numbers.
            const double f0 = room ? 45 : power ? 42 : electronic ? 50 : 58;
            const double sweep = room ? 100 : power ? 170 : electronic ? 70 : 60;
            const double sweep_tau = room ? 0.04 : power ? 0.02 : electronic ? 0.06 : 0.03;
            const double tau = room ? 0.24 : power ? 0.2 : electronic ? 0.55 : 0.09;
            const double click = room ? 0.25 : power ? 0.7 : electronic ? 0.05 : 0.08;
            // The electronic kick decays with 0.55 s and needs the longer sample; at 1.5 s it is
            // down to about 7 percent.
            y.resize(len(electronic ? 1.5 : 0.7));
            for (size_t i = 0; i < y.size(); ++i) {
                // For the power kick: 42 + 170 = 212 Hz at the start, about 105 Hz after 20 ms,
                // then down to 42 Hz.
                double t = i / fs, f = f0 + sweep * std::exp(-t / sweep_tau);
                phase += 2 * std::numbers::pi * f / fs;
                double x = std::sin(phase) * std::exp(-t / tau) + click * noise.next() * std::exp(-t / 0.004);
                // Dull noise at a low level that dies over 0.2 s, long after the 4 ms click, and
                // so reads as the room's echo.
                if (room) x += 0.06 * lowpass(noise.next(), 900) * std::exp(-t / 0.2);
                y[i] = x;
            }
            break;
        }
        case DrumWave::SnareRoom:
        case DrumWave::SnarePower:
        case DrumWave::SnareElectronic:
            // The room snare is longer because its echo decays with 0.3 s, against 0.13 s or less
            // for the other parts.
            y.resize(len(w == DrumWave::SnareRoom ? 0.8 : 0.5));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // The electronic snare is complete within this branch and skips the shared code
                // below. Its tones have a fixed pitch, so it leaves phase alone.
                if (w == DrumWave::SnareElectronic) {
                    // two tones and a burst of bright noise
                    double x = 0.5 * std::sin(2 * std::numbers::pi * 185 * t) * std::exp(-t / 0.05) +
                               0.3 * std::sin(2 * std::numbers::pi * 330 * t) * std::exp(-t / 0.03) +
                               0.7 * highpass(noise.next(), 800) * std::exp(-t / 0.11);
                    y[i] = x;
                    continue;
                }
                const bool power = w == DrumWave::SnarePower;
                // From 220 to 170 Hz for the power snare and from 260 to 210 Hz for the room
                // snare.
                phase += 2 * std::numbers::pi * ((power ? 170 : 210) + 50 * std::exp(-t / 0.012)) / fs;
                double wires = highpass2(highpass(noise.next(), 1200), 1200);
                double x = (power ? 0.55 : 0.25) * std::sin(phase) * std::exp(-t / (power ? 0.05 : 0.035)) +
                           0.85 * wires * std::exp(-t / (power ? 0.13 : 0.09));
                if (!power) x += 0.12 * lowpass(noise.next(), 2500) * std::exp(-t / 0.3);  // the room
                // tanh squeezes the loud parts: 0.2 becomes 0.35, while 1.0 becomes just 0.95.
                // Once the whole is scaled to the peak, the body and tail stand higher against the
                // stroke. It has to come before that scaling, since the amount of squeezing
                // depends on the level.
                y[i] = power ? std::tanh(1.8 * x) : x;
            }
            break;
        case DrumWave::SnareBrush:
            // a brush swept over the head: soft noise that rises over 15 ms, no stick
            y.resize(len(0.45));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // The band lies between about 600 and 4500 Hz. With the 15 ms rise and the 120 ms
                // fall the sound is loudest around 33 ms.
                y[i] = highpass(lowpass(noise.next(), 4500), 600) * (1 - std::exp(-t / 0.015)) *
                       std::exp(-t / 0.12);
            }
            break;
        case DrumWave::TomRoom:
        case DrumWave::TomElectronic:
        case DrumWave::TomBrush: {
            // Neither flag set means the room tom, which the Power Kit also uses at 0.85 of its
            // rates and the surdo keys at 0.45, near 63 Hz.
            const bool electronic = w == DrumWave::TomElectronic, brush = w == DrumWave::TomBrush;
            y.resize(len(brush ? 0.5 : 1.1));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // The electronic tom falls from 308 to 140 Hz, more than an octave and slowly
                // enough to be heard as a glide; the others fall from 189 to 140 Hz in half the
                // time.
                double f = electronic ? 140 * (1 + 1.2 * std::exp(-t / 0.12)) : 140 * (1 + 0.35 * std::exp(-t / 0.06));
                phase += 2 * std::numbers::pi * f / fs;
                double x = std::sin(phase) * std::exp(-t / (electronic ? 0.32 : brush ? 0.09 : 0.32));
                // The electronic tom is a bare sine. The brush adds a soft, low-passed swish; the
                // room tom adds a short stroke of 15 ms and a faint low rumble of 0.25 s.
                if (!electronic)
                    x += (brush ? 0.25 * lowpass(noise.next(), 3000) * std::exp(-t / 0.05)
                                : 0.2 * noise.next() * std::exp(-t / 0.015) +
                                      0.05 * lowpass(noise.next(), 800) * std::exp(-t / 0.25));
                y[i] = x;
            }
            break;
        }
        case DrumWave::HighQ:
            // a zap: a sine falling from 2 kHz to 400 Hz in a few tens of milliseconds
            y.resize(len(0.12));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // After 15 ms the pitch is already near 990 Hz, so most of the fall takes place
                // while the sound is loud.
                phase += 2 * std::numbers::pi * (400 + 1600 * std::exp(-t / 0.015)) / fs;
                y[i] = std::sin(phase) * std::exp(-t / 0.03);
            }
            break;
        case DrumWave::Scratch:
            // noise through a resonance that sweeps up and back
            y.resize(len(0.2));
            {
                // Band-pass and low-pass outputs of a two-pole filter, kept from sample to sample
                // while its frequency moves.
                double bp = 0, lo = 0;
                for (size_t i = 0; i < y.size(); ++i) {
                    // Half a sine over the 0.2 s of the sample: 600 Hz at the start, 3100 Hz at
                    // 0.1 s and 600 Hz again at the end. Changing the length of the sample means
                    // changing the 0.2 here too.
                    double t = i / fs, fc = 600 + 2500 * std::sin(std::numbers::pi * t / 0.2);
                    // The filter's step for this frequency, from 0.12 at 600 Hz to 0.60 at 3100
                    // Hz.
                    double g = 2 * std::sin(std::numbers::pi * fc / fs);
                    // What remains of the input after the low and band outputs. The damping of
                    // 0.15 is small, so the resonance is narrow and the noise takes on a pitch.
                    double hi = noise.next() - lo - 0.15 * bp;
                    bp += g * hi;
                    // Must use the bp just updated. With the previous value, the loop would gain
                    // energy at each sample as soon as g exceeds 0.15, and grow without bound.
                    lo += g * bp;
                    y[i] = bp * (1 - std::exp(-t / 0.004)) * std::exp(-t / 0.07);
                }
            }
            break;
        case DrumWave::Click:
            y.resize(len(0.06));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // The low-pass softens the edges of a 1500 Hz square wave. Metronome Click plays
                // it at 0.8, so at 1200 Hz.
                y[i] = lowpass(std::sin(2 * std::numbers::pi * 1500 * t) > 0 ? 1.0 : -1.0, 6000) * std::exp(-t / 0.012);
            }
            break;
        case DrumWave::Bell:
            y.resize(len(1.2));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // The highest partial has an extra decay of 0.1 s and fades first, which leaves
                // the bell mellower as it rings.
                y[i] = (0.6 * std::sin(2 * std::numbers::pi * 1800 * t) + 0.3 * std::sin(2 * std::numbers::pi * 4650 * t) +
                        0.2 * std::sin(2 * std::numbers::pi * 6730 * t) * std::exp(-t / 0.1)) *
                       std::exp(-t / 0.35);
            }
            break;
        case DrumWave::Whistle:
            // a referee's whistle: a high sine with a fast flutter
            y.resize(len(0.9));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // The pitch swings between 2240 and 2360 Hz, 28 times a second.
                phase += 2 * std::numbers::pi * (2300 + 60 * std::sin(2 * std::numbers::pi * 28 * t)) / fs;
                // There is no exponential decay here, so the wave brings its own end: full level
                // to 0.8 s, half at 0.85 s, 0 at 0.9 s. The short and the long whistle both play
                // this, and the key's decay ramp cuts the short one off.
                y[i] = std::sin(phase) * (1 - std::exp(-t / 0.01)) * (t < 0.8 ? 1.0 : (0.9 - t) / 0.1);
            }
            break;
        case DrumWave::Cuica:
            y.resize(len(0.35));
            for (size_t i = 0; i < y.size(); ++i) {
                double t = i / fs;
                // Unlike the drums, this glides upward: 480 Hz at the start, 670 Hz after 50 ms,
                // toward 780 Hz.
                phase += 2 * std::numbers::pi * (480 + 300 * (1 - std::exp(-t / 0.05))) / fs;
                // The second partial is taken from the same phase, so it follows the glide exactly
                // an octave above.
                y[i] = (std::sin(phase) + 0.3 * std::sin(2 * phase)) * (1 - std::exp(-t / 0.008)) *
                       std::exp(-t / 0.1);
            }
            break;
        // Leaves y empty, and the steps below pass an empty vector through unchanged.
        case DrumWave::Count:
            break;
    }
    // Fade the last 5 ms out, then scale to the peak.
    size_t fade = std::min(y.size(), len(0.005));
    // Counted from the end: the last sample is multiplied by 0, the one before by 1/160, and the
    // first faded one by 159/160. The wave stops at exactly 0, without a click.
    for (size_t i = 0; i < fade; ++i) y[y.size() - 1 - i] *= double(i) / double(fade);
    // Measured after the fade, so the peak belongs to a sample that is really in the result.
    double m = 0;
    for (double v : y) m = std::max(m, std::fabs(v));
    // Each wave comes out at the same peak, whatever the weights in its case; how loud the drums
    // are against each other is left to the level of their keys. Silence stays silence, as a peak
    // of 0 is not divided by.
    for (double& v : y) v = m > 0 ? v * peak / m : 0.0;
    return y;
}

}  // namespace orvale_demo
