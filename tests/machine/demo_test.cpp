// Our own demo ROM set: the wave encoder and the board wiring, and the firmware running
// on the emulated board (boot, sound-chip set-up, MIDI, voices, LCD).
//
// The set is generated at build time into build/demo/roms; firmware addresses come from
// the generator's listing (build/demo/firmware.lst), so these tests follow the source.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/gm_sounds.h"
#include "demo/wave_rom.h"
#include "host/rom_files.h"
#include "machine/emulator.h"
#include "machine/midi_queue.h"
#include "machine/rom.h"
#include "machine/work.h"
#include "support/demo_board.h"
#include "support/rom_fixture.h"

namespace {

const std::string kDemoDir = std::string(ORVALE_BUILD_DIR) + "/demo";
const std::string kRomDir = kDemoDir + "/roms";

// --- wave data --------------------------------------------------------------------------

// Decodes a loop the way the block format defines it, independently of the encoder:
// each byte is a signed difference times 2^x, x from the header nibble of its block.
std::vector<int64_t> decode_loop(const std::vector<uint8_t>& image, const orvale_demo::WaveLoop& loop) {
    std::vector<int64_t> values;
    int64_t v = 0;
    for (uint32_t a = loop.start; a <= loop.end; ++a) {
        uint32_t block = a >> 4;
        uint8_t header = image[block >> 1];
        int x = (block & 1) ? header >> 4 : header & 15;
        v += int64_t(int8_t(image[a])) * (int64_t(1) << x);
        values.push_back(v);
    }
    return values;
}

TEST(DemoWaveRom, LoopsDecodeToTheirCycleAndClose) {
    using namespace orvale_demo;
    std::vector<double> saw;
    for (int h = 1; h <= 64; ++h) saw.push_back(1.0 / h);
    const Waveform forms[] = {{"sine", {1.0}}, {"saw", saw}, {"organ", {1.0, 0.5, 0.33, 0.25}}};
    WaveRomImage rom;
    for (const Waveform& w : forms) {
        for (int level = 0; level < kWaveLevels; ++level) {
            SCOPED_TRACE(std::string(w.name) + " level " + std::to_string(level));
            uint32_t n = level_length(level);
            std::vector<double> cycle = wave_cycle(w, n, n / 8, 8192.0);
            WaveLoop loop = rom.add_loop(cycle);
            EXPECT_EQ(loop.start % 16, 0u);
            EXPECT_EQ(loop.end - loop.start + 1, n);
            std::vector<int64_t> v = decode_loop(rom.linear(), loop);
            // The cycle's differences add up to zero, so every pass of the loop is the same.
            EXPECT_EQ(v.back(), 0);
            // Each sample within half a step of the wave (the encoder feeds its error back).
            double step = double(1 << loop.shift);
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_LE(std::fabs(double(v[i]) - cycle[i]), step / 2 + 1e-9) << i;
            // The shift is the smallest that holds the largest difference.
            if (loop.shift > 0) {
                double max_delta = 0;
                for (uint32_t i = 0; i < n; ++i)
                    max_delta = std::max(max_delta, std::fabs(cycle[i] - (i ? cycle[i - 1] : 0.0)));
                EXPECT_GT(max_delta + step / 2, 127.0 * step / 2);
            }
        }
    }
    // The sine's fundamental: one full cycle, peak 8192 (the encoder's scale).
    std::vector<double> sine = wave_cycle(forms[0], 64, 8, 8192.0);
    EXPECT_NEAR(sine[15], 8192.0, 1e-6);  // phase 16/64 = a quarter
    EXPECT_NEAR(sine[63], 0.0, 1e-9);
}

TEST(DemoWaveRom, FileImageIsWiredLikeTheChips) {
    using namespace orvale_demo;
    // Known wiring facts: linear byte 1 sits at file offset 4; a linear 0x02 is stored as a
    // file byte 0x01 and 0x80 as 0x02.
    EXPECT_EQ(wave_file_offset(1), 4u);
    EXPECT_EQ(wave_file_byte(0x02), 0x01);
    EXPECT_EQ(wave_file_byte(0x80), 0x02);

    std::vector<uint8_t> linear = orvale_test::pattern_bytes(kWaveRomSize, 7);
    std::vector<uint8_t> file = wave_rom_file(linear);
    // The same as the test support's wiring, worked out on its own ...
    EXPECT_TRUE(file == orvale_test::wave_scramble(linear));
    // ... and the loader's descrambling gives the linear contents back.
    std::vector<uint8_t> back(kWaveRomSize);
    rom_descramble(file.data(), back.data(), back.size());
    EXPECT_TRUE(back == linear);
}

// --- the generated set ------------------------------------------------------------------

using orvale_test::demo_images;

// One emulated SC-55mk1 board running the demo firmware.
class DemoUnit : public orvale_test::DemoBoard {
   public:
    DemoUnit() : sym(orvale_test::demo_symbols()) {}

    // Runs the board for `seconds` of its time (64000 frames per second), keeping the frames.
    void run(double seconds) {
        uint64_t target = frames.size() / 2 + uint64_t(seconds * 64000);
        while (frames.size() / 2 < target) {
            const int32_t align = (emu->pcm.output_mode & 0x40) ? ~3 : ~1;
            emu->sink.write_pos = emu->sink.write_pos & align;
            work_pass(*emu);
            int32_t ready = emu->sink.write_pos & ~3;
            while (rp != ready) {
                frames.push_back(emu->sink.samples[size_t(rp)]);
                frames.push_back(emu->sink.samples[size_t(rp) + 1]);
                rp = (rp + 2) % emu->sink.size;
            }
            emu->sink.read_pos = rp;
        }
    }
    void send(std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> b(bytes);
        midi_queue_push(emu->midi, b.data(), b.size());
    }
    uint8_t ram(const std::string& name, int index = 0) {
        return emu->board.work_ram[(sym.at(name) + index) & 0x7FFF];
    }
    uint8_t voice_state(int v) { return ram("voices", 16 * v + 0); }
    int voice_note(int v) { return ram("voices", 16 * v + 2); }
    bool enabled(int v) { return (emu->pcm.enable_stage & emu->pcm.enable_commit) >> v & 1; }
    std::string diagnostics() {
        std::fflush(diag);
        std::rewind(diag);
        std::string s;
        char buf[256];
        while (std::fgets(buf, sizeof buf, diag)) s += buf;
        return s;
    }

