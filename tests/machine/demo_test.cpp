// Our own demo ROM set: the wave encoder and the board wiring, and the firmware running
// on the emulated board (boot, sound-chip set-up, MIDI, voices, LCD).
//
// The set is generated at build time into build/demo/roms; firmware addresses come from
// the generator's listing (build/demo/firmware.lst), so these tests follow the source.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "demo/wave_rom.h"
#include "host/options.h"
#include "machine/emulator.h"
#include "machine/midi_queue.h"
#include "machine/rom.h"
#include "machine/work.h"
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

// Symbols of the firmware, from the generator's listing.
std::map<std::string, uint32_t> firmware_symbols() {
    std::map<std::string, uint32_t> symbols;
    std::ifstream in(kDemoDir + "/firmware.lst");
    std::string line;
    bool in_symbols = false;
    while (std::getline(in, line)) {
        if (line == "; symbols") {
            in_symbols = true;
            continue;
        }
        size_t eq = line.find(" = 0x");
        if (in_symbols && eq != std::string::npos)
            symbols[line.substr(0, eq)] = uint32_t(std::stoul(line.substr(eq + 5), nullptr, 16));
    }
    return symbols;
}

std::shared_ptr<const RomImages> demo_images() {
    static std::shared_ptr<const RomImages> images = [] {
        RomLoader loader;
        std::shared_ptr<RomImages> roms;
        if (!rom_open_set(loader, kRomDir, RomSet::SC55mk1)) {
            ADD_FAILURE() << rom_missing_message(loader);
            return roms;
        }
        roms = std::make_shared<RomImages>();
        if (const char* e = rom_load_images(loader, model_flags_for(RomSet::SC55mk1), *roms)) {
            ADD_FAILURE() << e;
            roms.reset();
        }
        return roms;
    }();
    return images;
}

// One emulated SC-55mk1 board running the demo firmware.
class DemoUnit {
   public:
    DemoUnit() : sym(firmware_symbols()) {
        auto roms = demo_images();
        if (!roms) return;
        emu = emu_create(Options{}, RomSet::SC55mk1, roms);
        diag = std::tmpfile();
        emu->out = diag;
        emu->ring.samples.assign(8192, 0);
        emu->ring.size = 8192;
        emu_reset(*emu);
    }
    ~DemoUnit() {
        if (diag) std::fclose(diag);
    }

    // Runs the board for `seconds` of its time (64000 frames per second), keeping the frames.
    void run(double seconds) {
        uint64_t target = frames.size() / 2 + uint64_t(seconds * 64000);
        while (frames.size() / 2 < target) {
            const int32_t align = (emu->pcm.output_mode & 0x40) ? ~3 : ~1;
            emu->ring.write_pos.store(emu->ring.write_pos.load() & align);
            work_pass(*emu);
            int32_t ready = emu->ring.write_pos.load() & ~3;
            while (rp != ready) {
                frames.push_back(emu->ring.samples[size_t(rp)]);
                frames.push_back(emu->ring.samples[size_t(rp) + 1]);
                rp = (rp + 2) % emu->ring.size;
            }
            emu->ring.read_pos.store(rp);
        }
    }
    void send(std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> b(bytes);
        midi_queue_push(emu->midi, b.data(), b.size());
    }
    uint8_t ram(const std::string& name, int index = 0) {
        return emu->board.work_ram[(sym.at(name) + index) & 0x7FFF];
    }
    uint8_t voice_state(int v) { return ram("voices", 8 * v + 0); }
    int voice_note(int v) { return ram("voices", 8 * v + 2); }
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
    std::unique_ptr<Emulator> emu;
    FILE* diag = nullptr;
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
    auto sym = firmware_symbols();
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

// Amplitude of harmonic h of frequency f in the left channel over [from, from + n), by
// correlation with a sine and a cosine over whole periods (a plain DFT bin).
double harmonic(const std::vector<int16_t>& frames, size_t from, size_t n, double f, int h) {
    double c = 0, s = 0;
    for (size_t i = 0; i < n; ++i) {
        double p = 2 * M_PI * f * h * double(i) / 64000.0;
        c += frames[2 * (from + i)] * std::cos(p);
        s += frames[2 * (from + i)] * std::sin(p);
    }
    return 2 * std::sqrt(c * c + s * s) / double(n);
}

// Equal-tempered increment of a key in its pitch zone, worked out here: the longest loop
// (2048 samples down to 8) whose increment at 32000 periods per second still fits 16 bits.
uint32_t expected_increment(int key, uint32_t* loop_length = nullptr) {
    double f = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    for (uint32_t len = 2048; len >= 8; len /= 2) {
        double inc = std::round(f * len / 32000.0 * 16384.0);
        if (inc <= 65535 || len == 8) {
            if (loop_length) *loop_length = len;
            return uint32_t(inc);
        }
    }
    return 0;
}

TEST(DemoFirmware, GreetsOnTheLcdAndShowsChannelActivity) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.1);
    const LcdController& lcd = u.emu->lcd;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lcd.ddram), 19), "DMOHello, Orvale!  ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lcd.ddram + 0x28), 18), "VOI 00 ONREVCHO ON");
    // The block matrix: user characters 0-3 above, 4-7 below, all dark before any note.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lcd.ddram[0x14 + k], k);
        EXPECT_EQ(lcd.ddram[0x3C + k], 4 + k);
    }
    for (uint8_t row : lcd.cgram) EXPECT_EQ(row, 0);

    // One note on each of channels 1, 6 and 16 at velocities 127, 64 and 8: bars of
    // 127 / 8 + 1 = 16, 9 and 2 rows in matrix columns 0, 5 and 15.
    u.send({0x90, 60, 127, 0x95, 62, 64, 0x9F, 64, 8});
    u.run(0.1);
    auto lit = [&](int column, int row) {  // matrix row 0 at the top, 15 at the bottom
        int k = column / 5, bit = 4 - column % 5;
        int ch = row < 8 ? k : 4 + k;
        return (lcd.cgram[ch * 8 + row % 8] >> bit) & 1;
    };
    const struct { int column, height; } bars[] = {{0, 16}, {5, 9}, {15, 2}, {1, 0}, {14, 0}};
    for (const auto& b : bars)
        for (int row = 0; row < 16; ++row)
            EXPECT_EQ(lit(b.column, row), row >= 16 - b.height) << b.column << " " << row;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lcd.ddram + 0x28), 6), "VOI 03");

    // After the notes are released the bars fall, one row per 40 ms tick.
    u.send({0x80, 60, 0, 0x85, 62, 0, 0x8F, 64, 0});
    u.run(0.8);
    for (uint8_t row : lcd.cgram) EXPECT_EQ(row, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lcd.ddram + 0x28), 6), "VOI 00");
    EXPECT_EQ(u.diagnostics(), "");
}

