#include "machine/rom.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

// ---------------------------------------------------------------------------
// Sets and flags

const char* rom_set_name(RomSet set) {
    static const char* const names[kRomSetCount] = {
        "SC-55mk2", "SC-55st",  "SC-55mk1", "CM-300/SCC-1", "JV-880",
        "SCB-55",   "RLP-3237", "SC-155",   "SC-155mk2",
    };
    const int i = static_cast<int>(set);
    return i >= 0 && i < kRomSetCount ? names[i] : "";
}

// clang-format off
const char* const RomFileTable[kRomSetCount][kRomSlotCount] = {
    //  slot 0: ROM 1       slot 1: ROM 2       slot 2: wave ROM 1      slot 3: wave ROM 2      slot 4                          slot 5
    {"rom1.bin",         "rom2.bin",         "waverom1.bin",         "waverom2.bin",         "rom_sm.bin",                   nullptr},  // SC55mk2
    {"rom1.bin",         "rom2_st.bin",      "waverom1.bin",         "waverom2.bin",         "rom_sm.bin",                   nullptr},  // SC55st
    {"sc55_rom1.bin",    "sc55_rom2.bin",    "sc55_waverom1.bin",    "sc55_waverom2.bin",    "sc55_waverom3.bin",            nullptr},  // SC55mk1
    {"cm300_rom1.bin",   "cm300_rom2.bin",   "cm300_waverom1.bin",   "cm300_waverom2.bin",   "cm300_waverom3.bin",           nullptr},  // CM300
    {"jv880_rom1.bin",   "jv880_rom2.bin",   "jv880_waverom1.bin",   "jv880_waverom2.bin",   "jv880_waverom_expansion.bin",  "jv880_waverom_pcmcard.bin"},  // JV880
    {"scb55_rom1.bin",   "scb55_rom2.bin",   "scb55_waverom1.bin",   "scb55_waverom2.bin",   nullptr,                        nullptr},  // SCB55
    {"rlp3237_rom1.bin", "rlp3237_rom2.bin", "rlp3237_waverom1.bin", nullptr,                nullptr,                        nullptr},  // RLP3237
    {"sc155_rom1.bin",   "sc155_rom2.bin",   "sc155_waverom1.bin",   "sc155_waverom2.bin",   "sc155_waverom3.bin",           nullptr},  // SC155
    {"rom1.bin",         "rom2.bin",         "waverom1.bin",         "waverom2.bin",         "rom_sm.bin",                   nullptr},  // SC155mk2
};
// clang-format on

ModelFlags model_flags_for(RomSet set) {
    ModelFlags f;
    f.mk1 = set == RomSet::SC55mk1 || set == RomSet::CM300 || set == RomSet::SC155;
    f.cm300 = set == RomSet::CM300;
    f.st = set == RomSet::SC55st;
    f.jv880 = set == RomSet::JV880;
    f.scb55 = set == RomSet::SCB55 || set == RomSet::RLP3237;
    f.sc155 = set == RomSet::SC155 || set == RomSet::SC155mk2;
    f.has_sub_mcu = !f.mk1 && !f.jv880 && !f.scb55;
    return f;
}

// ---------------------------------------------------------------------------
// Descrambling
//
// The wave-ROM chips reach the sound chip through permuted address and data
// lines. Linear address bit k is wired to chip address bit kAddressLine[k]
// (bits 20 and up are straight); linear data bit j is chip data bit
// kDataLine[j].

namespace {

constexpr int kAddressLine[20] = {2, 0, 3, 4, 1, 9, 13, 10, 18, 17, 6, 15, 11, 16, 8, 5, 12, 7, 14, 19};
constexpr int kDataLine[8] = {2, 0, 4, 5, 7, 6, 3, 1};

constexpr size_t kBlock = 0x100000;  // the permutation works within 1 MB blocks

// Chip address of the linear address bits 0-9 and 10-19, each half looked up
// on its own; the two results are ORed.
struct AddressTables {
    std::array<uint32_t, 1024> low{};
    std::array<uint32_t, 1024> high{};
};

constexpr AddressTables make_address_tables() {
    AddressTables t;
    for (uint32_t v = 0; v < 1024; ++v) {
        for (int k = 0; k < 10; ++k) {
            if (v & (1u << k)) {
                t.low[v] |= 1u << kAddressLine[k];
                t.high[v] |= 1u << kAddressLine[k + 10];
            }
        }
    }
    return t;
}

constexpr std::array<uint8_t, 256> make_data_table() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int d = 0;
        for (int j = 0; j < 8; ++j) d |= ((b >> kDataLine[j]) & 1) << j;
        t[b] = static_cast<uint8_t>(d);
    }
    return t;
}

constexpr AddressTables kAddress = make_address_tables();
constexpr std::array<uint8_t, 256> kData = make_data_table();

}  // namespace

void rom_descramble(const uint8_t* src, uint8_t* dest, size_t length) {
    for (size_t block = 0; block < length; block += kBlock) {
        const uint8_t* s = src + block;
        uint8_t* d = dest + block;
        const size_t n = std::min(kBlock, length - block);
        for (size_t hi = 0; hi * 1024 < n; ++hi) {
            const uint32_t chip_high = kAddress.high[hi];
            uint8_t* row = d + hi * 1024;
            const size_t count = std::min<size_t>(1024, n - hi * 1024);
            for (size_t lo = 0; lo < count; ++lo) row[lo] = kData[s[chip_high | kAddress.low[lo]]];
        }
    }
}

void rom_descramble(RomLoader& loader, uint8_t* dest, size_t length) {
    rom_descramble(loader.staging.get(), dest, length);
}