    std::map<std::string, uint32_t> sym;
    std::vector<int16_t> frames;
    int32_t rp = 0;
};

TEST(DemoRomSet, IsACompleteMk1SetThatTheLoaderTakes) {
    const struct {
        const char* name;
        long size;
    } files[] = {{"sc55_rom1.bin", 32768},       {"sc55_rom2.bin", 262144},
                 {"sc55_waverom1.bin", 1048576}, {"sc55_waverom2.bin", 1048576},
                 {"sc55_waverom3.bin", 1048576}, {"back.data", 794352}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        FILE* fp = std::fopen((kRomDir + "/" + f.name).c_str(), "rb");
        ASSERT_TRUE(fp);
        std::fseek(fp, 0, SEEK_END);
        EXPECT_EQ(std::ftell(fp), f.size);
        std::fclose(fp);
    }
    EXPECT_EQ(rom_autodetect(kRomDir), RomSet::SC55mk1);
    auto roms = demo_images();
    ASSERT_TRUE(roms);
    EXPECT_EQ(roms->rom2_mask, 0x3FFFFu);
    // The reset vector points into ROM 1's code; ROM 2 carries its signature.
    auto sym = orvale_test::demo_symbols();
    EXPECT_EQ(uint32_t(roms->rom1[2] << 8 | roms->rom1[3]), sym.at("reset"));
    std::string rom2(reinterpret_cast<const char*>(roms->rom2), 0x1000);
    EXPECT_NE(rom2.find("Orvale SC-55 demo firmware"), std::string::npos);
}

TEST(DemoFirmware, BootsAndSetsUpTheSoundChip) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    const PcmChip& pcm = u.emu->pcm;
    EXPECT_EQ(pcm.slot_mode, 0x3B);    // slots 0-27, bank bits from address bits 21-23
    EXPECT_EQ(pcm.output_mode, 0x40);  // two frames per period
    // Reverb delays, coefficients and the chorus oscillator, as the firmware source lists them.
    EXPECT_EQ(pcm.ram2[28][4], u.sym.at("RV_A1"));
    EXPECT_EQ(pcm.ram2[29][8], u.sym.at("RV_BD"));
    EXPECT_EQ(pcm.ram2[30][6], 0xE020);
    EXPECT_EQ(pcm.ram2[31][7] & 0xDF, 0x5F);  // bit 5 is the chip's own
    EXPECT_EQ(pcm.ram1[31][0], u.sym.at("CHO_START"));
    EXPECT_EQ(pcm.ram1[31][2], u.sym.at("CHO_END"));
    // The reverb feedback ramps toward its target level 48 (24 as a coefficient).
    EXPECT_GT(pcm.ram2[30][9], 0);
    EXPECT_LE(pcm.ram2[30][9], 48 * 128);
    // Serial reception with its interrupt; the core sleeps in its main loop, waiting.
    EXPECT_EQ(u.emu->devregs.regs[onchip::kSerialControl], 0x50);
    EXPECT_TRUE(u.emu->mcu.sleeping);
    EXPECT_EQ(u.emu->mcu.sr & 0x0700, 0);
    EXPECT_EQ(u.diagnostics(), "");
    // Nothing plays: the output is digital silence.
    for (int16_t s : u.frames) ASSERT_EQ(s, 0);
}

}  // namespace

namespace {

// Zero crossings (upward) of the left channel over frames [from, to).
int upward_crossings(const std::vector<int16_t>& frames, size_t from, size_t to) {
    int n = 0;
    for (size_t i = from + 1; i < to; ++i) n += frames[2 * (i - 1)] < 0 && frames[2 * i] >= 0;
    return n;
}

// --- measuring the output ---------------------------------------------------------------

// Left channel of frames [from, from + n) as doubles.
std::vector<double> left(const std::vector<int16_t>& frames, size_t from, size_t n) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = frames[2 * (from + i)];
    return x;
}

// Hann-windowed DFT magnitude of x at frequency f (64000 frames per second), scaled so
// that a sine of amplitude a gives a.
double dft_amplitude(const std::vector<double>& x, double f) {
    std::complex<double> acc = 0, rot = std::polar(1.0, -2 * M_PI * f / 64000.0), ph = 1;
    const double n = double(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        acc += x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * (double(i) + 0.5) / n)) * ph;
        ph *= rot;
    }
    return 4.0 * std::abs(acc) / n;
}

// The frequency of the strongest component within 80 cents of f, to a fraction of a cent
// (a 1-cent grid, then a parabola through the best point and its neighbours).
double dominant_frequency(const std::vector<double>& x, double f) {
    auto mag = [&](double c) { return std::log(dft_amplitude(x, f * std::pow(2.0, c / 1200)) + 1e-12); };
    double best = -80, best_m = -1e300;
    for (double c = -80; c <= 80; c += 1) {
        double m = mag(c);
        if (m > best_m) best_m = m, best = c;
    }
    double a = mag(best - 1), c = mag(best + 1);
    double d = (a - c) / (2 * (a - 2 * best_m + c));
    if (!std::isfinite(d) || std::fabs(d) > 1) d = 0;
    return f * std::pow(2.0, (best + d) / 1200);
}

double cents(double measured, double expected) { return 1200 * std::log2(measured / expected); }

double rms(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v * v;
    return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}

