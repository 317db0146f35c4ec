// orvale-demo-gen: builds our own demo ROM set and the demo songs.
//
//   orvale-demo-gen FIRMWARE.asm ROM_DIR SONG_DIR
//
// ROM_DIR gets a complete SC-55mk1-class set (sc55_rom1.bin 32 KB, sc55_rom2.bin 256 KB,
// sc55_waverom1-3.bin 1 MB each); SONG_DIR gets demo.mid, stress.mid and firmware.lst
// (the firmware's listing and symbols). The firmware is assembled from FIRMWARE.asm together with the
// tables computed here: equal-tempered pitch increments (A4 = 440 Hz at 64000 frames per
// second, two frames per sample period), the pitch zone of every key, the loop addresses
// of every wave and zone, the program map and the pan law. The waves are our own
// band-limited single cycles (sine, saw, square, organ), one loop per pitch zone.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "demo/song.h"
#include "demo/wave_rom.h"

namespace {

using namespace orvale_demo;

constexpr double kPeriodRate = 32000.0;  // sample periods per second
constexpr double kPeak = 8192.0;         // wave peak, in the chip's 20-bit sample units
constexpr uint32_t kRom2Size = 0x40000;  // 256 KB

struct WaveDef {
    Waveform form;
    int rom;  // 0, 1, 2: wave ROM 1, 2, 3
};

std::vector<WaveDef> wave_defs() {
    std::vector<double> saw, square;
    for (int h = 1; h <= 64; ++h) {
        saw.push_back(1.0 / h);
        square.push_back(h % 2 ? 1.0 / h : 0.0);
    }
    return {
        {{"sine", {1.0}}, 0},
        {{"saw", saw}, 1},
        {{"square", square}, 2},
        {{"organ", {1.0, 0.5, 0.33, 0.25, 0.0, 0.15, 0.0, 0.1}}, 0},
    };
}

// Bank field (voice word 7, bits 8-11) of each wave ROM with the bank number taken from
// address bits 21-23: wave ROM 1 is bank 0, 2 is bank 1, 3 is bank 2.
constexpr uint8_t kBankField[3] = {0, 2, 4};

double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

uint32_t increment(double freq, int level) {
    return uint32_t(std::llround(freq * level_length(level) / kPeriodRate * 16384.0));
}

// The largest zone (longest loop, most partials) whose increment still fits 16 bits:
// fewer than four samples per period, so the highest partial stays below 16 kHz.
int key_level(int key) {
    for (int level = kWaveLevels - 1; level > 0; --level)
        if (increment(key_frequency(key), level) <= 0xFFFF) return level;
    return 0;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "orvale-demo-gen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "orvale-demo-gen: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: orvale-demo-gen FIRMWARE.asm ROM_DIR SONG_DIR\n");
        return 2;
    }
    const std::string rom_dir = argv[2], song_dir = argv[3];
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "orvale-demo-gen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();

    // Waves.
    WaveRomImage roms[3];
    std::vector<WaveDef> waves = wave_defs();
    std::ostringstream tables;
    tables << "\n; --- tables computed by orvale-demo-gen ---\n";
    tables << "        .org 0x40000\n        .align 8\nwave_desc:   ; per wave and pitch zone: bank, start, "
              "0, end\n";
    for (const WaveDef& w : waves) {
        for (int level = 0; level < kWaveLevels; ++level) {
            uint32_t length = level_length(level);
            std::vector<double> cycle = wave_cycle(w.form, length, length / 8, kPeak);
            WaveLoop loop = roms[w.rom].add_loop(cycle);
            char line[160];
            std::snprintf(
                line, sizeof line,
                "        .byte %u, 0x%02X, 0x%02X, 0x%02X, 0, 0x%02X, 0x%02X, 0x%02X   ; %s, %u samples\n",
                kBankField[w.rom], loop.start >> 16, (loop.start >> 8) & 0xFF, loop.start & 0xFF,
                loop.end >> 16, (loop.end >> 8) & 0xFF, loop.end & 0xFF, w.form.name, length);
            tables << line;
        }
    }
    tables << "note_inc:    ; pitch increment of every key in its zone (0x4000 = one sample per period)\n";
    for (int key = 0; key < 128; ++key)
        tables << (key % 8 ? ", " : "        .word ") << increment(key_frequency(key), key_level(key))
               << (key % 8 == 7 ? "\n" : "");
    tables << "note_lvl:    ; pitch zone of every key\n";
    for (int key = 0; key < 128; ++key)
        tables << (key % 16 ? ", " : "        .byte ") << key_level(key) << (key % 16 == 15 ? "\n" : "");
    tables << "program_instr:   ; program number -> sound\n";
    for (int p = 0; p < 128; ++p)
        tables << (p % 16 ? ", " : "        .byte ") << p % 4 << (p % 16 == 15 ? "\n" : "");
    tables << "        .asciz \"Orvale SC-55 demo firmware, ROM 2\"\n";
    tables << "\n        .org 0x7000\npan_gain:    ; 127 * sin(pan / 127 * 90 degrees)\n";
    for (int p = 0; p < 128; ++p)
        tables << (p % 16 ? ", " : "        .byte ") << std::lround(127.0 * std::sin(p / 127.0 * M_PI / 2))
               << (p % 16 == 15 ? "\n" : "");

    std::string full = source.str() + tables.str();
    orvale_asm::AsmResult r = orvale_asm::assemble(full, {{"WAVE_LEVELS", kWaveLevels}});
    if (!r.ok()) {
        std::fprintf(stderr, "orvale-demo-gen: firmware does not assemble:\n%s\n", r.error_text().c_str());
        return 1;
    }
    std::vector<uint8_t> rom1(0x8000, 0xFF), rom2(kRom2Size, 0xFF);
    orvale_asm::place_rom1(r, rom1);
    orvale_asm::place_rom2(r, rom2);

    // A listing of the firmware (address, bytes, source line) and its symbols, for debugging.
    std::ostringstream lst;
    {
        std::vector<std::string> lines;
        std::istringstream src(full);
        for (std::string l; std::getline(src, l);) lines.push_back(l);
        size_t li = 0;
        for (const auto& entry : r.listing) {
            while (li + 1 < size_t(entry.line))
                lst << "                              " << lines[li++] << "\n";
            char head[40];
            std::snprintf(head, sizeof head, "%05X ", entry.address);
            lst << head;
            std::string bytes;
            for (uint32_t i = 0; i < entry.size && i < 8; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, "%02X ", r.byte_at(entry.address + i).value_or(0));
                bytes += b;
            }
            bytes.resize(24, ' ');
            lst << bytes << lines[li++] << "\n";
        }
        lst << "\n; symbols\n";
        for (const auto& [name, value] : r.symbols)
            lst << name << " = 0x" << std::hex << value << std::dec << "\n";
    }
    std::string listing = lst.str();

    bool ok = write_file(song_dir + "/firmware.lst", std::vector<uint8_t>(listing.begin(), listing.end()));
    ok = ok && write_file(rom_dir + "/sc55_rom1.bin", rom1) && write_file(rom_dir + "/sc55_rom2.bin", rom2);
    const char* wave_names[3] = {"sc55_waverom1.bin", "sc55_waverom2.bin", "sc55_waverom3.bin"};
    for (int i = 0; i < 3 && ok; ++i)
        ok = write_file(rom_dir + "/" + wave_names[i], wave_rom_file(roms[i].linear()));
    ok = ok && write_file(song_dir + "/demo.mid", song_smf(demo_song()));
    ok = ok && write_file(song_dir + "/stress.mid", song_smf(stress_song()));
    return ok ? 0 : 1;
}
