// How our own General MIDI firmware sounds, measured as a listener would: notes that end
// without a click, velocity that moves the level as General MIDI practice expects, a drum
// map in which every key sounds in kits that differ, programs that sound apart and bright
// ones that reach past 10 kHz, and controllers that do what they say.
//
// Each test drives the demo firmware on an emulated board with MIDI bytes and measures the
// frames it puts out, with its own detectors and formulas (spike counter, FFT, third-octave
// bands). The sweeps over every program or key skip themselves in the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/gm_sounds.h"

#include "machine/emulator.h"
#include "machine/midi_queue.h"
#include "machine/work.h"
#include "render/spike_count.h"
#include "support/demo_board.h"

namespace {

using orvale_test::StereoSpikes;

// The demo board with its output collected: run() renders seconds of frames (64000 a
// second, two per sample period), send() queues MIDI bytes.
struct Board : orvale_test::DemoBoard {
    Board() {
        if (emu) run(0.05);  // boot
        frames.clear();
    }
    void run(double seconds) {
        const uint64_t target = frames.size() / 2 + uint64_t(seconds * 64000);
        while (frames.size() / 2 < target) {
            const int32_t align = (emu->pcm.output_mode & 0x40) ? ~3 : ~1;
            emu->sink.write_pos = emu->sink.write_pos & align;
            work_pass(*emu);
            const int32_t ready = emu->sink.write_pos & ~3;
            while (rp != ready) {
                frames.push_back(emu->sink.samples[size_t(rp)]);
                frames.push_back(emu->sink.samples[size_t(rp) + 1]);
                rp = (rp + 2) % emu->sink.size;
            }
            emu->sink.read_pos = rp;
        }
    }
    void send(std::vector<uint8_t> b) { midi_queue_push(emu->midi, b.data(), b.size()); }
    // Frames from `from` seconds on (since the last clear), left and right interleaved.
    size_t at(double seconds) const { return size_t(seconds * 64000); }

    std::vector<int16_t> frames;
    int32_t rp = 0;
};

// Power (mean square of both sides, as fractions of full scale) of frames [from, to).
double power(const std::vector<int16_t>& f, size_t from, size_t to) {
    double s = 0;
    to = std::min(to, f.size() / 2);
    for (size_t i = from; i < to; ++i)
        for (int c = 0; c < 2; ++c) s += (f[2 * i + c] / 32768.0) * (f[2 * i + c] / 32768.0);
    return to > from ? s / double(2 * (to - from)) : 0;
}

double db(double power_ratio) { return 10 * std::log10(power_ratio); }


// --- spectra, worked out here ------------------------------------------------------------

// In-place radix-2 FFT (the size a power of two).
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Power spectrum of the mono sum of frames [from, from + seconds) at the chip's 32000
// samples a second (every other frame), averaged over Hann-windowed blocks of 4096 with
// half overlap. Bin k is at k x 32000 / 4096 Hz.
std::vector<double> power_spectrum(const std::vector<int16_t>& f, size_t from, double seconds) {
    const size_t n = 4096, count = size_t(seconds * 32000);
    std::vector<double> x;
    for (size_t i = 0; i < count && 2 * (from + 2 * i) + 1 < f.size(); ++i)
        x.push_back((f[2 * (from + 2 * i)] + f[2 * (from + 2 * i) + 1]) / 65536.0);
    std::vector<double> p(n / 2 + 1, 0.0);
    for (size_t start = 0; start + n <= std::max(x.size(), n); start += n / 2) {
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = (start + i < x.size() ? x[start + i] : 0.0) * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n));
        fft(a);
        for (size_t k = 0; k <= n / 2; ++k) p[k] += std::norm(a[k]);
        if (start + n >= x.size()) break;
    }
    return p;
}

double band_power(const std::vector<double>& p, double lo, double hi) {
    double s = 0;
    const double bin = 32000.0 / 4096;
    for (size_t k = 0; k < p.size(); ++k)
        if (k * bin >= lo && k * bin < hi) s += p[k];
    return s;
}