double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// How much of a sound's energy lies on the harmonics of f: the power of the first ten
// harmonics (each a Hann window's main lobe wide, four bins) over the power of the whole
// window. A melodic note puts most of its energy there; noise and a drum's gliding or
// inharmonic partials put little.
double harmonic_share(const std::vector<double>& x, double f) {
    const double n = double(x.size()), bin = 64000.0 / n;
    double on = 0;
    for (int h = 1; h <= 10 && h * f < 15000; ++h)
        for (double d = -1.5; d <= 1.5; d += 1.0) {
            double a = dft_amplitude(x, h * f + d * bin);
            on += a * a / 2 * (2.0 / 3.0);  // a Hann window spreads a line's power over 1.5 bins
        }
    double total = rms(x);
    return total > 0 ? on / (total * total) : 0;
}

// Equal-tempered increment of a key in its pitch zone, worked out here: the longest loop
// (2048 samples down to 8) whose increment at 32000 periods per second stays at two
// samples per period or less.
uint32_t expected_increment(int key, uint32_t* loop_length = nullptr) {
    double f = key_frequency(key);
    for (uint32_t len = 2048; len >= 8; len /= 2) {
        double inc = std::round(f * len / 32000.0 * 16384.0);
        if (inc <= 32768 || len == 8) {
            if (loop_length) *loop_length = len;
            return uint32_t(inc);
        }
    }
    return 0;
}

std::string ddram(const LcdController& lcd, int at, int n) {
    return std::string(reinterpret_cast<const char*>(lcd.ddram + at), size_t(n));
}

TEST(DemoWaveRom, OneShotsDecodeToTheirSamplesAndEndOnASilentLoop) {
    using namespace orvale_demo;
    WaveRomImage rom;
    rom.add_loop(std::vector<double>(64, 0.0));  // something before it
    // A loud burst that decays into a quiet tail: each block takes its own shift.
    std::vector<double> s(1000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 12000.0 * std::sin(0.3 * double(i)) * std::exp(-double(i) / 150.0) * (i < 990);
    WaveRomImage::OneShot shot = rom.add_oneshot(s);
    EXPECT_EQ(shot.start % 16, 0u);
    EXPECT_EQ(shot.loop_start % 16, 0u);
    EXPECT_EQ(shot.end, shot.loop_start + 15);
    EXPECT_GE(shot.loop_start, shot.start + 1000);
    std::vector<int64_t> v = decode_loop(rom.linear(), {shot.start, shot.end, 0});
    // Every sample within half a step of its block's shift; the tail keeps fine steps.
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t block = (shot.start + uint32_t(i)) >> 4;
        uint8_t header = rom.linear()[block >> 1];
        int x = (block & 1) ? header >> 4 : header & 15;
        ASSERT_LE(std::fabs(double(v[i]) - s[i]), double(1 << x) / 2 + 1e-9) << i;
        if (i > 900) {
            EXPECT_LE(x, 1) << i;
        }
    }
    // From the loop start on the value is 0 and stays there.
    for (uint32_t a = shot.loop_start; a <= shot.end; ++a) EXPECT_EQ(v[a - shot.start], 0) << a;
}

TEST(DemoFirmware, LcdShowsThePartItsInstrumentAndChannelActivity) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.1);
    const LcdController& lcd = u.emu->lcd;
    // Part 1 with its instrument; level, pan, chorus, reverb, key shift and MIDI channel.
    EXPECT_EQ(ddram(lcd, 0x00, 19), " 01Acoustic Piano  ");
    EXPECT_EQ(ddram(lcd, 0x28, 19), "100  0  0 40  0 01 ");
    // The block matrix: user characters 0-3 above, 4-7 below, all dark before any note.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lcd.ddram[0x14 + k], k);
        EXPECT_EQ(lcd.ddram[0x3C + k], 4 + k);
    }
    for (uint8_t row : lcd.cgram) EXPECT_EQ(row, 0);

    // Part 6 gets a violin, volume 90, pan 20, reverb 0 and chorus 100, and plays; the LCD
    // stays on part 1 until the PART buttons (right arrow: key matrix bit 14, left arrow:
    // bit 22) step it to part 6.
    u.send({0xC5, 40, 0xB5, 7, 90, 0xB5, 10, 20, 0xB5, 91, 0, 0xB5, 93, 100, 0x95, 62, 64});
    u.run(0.2);
    EXPECT_EQ(ddram(lcd, 0x00, 19), " 01Acoustic Piano  ");
    auto press = [&](uint32_t bit, int times) {
        for (int i = 0; i < times; ++i) {
            u.emu->buttons.bits = 1u << bit;
            u.run(0.03);
            u.emu->buttons.bits = 0;
            u.run(0.03);
        }
    };
    press(14, 5);
    EXPECT_EQ(ddram(lcd, 0x00, 19), " 06Violin          ");
    EXPECT_EQ(ddram(lcd, 0x28, 19), " 90L44100  0  0 06 ");
    // Down from part 1 is part 16; part 10 is the drum kit.
    press(22, 6);
    EXPECT_EQ(ddram(lcd, 0x00, 19), " 16Acoustic Piano  ");
    press(22, 6);
    EXPECT_EQ(ddram(lcd, 0x00, 19), " 10Standard Kit    ");
    // A program change on channel 10 chooses a kit, and the LCD names it.
    u.send({0xC9, 40});
    u.run(0.1);
    EXPECT_EQ(ddram(lcd, 0x00, 19), " 10Brush Kit       ");
    u.send({0xC9, 25});
    u.run(0.1);
    EXPECT_EQ(ddram(lcd, 0x00, 19), " 10Electronic Kit  ");
    // A button held down steps once.
    u.emu->buttons.bits = 1u << 14;
    u.run(0.3);
    u.emu->buttons.bits = 0;
    u.run(0.05);
    EXPECT_EQ(ddram(lcd, 0x00, 3), " 11");

    // Notes on channels 1, 6 and 16 at velocities 127, 64 and 8: bars of 127 / 8 + 1 = 16,
    // 9 and 2 rows in matrix columns 0, 5 and 15.
    u.send({0x90, 60, 127, 0x9F, 64, 8});
    u.run(0.2);
    auto lit = [&](int column, int row) {  // matrix row 0 at the top, 15 at the bottom
        int k = column / 5, bit = 4 - column % 5;
        int ch = row < 8 ? k : 4 + k;
        return (lcd.cgram[ch * 8 + row % 8] >> bit) & 1;
    };
    const struct { int column, height; } bars[] = {{0, 16}, {5, 9}, {15, 2}, {1, 0}, {14, 0}};
    for (const auto& b : bars)
        for (int row = 0; row < 16; ++row)
            EXPECT_EQ(lit(b.column, row), row >= 16 - b.height) << b.column << " " << row;

    // After the notes are released the bars fall, one row per 40 ms.
    u.send({0x80, 60, 0, 0x85, 62, 0, 0x8F, 64, 0});
    u.run(0.8);
    for (uint8_t row : lcd.cgram) EXPECT_EQ(row, 0);
    EXPECT_EQ(u.diagnostics(), "");
}

