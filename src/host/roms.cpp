// The library's ROM loading: a ROM set from a directory, or from files the
// caller already holds in memory, through the same checks as the player.
#include "machine/unit_access.h"

#include <cstdio>
#include <string>

#include "host/rom_files.h"

namespace orvale::inside {

namespace {

// The fatal line without its newline.
void set_error(std::string* error, std::string message) {
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (error) *error = std::move(message);
}

// Informative lines are gathered through a memory stream.
struct InfoStream {
    explicit InfoStream(std::string* target) : target_(target) {
        if (target_) stream_ = open_memstream(&buffer_, &size_);
    }
    ~InfoStream() {
        if (!stream_) return;
        std::fclose(stream_);
        target_->append(buffer_, size_);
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