TEST(DemoFirmware, NoteOnPlaysA440AtTheUnitsRate) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    u.send({0x90, 69, 100});
    u.run(1.1);
    ASSERT_TRUE(u.enabled(0));
    EXPECT_EQ(u.voice_state(0), 1);
    EXPECT_EQ(u.voice_note(0), 69);
    const PcmChip& pcm = u.emu->pcm;
    uint32_t len = 0;
    EXPECT_EQ(pcm.ram2[0][0], expected_increment(69, &len));
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(pcm.ram1[0][0] - pcm.ram1[0][2] + 1, len);  // loop end - start
    EXPECT_EQ(pcm.ram2[0][7] & 0x1F, 0);                  // its own pitch slot
    EXPECT_EQ(pcm.ram2[0][3] >> 8, 200);                  // amplitude target: twice the velocity
    // 440 cycles in the last second of output, counted on the waveform itself.
    size_t end = u.frames.size() / 2;
    EXPECT_NEAR(upward_crossings(u.frames, end - 64000, end), 440, 1);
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
    EXPECT_EQ(u.ram("voices", 8 * 1 + 1), 2);  // channel 3
    EXPECT_EQ(u.emu->pcm.ram2[0][3] >> 8, 0);  // released: amplitude target 0
    // A real-time byte inside a message changes nothing; a note-off status ends the other.
    u.send({0x82, 0xF8, 62, 0});
    u.run(0.05);
    EXPECT_EQ(u.voice_state(1), 2);
    // The released voices fall silent and become free; the output goes back to zero.
    u.run(1.0);
    EXPECT_EQ(u.voice_state(0), 0);
    EXPECT_EQ(u.voice_state(1), 0);
    EXPECT_FALSE(u.enabled(0));
}

TEST(DemoFirmware, TwentyEightVoicesThenStealing) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    // 28 notes across all 16 channels: every voice sounds.
    for (int i = 0; i < 28; ++i) u.send({uint8_t(0x90 | (i % 16)), uint8_t(40 + i), 100});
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
    // A released voice is taken before a sounding one.
    u.send({0x8A, 50, 0});  // key 50 (voice 10) on channel 11
    u.run(0.02);
    EXPECT_EQ(u.voice_state(10), 2);
    u.send({0x90, 72, 100});
    u.run(0.05);
    EXPECT_EQ(u.voice_note(10), 72);
    EXPECT_EQ(u.voice_state(10), 1);
    EXPECT_EQ(u.voice_note(2), 42);  // the oldest sounding note keeps its voice
    EXPECT_EQ(u.diagnostics(), "");
}