TEST(DemoFirmware, NoteOnPlaysA440AtTheUnitsRate) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    u.send({0xC0, 73, 0x90, 69, 100});  // the flute: nearly a sine
    u.run(1.1);
    ASSERT_TRUE(u.enabled(0));
    EXPECT_EQ(u.voice_state(0), 1);
    EXPECT_EQ(u.voice_note(0), 69);
    const PcmChip& pcm = u.emu->pcm;
    uint32_t len = 0;
    EXPECT_EQ(pcm.ram2[0][0], expected_increment(69, &len));
    EXPECT_EQ(len, 128u);
    EXPECT_EQ(pcm.ram1[0][0] - pcm.ram1[0][2] + 1, len);  // loop end - start
    EXPECT_EQ(pcm.ram2[0][7] & 0x1F, 0);                  // its own pitch slot
    // 440 cycles in the last second of output, counted on the waveform itself.
    size_t end = u.frames.size() / 2;
    EXPECT_NEAR(upward_crossings(u.frames, end - 64000, end), 440, 1);
}

TEST(DemoFirmware, EveryKeyGetsItsEqualTemperedIncrement) {
    // Keys 21-108 on one channel, one after the other: the increment the firmware works
    // out from its octave table and the key's zone against the formula (within the
    // rounding of the table's steps, 2 parts in 10000).
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    for (int key = 21; key <= 108; ++key) {
        u.send({0x90, uint8_t(key), 100});
        u.run(0.004);
        int v = -1;
        for (int i = 0; i < 28; ++i)
            if (u.voice_state(i) == 1 && u.voice_note(i) == key) v = i;
        ASSERT_GE(v, 0) << key;
        double want = expected_increment(key);
        EXPECT_NEAR(u.emu->pcm.ram2[v][0], want, std::max(1.0, want * 2e-4)) << key;
        u.send({0x80, uint8_t(key), 0});
    }
}

TEST(DemoFirmware, RunningStatusVelocityZeroAndNoteOff) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    // One status byte, three notes: the third has velocity 0 and so ends the first.
    u.send({0x92, 60, 100, 62, 90, 60, 0});
    u.run(0.05);
    EXPECT_EQ(u.voice_state(0), 2);  // releasing
    EXPECT_EQ(u.voice_state(1), 1);
    EXPECT_EQ(u.voice_note(1), 62);
    EXPECT_EQ(u.ram("voices", 16 * 1 + 1), 2);  // channel 3
    // Released: the amplitude falls toward the floor of the release's first leg (or,
    // below it, toward 0).
    EXPECT_LE(u.emu->pcm.ram2[0][3] >> 8, u.sym.at("REL_FLOOR"));
    // A real-time byte inside a message changes nothing; a note-off status ends the other.
    u.send({0x82, 0xF8, 62, 0});
    u.run(0.05);
    EXPECT_EQ(u.voice_state(1), 2);
    // The released voices fall silent and become free.
    u.run(1.0);
    EXPECT_EQ(u.voice_state(0), 0);
    EXPECT_EQ(u.voice_state(1), 0);
    EXPECT_FALSE(u.enabled(0));
}

// Channels 1-9 and 11-16: every channel but the drums'.
uint8_t melodic_channel(int i) { return uint8_t(i % 15 < 9 ? i % 15 : i % 15 + 1); }

TEST(DemoFirmware, TwentyEightVoicesThenStealing) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    // 28 notes across the melodic channels: every voice sounds.
    for (int i = 0; i < 28; ++i) u.send({uint8_t(0x90 | melodic_channel(i)), uint8_t(40 + i), 100});
    u.run(0.1);
    EXPECT_EQ((u.emu->pcm.enable_stage & u.emu->pcm.enable_commit), 0x0FFFFFFFu);
    for (int v = 0; v < 28; ++v) {
        EXPECT_EQ(u.voice_state(v), 1) << v;
        EXPECT_EQ(u.voice_note(v), 40 + v) << v;
    }
    // Two more: the two oldest notes lose their voices.
    u.send({0x90, 70, 100, 0x91, 71, 100});
    u.run(0.05);
    EXPECT_EQ(u.voice_note(0), 70);
    EXPECT_EQ(u.voice_note(1), 71);
    // Released voices are taken before sounding ones, the quietest first: key 50 (voice
    // 10, channel 12) is released at once, key 53 (voice 13, channel 15) after 0.4 s of
    // release of the other, so that the one released later is the louder.
    u.send({uint8_t(0x80 | melodic_channel(10)), 50, 0});
    u.run(0.06);
    u.send({uint8_t(0x80 | melodic_channel(13)), 53, 0});
    u.run(0.02);
    EXPECT_EQ(u.voice_state(10), 2);
    EXPECT_EQ(u.voice_state(13), 2);
    u.send({0x90, 72, 100});
    u.run(0.05);
    EXPECT_EQ(u.voice_note(10), 72);
    EXPECT_EQ(u.voice_state(10), 1);
    EXPECT_EQ(u.voice_note(13), 53);  // still releasing
    EXPECT_EQ(u.voice_note(2), 42);   // the oldest sounding note keeps its voice
    EXPECT_EQ(u.diagnostics(), "");
}

