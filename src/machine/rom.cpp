#include "machine/rom.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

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

namespace {
constexpr const char* kRomSetKeys[kRomSetCount] = {"mk2",   "st",      "mk1",   "cm300",   "jv880",
                                                   "scb55", "rlp3237", "sc155", "sc155mk2"};
}  // namespace

const char* rom_set_key(RomSet set) {
    const int i = static_cast<int>(set);
    return i >= 0 && i < kRomSetCount ? kRomSetKeys[i] : "";
}

bool rom_set_from_key(const std::string& key, RomSet& set) {
    for (int i = 0; i < kRomSetCount; ++i)
        if (key == kRomSetKeys[i]) {
            set = static_cast<RomSet>(i);
            return true;
        }
    return false;
}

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
// Images

std::shared_ptr<RomImages> rom_images_new() {
    // calloc hands out fresh zero pages for a block this large, without
    // writing them; RomImages is plain bytes, so no constructor is needed.
    static_assert(std::is_trivially_default_constructible_v<RomImages>);
    void* block = std::calloc(1, sizeof(RomImages));
    if (!block) throw std::bad_alloc();
    return std::shared_ptr<RomImages>(static_cast<RomImages*>(block), [](RomImages* p) { std::free(p); });
}

void rom_zero_fill(void* data, size_t size) {
    constexpr size_t kPage = 4096;
    uint8_t* p = static_cast<uint8_t*>(data);
    while (size) {
        const size_t n = std::min(size, kPage);
        // Reading a page that was never written maps the shared zero page; only
        // a page that holds something gets written.
        bool zero = true;
        for (size_t i = 0; i < n && zero; i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, p + i, std::min<size_t>(8, n - i));
            zero = word == 0;
        }
        if (!zero) std::memset(p, 0, n);
        p += n;
        size -= n;
    }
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

