// ROM sets, model flags, the loaded ROM images, and the loader that finds,
// opens, reads, checks and descrambles the owner's ROM dumps.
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

constexpr size_t kRomStagingSize = 0x800000;

// One load of a ROM set: the open file of each slot, the list of files that
// failed to open, and the staging buffer that receives each wave-ROM file
// before it is descrambled. Several loaders may exist at once; each belongs
// to one thread. The destructor closes whatever is still open.
struct RomLoader {
    FILE* files[kRomSlotCount] = {};
    std::string missing;                 // full paths that failed to open, joined with ", "
    bool required_missing = false;       // a slot other than the JV-880's optional ones failed
    std::unique_ptr<uint8_t[]> staging;  // kRomStagingSize bytes, allocated on first use

    RomLoader() = default;
    RomLoader(const RomLoader&) = delete;
    RomLoader& operator=(const RomLoader&) = delete;
    ~RomLoader();
};

// Opens a ROM file for reading, untranslated, by its UTF-8 path. A
// directory does not count as a file: it fails to open like a missing one.
FILE* rom_open_file(const std::string& path);

// The first set, in table order, whose files in slots 0 to 4 all open
// (slot 5 is never tried); SC55mk2 when none does. Leaves nothing open.
RomSet rom_autodetect(const std::string& base_path);

// Opens slots 0 to 5 of the set's row, each as base_path + "/" + name. Every
// slot that fails goes to loader.missing; slots 4 and 5 of the JV-880 are
// optional. Returns false when a required slot failed, that is when the
// caller must stop with rom_missing_message(loader).
bool rom_open_set(RomLoader& loader, const std::string& base_path, RomSet set);

// "FATAL ERROR: One of required data ROM files is missing: <list>.\n"
std::string rom_missing_message(const RomLoader& loader);

// Reads, checks and descrambles every open slot into `images`, which it
// first sets to zero. Returns nullptr on success, otherwise the fatal line
// of the first failure (to be written to standard error); nothing is closed
// here. The JV-880's "not found, skipping it" lines go to `info`.
const char* rom_load_images(RomLoader& loader, const ModelFlags& flags, RomImages& images,
                            FILE* info = stdout);

// Undoes the wave ROMs' line wiring: dest[i] = data-permuted
// src[address-permuted(i)] for i in [0, length). Bits 20 and above of the
// address are kept, so `src` must hold `length` rounded up to a multiple of
// 1 MB (0x100000) bytes.
void rom_descramble(const uint8_t* src, uint8_t* dest, size_t length);

// The same, from the loader's staging buffer (at least `length` bytes, at
// most kRomStagingSize).
void rom_descramble(RomLoader& loader, uint8_t* dest, size_t length);

// Closes every open slot and marks it closed; safe to call more than once.
void rom_close_files(RomLoader& loader);