TEST(DemoFirmware, FortyHeldNotesLeaveTheNewestTwentyEightSounding) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    // The organ holds its level: 40 notes, keys 40-79, one every 20 ms, all held (no
    // reverb, which would keep the stolen notes in the air).
    for (int c = 0; c < 16; ++c) u.send({uint8_t(0xC0 | c), 16, uint8_t(0xB0 | c), 91, 0});
    for (int i = 0; i < 40; ++i) {
        u.send({uint8_t(0x90 | melodic_channel(i)), uint8_t(40 + i), 100});
        u.run(0.02);
    }
    u.run(0.5);
    std::vector<int> held;
    for (int v = 0; v < 28; ++v) {
        EXPECT_EQ(u.voice_state(v), 1) << v;
        held.push_back(u.voice_note(v));
    }
    std::sort(held.begin(), held.end());
    for (int i = 0; i < 28; ++i) EXPECT_EQ(held[size_t(i)], 52 + i);
    // The newest notes are heard, the oldest not.
    size_t end = u.frames.size() / 2;
    std::vector<double> x = left(u.frames, end - 16000, 16000);
    // (The old ones are keys below the lowest held note, whose partials all lie above them.)
    double quietest = 1e9;
    for (int key : {52, 66, 79}) quietest = std::min(quietest, dft_amplitude(x, key_frequency(key)));
    EXPECT_GT(quietest, 20.0);
    for (int key : {40, 42, 45}) EXPECT_LT(dft_amplitude(x, key_frequency(key)), quietest / 20) << key;
}

TEST(DemoFirmware, ProgramsMapOntoTimbresOfTheirOwn) {
    // One program of each of the generator's timbres: each plays a wave of its own (its own
    // loop in the wave ROM) with an envelope and filter from its own record.
    std::map<int, int> first_program;  // timbre -> a program that uses it
    for (int p = 127; p >= 0; --p) first_program[orvale_demo::program_timbre(p)] = p;
    ASSERT_GE(first_program.size(), 16u);
    std::set<uint32_t> loops;
    std::set<uint16_t> envelopes;
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    for (const auto& [timbre, program] : first_program) {
        SCOPED_TRACE(program);
        u.send({0xC0, uint8_t(program), 0x90, 60, 100});
        u.run(0.003);
        int v = 0;  // the one voice held: every other note has had its note-off
        while (v < 28 && u.voice_state(v) != 1) ++v;
        ASSERT_LT(v, 28);
        EXPECT_EQ(u.voice_note(v), 60);
        loops.insert(u.emu->pcm.ram1[v][2] | (u.emu->pcm.ram2[v][7] & 0x0F00) << 12);
        envelopes.insert(uint16_t(u.ram("voices", 16 * v + 9) << 8 | u.ram("voices", 16 * v + 11)));
        u.send({0x80, 60, 0});
    }
    EXPECT_EQ(loops.size(), first_program.size());
    EXPECT_GE(envelopes.size(), 10u);  // decay and release ramps: most differ

    // Each is heard at middle C's pitch, at a level like the others' (its peak within
    // -32 and -12 dBFS at velocity 100 and the default volume).
    u.send({0xB0, 91, 0, 0xB0, 120, 0});
    u.run(1.5);  // until the reverb of the notes above has died away
    for (const auto& [timbre, program] : first_program) {
        SCOPED_TRACE(program);
        size_t from = u.frames.size() / 2;
        u.send({0xC0, uint8_t(program), 0x90, 60, 100});
        u.run(0.4);
        std::vector<double> x = left(u.frames, from, u.frames.size() / 2 - from);
        double peak = 0;
        for (double v : x) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(20 * std::log10(peak / 32768), -32.0);
        EXPECT_LT(20 * std::log10(peak / 32768), -12.0);
        std::vector<double> body(x.begin() + 3200, x.end());
        EXPECT_NEAR(cents(dominant_frequency(body, key_frequency(60)), key_frequency(60)), 0, 5);
        u.send({0xB0, 120, 0});
        u.run(0.05);
    }
}

TEST(DemoFirmware, ResetMessagesSilenceEverything) {
    for (auto reset : {std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                       std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}) {
        DemoUnit u;
        ASSERT_TRUE(u.emu);
        u.run(0.05);
        u.send({0xC3, 2, 0xB3, 11, 40, 0xB3, 1, 90, 0xE3, 0, 0x50, 0x93, 60, 100, 0x90, 64, 100});
        u.run(0.05);
        ASSERT_EQ(u.voice_state(0), 1);
        ASSERT_EQ(u.ram("chan_prog", 3), 2);
        ASSERT_EQ(u.ram("chan_expr", 3), 40);
        midi_queue_push(u.emu->midi, reset.data(), reset.size());
        u.run(0.05);
        EXPECT_EQ(u.voice_state(0), 0);
        EXPECT_EQ(u.voice_state(1), 0);
        EXPECT_EQ(u.emu->pcm.enable_stage, 0u);
        EXPECT_EQ(u.ram("chan_prog", 3), 0);
        EXPECT_EQ(u.ram("chan_expr", 3), 127);
        EXPECT_EQ(u.ram("chan_mod", 3), 0);
        EXPECT_EQ(u.ram("chan_bend", 6) | u.ram("chan_bend", 7), 0);
        // A message that only looks similar does nothing.
        u.send({0x90, 64, 100, 0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7});
        u.run(0.05);
        EXPECT_EQ(u.voice_state(0), 1);
    }
}

