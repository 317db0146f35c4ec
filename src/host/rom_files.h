// The owner's ROM dumps on disk: finding the set in a directory, opening its
// files, and reading, checking and descrambling them into RomImages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "machine/rom.h"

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

// Opens a ROM file for reading, untranslated, by its UTF-8 path. Only a
// regular file counts: a directory, a FIFO or a device fails to open like a
// missing one (so the player names it in its missing-file line), and the open
// never waits on a FIFO without a writer.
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

// True when `error`, a failure of rom_load_set, is rom_missing_message's line.
bool rom_error_is_missing(const std::string& error);


// Reads, checks and descrambles every open slot into `images`, which it
// first sets to zero. Returns nullptr on success, otherwise the fatal line
// of the first failure (to be written to standard error); nothing is closed
// here. The JV-880's "not found, skipping it" lines go to `info` (nullptr:
// dropped).
const char* rom_load_images(RomLoader& loader, const ModelFlags& flags, RomImages& images,
                            FILE* info = stdout);

// The same, from the loader's staging buffer (at least `length` bytes, at
// most kRomStagingSize).
void rom_descramble(RomLoader& loader, uint8_t* dest, size_t length);

// The ROM start-up both programs and the library share: opens the set's
// files in base_path, then reads, checks and descrambles them into new
// images and closes the files. On failure returns nullptr with `error` set
// to the fatal line (with its newline: the missing files' paths, or the
// image that failed). Informative lines go to `info` (nullptr: dropped).
std::shared_ptr<RomImages> rom_load_set(const std::string& base_path, RomSet set, std::string& error,
                                        FILE* info);

// Closes every open slot and marks it closed; safe to call more than once.
void rom_close_files(RomLoader& loader);
