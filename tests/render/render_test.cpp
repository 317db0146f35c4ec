// Offline rendering, end to end: MIDI file -> serial port -> our demo firmware -> sound
// chip -> audio file, through the real program, and the render engine's timing and MIDI
// feed in process.
//
// The audio is measured here with methods of our own: a windowed DFT scanned around
// each note's equal-tempered frequency (its pitch), complex demodulation at that
// frequency (its onset), RMS windows (silence, the reverb tail). Expected times and
// frequencies come from the score with the tempo map worked out here.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "demo/song.h"
#include "kit/smf.h"
#include "kit/song_render.h"
#include "render/render_support.h"
#include "support/rom_fixture.h"

namespace {

using orvale_test::ProcessOptions;
using orvale_test::ProcessResult;
using orvale_test::TempDir;

using orvale_test::kDemoDir;
using orvale_test::kRenderer;
using orvale_test::kRomDir;
using orvale_test::queued;
using orvale_test::on_terminal;
using orvale_test::render;
using orvale_test::sleeping_unit;

// --- WAV reading and measurement --------------------------------------------------------

struct Wav {
    uint32_t rate = 0;
    uint16_t channels = 0, bits = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

Wav read_wav(const std::string& path) {
    std::vector<uint8_t> b = orvale_test::read_file(path);
    Wav w;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) {
        ADD_FAILURE() << path << " is not a WAV file";
        return w;
    }
    for (size_t pos = 12; pos + 8 <= b.size();) {
        uint32_t len = le32(&b[pos + 4]);
        const uint8_t* d = &b[pos + 8];
        if (!std::memcmp(&b[pos], "fmt ", 4)) {
            EXPECT_EQ(le16(d), 1) << "PCM";
            w.channels = le16(d + 2);
            w.rate = le32(d + 4);
            w.bits = le16(d + 14);
        } else if (!std::memcmp(&b[pos], "data", 4)) {
            EXPECT_LE(pos + 8 + len, b.size());
            w.samples.resize(len / 2);
            std::memcpy(w.samples.data(), d, w.samples.size() * 2);
        }
        pos += 8 + len + (len & 1);
    }
    return w;
}

std::vector<double> mono(const Wav& w) {
    std::vector<double> m(w.frames());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = 0.5 * (double(w.samples[2 * i]) + double(w.samples[2 * i + 1]));
    return m;
}

enum class Window { Hann, BlackmanHarris };

// Windowed DFT of x[start, start + n) at frequency f, phase referred to absolute time.
std::complex<double> dft(const std::vector<double>& x, size_t start, size_t n, double f, double rate,
                         Window window = Window::Hann) {
    std::complex<double> acc = 0, rot = std::polar(1.0, -2 * M_PI * f / rate);
    std::complex<double> ph = std::polar(1.0, -2 * M_PI * f * double(start) / rate);
    for (size_t i = 0; i < n && start + i < x.size(); ++i) {
        double p = 2 * M_PI * (double(i) + 0.5) / double(n);
        double w = window == Window::Hann ? 0.5 - 0.5 * std::cos(p)
                                          : 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) -
                                                0.01168 * std::cos(3 * p);
        acc += x[start + i] * w * ph;
        ph *= rot;
    }
    return acc;
}

// Amplitude (peak) of the component at f: a Hann window's weights add up to n / 2.
double amplitude(const std::vector<double>& x, size_t start, size_t n, double f, double rate) {
    return 4.0 * std::abs(dft(x, start, n, f, rate)) / double(n);
}

// The frequency of the strongest component within 60 cents of `f`: a 2-cent grid, then a
// parabola through the best point and its neighbours on the log magnitude.
double dominant_frequency(const std::vector<double>& x, size_t start, size_t n, double f, double rate) {
    auto mag = [&](double cents) {
        return std::log(std::abs(dft(x, start, n, f * std::pow(2.0, cents / 1200), rate)) + 1e-12);
    };
    double best = -60, best_m = -1e300;
    for (double c = -60; c <= 60; c += 2) {
        double m = mag(c);
        if (m > best_m) best_m = m, best = c;
    }
    double a = mag(best - 2), b = best_m, cc = mag(best + 2);
    double d = (a - cc) / (2 * (a - 2 * b + cc));
    if (!std::isfinite(d) || std::fabs(d) > 1) d = 0;
    return f * std::pow(2.0, (best + 2 * d) / 1200);
}