TEST(DemoFirmware, PanSetsTheVoiceLevelsAndTheSendsFollowTheirControls) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    // Pan law: 64 sin(pan / 127 x 90 degrees) to the right, the same of 127 - pan to the left.
    auto gain = [](int p) { return int(std::lround(64.0 * std::sin(p / 127.0 * M_PI / 2))); };
    const struct {
        uint8_t pan, reverb, chorus;
    } cases[] = {{64, 40, 0}, {0, 127, 10}, {127, 0, 127}, {30, 64, 64}};
    int v = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(v);
        u.send({0xB4, 10, c.pan, 0xB4, 91, c.reverb, 0xB4, 93, c.chorus, 0x94, uint8_t(60 + v), 100});
        u.run(0.02);
        uint16_t levels = u.emu->pcm.ram2[v][1];
        EXPECT_EQ(levels >> 8, gain(127 - c.pan));
        EXPECT_EQ(levels & 0xFF, gain(c.pan));
        EXPECT_EQ(u.emu->pcm.ram2[v][2], c.reverb << 8 | c.chorus);
        ++v;
    }
    // A pan change moves the sounding notes too.
    u.send({0xB4, 10, 127});
    u.run(0.02);
    for (int i = 0; i < v; ++i) EXPECT_EQ(u.emu->pcm.ram2[i][1], gain(0) << 8 | gain(127)) << i;
}

// --- General MIDI: drums, pitch bend, sustain, volume and expression ----------------------

TEST(DemoFirmware, DrumKeysOnChannel10AreUnpitchedAndPitchedOnChannel1) {
    // Each key of the kit alone: on channel 10 it is a drum, on channel 1 a piano note. A
    // drum is not pitched like a melodic note: little of its energy lies on the harmonics
    // of the key, or it has died away (20 dB down) within 0.4 s. The piano note holds its
    // pitch and its level.
    const auto& kit = orvale_demo::drum_kit();
    ASSERT_GE(kit.size(), 24u);
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    u.send({0xB9, 91, 0, 0xB0, 91, 0});  // no reverb, so that the decays are the sounds' own
    int drums_heard = 0;
    for (const auto& k : kit) {
        SCOPED_TRACE(std::to_string(k.key) + " " + k.name);
        const double f = key_frequency(k.key);
        for (uint8_t channel : {9, 0}) {
            size_t start = u.frames.size() / 2;
            u.send({uint8_t(0x90 | channel), k.key, 110});
            u.run(0.5);
            u.send({uint8_t(0x80 | channel), k.key, 0, uint8_t(0xB0 | channel), 120, 0});
            u.run(0.05);
            // The onset: the first frame that is not silent.
            size_t on = start;
            while (on < start + 6400 && u.frames[2 * on] == 0 && u.frames[2 * on + 1] == 0) ++on;
            ASSERT_LT(on, start + 6400) << "nothing heard on channel " << channel + 1;
            std::vector<double> body = left(u.frames, on + 1280, 12800);  // 20-220 ms
            double share = harmonic_share(body, f);
            double early = rms(left(u.frames, on, 3200)), late = rms(left(u.frames, on + 25600, 3200));
            double decay_db = 20 * std::log10(early / std::max(late, 1e-3));
            if (channel == 9) {
                EXPECT_TRUE(share < 0.3 || decay_db > 20)
                    << "share " << share << ", decay " << decay_db << " dB";
                drums_heard += early > 100;
            } else {
                EXPECT_GT(share, 0.5);
                EXPECT_LT(decay_db, 20);
                EXPECT_NEAR(cents(dominant_frequency(body, f), f), 0, 5);
            }
        }
    }
    EXPECT_EQ(drums_heard, int(kit.size()));
}

TEST(DemoFirmware, DrumsHaveTheirOwnPanAndTheClosedHiHatCutsTheOpenOne) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    auto gain = [](int p) { return int(std::lround(64.0 * std::sin(p / 127.0 * M_PI / 2))); };
    u.send({0x99, 46, 100});  // open hi-hat
    u.run(0.05);
    ASSERT_EQ(u.voice_note(0), 46);
    for (const auto& k : orvale_demo::drum_kit())
        if (k.key == 46) {
            EXPECT_EQ(u.emu->pcm.ram2[0][1], gain(127 - k.pan) << 8 | gain(k.pan));
        }
    // It rings on after its note-off ...
    u.send({0x89, 46, 0});
    u.run(0.1);
    EXPECT_NE(u.voice_state(0), 0);
    EXPECT_GT(u.emu->pcm.ram2[0][9], 1000);
    // ... until a closed hi-hat stops it within a few milliseconds.
    u.send({0x99, 42, 100});
    u.run(0.03);
    EXPECT_EQ(u.voice_note(1), 42);
    EXPECT_TRUE(u.voice_state(0) == 0 || u.emu->pcm.ram2[0][9] == 0);
}

TEST(DemoFirmware, DrumVoicesFadeAndGiveWayToMelodicNotes) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    // 28 crash cymbals, one every 5 ms: every voice rings with a long drum, fading.
    for (int i = 0; i < 28; ++i) {
        u.send({0x99, 49, 100});
        u.run(0.005);
    }
    u.run(0.1);
    for (int v = 0; v < 28; ++v) {
        EXPECT_EQ(u.voice_state(v), 2) << v;  // released at once: it plays to its end
        EXPECT_EQ(u.ram("voices", 16 * v + 3), 1) << v;
    }
    // 28 held organ notes take every voice back from them.
    u.send({0xC0, 16});
    for (int i = 0; i < 28; ++i) u.send({uint8_t(0x90 | melodic_channel(i)), uint8_t(40 + i), 100});
    u.run(0.1);
    std::set<int> notes;
    for (int v = 0; v < 28; ++v) {
        EXPECT_EQ(u.voice_state(v), 1) << v;
        EXPECT_EQ(u.ram("voices", 16 * v + 3), 0) << v;
        notes.insert(u.voice_note(v));
    }
    EXPECT_EQ(notes.size(), 28u);
    // Left alone, drums free their voices once they have faded.
    u.send({0xB0, 120, 0, 0xB1, 120, 0, 0xB2, 120, 0, 0xB3, 120, 0, 0xB4, 120, 0,
            0xB5, 120, 0, 0xB6, 120, 0, 0xB7, 120, 0, 0xB8, 120, 0, 0xBA, 120, 0,
            0xBB, 120, 0, 0xBC, 120, 0, 0xBD, 120, 0, 0xBE, 120, 0, 0xBF, 120, 0});
    u.run(0.05);
    for (int key : {36, 38, 42, 49, 56, 60}) u.send({0x99, uint8_t(key), 127});
    u.run(0.1);
    int sounding = 0;
    for (int v = 0; v < 28; ++v) sounding += u.voice_state(v) != 0;
    EXPECT_EQ(sounding, 6);
    u.run(4.0);
    for (int v = 0; v < 28; ++v) EXPECT_EQ(u.voice_state(v), 0) << v;
    EXPECT_EQ(u.emu->pcm.enable_stage, 0u);
}

