// ROM sets, model flags, and the ROM images in memory with the wave ROMs'
// descrambling. Finding and reading the files is the host side's job
// (host/rom_files.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The nine models. The values are also the rows of RomFileTable and the
// order in which rom_autodetect tries the sets.
enum class RomSet : int {
    SC55mk2 = 0,
    SC55st = 1,
    SC55mk1 = 2,
    CM300 = 3,
    JV880 = 4,
    SCB55 = 5,
    RLP3237 = 6,
    SC155 = 7,
    SC155mk2 = 8,
};

constexpr int kRomSetCount = 9;
constexpr int kRomSlotCount = 6;

// "SC-55mk2", "CM-300/SCC-1", ... as shown in the autodetect line and the
// window title.
const char* rom_set_name(RomSet set);

// File names per set and slot; nullptr where the set has no such image.
// Slots: 0 main-MCU ROM 1, 1 main-MCU ROM 2, 2 wave ROM 1, 3 wave ROM 2,
// 4 wave ROM 3 / sub-MCU ROM / JV-880 expansion, 5 JV-880 PCM card.
extern const char* const RomFileTable[kRomSetCount][kRomSlotCount];

// Per-model switches, derived once from the set; the rest of the emulator
// tests these, never the set.
struct ModelFlags {
    bool mk1 = false;          // SC-55mk1, CM-300/SCC-1, SC-155
    bool cm300 = false;        // CM-300/SCC-1
    bool st = false;           // SC-55st
    bool jv880 = false;        // JV-880
    bool scb55 = false;        // SCB-55, RLP-3237
    bool sc155 = false;        // SC-155, SC-155mk2
    bool has_sub_mcu = false;  // SC-55mk2, SC-55st, SC-155mk2
};

ModelFlags model_flags_for(RomSet set);

// Fixed buffers, zero until loaded; read-only once start-up has filled them.
// A buffer that its image does not fill keeps zeros in its remainder.
struct RomImages {
    uint8_t rom1[0x8000];            // slot 0, raw
    uint8_t rom2[0x80000];           // slot 1, raw; 256 KB or 512 KB used
    uint32_t rom2_mask;              // bytes of ROM 2 read minus 1: 0x3FFFF or 0x7FFFF
    uint8_t waverom1[0x200000];      // slot 2, descrambled
    uint8_t waverom2[0x200000];      // slot 3, descrambled (not on scb55 models)
    uint8_t waverom3[0x100000];      // slot 4 on mk1 models, slot 3 on scb55 models
    uint8_t waverom_exp[0x800000];   // JV-880 slot 4, optional
    uint8_t waverom_card[0x200000];  // JV-880 slot 5, optional
    uint8_t sm_rom[0x1000];          // slot 4 on sub-MCU models, raw
};

// A zeroed RomImages whose pages the host has not touched yet: of the 16.5 MB
// only the parts a model's files fill ever become resident.
std::shared_ptr<RomImages> rom_images_new();

// Sets `size` bytes at `data` to zero, leaving alone the pages that already
// are, so that untouched pages stay untouched.
void rom_zero_fill(void* data, size_t size);

// Undoes the wave ROMs' line wiring: dest[i] = data-permuted
// src[address-permuted(i)] for i in [0, length). Bits 20 and above of the
// address are kept, so `src` must hold `length` rounded up to a multiple of
// 1 MB (0x100000) bytes.
void rom_descramble(const uint8_t* src, uint8_t* dest, size_t length);

// Frames per second the unit's output runs at: 64000 on the mk1 class and the
// JV-880, 66207 on the others.
inline uint32_t model_native_rate(const ModelFlags& flags) { return flags.mk1 || flags.jv880 ? 64000 : 66207; }

// The short lower-case names the programs take for the sets ("mk2", "st",
// "mk1", "cm300", "jv880", "scb55", "rlp3237", "sc155", "sc155mk2"), in
// RomSet order.
const char* rom_set_key(RomSet set);
// The set a short name stands for; false when it names none.
bool rom_set_from_key(const std::string& key, RomSet& set);
