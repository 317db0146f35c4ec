// The library's ROM loading: a ROM set from a directory, or from files the
// caller already holds in memory, through the same checks as the player.
#include "machine/unit_access.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "host/rom_files.h"

namespace orvale::inside {

namespace {

// The fatal line without its newline.
void set_error(std::string* error, std::string message) {
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (error) *error = std::move(message);
}

#ifdef _WIN32
// Windows has no memory streams: a temporary file stands in for them, in the
// user's temporary folder (the C library's tmpfile() would make it in the
// root of the drive, which a user without rights there cannot write), gone
// when it is closed.
FILE* temp_file() {
    wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"orv", 0, path)) return nullptr;
    const HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileW(path);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "w+b");
    if (!f) _close(fd);
    return f;
}
FILE* open_memstream(char** buffer, size_t* size) {
    *buffer = nullptr;
    *size = 0;
    return temp_file();
}
// The bytes written to a stand-in stream, and the stream closed.
void close_memstream(FILE* f, char** buffer, size_t* size) {
    const long end = std::ftell(f);
    if (end > 0 && (*buffer = static_cast<char*>(std::malloc(size_t(end))))) {
        std::rewind(f);
        *size = std::fread(*buffer, 1, size_t(end), f);
    }
    std::fclose(f);
}
// A read-only stream over `size` bytes.
FILE* fmemopen(void* bytes, size_t size, const char*) {
    FILE* f = temp_file();
    if (f && (std::fwrite(bytes, 1, size, f) != size || std::fseek(f, 0, SEEK_SET) != 0)) {
        std::fclose(f);
        f = nullptr;
    }
    return f;
}
#else
void close_memstream(FILE* f, char**, size_t*) { std::fclose(f); }
#endif

// Informative lines are gathered through a memory stream.
struct InfoStream {
    explicit InfoStream(std::string* target) : target_(target) {
        if (target_) stream_ = open_memstream(&buffer_, &size_);
    }
    ~InfoStream() {
        if (!stream_) return;
        close_memstream(stream_, &buffer_, &size_);
        if (buffer_) target_->append(buffer_, size_);
        std::free(buffer_);
    }
    FILE* get() const { return stream_; }

   private:
    std::string* target_;
    FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

std::shared_ptr<const Roms> load_roms(const std::string& directory, std::optional<Model> model,
                                      std::string* error, std::string* info) {
    if (model && (static_cast<int>(*model) < 0 || static_cast<int>(*model) >= kModelCount)) {
        set_error(error, "unknown model " + std::to_string(static_cast<int>(*model)));
        return nullptr;
    }
    const RomSet set = model ? static_cast<RomSet>(*model) : rom_autodetect(directory);
    std::string message;
    std::shared_ptr<RomImages> images;
    {
        InfoStream stream(info);
        images = rom_load_set(directory, set, message, stream.get());
    }
    if (!images) {
        set_error(error, message);
        return nullptr;
    }
    return std::make_shared<Roms>(static_cast<Model>(set), std::move(images));
}

std::shared_ptr<const Roms> load_roms(Model model, std::span<const std::span<const uint8_t>> files,
                                      std::string* error, std::string* info) {
    const int row = static_cast<int>(model);
    if (row < 0 || row >= kModelCount) {
        set_error(error, "unknown model");
        return nullptr;
    }
    const RomSet set = static_cast<RomSet>(model);
    RomLoader loader;
    for (int slot = 0; slot < kRomSlotCount; ++slot) {
        const char* name = RomFileTable[row][slot];
        if (!name) continue;
        const bool given = size_t(slot) < files.size() && !files[size_t(slot)].empty();
        // A read-only memory stream over the caller's bytes: the loader reads
        // it exactly as it reads a file.
        if (given)
            loader.files[slot] =
                fmemopen(const_cast<uint8_t*>(files[size_t(slot)].data()), files[size_t(slot)].size(), "rb");
        if (loader.files[slot]) continue;
        if (!loader.missing.empty()) loader.missing += ", ";
        loader.missing += name;
        if (!(set == RomSet::JV880 && (slot == 4 || slot == 5))) loader.required_missing = true;
    }
    if (loader.required_missing) {
        set_error(error, rom_missing_message(loader));
        return nullptr;
    }
    auto images = rom_images_new();
    const char* message;
    {
        InfoStream stream(info);
        message = rom_load_images(loader, model_flags_for(set), *images, stream.get());
    }
    if (message) {
        set_error(error, message);
        return nullptr;
    }
    return std::make_shared<Roms>(model, std::move(images));
}

}  // namespace orvale::inside
