// orvale-demo-gen: builds our own demo ROM set and the demo songs.
//
//   orvale-demo-gen FIRMWARE.asm ROM_DIR SONG_DIR
//
// ROM_DIR gets a complete SC-55mk1-class set (sc55_rom1.bin 32 KB, sc55_rom2.bin 256 KB,
// sc55_waverom1-3.bin 1 MB each); SONG_DIR gets demo.mid, stress.mid and firmware.lst
// (the firmware's listing and symbols). The firmware is assembled from FIRMWARE.asm together with the
// tables computed here: the wave descriptors (start, loop start and loop end of every
// timbre's wave in each pitch zone, and of every drum's one-shot wave), the timbre
// records (envelope, filter, level), the drum kit, the program map, the velocity and
// volume curves, the pitch steps of an octave, the instrument names and the pan law.
// The waves are our own (gm_sounds.h): band-limited single cycles of each timbre, one
// loop per pitch zone, and one-shot drum sounds, all made here.
#include <cerrno>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "demo/gm_sounds.h"
#include "demo/song.h"
#include "demo/wave_rom.h"

namespace {

using namespace orvale_demo;

constexpr double kPeriodRate = 32000.0;  // sample periods per second
constexpr double kPeak = 16384.0;        // wave peak, in the chip's 20-bit sample units
constexpr uint32_t kRom2Size = 0x40000;  // 256 KB
constexpr int kPanScale = 64;            // main-mix level of a voice panned hard to one side

// Waves of a timbre: two per pitch zone, for the lower and the upper keys of the zone.
constexpr int kZoneWaves = 2 * kWaveLevels;

// Bank field (voice word 7, bits 8-11) of each wave ROM with the bank number taken from
// address bits 21-23: wave ROM 1 is bank 0, 2 is bank 1, 3 is bank 2.
constexpr uint8_t kBankField[3] = {0, 2, 4};

double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

uint32_t increment(double freq, int level) {
    return uint32_t(std::llround(freq * level_length(level) / kPeriodRate * 16384.0));
}

// The largest zone (longest loop, most partials) whose increment stays at two samples per
// period or less, which leaves an octave of pitch bend before the 16-bit increment runs out.
int key_level(int key) {
    for (int level = kWaveLevels - 1; level > 0; --level)
        if (increment(key_frequency(key), level) <= 0x8000) return level;
    return 0;
}

// A wave descriptor: bank, then the start, loop start and loop end addresses, each as a
// page byte and a word, in a 16-byte record.
std::string wave_record(int rom, uint32_t start, uint32_t loop_start, uint32_t end, const std::string& what) {
    char line[200];
    auto a = [](uint32_t x) {
        char b[40];
        std::snprintf(b, sizeof b, "0x%02X, 0x%02X, 0x%02X", x >> 16, (x >> 8) & 0xFF, x & 0xFF);
        return std::string(b);
    };
    std::snprintf(line, sizeof line, "        .byte %u, %s, 0, %s, 0, %s, 0, 0, 0, 0   ; %s\n",
                  kBankField[rom], a(start).c_str(), a(loop_start).c_str(), a(end).c_str(), what.c_str());
    return line;
}

template <typename T>
void byte_table(std::ostringstream& out, const char* label, const std::vector<T>& v, int per_line = 16) {
    out << label << "\n";
    for (size_t i = 0; i < v.size(); ++i)
        out << (i % per_line ? ", " : "        .byte ") << int(v[i])
            << (i % per_line == size_t(per_line - 1) || i + 1 == v.size() ? "\n" : "");
}

std::string padded(const std::string& s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

// The generated tables, appended to the firmware source.
std::string generated_tables(WaveRomImage (&roms)[3]) {
    std::ostringstream t;
    t << "\n; --- tables computed by orvale-demo-gen ---\n";
    t << "        .org 0x40000\n        .asciz \"Orvale SC-55 demo firmware, ROM 2\"\n";
    t << "        .align 16\nwave_desc:   ; per wave: bank, start, loop start, loop end\n";
    const auto& tim = timbres();
    for (size_t i = 0; i < tim.size(); ++i) {
        // the first half of the timbres in wave ROM 1, the second half in wave ROM 3
        const int rom = i < tim.size() / 2 ? 0 : 2;
        for (int level = 0; level < kWaveLevels; ++level)
            for (int half = 0; half < 2; ++half) {
                const uint32_t length = level_length(level);
                // The keys of this half zone play the cycle at increments from 1 (or the
                // square root of 2) to the square root of 2 (or 2) samples per period; the
                // partials stop below 15 kHz at the highest of them.
                const double top_inc = half ? 2.0 : std::sqrt(2.0), mid_inc = half ? 1.68 : 1.19;
                const uint32_t max_h = std::max<uint32_t>(1, uint32_t(15000.0 * length / (kPeriodRate * top_inc)));
                std::vector<double> cycle =
                    timbre_cycle(tim[i], int(i), length, max_h, kPeak, mid_inc * kPeriodRate / length);
                WaveLoop loop = roms[rom].add_loop(cycle);
                t << wave_record(rom, loop.start, loop.start, loop.end,
                                 std::string(tim[i].name) + ", " + std::to_string(length) + " samples" +
                                     (half ? ", upper keys" : ", lower keys"));
            }
    }
    t << "DRUM_WAVES = " << tim.size() * kZoneWaves << "\n";
    for (int d = 0; d < int(DrumWave::Count); ++d) {
        auto shot = roms[1].add_oneshot(drum_samples(DrumWave(d), kPeak));
        t << wave_record(1, shot.start, shot.loop_start, shot.end, "drum wave " + std::to_string(d));
    }

    t << "        .align 2\ntimbre_table:   ; wave (word), attack, decay, sustain, release, cutoff, damping, level\n";
    for (size_t i = 0; i < tim.size(); ++i) {
        const Timbre& x = tim[i];
        const size_t wave = i * kZoneWaves;
        t << "        .byte " << (wave >> 8) << ", " << (wave & 0xFF) << ", " << int(x.attack) << ", "
          << int(x.decay) << ", " << int(x.sustain) << ", " << int(x.release) << ", " << int(x.cutoff) << ", "
          << int(x.damping) << ", " << int(x.level) << ", 0, 0, 0, 0, 0, 0, 0   ; " << x.name << "\n";
    }
    t << "        .align 2\ndrum_table:   ; per kit, per key: wave (word), increment (word), pan, level, decay, group\n";
    for (const Kit& kit : drum_kits()) {
        t << "; " << kit.name << "\n";
        std::vector<DrumKey> by_key(128, DrumKey{0, nullptr, DrumWave::Count, 0, 0, 0, 0, 0});
        for (const DrumKey& k : kit.keys) by_key[k.key] = k;
        for (int key = 0; key < 128; ++key) {
            const DrumKey& k = by_key[key];
            if (!k.name) {
                t << "        .byte 0xFF, 0xFF, 0, 0, 0, 0, 0, 0\n";
                continue;
            }
            uint32_t inc = uint32_t(std::lround(k.rate * 16384.0));
            uint32_t wave = uint32_t(tim.size() * kZoneWaves + int(k.wave));
            t << "        .byte " << (wave >> 8) << ", " << (wave & 0xFF) << ", " << (inc >> 8) << ", "
              << (inc & 0xFF) << ", " << int(k.pan) << ", " << int(k.level) << ", " << int(k.decay) << ", "
              << int(k.group) << "   ; " << key << " " << k.name << "\n";
        }
    }
    std::vector<int> prog(128), lvl(128), vel(128), vol(253);
    for (int p = 0; p < 128; ++p) prog[p] = program_timbre(p);
    std::vector<int> sub(128);
    for (int k = 0; k < 128; ++k) {
        lvl[k] = key_level(k);
        sub[k] = 2 * lvl[k] + (increment(key_frequency(k), lvl[k]) > uint32_t(std::lround(16384 * std::sqrt(2.0))));
    }
    // Velocity: the peak follows the square of the velocity, as General MIDI practice has
    // it: velocity 64 is 12 dB and velocity 32 24 dB below velocity 127.
    for (int v = 0; v < 128; ++v) vel[v] = int(std::lround(255.0 * std::pow(v / 127.0, 2.0)));
    // Volume and expression: the level follows the square of their product; the index is
    // volume x expression / 64.
    for (int i = 0; i < 253; ++i)
        vol[i] = int(std::lround(std::min(255.0, 255.0 * std::pow(i * 64.0 / 16129.0, 2))));
    byte_table(t, "program_timbre:   ; program -> timbre", prog);
    byte_table(t, "note_lvl:   ; pitch zone of every key", lvl);
    byte_table(t, "note_wave:   ; wave of every key within its timbre's: 2 x zone + upper half", sub);
    byte_table(t, "vel_curve:   ; velocity -> peak of the amplitude ramp", vel);
    byte_table(t, "vol_curve:   ; volume x expression / 64 -> target of the second amplitude ramp", vol);
    t << "        .align 2\ninc_mant:   ; increment at 1/64 semitone steps within an octave, times 512\n";
    // Increment = f x L / 32000 x 16384 with f = 440 x 2^((P / 64 - 69) / 12): for P = 768 o + m
    // and L = 8 << level that is inc_mant[m] x 2^(o + level - 9).
    const double c = 440.0 * std::pow(2.0, -69.0 / 12.0) * 8.0 * 16384.0 / kPeriodRate * 512.0;
    for (int m = 0; m < 768; ++m)
        t << (m % 12 ? ", " : "        .word ") << std::lround(c * std::pow(2.0, m / 768.0))
          << (m % 12 == 11 ? "\n" : "");
    t << "prog_names:   ; 16 characters each\n";
    for (int p = 0; p < 128; ++p) t << "        .ascii \"" << padded(program_name(p), 16) << "\"\n";
    t << "kit_names:   ; 16 characters each\n";
    for (const Kit& kit : drum_kits()) t << "        .ascii \"" << padded(kit.name, 16) << "\"\n";
    std::vector<int> kit_of(128);
    for (int p = 0; p < 128; ++p) kit_of[p] = program_kit(p);
    byte_table(t, "program_kit:   ; program on channel 10 -> kit", kit_of);
    t << "\n        .org 0x7000\npan_gain:    ; " << kPanScale << " * sin(pan / 127 * 90 degrees)\n";
    for (int p = 0; p < 128; ++p)
        t << (p % 16 ? ", " : "        .byte ") << std::lround(kPanScale * std::sin(p / 127.0 * std::numbers::pi / 2))
          << (p % 16 == 15 ? "\n" : "");
    return t.str();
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

    // Waves and tables.
    WaveRomImage roms[3];
    std::string tables;
    try {
        tables = generated_tables(roms);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvale-demo-gen: %s\n", e.what());
        return 1;
    }

    std::string full = source.str() + tables;
    orvale_asm::AsmResult r =
        orvale_asm::assemble(full, {{"WAVE_LEVELS", kWaveLevels}, {"NTIMBRES", int64_t(timbres().size())}});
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