// Third-octave band levels (dB) from 100 Hz to 16 kHz: bands centred on 100 x 2^(i / 3).
std::vector<double> third_octaves(const std::vector<double>& p) {
    std::vector<double> bands;
    for (int i = 0; i <= 22; ++i) {
        const double c = 100 * std::pow(2.0, i / 3.0);
        bands.push_back(10 * std::log10(band_power(p, c * std::pow(2.0, -1 / 6.0), c * std::pow(2.0, 1 / 6.0)) + 1e-20));
    }
    return bands;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= double(a.size()), mb /= double(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// --- clicks -----------------------------------------------------------------------------

TEST(SpikeCounter, FindsIsolatedSpikesAndNoTones) {
    // Tones at half scale, even next to the Nyquist frequency, and a 20 ms fade to
    // silence: none. One sample pushed up by 0.1 in a quiet tone (amplitude 0.01): one
    // click, and two such samples count twice only when they lie more than 1 ms apart.
    auto count = [](auto&& signal) {
        orvale_test::SpikeCounter c(32000);
        for (int n = 0; n < 32000; ++n) c.add(signal(n));
        return c.spikes();
    };
    auto tone = [](double a, double f) {
        return [a, f](int n) { return a * std::sin(2 * M_PI * f * n / 32000); };
    };
    EXPECT_EQ(count(tone(0.5, 1000)), 0u);
    EXPECT_EQ(count(tone(0.5, 15000)), 0u);
    EXPECT_EQ(count([&](int n) { return tone(0.5, 440)(n) * std::clamp((20000 - n) / 640.0, 0.0, 1.0); }), 0u);
    const struct {
        int first, second;
        uint64_t clicks;
    } cases[] = {{16000, -1, 1}, {16000, 16016, 1}, {16000, 16160, 2}, {3000, 29000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(count([&](int n) { return tone(0.01, 300)(n) + (n == c.first || n == c.second ? 0.1 : 0.0); }),
                  c.clicks);
    }
}

// A short dense song of our own: four channels play through all 128 programs, 32 each,
// as three-note chords of 0.35 s to 0.5 s at several pitches, with pedal, volume and pan
// moving, the drums playing along, and a breath between the chords in which the releases
// end. The unit holds every note (at most 16 at a time), so every note ends through its
// own release.
TEST(DemoSound, ADenseSongOfOurOwnPlaysWithoutClicks) {
    Board b;
    ASSERT_TRUE(b.emu);
    StereoSpikes spikes;
    for (int step = 0; step < 32; ++step) {
        for (int ch = 0; ch < 4; ++ch) {
            const int program = ch * 32 + step;
            b.send({uint8_t(0xC0 | ch), uint8_t(program)});
            b.send({uint8_t(0xB0 | ch), 10, uint8_t(16 + 32 * ch)});
            b.send({uint8_t(0xB0 | ch), 7, uint8_t(70 + 15 * (step % 4))});
            const int root = 36 + 12 * ch + (step * 5) % 12;
            for (int k : {0, 4, 7}) b.send({uint8_t(0x90 | ch), uint8_t(root + k), uint8_t(50 + (step * 9 + k) % 70)});
        }
        b.send({0x99, 36, 110});
        b.send({0x99, uint8_t(step % 2 ? 38 : 42), 90});
        if (step % 3 == 0) b.send({0xB0, 64, 127});
        b.run(0.35 + 0.05 * (step % 4));
        for (int ch = 0; ch < 4; ++ch) {
            const int root = 36 + 12 * ch + (step * 5) % 12;
            for (int k : {0, 4, 7}) b.send({uint8_t(0x80 | ch), uint8_t(root + k), 64});
            b.run(0.02);
        }
        if (step % 3 == 2) b.send({0xB0, 64, 0});
        b.run(0.5 + 0.1 * (step % 3));
        spikes.frames(b.frames.data(), b.frames.size() / 2);
        b.frames.clear();
    }
    b.run(1.5);
    spikes.frames(b.frames.data(), b.frames.size() / 2);
    ASSERT_GT(spikes.seconds(), 30.0);
    EXPECT_EQ(spikes.spikes(), 0u) << "clicks in " << spikes.seconds() << " s";
}

// The end of one note of every program, alone: no click at all.
TEST(DemoSound, NoProgramEndsItsNoteWithAClick) {
#if defined(ORVALE_SANITIZED_BUILD)
    GTEST_SKIP() << "a sweep over every program or key takes minutes under the sanitizers";
#endif
    Board b;
    ASSERT_TRUE(b.emu);
    std::vector<int> clicking;
    for (int program = 0; program < 128; ++program) {
        b.send({0xC0, uint8_t(program)});
        b.send({0x90, 60, 100});
        b.run(0.8);
        b.send({0x80, 60, 64});
        b.run(0.7);
        StereoSpikes spikes;
        spikes.frames(b.frames.data(), b.frames.size() / 2);
        if (spikes.spikes()) clicking.push_back(program);
        b.frames.clear();
    }
    EXPECT_TRUE(clicking.empty()) << clicking.size() << " programs click, the first " << clicking[0];
}


// --- dynamics ---------------------------------------------------------------------------

// The level of a note follows the square of its velocity: against velocity 127, about
// -4 dB at 100, -12 dB at 64 and -24 dB at 32 (20 log10 (v / 127)^2), within 4 dB, for a
// piano, an organ and a saw lead.
TEST(DemoSound, VelocityMovesTheLevelAsTheSquareOfTheVelocity) {
    for (int program : {0, 16, 81}) {
        SCOPED_TRACE(program);
        Board b;
        ASSERT_TRUE(b.emu);
        b.send({0xC0, uint8_t(program)});
        auto note_power = [&](int velocity) {
            b.frames.clear();
            b.send({0x90, 60, uint8_t(velocity)});
            b.run(0.4);
            b.send({0x80, 60, 64});
            b.run(1.2);
            return power(b.frames, b.at(0.02), b.at(0.4));
        };
        const double loud = note_power(127);
        ASSERT_GT(loud, 1e-5);
        for (int v : {100, 64, 32}) {
            SCOPED_TRACE(v);
            EXPECT_NEAR(db(note_power(v) / loud), 40 * std::log10(v / 127.0), 4.0);
        }
    }
}


// --- drums ------------------------------------------------------------------------------

// One hit of every key from 27 to 87 on channel 10, in each kit: every one sounds.
TEST(DemoSound, EveryDrumKeyOfEveryKitSounds) {
#if defined(ORVALE_SANITIZED_BUILD)
    GTEST_SKIP() << "a sweep over every program or key takes minutes under the sanitizers";
#endif
    Board b;
    ASSERT_TRUE(b.emu);
    for (const auto& kit : orvale_demo::drum_kits()) {
        b.send({0xC9, kit.program});
        for (int key = 27; key <= 87; ++key) {
            SCOPED_TRACE(std::string(kit.name) + " key " + std::to_string(key));
            b.frames.clear();
            b.send({0x99, uint8_t(key), 100});
            b.run(0.25);
            b.send({0x89, uint8_t(key), 0, 0xB9, 120, 0});
            b.run(0.02);
            EXPECT_GT(db(power(b.frames, 0, b.at(0.25))), -60.0);
        }
    }
}

// The kits differ where a listener hears them: kick, snare and toms each sound unlike
// the standard kit's, in their spectrum or in how long they ring.
TEST(DemoSound, KitsHaveKicksSnaresAndTomsOfTheirOwn) {
    Board b;
    ASSERT_TRUE(b.emu);
    b.send({0xB9, 91, 0});  // no reverb: the sounds' own decay
    auto hit = [&](uint8_t program, uint8_t key) {
        b.send({0xC9, program});
        b.frames.clear();
        b.send({0x99, key, 110});
        b.run(0.8);
        b.send({0xB9, 120, 0});
        b.run(0.05);
        // spectrum and the level over five stretches of 0.1 s
        std::vector<double> profile = third_octaves(power_spectrum(b.frames, 0, 0.5));
        std::vector<double> envelope;
        for (int i = 0; i < 5; ++i) envelope.push_back(db(power(b.frames, b.at(0.1 * i), b.at(0.1 * i + 0.1)) + 1e-12));
        return std::make_pair(profile, envelope);
    };
    const auto& kits = orvale_demo::drum_kits();
    ASSERT_GE(kits.size(), 5u);
    for (uint8_t key : {36, 38, 45, 48}) {
        const auto standard = hit(0, key);
        for (size_t k = 1; k < kits.size(); ++k) {
            SCOPED_TRACE(std::string(kits[k].name) + " key " + std::to_string(key));
            const auto other = hit(kits[k].program, key);
            double spectral = 0, temporal = 0;
            for (size_t i = 0; i < standard.first.size(); ++i)
                spectral += std::fabs(standard.first[i] - other.first[i]) / double(standard.first.size());
            for (size_t i = 0; i < 5; ++i) temporal += std::fabs(standard.second[i] - other.second[i]) / 5;
            EXPECT_TRUE(spectral > 3 || temporal > 3) << "spectrum " << spectral << " dB, level " << temporal << " dB apart";
        }
    }
}


// --- timbres ----------------------------------------------------------------------------

// A note of `program` at `key`, velocity 100, dry (no reverb or chorus), after silence:
// its frames over the first `seconds`.
std::vector<int16_t> dry_note(Board& b, int program, int key, double seconds) {
    b.send({0xB0, 91, 0, 0xB0, 93, 0, 0xC0, uint8_t(program)});
    b.frames.clear();
    b.send({0x90, uint8_t(key), 100});
    b.run(seconds);
    std::vector<int16_t> f = b.frames;
    b.send({0x80, uint8_t(key), 0, 0xB0, 120, 0});
    b.run(0.03);
    return f;
}

// What a listener tells timbres apart by: the third-octave spectrum of the first 0.8 s of
// middle C, and its level in eight stretches of 0.1 s.
struct Portrait {
    std::vector<double> spectrum, envelope;
};

Portrait portrait(Board& b, int program) {
    const std::vector<int16_t> f = dry_note(b, program, 60, 0.8);
    Portrait p;
    p.spectrum = third_octaves(power_spectrum(f, 0, 0.8));
    for (int i = 0; i < 8; ++i) p.envelope.push_back(db(power(f, b.at(0.1 * i), b.at(0.1 * i + 0.1)) + 1e-12));
    return p;
}

double mean_distance(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += std::fabs(a[i] - b[i]);
    return d / double(a.size());
}

// The 128 programs sound as at least 64 different timbres: a program counts as new when
// its spectrum or its envelope lies on average 1.5 dB or more from that of every program
// before it.
TEST(DemoSound, TheProgramsHaveAtLeast64TimbresAndTheFamiliesSoundApart) {
#if defined(ORVALE_SANITIZED_BUILD)
    GTEST_SKIP() << "a sweep over every program or key takes minutes under the sanitizers";
#endif
    Board b;
    ASSERT_TRUE(b.emu);
    std::vector<Portrait> all;
    for (int program = 0; program < 128; ++program) all.push_back(portrait(b, program));
    int distinct = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        bool same = false;
        for (size_t j = 0; j < i && !same; ++j)
            same = mean_distance(all[i].spectrum, all[j].spectrum) < 1.5 &&
                   mean_distance(all[i].envelope, all[j].envelope) < 1.5;
        distinct += !same;
    }
    EXPECT_GE(distinct, 64);

    // The family representatives (programs 0, 8, ..., 120): their spectral profiles
    // correlate below 0.7 on average, pair by pair. A profile is the third-octave spectrum
    // of the first 0.8 s of three notes a major third apart, C3, E3 and G#3, their power
    // added (their harmonics fall into every band alike): the shape of
    // the instrument's spectrum rather than the comb of one note's harmonics, which every
    // pitched sound shares.
    std::vector<std::vector<double>> reps;
    for (int program = 0; program < 128; program += 8) {
        std::vector<double> sum;
        for (int key : {48, 52, 56}) {
            const std::vector<double> p = power_spectrum(dry_note(b, program, key, 0.8), 0, 0.8);
            if (sum.empty()) sum.assign(p.size(), 0.0);
            for (size_t k = 0; k < p.size(); ++k) sum[k] += p[k];
        }
        reps.push_back(third_octaves(sum));
    }
    double sum = 0;
    int pairs = 0;
    for (size_t i = 0; i < reps.size(); ++i)
        for (size_t j = i + 1; j < reps.size(); ++j, ++pairs) sum += correlation(reps[i], reps[j]);
    EXPECT_LT(sum / pairs, 0.7);
}

// Bright programs reach past 10 kHz: trumpet, strings and saw lead at C5 have their 10-16
// kHz band within 60 dB of the whole band's power, and one of them within 45 dB.
TEST(DemoSound, BrightProgramsCarryEnergyAbove10kHz) {
    Board b;
    ASSERT_TRUE(b.emu);
    double best = -1e9;
    for (int program : {56, 48, 81}) {
        SCOPED_TRACE(program);
        const std::vector<double> p = power_spectrum(dry_note(b, program, 72, 0.8), 0, 0.8);
        const double high = db(band_power(p, 10000, 16000) / band_power(p, 0, 16001));
        EXPECT_GT(high, -60.0);
        best = std::max(best, high);
    }
    EXPECT_GT(best, -45.0);
}


// --- controllers ------------------------------------------------------------------------

// Power of frames [from, to) in the bands from lo to hi Hz, over the power of all of them
// (dB).
double band_share(const std::vector<int16_t>& f, double from, double to, double lo, double hi) {
    const std::vector<double> p = power_spectrum(f, size_t(from * 64000), to - from);
    return db(band_power(p, lo, hi) / band_power(p, 0, 16001));
}

// A note on channel 1 after `controls` (controller, value pairs), dry; `hold` seconds
// before its note-off, then `tail` seconds.
std::vector<int16_t> controlled_note(int program, std::vector<uint8_t> controls, double hold, double tail,
                                     int key = 60) {
    Board b;
    if (!b.emu) return {};
    b.send({0xB0, 91, 0, 0xB0, 93, 0, 0xC0, uint8_t(program)});
    for (size_t i = 0; i + 1 < controls.size(); i += 2) b.send({0xB0, controls[i], controls[i + 1]});
    b.run(0.02);
    b.frames.clear();
    b.send({0x90, uint8_t(key), 100});
    b.run(hold);
    b.send({0x80, uint8_t(key), 0});
    b.run(tail);
    return b.frames;
}

const size_t kF = 64000;  // frames a second

// Control 74 (brightness) opens and closes the filter: the share of the sound above 4 kHz
// rises with it, by 6 dB or more from 0 to 64 and from 64 to 127 (a synth bass, whose
// filter sits near 1.8 kHz).
TEST(DemoSound, BrightnessMovesTheCutoff) {
    std::vector<double> share;
    for (uint8_t v : {0, 64, 127})
        share.push_back(band_share(controlled_note(38, {74, v}, 0.5, 0.05), 0.05, 0.45, 4000, 16001));
    EXPECT_GT(share[1], share[0] + 6) << share[0] << " " << share[1];
    EXPECT_GT(share[2], share[1] + 6) << share[1] << " " << share[2];
}

// Control 71 (resonance) raises the peak at the cutoff: with it at 127 the third octave
// around the jazz guitar's cutoff (about 2.2 kHz) stands 3 dB or more higher in the
// sound than at 64, and at 0 lower.
TEST(DemoSound, ResonanceRaisesThePeakAtTheCutoff) {
    std::vector<double> share;
    for (uint8_t v : {0, 64, 127})
        share.push_back(band_share(controlled_note(26, {71, v}, 0.4, 0.05), 0.01, 0.31, 2000, 2520));
    EXPECT_GT(share[2], share[1] + 3) << share[1] << " " << share[2];
    EXPECT_LT(share[0], share[1]) << share[0] << " " << share[1];
}

// Control 73 (attack time): strings rise to their level faster below 64 and slower above.
// The level over the note's first 30 ms, against the level 0.6-0.8 s in, grows by 6 dB
// or more from 127 to 64 and from 64 to 0.
TEST(DemoSound, AttackTimeChangesTheRise) {
    std::vector<double> early;
    for (uint8_t v : {127, 64, 0}) {
        const std::vector<int16_t> f = controlled_note(48, {73, v}, 0.8, 0.05);
        early.push_back(db(power(f, 0, size_t(0.03 * kF)) / power(f, size_t(0.6 * kF), size_t(0.8 * kF))));
    }
    EXPECT_GT(early[1], early[0] + 6) << early[0] << " " << early[1];
    EXPECT_GT(early[2], early[1] + 6) << early[1] << " " << early[2];
}

// Control 72 (release time): the square lead's note dies away within 0.2 s of its
// note-off at 64 (30 dB down 0.1-0.2 s after it), and rings on at 127 (15 dB louder
// there than at 64).
TEST(DemoSound, ReleaseTimeChangesTheFade) {
    std::vector<double> fall;
    for (uint8_t v : {64, 127}) {
        const std::vector<int16_t> f = controlled_note(80, {72, v}, 0.3, 0.4);
        fall.push_back(db(power(f, size_t(0.4 * kF), size_t(0.5 * kF)) / power(f, size_t(0.1 * kF), size_t(0.3 * kF)) + 1e-15));
    }
    EXPECT_LT(fall[0], -30.0);
    EXPECT_GT(fall[1], fall[0] + 15) << fall[0] << " " << fall[1];
}

// Control 120 silences the channel's notes within 10 ms, whatever their release; the
// other channels play on.
TEST(DemoSound, AllSoundOffSilencesWithin10ms) {
    Board b;
    ASSERT_TRUE(b.emu);
    b.send({0xB0, 91, 0, 0xB0, 93, 0, 0xB1, 91, 0, 0xB1, 93, 0, 0xC0, 89, 0xC1, 80});
    b.send({0x90, 60, 100, 0x90, 64, 100, 0x90, 67, 100, 0xB0, 64, 127});
    b.run(0.5);
    b.frames.clear();
    b.send({0xB0, 120, 0});
    b.run(0.2);
    EXPECT_EQ(power(b.frames, size_t(0.01 * kF), size_t(0.2 * kF)), 0.0);
    // Channel 2 is not touched.
    b.send({0x91, 72, 100});
    b.run(0.2);
    b.frames.clear();
    b.send({0xB0, 120, 0});
    b.run(0.1);
    EXPECT_GT(db(power(b.frames, size_t(0.01 * kF), size_t(0.1 * kF))), -50.0);
}

// Control 121 puts expression, modulation, pitch bend and the sustain pedal back: a note
// after it sounds like a note on a fresh channel (level within 0.5 dB, pitch within a
// cent) and ends at its note-off.
TEST(DemoSound, ResetAllControllersPutsThemBack) {
    auto note = [](bool disturbed) {
        Board b;
        std::vector<int16_t> f;
        if (!b.emu) return f;
        b.send({0xB0, 91, 0, 0xB0, 93, 0, 0xC0, 80});
        if (disturbed) {
            b.send({0xB0, 11, 30, 0xB0, 1, 127, 0xE0, 0x00, 0x7F, 0xB0, 64, 127});
            b.run(0.05);
            b.send({0xB0, 121, 0});
        }
        b.run(0.05);
        b.frames.clear();
        b.send({0x90, 69, 100});
        b.run(0.5);
        b.send({0x80, 69, 0});
        b.run(0.5);
        return b.frames;
    };
    const std::vector<int16_t> fresh = note(false), reset = note(true);
    ASSERT_FALSE(fresh.empty());
    EXPECT_NEAR(db(power(reset, size_t(0.1 * kF), size_t(0.5 * kF)) / power(fresh, size_t(0.1 * kF), size_t(0.5 * kF))),
                0, 0.5);
    // pitch: the strongest line near 440 Hz
    auto peak_hz = [](const std::vector<int16_t>& f) {
        const std::vector<double> p = power_spectrum(f, size_t(0.1 * kF), 0.4);
        size_t best = 0;
        for (size_t k = 40; k < 80; ++k)
            if (p[k] > p[best]) best = k;
        // parabola through the peak bin and its neighbours
        const double a = std::log(p[best - 1]), c = std::log(p[best]), d = std::log(p[best + 1]);
        return (double(best) + 0.5 * (a - d) / (a - 2 * c + d)) * 32000.0 / 4096;
    };
    EXPECT_NEAR(1200 * std::log2(peak_hz(reset) / 440.0), 0, 2.0);
    EXPECT_LT(db(power(reset, size_t(0.8 * kF), size_t(1.0 * kF)) + 1e-15), -80.0);  // the pedal let go
}

// Bank select on a melodic channel falls back to the program's base sound: the same
// portrait as the program without a bank.
TEST(DemoSound, BankSelectFallsBackToTheBaseSound) {
    for (int program : {25, 56}) {
        SCOPED_TRACE(program);
        const std::vector<int16_t> base = controlled_note(program, {}, 0.6, 0.1);
        const std::vector<int16_t> banked = controlled_note(program, {0, 8, 32, 1}, 0.6, 0.1);
        ASSERT_FALSE(base.empty());
        const auto a = third_octaves(power_spectrum(base, 0, 0.6)), c = third_octaves(power_spectrum(banked, 0, 0.6));
        EXPECT_LT(mean_distance(a, c), 0.5);
        EXPECT_NEAR(db(power(banked, 0, size_t(0.6 * kF)) / power(base, 0, size_t(0.6 * kF))), 0, 0.3);
    }
}

}  // namespace