double cents(double measured, double expected) { return 1200 * std::log2(measured / expected); }

// Onset of a component at f that starts near `t0` (seconds): complex demodulation with a
// Blackman-Harris window of 32 periods (20 to 60 ms: long enough that its side lobes keep
// neighbouring notes out, short enough that the note's own reverb, which comes back after
// about 58 ms, adds little) centred on t. The change of the demodulated value since a moment before the
// note, |Z(t) - Z(before)|, rises from 0 to its full size as the window slides over the
// note's start, and is half way there when the window's centre is at the start (the window
// is symmetric).
double onset(const std::vector<double>& x, double t0, double f, double rate) {
    const double T = std::min(std::max(32.0 / f, 0.02), 0.06);
    const size_t n = size_t(T * rate);
    auto Z = [&](double t) {
        return dft(x, size_t(std::max(0.0, (t - T / 2) * rate)), n, f, rate, Window::BlackmanHarris);
    };
    const std::complex<double> before = Z(t0 - T / 2 - 0.012);
    const double full = std::abs(Z(t0 + T / 2 + 0.03) - before);
    for (double t = t0 - 0.012; t < t0 + 0.03; t += 0.00025)
        if (std::abs(Z(t) - before) >= full / 2) return t;
    return 1e9;
}

double rms(const std::vector<double>& x, double from, double to, double rate) {
    size_t a = size_t(from * rate), b = std::min(x.size(), size_t(to * rate));
    double s = 0;
    for (size_t i = a; i < b; ++i) s += x[i] * x[i];
    return b > a ? std::sqrt(s / double(b - a)) : 0;
}

// Seconds at a tick of the demo song, from its tempo map.
double seconds_at(const orvale_demo::Song& song, uint32_t tick) {
    double t = 0;
    uint32_t at = 0, us = 500000;
    for (const auto& c : song.tempos) {
        if (c.tick > tick) break;
        t += double(c.tick - at) * us / 1e6 / song.ppq;
        at = c.tick;
        us = c.us_per_quarter;
    }
    return t + double(tick - at) * us / 1e6 / song.ppq;
}

double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// Every melodic note of the demo song that can be heard on its own at its pitch (within 5
// cents) and, at the native rate, at its time (onset within 5 ms); the drums of channel 10
// have no pitch to check. A note is measured while it is held (by its key or by the
// sustain pedal); a note that bends into its pitch is measured once the bend is over. A
// note cannot be heard on its own when another part sounds one of its first six harmonics
// within 60 cents of it at the same time (a bass doubling a chord tone two octaves up, say):
// the two components beat, and neither pitch nor onset can be read off.
void check_notes(const std::vector<double>& x, double rate, bool onsets) {
    const orvale_demo::Song song = orvale_demo::demo_song();
    ASSERT_GT(song.notes.size(), 30u);
    auto held = [&](const orvale_demo::Note& n) {
        return std::pair(seconds_at(song, n.tick), seconds_at(song, orvale_demo::note_held_until(song, n)));
    };
    int bent = 0, sustained = 0, checked = 0, melodic = 0;
    for (const auto& note : song.notes) {
        if (note.channel == 9) continue;
        ++melodic;
        const auto [t0, t1] = held(note);
        double settled = t0;
        for (const auto& b : song.bends)
            if (b.channel == note.channel && b.tick >= note.tick && b.tick < note.tick + note.length)
                settled = std::max(settled, seconds_at(song, b.tick));
        const double f = key_frequency(note.key);
        const double from = settled + 0.02, to = std::min(t1, from + (f < 200 ? 1.0 : 0.4));
        bool alone = true;
        for (const auto& other : song.notes) {
            if (&other == &note || other.channel == 9) continue;
            const auto [o0, o1] = held(other);
            if (o0 > to || o1 + 0.2 < settled - 0.05) continue;  // (a release lasts up to 0.2 s)
            for (int h = 1; h <= 6; ++h)
                alone = alone && std::fabs(cents(h * key_frequency(other.key), f)) > 60;
        }
        if (!alone) continue;
        ++checked;
        bent += settled > t0;
        sustained += t1 > seconds_at(song, note.tick + note.length);
        SCOPED_TRACE("key " + std::to_string(note.key) + " at " + std::to_string(t0) + " s");
        const size_t start = size_t(from * rate), n = size_t((to - from) * rate);
        const double measured = dominant_frequency(x, start, n, f, rate);
        EXPECT_NEAR(cents(measured, f), 0.0, 5.0) << measured << " Hz for " << f << " Hz";
        EXPECT_GT(amplitude(x, start, n, measured, rate), 200.0);  // clearly heard
        if (onsets && settled == t0) {
            EXPECT_NEAR(onset(x, t0, measured, rate), t0, 0.005);
        }
    }
    EXPECT_GE(checked, melodic / 2);
    EXPECT_GT(bent, 0);
    EXPECT_GT(sustained, 1);
}