// Level of a held organ note (it holds its level) at key 69, after 0.3 s, on its
// fundamental.
double held_level(std::initializer_list<uint8_t> setup) {
    DemoUnit u;
    if (!u.emu) return 0;
    u.run(0.05);
    u.send({0xC0, 16, 0xB0, 91, 0});
    u.send(setup);
    u.send({0x90, 69, 100});
    u.run(0.4);
    size_t end = u.frames.size() / 2;
    return dft_amplitude(left(u.frames, end - 6400, 6400), 440.0);
}

TEST(DemoFirmware, VolumeAndExpressionFollowTheSquareOfTheirProduct) {
    // The level goes as (volume x expression / 127^2)^2: half the volume or half the
    // expression is a quarter of the level (-12 dB), both at 100 give (100/127)^4.
    const double full = held_level({0xB0, 7, 127, 0xB0, 11, 127});
    ASSERT_GT(full, 200);
    const struct {
        uint8_t volume, expression;
    } cases[] = {{64, 127}, {127, 64}, {100, 100}, {127, 32}, {90, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.volume) + " " + std::to_string(c.expression));
        double want = 20 * std::log10(std::pow(c.volume * c.expression / (127.0 * 127.0), 2));
        double got = 20 * std::log10(held_level({0xB0, 7, c.volume, 0xB0, 11, c.expression}) / full);
        EXPECT_NEAR(got, want, 0.5);
    }
    // An expression change moves a sounding note's level, smoothly but within 10 ms.
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    u.send({0xC0, 16, 0xB0, 91, 0, 0xB0, 7, 127, 0x90, 69, 100});
    u.run(0.3);
    u.send({0xB0, 11, 64});
    u.run(0.2);
    size_t end = u.frames.size() / 2;
    double after = dft_amplitude(left(u.frames, end - 6400, 6400), 440.0);
    EXPECT_NEAR(20 * std::log10(after / full), 20 * std::log10(std::pow(64 / 127.0, 2)), 0.5);
}

TEST(DemoFirmware, PitchBendFollowsItsRangeFromRpn0) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    u.send({0xC0, 73, 0xB0, 91, 0, 0x90, 69, 100});  // flute A4
    u.run(0.3);
    auto pitch = [&](double f) {
        u.run(0.15);
        size_t end = u.frames.size() / 2;
        return cents(dominant_frequency(left(u.frames, end - 6400, 6400), f), 440.0);
    };
    EXPECT_NEAR(pitch(440.0), 0, 2);
    // Full up and full down with the default range: two semitones.
    u.send({0xE0, 0x7F, 0x7F});
    EXPECT_NEAR(pitch(440.0 * std::pow(2.0, 2 / 12.0)), 200 * 8191 / 8192.0, 5);
    u.send({0xE0, 0x00, 0x00});
    EXPECT_NEAR(pitch(440.0 * std::pow(2.0, -2 / 12.0)), -200, 5);
    // RPN 0 set to 12: full up is an octave; half up (0x5000 = 4096 above centre) a fifth... of
    // 12 x 4096 / 8192 = 6 semitones.
    u.send({0xB0, 101, 0, 0xB0, 100, 0, 0xB0, 6, 12, 0xE0, 0x7F, 0x7F});
    EXPECT_NEAR(pitch(880.0), 1200 * 8191 / 8192.0, 5);
    u.send({0xE0, 0x00, 0x60});
    EXPECT_NEAR(pitch(440.0 * std::pow(2.0, 6 / 12.0)), 600, 5);
    // A new note starts at the bent pitch; reset all controllers takes the bend back.
    u.send({0xB0, 121, 0});
    EXPECT_NEAR(pitch(440.0), 0, 2);
}

TEST(DemoFirmware, ModulationAddsVibrato) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    u.send({0xC0, 16, 0xB0, 91, 0, 0x90, 69, 100, 0xB0, 1, 127});
    u.run(0.5);
    // The increment swings around A4's, up to about half a semitone either way.
    uint32_t lo = 0xFFFF, hi = 0;
    for (int i = 0; i < 40; ++i) {
        u.run(0.005);
        lo = std::min<uint32_t>(lo, u.emu->pcm.ram2[0][0]);
        hi = std::max<uint32_t>(hi, u.emu->pcm.ram2[0][0]);
    }
    const double base = expected_increment(69);
    EXPECT_NEAR(cents(hi, base), 45, 10);
    EXPECT_NEAR(cents(lo, base), -45, 10);
    // Modulation 0 puts it back at once.
    u.send({0xB0, 1, 0});
    u.run(0.02);
    EXPECT_NEAR(u.emu->pcm.ram2[0][0], base, 1);
}

