// Our own demo ROM set: the wave encoder and the board wiring, and the firmware running
// on the emulated board (boot, sound-chip set-up, MIDI, voices, LCD).
//
// The set is generated at build time into build/demo/roms; firmware addresses come from
// the generator's listing (build/demo/firmware.lst), so these tests follow the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/emulator.h"
#include "app/midi_queue.h"
#include "app/rom.h"
#include "app/work.h"
#include "demo/wave_rom.h"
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
    // The reverb feedback ramps toward its target level 60 (30 as a coefficient).
    EXPECT_GT(pcm.ram2[30][9], 0);
    EXPECT_LE(pcm.ram2[30][9], 60 * 128);
    // Serial reception with its interrupt; the core sleeps in its main loop, waiting.
    EXPECT_EQ(u.emu->devregs.regs[0x5A], 0x50);
    EXPECT_TRUE(u.emu->mcu.sleeping);
    EXPECT_EQ(u.emu->mcu.sr & 0x0700, 0);
    EXPECT_EQ(u.diagnostics(), "");
    // Nothing plays: the output is digital silence.
    for (int16_t s : u.frames) ASSERT_EQ(s, 0);
}

}  // namespace