TEST(DemoFirmware, ProgramChangeChoosesTheWave) {
    // Programs 0-3 (and every fourth after): sine, saw, square, organ; the waves live in
    // wave ROMs 1, 2, 3 and 1 (bank fields 0, 2, 4, 0).
    const struct {
        uint8_t program;
        uint16_t bank;
        double h2, h3;  // harmonics 2 and 3 relative to the fundamental
    } sounds[] = {{0, 0, 0.0, 0.0}, {5, 2, 0.5, 1.0 / 3}, {2, 4, 0.0, 1.0 / 3}, {7, 0, 0.5, 0.33}};
    for (const auto& s : sounds) {
        SCOPED_TRACE(int(s.program));
        DemoUnit u;
        ASSERT_TRUE(u.emu);
        u.run(0.05);
        u.send({0xC0, s.program, 0xB0, 91, 0, 0x90, 57, 100});  // A3, no reverb
        u.run(0.5);
        EXPECT_EQ(u.emu->pcm.ram2[0][7] & 0x0F00, s.bank << 8);
        size_t end = u.frames.size() / 2, n = 64000 / 4;  // 55 whole periods of 220 Hz
        double h1 = harmonic(u.frames, end - n, n, 220.0, 1);
        EXPECT_GT(h1, 500);
        EXPECT_NEAR(harmonic(u.frames, end - n, n, 220.0, 2) / h1, s.h2, 0.03);
        EXPECT_NEAR(harmonic(u.frames, end - n, n, 220.0, 3) / h1, s.h3, 0.03);
    }
}

TEST(DemoFirmware, ResetMessagesSilenceEverything) {
    for (auto reset : {std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                       std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}) {
        DemoUnit u;
        ASSERT_TRUE(u.emu);
        u.run(0.05);
        u.send({0xC3, 2, 0x93, 60, 100, 0x90, 64, 100});
        u.run(0.05);
        ASSERT_EQ(u.voice_state(0), 1);
        ASSERT_EQ(u.ram("chan_instr", 3), 2);
        midi_queue_push(u.emu->midi, reset.data(), reset.size());
        u.run(0.05);
        EXPECT_EQ(u.voice_state(0), 0);
        EXPECT_EQ(u.voice_state(1), 0);
        EXPECT_EQ(u.emu->pcm.enable_stage, 0u);
        EXPECT_EQ(u.ram("chan_instr", 3), 0);
        // A message that only looks similar does nothing.
        u.send({0x90, 64, 100, 0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7});
        u.run(0.05);
        EXPECT_EQ(u.voice_state(0), 1);
    }
}

TEST(DemoFirmware, VolumeAndPanSetTheVoiceLevels) {
    DemoUnit u;
    ASSERT_TRUE(u.emu);
    u.run(0.05);
    // Pan law: 127 * sin(pan / 127 * 90 degrees) to the right, the same of 127 - pan to the
    // left, times volume / 128.
    auto gain = [](int p) { return int(std::lround(127.0 * std::sin(p / 127.0 * M_PI / 2))); };
    const struct { uint8_t volume, pan; } cases[] = {{100, 64}, {127, 0}, {127, 127}, {50, 30}};
    int v = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(v);
        u.send({0xB4, 7, c.volume, 0xB4, 10, c.pan, 0x94, uint8_t(60 + v), 100});
        u.run(0.02);
        uint16_t levels = u.emu->pcm.ram2[v][1];
        EXPECT_EQ(levels >> 8, (c.volume * gain(127 - c.pan)) >> 7);
        EXPECT_EQ(levels & 0xFF, (c.volume * gain(c.pan)) >> 7);
        EXPECT_EQ(u.emu->pcm.ram2[v][2] >> 8, 40);  // default reverb depth
        ++v;
    }
}

}  // namespace

namespace {

// --- the live player with -romdir: ------------------------------------------------------

TEST(PlayerRomDir, OptionNamesTheDirectory) {
    const struct {
        std::vector<const char*> args;
        std::string dir;
    } cases[] = {
        {{"p"}, ""},
        {{"p", "-romdir:/some/where"}, "/some/where"},
        {{"p", "-romdir:rel/dir//"}, "rel/dir"},
        {{"p", "-romdir:/"}, "/"},
        {{"p", "-romdir:/a", "-romdir:"}, ""},  // the last one wins; empty: the search again
        {{"p", "-romdir:/a", "-mk1", "-romdir:/b"}, "/b"},
    };
    for (const auto& c : cases) {
        Options o;
        EXPECT_FALSE(options_parse(int(c.args.size()), c.args.data(), o));
        EXPECT_EQ(o.rom_dir, c.dir) << c.args.back();
    }
    Options o;
    const char* with_mk1[] = {"p", "-romdir:/x", "-mk1"};
    options_parse(3, with_mk1, o);
    EXPECT_EQ(o.rom_set, RomSet::SC55mk1);
    EXPECT_FALSE(o.autodetect);
    EXPECT_EQ(options_usage_text().find("romdir"), std::string::npos);  // the usage text is unchanged
}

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
    // demo set through -romdir:, runs its firmware, and draws the greeting from the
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

    // The newest frame: the cell of DDRAM 0x03, the 'H' of "Hello", at x 153, y 11; each dot
    // is a 5 x 5 block 6 pixels apart. Row 0 of 'H' is 10001, row 3 is 11111.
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
    const int row0[5] = {1, 0, 0, 0, 1}, row3[5] = {1, 1, 1, 1, 1};
    for (int dot = 0; dot < 5; ++dot) {
        EXPECT_EQ(lit(0, dot), bool(row0[dot])) << dot;
        EXPECT_EQ(lit(3, dot), bool(row3[dot])) << dot;
    }
}

}  // namespace
