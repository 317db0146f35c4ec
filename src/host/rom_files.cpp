#include "host/rom_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

void rom_descramble(RomLoader& loader, uint8_t* dest, size_t length) {
    rom_descramble(loader.staging.get(), dest, length);
}

// ---------------------------------------------------------------------------
// Files

RomLoader::~RomLoader() { rom_close_files(*this); }

FILE* rom_open_file(const std::string& path) {
#ifdef _WIN32
    // No FIFOs to stall an open on Windows; what is not a regular file is
    // still no ROM.
    FILE* f = std::fopen(path.c_str(), "rb");
    struct stat st;
    if (f && (fstat(_fileno(f), &st) != 0 || !S_ISREG(st.st_mode))) {
        std::fclose(f);
        f = nullptr;
    }
    return f;
#else
    // O_NONBLOCK so that a FIFO in the ROM directory cannot stall the open
    // waiting for a writer; whatever is not a regular file (a FIFO, a
    // directory, a device) is no ROM and fails to open like a missing one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Regular files never block; reads go back to the usual blocking mode.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
#endif
}

void rom_close_files(RomLoader& loader) {
    for (FILE*& f : loader.files) {
        if (f) std::fclose(f);
        // Cleared so that a repeated call, such as the one from the destructor, cannot close a
        // file twice.
        f = nullptr;
    }
}

// The first row whose named files in slots 0 to 4 all open wins, so row order decides when a
// directory holds several sets. Getting SC55mk2 does not prove that its files were found, as it is
// also the fallback.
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
        // The loop goes on after a failure to gather all the missing paths. Optional files are
        // listed too, so missing can be non-empty while the result is true.
        if (!loader.missing.empty()) loader.missing += ", ";
        loader.missing += path;
        const bool optional = set == RomSet::JV880 && (slot == 4 || slot == 5);
        if (!optional) loader.required_missing = true;
    }
    return !loader.required_missing;
}

namespace {
const char kMissingLine[] = "FATAL ERROR: One of required data ROM files is missing: ";
}

std::string rom_missing_message(const RomLoader& loader) { return kMissingLine + loader.missing + ".\n"; }

bool rom_error_is_missing(const std::string& error) { return error.rfind(kMissingLine, 0) == 0; }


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
    // A short file fails before dest is touched; a longer one is accepted and its excess left
    // unread.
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
    // A file of 0x100000 bytes loaded with a size of 0x800000 leaves 0x700000 bytes to clear. This
    // comes before the descrambling, which works on the full size.
    std::memset(loader.staging.get() + got, 0, size - got);
    rom_descramble(loader, dest, size);
    return true;
}

}  // namespace

const char* rom_load_images(RomLoader& loader, const ModelFlags& flags, RomImages& images, FILE* info) {
    rom_zero_fill(&images, sizeof images);
    // (Not make_unique_for_overwrite, which Emscripten's C++ library lacks: the
    // same uninitialised bytes.)
    if (!loader.staging) loader.staging = std::unique_ptr<uint8_t[]>(new uint8_t[kRomStagingSize]);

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
            if (info) std::fputs("WaveRom EXP not found, skipping it.\n", info);
        if (!load_optional_wave(loader, 5, images.waverom_card, 0x200000))
            if (info) std::fputs("WaveRom PCM not found, skipping it.\n", info);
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

std::shared_ptr<RomImages> rom_load_set(const std::string& base_path, RomSet set, std::string& error,
                                        FILE* info) {
    // Being local, the loader closes its files in its destructor on each return path. error is
    // written only on failure.
    RomLoader loader;
    if (!rom_open_set(loader, base_path, set)) {
        error = rom_missing_message(loader);
        return nullptr;
    }
    auto images = rom_images_new();
    if (const char* message = rom_load_images(loader, model_flags_for(set), *images, info)) {
        error = message;
        return nullptr;
    }
    return images;
}