// ---------------------------------------------------------------------------
// Files

RomLoader::~RomLoader() { rom_close_files(*this); }

FILE* rom_open_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    // The C library opens a directory for reading on this host; it is no ROM.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

void rom_close_files(RomLoader& loader) {
    for (FILE*& f : loader.files) {
        if (f) std::fclose(f);
        f = nullptr;
    }
}

RomSet rom_autodetect(const std::string& base_path) {
    for (int set = 0; set < kRomSetCount; ++set) {
        bool all_open = true;
        for (int slot = 0; slot < 5 && all_open; ++slot) {  // slot 5 is never tried
            const char* name = RomFileTable[set][slot];
            if (!name) continue;
            FILE* f = rom_open_file(base_path + "/" + name);
            if (f) {
                std::fclose(f);
            } else {
                all_open = false;
            }
        }
        if (all_open) return static_cast<RomSet>(set);
    }
    return RomSet::SC55mk2;
}

bool rom_open_set(RomLoader& loader, const std::string& base_path, RomSet set) {
    rom_close_files(loader);
    loader.missing.clear();
    loader.required_missing = false;
    const int row = static_cast<int>(set);
    for (int slot = 0; slot < kRomSlotCount; ++slot) {
        const char* name = RomFileTable[row][slot];
        if (!name) continue;
        const std::string path = base_path + "/" + name;
        loader.files[slot] = rom_open_file(path);
        if (loader.files[slot]) continue;
        if (!loader.missing.empty()) loader.missing += ", ";
        loader.missing += path;
        const bool optional = set == RomSet::JV880 && (slot == 4 || slot == 5);
        if (!optional) loader.required_missing = true;
    }
    return !loader.required_missing;
}

std::string rom_missing_message(const RomLoader& loader) {
    return "FATAL ERROR: One of required data ROM files is missing: " + loader.missing + ".\n";
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// Up to `n` bytes of the slot's file; the count obtained (0 when not open).
size_t read_slot(RomLoader& loader, int slot, void* dest, size_t n) {
    FILE* f = loader.files[slot];
    return f ? std::fread(dest, 1, n, f) : 0;
}

// Reads a wave ROM of `size` bytes into the staging buffer and descrambles it.
bool load_wave(RomLoader& loader, int slot, uint8_t* dest, size_t size) {
    if (read_slot(loader, slot, loader.staging.get(), size) < size) return false;
    rom_descramble(loader, dest, size);
    return true;
}

// An optional JV-880 image: any non-empty file is taken; what a short file
// does not supply is zero, never bytes left in the staging buffer by the
// image before.
bool load_optional_wave(RomLoader& loader, int slot, uint8_t* dest, size_t size) {
    const size_t got = read_slot(loader, slot, loader.staging.get(), size);
    if (got == 0) return false;
    std::memset(loader.staging.get() + got, 0, size - got);
    rom_descramble(loader, dest, size);
    return true;
}

}  // namespace

const char* rom_load_images(RomLoader& loader, const ModelFlags& flags, RomImages& images, FILE* info) {
    std::memset(&images, 0, sizeof images);
    if (!loader.staging) loader.staging = std::make_unique_for_overwrite<uint8_t[]>(kRomStagingSize);

    if (read_slot(loader, 0, images.rom1, sizeof images.rom1) < sizeof images.rom1)
        return "FATAL ERROR: Failed to read the mcu ROM1.\n";

    const size_t rom2_bytes = read_slot(loader, 1, images.rom2, sizeof images.rom2);
    if (rom2_bytes != 0x40000 && rom2_bytes != 0x80000) return "FATAL ERROR: Failed to read the mcu ROM2.\n";
    images.rom2_mask = static_cast<uint32_t>(rom2_bytes - 1);

    if (flags.mk1) {
        if (!load_wave(loader, 2, images.waverom1, 0x100000))
            return "FATAL ERROR: Failed to read the WaveRom1.\n";
        if (!load_wave(loader, 3, images.waverom2, 0x100000))
            return "FATAL ERROR: Failed to read the WaveRom2.\n";
        if (!load_wave(loader, 4, images.waverom3, 0x100000))
            return "FATAL ERROR: Failed to read the WaveRom3.\n";
    } else if (flags.jv880) {
        if (!load_wave(loader, 2, images.waverom1, 0x200000))
            return "FATAL ERROR: Failed to read the WaveRom1.\n";
        if (!load_wave(loader, 3, images.waverom2, 0x200000))
            return "FATAL ERROR: Failed to read the WaveRom2.\n";
        if (!load_optional_wave(loader, 4, images.waverom_exp, 0x800000))
            std::fputs("WaveRom EXP not found, skipping it.\n", info);
        if (!load_optional_wave(loader, 5, images.waverom_card, 0x200000))
            std::fputs("WaveRom PCM not found, skipping it.\n", info);
    } else {
        if (!load_wave(loader, 2, images.waverom1, 0x200000))
            return "FATAL ERROR: Failed to read the WaveRom1.\n";
        if (loader.files[3]) {
            uint8_t* dest = flags.scb55 ? images.waverom3 : images.waverom2;
            if (!load_wave(loader, 3, dest, 0x100000)) return "FATAL ERROR: Failed to read the WaveRom2.\n";
        }
        if (loader.files[4]) {
            if (read_slot(loader, 4, images.sm_rom, sizeof images.sm_rom) < sizeof images.sm_rom)
                return "FATAL ERROR: Failed to read the sub mcu ROM.\n";
        }
    }
    return nullptr;
}