TEST(DemoFirmware, SustainPedalHoldsNotesPastTheirNoteOff) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    u.send({0xC0, 16, 0xB0, 91, 0, 0xB0, 64, 127, 0x90, 69, 100});
    u.run(0.3);
    u.send({0x80, 69, 0});
    u.run(0.7);
    EXPECT_EQ(u.voice_state(0), 3);  // sustained
    size_t end = u.frames.size() / 2;
    const double held = rms(left(u.frames, end - 6400, 6400));
    EXPECT_GT(held, 200);
    // Pedal up: the note is released and dies away.
    u.send({0xB0, 64, 0});
    u.run(1.0);
    end = u.frames.size() / 2;
    EXPECT_LT(rms(left(u.frames, end - 6400, 6400)), held / 100);
    EXPECT_EQ(u.voice_state(0), 0);
    // Without the pedal the same note-off releases at once.
    u.send({0x90, 69, 100});
    u.run(0.3);
    u.send({0x80, 69, 0});
    u.run(0.1);
    EXPECT_NE(u.voice_state(0), 3);
    end = u.frames.size() / 2;
    EXPECT_LT(rms(left(u.frames, end - 640, 640)), held / 100);
    // All notes off leaves sustained notes to the pedal; all sound off silences them.
    u.send({0xB0, 64, 127, 0x90, 69, 100});
    u.run(0.05);
    u.send({0xB0, 123, 0});
    u.run(0.05);
    EXPECT_EQ(u.voice_state(0), 3);
    u.send({0xB0, 120, 0});
    u.run(0.05);
    EXPECT_EQ(u.voice_state(0), 0);
    EXPECT_FALSE(u.enabled(0));
    // Channel pressure and key pressure change nothing.
    u.send({0x90, 69, 100, 0xD0, 90, 0xA0, 69, 40});
    u.run(0.05);
    EXPECT_EQ(u.voice_state(0), 1);
    EXPECT_EQ(u.diagnostics(), "");
}

TEST(DemoFirmware, AMezzoFortePianoNoteIsWellHeard) {
    // The mix leaves headroom for dense songs, but a single piano note at velocity 80
    // (mezzo forte, 8 dB below velocity 127 by the square law of velocity) with the
    // default volume still peaks above -27 dBFS.
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    u.send({0x90, 60, 80});
    u.run(1.0);
    int peak = 0;
    for (int16_t s : u.frames) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(20 * std::log10(peak / 32768.0), -27.0);
    EXPECT_LT(20 * std::log10(peak / 32768.0), -12.0);
}

}  // namespace

namespace {

// --- the live player with -romdir: ------------------------------------------------------

struct Bmp {
    int width = 0, height = 0, bpp = 0;
    std::vector<uint8_t> data;
    size_t offset = 0;
    bool ok() const { return width > 0 && (bpp == 24 || bpp == 32); }
    // R, G, B of pixel (x, y), y from the top.
    std::array<uint8_t, 3> rgb(int x, int y) const {
        int ah = std::abs(height);
        int row = height > 0 ? ah - 1 - y : y;
        size_t stride = (size_t(width) * size_t(bpp / 8) + 3) & ~size_t(3);
        const uint8_t* p = &data[offset + size_t(row) * stride + size_t(x) * size_t(bpp / 8)];
        return {p[2], p[1], p[0]};
    }
};

Bmp read_bmp(const std::string& path) {
    Bmp b;
    b.data = orvale_test::read_file(path);
    if (b.data.size() < 54 || b.data[0] != 'B' || b.data[1] != 'M') return b;
    auto le32 = [&](size_t i) {
        return uint32_t(b.data[i]) | uint32_t(b.data[i + 1]) << 8 | uint32_t(b.data[i + 2]) << 16 |
               uint32_t(b.data[i + 3]) << 24;
    };
    b.offset = le32(10);
    b.width = int(le32(18));
    b.height = int(int32_t(le32(22)));
    b.bpp = b.data[28] | b.data[29] << 8;
    return b;
}

TEST(PlayerRomDir, StartsHeadlessWithTheDemoSetAndShowsItsLcd) {
    // The player, started from the build tree (whose base path holds no ROM set), finds the
    // demo set through -romdir:, runs its firmware, and draws the part's fields from the
    // firmware's LCD over the back.data picture found in the same directory. The video
    // driver writes every presented frame to a BMP file in the working directory.
    orvale_test::TempDir cwd;
    orvale_test::ProcessOptions po;
    po.env["SDL_AUDIODRIVER"] = "dummy";
    po.env["SDL_VIDEODRIVER"] = "dummy";
    po.env["SDL_VIDEO_DUMMY_SAVE_FRAMES"] = "1";
    po.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    po.cwd = cwd.path();
    orvale_test::ChildProcess child(orvale_test::player_path(), {"-romdir:" + kRomDir + "/"}, po);
    ASSERT_TRUE(child.started());
    for (int i = 0;
         i < 500 && child.out_so_far().find("Audio Actual") == std::string::npos && child.running(); ++i)
        usleep(10000);
    usleep(1500000);
    child.send_signal(SIGTERM);
    orvale_test::ProcessResult r = child.wait(std::chrono::milliseconds(10000));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("Base path is:"), std::string::npos);
    EXPECT_NE(r.out.find("ROM set autodetect: SC-55mk1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Audio Actual: F=S16LSB, C=2, R=64000, B=128\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Unknown"), std::string::npos) << r.out;  // the firmware touches nothing unmapped

    // The newest frame: the cell of DDRAM 0x03, the 'A' of "Acoustic Piano" (part 1's
    // instrument), at x 153, y 11; each dot is a 5 x 5 block 6 pixels apart. Row 0 of 'A'
    // is 01110, row 4 is 11111.
    std::string newest;
    DIR* d = opendir(cwd.path().c_str());
    ASSERT_TRUE(d);
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".bmp" && n > newest) newest = n;
    }
    closedir(d);
    ASSERT_FALSE(newest.empty()) << "no frame was presented";
    Bmp frame = read_bmp(cwd.file(newest));
    ASSERT_TRUE(frame.ok());
    ASSERT_EQ(frame.width, 741);
    auto lit = [&](int row, int dot) {
        auto c = frame.rgb(153 + 6 * dot + 2, 11 + 6 * row + 2);
        return c[0] < 0x40 && c[1] < 0x40;  // lit dots are black, unlit ones orange
    };
    const int row0[5] = {0, 1, 1, 1, 0}, row4[5] = {1, 1, 1, 1, 1};
    for (int dot = 0; dot < 5; ++dot) {
        EXPECT_EQ(lit(0, dot), bool(row0[dot])) << dot;
        EXPECT_EQ(lit(4, dot), bool(row4[dot])) << dot;
    }
}

}  // namespace