double song_end(const orvale_demo::Song& song) { return seconds_at(song, orvale_demo::song_last_tick(song)); }

// --- the demo song through the program ------------------------------------------------

TEST(RenderDemo, EveryNoteAtItsPitchAndTimeAfterSilenceWithAReverbTail) {
    TempDir dir;
    ProcessResult r =
        render({kDemoDir + "/demo.mid", "-o", dir.file("demo.wav"), "--rom-dir", kRomDir, "--tail", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Wav w = read_wav(dir.file("demo.wav"));
    ASSERT_EQ(w.rate, 64000u);
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.bits, 16);
    const orvale_demo::Song song = orvale_demo::demo_song();
    // Length: up to the last event's frame (rounded up), then the 2 s tail.
    const double end = song_end(song);
    EXPECT_EQ(w.frames(), size_t(std::ceil(end * 64000 - 1e-9)) + 128000);
    std::vector<double> x = mono(w);

    // Digital silence until the first note.
    const double first = seconds_at(song, song.notes.front().tick);
    ASSERT_GT(first, 0.3);
    for (size_t i = 0; i < size_t(first * 64000); ++i)
        ASSERT_EQ(w.samples[2 * i] | w.samples[2 * i + 1], 0) << i;

    check_notes(x, 64000, true);

    // The tail: once the voices have died away the reverb is still heard, and it falls
    // window after window.
    double prev = 1e9, level0 = 0;
    for (int k = 0; k < 5; ++k) {
        double level = rms(x, end + 0.45 + 0.3 * k, end + 0.75 + 0.3 * k, 64000);
        SCOPED_TRACE(k);
        EXPECT_LT(level, prev);
        if (k == 0) level0 = level;
        prev = level;
    }
    EXPECT_GT(level0, 20.0);
    EXPECT_LT(prev, level0 / 8);
    // The final 50 ms have faded far below the music.
    EXPECT_LT(rms(x, end + 1.95, end + 2.0, 64000), rms(x, first, end, 64000) / 100);
}

TEST(RenderDemo, TwoRendersAreByteIdentical) {
    TempDir dir;
    for (const char* name : {"a.wav", "b.wav", "a.flac", "b.flac"}) {
        ProcessResult r = render({kDemoDir + "/demo.mid", "-o", dir.file(name), "-d", kRomDir, "-q"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    auto a = orvale_test::read_file(dir.file("a.wav"));
    EXPECT_GT(a.size(), 1000000u);
    EXPECT_TRUE(a == orvale_test::read_file(dir.file("b.wav")));
    auto fa = orvale_test::read_file(dir.file("a.flac"));
    EXPECT_TRUE(fa == orvale_test::read_file(dir.file("b.flac")));
    // FLAC: the stream header agrees with the WAV (rate, channels, bits, length).
    ASSERT_GT(fa.size(), 42u);
    EXPECT_EQ(std::string(fa.begin(), fa.begin() + 4), "fLaC");
    const uint8_t* si = &fa[8];  // STREAMINFO body
    uint32_t rate = uint32_t(si[10]) << 12 | uint32_t(si[11]) << 4 | si[12] >> 4;
    int channels = ((si[12] >> 1) & 7) + 1, bits = ((si[12] & 1) << 4 | si[13] >> 4) + 1;
    uint64_t total = uint64_t(si[13] & 15) << 32 | uint64_t(si[14]) << 24 | uint64_t(si[15]) << 16 |
                     uint64_t(si[16]) << 8 | si[17];
    EXPECT_EQ(rate, 64000u);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(total, (a.size() - 44) / 4);
}

TEST(RenderDemo, ResampledTo48kHzKeepsPitchAndScalesLength) {
    TempDir dir;
    ProcessResult r = render(
        {kDemoDir + "/demo.mid", "-o", dir.file("demo48.wav"), "-d", kRomDir, "--rate=48000", "-t", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Wav w = read_wav(dir.file("demo48.wav"));
    ASSERT_EQ(w.rate, 48000u);
    const size_t native = size_t(std::ceil(song_end(orvale_demo::demo_song()) * 64000 - 1e-9)) + 128000;
    EXPECT_NEAR(double(w.frames()), native * 0.75, 1.0);
    check_notes(mono(w), 48000, false);
}

TEST(RenderDemo, TailAndStartupOptions) {
    TempDir dir;
    ProcessResult r = render({kDemoDir + "/demo.mid", "-o", dir.file("short.wav"), "-d", kRomDir, "-t", "0.5",
                              "--startup=0.25", "--reset", "gs"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The summary line: file, length, rate, model, level, speed.
    EXPECT_NE(r.out.find(dir.file("short.wav") + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" at 64000 Hz (SC-55mk1), peak -"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" dBFS, 0 clipped samples; emulated "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x real time\n"), std::string::npos) << r.out;
    Wav w = read_wav(dir.file("short.wav"));
    const orvale_demo::Song song = orvale_demo::demo_song();
    EXPECT_EQ(w.frames(), size_t(std::ceil(song_end(song) * 64000 - 1e-9)) + 32000);
    // A shorter start-up does not move the song: the first note still starts on time.
    std::vector<double> x = mono(w);
    const auto& n0 =
        *std::find_if(song.notes.begin(), song.notes.end(), [](const auto& n) { return n.channel != 9; });
    double t0 = seconds_at(song, n0.tick);
    EXPECT_NEAR(onset(x, t0, key_frequency(n0.key), 64000), t0, 0.005);
}

// --- the command line -------------------------------------------------------------------

bool no_files_but(const std::string& dir, const std::vector<std::string>& keep) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool ok = true;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (std::find(keep.begin(), keep.end(), n) == keep.end()) ok = false;
    }
    closedir(d);
    return ok;
}

TEST(RenderCli, BadInputGivesOneErrorLineAndNoOutput) {
    TempDir dir;
    const std::string out_dir = dir.path() + "/out";
    orvale_test::make_directory(out_dir);
    orvale_test::make_directory(dir.path() + "/empty");
    orvale_test::make_directory(dir.path() + "/short");  // the demo set with ROM 2 cut short
    for (const char* f :
         {"sc55_rom1.bin", "sc55_rom2.bin", "sc55_waverom1.bin", "sc55_waverom2.bin", "sc55_waverom3.bin"}) {
        auto bytes = orvale_test::read_file(kRomDir + "/" + f);
        if (std::string(f) == "sc55_rom2.bin") bytes.resize(100000);
        orvale_test::write_file(dir.path() + "/short/" + f, bytes);
    }
    orvale_test::write_file(dir.file("garbage.mid"), orvale_test::pattern_bytes(300, 3));
    auto demo = orvale_test::read_file(kDemoDir + "/demo.mid");
    orvale_test::write_file(dir.file("cut.mid"),
                            std::vector<uint8_t>(demo.begin(), demo.begin() + demo.size() / 2));
    orvale_test::write_file(dir.file("locked.mid"), demo);
    chmod(dir.file("locked.mid").c_str(), 0);
    // FIFOs with no writer: opening one for reading would wait for ever.
    ASSERT_EQ(mkfifo(dir.file("fifo.mid").c_str(), 0644), 0);
    orvale_test::make_directory(dir.path() + "/fifo_roms");  // the demo set with ROM 2 a FIFO
    for (const char* f : {"sc55_rom1.bin", "sc55_waverom1.bin", "sc55_waverom2.bin", "sc55_waverom3.bin"})
        orvale_test::write_file(dir.path() + "/fifo_roms/" + f, orvale_test::read_file(kRomDir + "/" + f));
    ASSERT_EQ(mkfifo((dir.path() + "/fifo_roms/sc55_rom2.bin").c_str(), 0644), 0);
    const std::string song = kDemoDir + "/demo.mid", out = out_dir + "/x.wav";
    // Permissions bind an ordinary user: root reads a mode 0000 file and writes anywhere, so
    // as root those cases run as nobody. The output directory is read-only for everybody
    // else; the tests that succeed create their files elsewhere.
    ProcessOptions as_nobody;
    if (geteuid() == 0) {
        as_nobody.uid = 65534;
        as_nobody.gid = 65534;
    }
    chmod(out_dir.c_str(), 0555);
    const struct {
        const char* name;
        std::vector<std::string> args;
        ProcessOptions po;
        int code;
        std::string error;  // the start of the line
        std::string hint = "";  // a second line, whole
    } cases[] = {
        {"missing MIDI file",
         {dir.file("none.mid"), "-o", out, "-d", kRomDir},
         {},
         1,
         "cannot open '" + dir.file("none.mid") + "': No such file or directory"},
        {"unreadable MIDI file",
         {dir.file("locked.mid"), "-o", out, "-d", kRomDir},
         as_nobody,
         1,
         "cannot open '" + dir.file("locked.mid") + "': Permission denied"},
        {"a directory",
         {dir.path(), "-o", out, "-d", kRomDir},
         {},
         1,
         "cannot read '" + dir.path() + "': Is a directory"},
        {"malformed MIDI file",
         {dir.file("garbage.mid"), "-o", out, "-d", kRomDir},
         {},
         1,
         "'" + dir.file("garbage.mid") + "': not a Standard MIDI File"},
        {"truncated MIDI file",
         {dir.file("cut.mid"), "-o", out, "-d", kRomDir},
         {},
         1,
         "'" + dir.file("cut.mid") + "': track "},
        {"missing ROM set",
         {song, "-o", out, "-d", dir.path() + "/empty"},
         {},
         1,
         "FATAL ERROR: One of required data ROM files is missing: " + dir.path() + "/empty/rom1.bin",
         "orvale-sc55-render: No complete ROM set in '" + dir.path() + "/empty" +
             "': name the folder that holds one with -d DIR (a build makes a demo set in build/demo/roms).\n"},
        {"missing ROM set of a given model",
         {song, "-o", out, "-d", dir.path() + "/empty", "-s", "mk1"},
         {},
         1,
         "FATAL ERROR: One of required data ROM files is missing: " + dir.path() + "/empty/sc55_rom1.bin",
         "orvale-sc55-render: No complete ROM set in '" + dir.path() + "/empty" +
             "': name the folder that holds one with -d DIR (a build makes a demo set in build/demo/roms).\n"},
        {"short ROM image",
         {song, "-o", out, "-d", dir.path() + "/short"},
         {},
         1,
         "FATAL ERROR: Failed to read the mcu ROM2."},
        {"output directory missing",
         {song, "-o", out_dir + "/no/x.wav", "-d", kRomDir},
         {},
         1,
         "cannot write '" + out_dir + "/no/x.wav': No such file or directory"},
        {"output directory not writable",
         {song, "-o", out, "-d", kRomDir},
         as_nobody,
         1,
         "cannot write '" + out + "': Permission denied"},
        {"unknown output format",
         {song, "-o", out_dir + "/x.mp3", "-d", kRomDir},
         {},
         1,
         "cannot tell the output format from '" + out_dir + "/x.mp3'"},
        {"unknown option",
         {song, "-o", out, "--frobnicate"},
         {},
         2,
         "unknown option '--frobnicate' (see --help)"},
        {"no output", {song}, {}, 2, "missing the output file (--output) (see --help)"},
        {"nothing given",
         {},
         {},
         2,
         "missing the MIDI file to render (INPUT) and the output file (--output)"},
        {"option without its value", {song, "-o"}, {}, 2, "option --output needs a value"},
        {"bad rate",
         {song, "-o", out, "--rate", "12"},
         {},
         2,
         "--rate: '12' is not a whole number of Hz from 8000 to 768000"},
        {"bad tail",
         {song, "-o", out, "-t", "abc"},
         {},
         2,
         "--tail: 'abc' is neither auto nor a number of seconds from 0 to 3600"},
        {"bad set", {song, "-o", out, "-s", "mk9"}, {}, 2, "--rom-set: no ROM set is called 'mk9'"},
        {"bad channel list",
         {song, "-o", out, "--mute", "0,17"},
         {},
         2,
         "--mute: '0,17' is not a list of channels"},
        {"bad shard", {song, "-O", out_dir, "--shard", "3/2"}, {}, 2, "--shard: '3/2' is not K/N"},
        {"bad format", {song, "-o", out, "--format", "flac32f"}, {}, 2, "--format: 'flac32f' is none of"},
        {"batch into a directory that cannot be made",
         {song, "-O", dir.file("garbage.mid") + "/no", "-d", kRomDir},
         {},
         1,
         "cannot write to '" + dir.file("garbage.mid") + "/no': Not a directory"},
        {"batch inputs of one name",
         {song, dir.file("demo.mid"), "-O", out_dir, "-d", kRomDir},
         {},
         1,
         "'" + song + "' and '" + dir.file("demo.mid") + "' would both be written to '" + out_dir +
             "/demo.wav'"},
        {"several inputs with -o", {song, song, "-o", out, "-d", kRomDir}, {}, 2, "several MIDI files need"},
        {"FIFO as the MIDI file",
         {dir.file("fifo.mid"), "-o", out, "-d", kRomDir},
         {},
         1,
         "cannot read '" + dir.file("fifo.mid") + "': not a regular file"},
        {"FIFO as a ROM file",
         {song, "-o", out, "-d", dir.path() + "/fifo_roms", "-s", "mk1"},
         {},
         1,
         "FATAL ERROR: One of required data ROM files is missing: " + dir.path() +
             "/fifo_roms/sc55_rom2.bin",
         "orvale-sc55-render: No complete ROM set in '" + dir.path() + "/fifo_roms" +
             "': name the folder that holds one with -d DIR (a build makes a demo set in build/demo/roms).\n"},
        {"setup file that is no system exclusive",
         {song, "-o", out, "-d", kRomDir, "--setup", dir.file("garbage.mid")},
         {},
         1,
         "'" + dir.file("garbage.mid") + "' is not a file of system-exclusive messages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions po = c.po;
        po.timeout = std::chrono::milliseconds(20000);  // a FIFO that blocks fails here, not in ctest
        ProcessResult r = render(c.args, po);
        EXPECT_EQ(r.exit_code, c.code);
        const std::string prefix = "orvale-sc55-render: ";
        EXPECT_EQ(r.err.rfind(prefix + c.error, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.hint.empty() ? 1 : 2) << r.err;
        if (!c.hint.empty()) {
            EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), c.hint);
        }
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(no_files_but(out_dir, {})) << "files left in the output directory";
    }
}

TEST(RenderCli, InterruptedRenderLeavesNoFile) {
    TempDir dir;
    orvale_test::ChildProcess child(
        kRenderer, {kDemoDir + "/stress.mid", "-o", dir.file("s.wav"), "-d", kRomDir, "-t", "600", "-q"});
    ASSERT_TRUE(child.started());
    // Wait until the temporary file exists, then stop the render.
    for (int i = 0; i < 400 && no_files_but(dir.path(), {}); ++i) usleep(10000);
    EXPECT_FALSE(no_files_but(dir.path(), {}));
    usleep(100000);
    child.send_signal(SIGTERM);
    ProcessResult r = child.wait(std::chrono::milliseconds(20000));
    EXPECT_EQ(r.term_signal, SIGTERM);
    EXPECT_TRUE(no_files_but(dir.path(), {}));
}

TEST(RenderCli, HelpVersionAndProgressBar) {
    ProcessResult r = render({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* opt : {"INPUT", "--output", "--rom-dir", "--rom-set", "--reset", "--rate", "--tail",
                            "--startup", "--quiet", "--help", "--version"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    r = render({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("orvale-sc55-render ", 0), 0u) << r.out;

    // On a terminal (script runs the program on a pseudo-terminal) the progress bar is drawn
    // on standard error and ends full; --quiet leaves it out. Through a pipe there is none
    // (the other tests see an empty standard error).
    TempDir dir;
    const std::string cmd = kRenderer + " " + kDemoDir + "/demo.mid -o " + dir.file("t.wav") + " -d " +
                            kRomDir + " -t 0 --startup 0.1";
    r = on_terminal(cmd);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\r[" + std::string(40, '#') + "] 100%"), std::string::npos) << r.out;
    r = on_terminal(cmd + " -q");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("100%"), std::string::npos) << r.out;
}

// --- the engine, in process -------------------------------------------------------------

// A song from raw track bytes (format 0, 96 ticks per quarter, 120 BPM: 1 tick = 1/192 s).
SmfSong song_of(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    orvale_demo::smf_put_be(f, uint32_t(body.size()), 4);
    f.insert(f.end(), body.begin(), body.end());
    return orvale_test::parse_song(f);
}

// Records how many posted bytes the unit's receiver has not taken each time a chunk of
// frames arrives.
struct QueueWatch : RenderSink {
    explicit QueueWatch(const orvale::Unit& u) : unit(u) {}
    bool frames(const int16_t*, size_t count) override {
        sizes.push_back(count);
        queue.push_back(unit.midi_pending());
        return true;
    }
    const orvale::Unit& unit;
    std::vector<size_t> sizes, queue;
};

TEST(RenderEngine, EventsEnterTheQueueWhenTheirFrameIsReached) {
    // At 64000 frames per second a tick is 1/192 s = 333.33 frames. An event is due at
    // ceil(ticks * 1000 / 3) frames after song time zero. Chunk k holds output frames
    // 4096k .. 4096k + 4095; an event due at one of them is queued before the chunk is handed
    // over, one due at the next frame after it.
    //   tick 12: frame 4000 (chunk 0)   tick 37: frame 12334 (chunk 3, just past chunk 2's end 12287)
    //   tick 36: frame 12000 (chunk 2)  tick 49: frame 16334 (chunk 3)
    std::vector<uint8_t> body = {12, 0x90, 60, 100,  24, 0x90, 62,   100,  1,    0x80,
                                 60, 0,    12, 0x80, 62, 0,    0x00, 0xFF, 0x2F, 0x00};
    SmfSong song = song_of(body);
    auto unit = sleeping_unit();
    RenderSettings settings;
    settings.startup_frames = 10000;
    settings.tail_frames = 3000;
    QueueWatch watch(*unit);
    RenderStats stats;
    ASSERT_TRUE(render_song(*unit, song, settings, watch, &stats));
    // Output: up to the last event (frame 16334), then the tail; the start-up is not in it.
    EXPECT_EQ(stats.output_frames, 16334u + 3000u);
    EXPECT_EQ(stats.startup_frames, 10000u);
    EXPECT_EQ(render_output_frames(song, 64000, settings), 19334u);
    const std::vector<size_t> sizes = {4096, 4096, 4096, 4096, 19334 - 4 * 4096};
    EXPECT_EQ(watch.sizes, sizes);
    // Bytes in the queue when each chunk is handed over: running status on the wire, so
    // the second note-on and the second note-off are two bytes each.
    const std::vector<size_t> queue = {3, 3, 5, 10, 10};
    EXPECT_EQ(watch.queue, queue);
    EXPECT_EQ(unit->midi_pending(), 10u);
    EXPECT_EQ(queued(orvale_test::machine_of(*unit)), (std::vector<uint8_t>{0x90, 60, 100, 62, 100, 0x80, 60, 0, 62, 0}));
    EXPECT_EQ(stats.midi_bytes, 10u);
}

TEST(RenderEngine, ResetMessageFirstAndTheQueueNeverOverruns) {
    // A 10000-byte system-exclusive message: only 8191 bytes fit in the queue (8192 would
    // look empty); the rest waits, nothing is overwritten.
    std::vector<uint8_t> body = {0x00, 0xF0, 0xCE, 0x10};  // length 10000
    for (int i = 0; i < 9999; ++i) body.push_back(uint8_t(i & 0x7F));
    body.push_back(0xF7);
    body.insert(body.end(), {0x00, 0x90, 64, 1, 0x00, 0xFF, 0x2F, 0x00});
    SmfSong song = song_of(body);
    ASSERT_EQ(song.events.size(), 2u);
    auto unit = sleeping_unit();
    RenderSettings settings;
    settings.tail_frames = 100;
    settings.reset = SongReset::GM;
    QueueWatch watch(*unit);
    RenderStats stats;
    ASSERT_TRUE(render_song(*unit, song, settings, watch, &stats));
    // What the feed keeps in the unit stays within the receiver's queue: all of it there.
    EXPECT_EQ(unit->midi_pending(), 8191u);
    std::vector<uint8_t> q = queued(orvale_test::machine_of(*unit));
    ASSERT_EQ(q.size(), 8191u);
    EXPECT_EQ(stats.midi_bytes, 8191u);
    EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 7),
              (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF0}));
    for (size_t i = 7; i < q.size(); ++i) ASSERT_EQ(q[i], (i - 7) & 0x7F) << i;
}

}  // namespace
