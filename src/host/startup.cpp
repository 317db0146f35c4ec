#include "host/startup.h"

#include "host/base_path.h"

namespace {

int fail(FILE* err, RomLoader& loader, const std::string& message) {
    std::fputs(message.c_str(), err);
    std::fflush(err);
    rom_close_files(loader);
    return 1;
}

}  // namespace

std::optional<int> app_prepare(int argc, const char* const* argv, AppConfig& config, FILE* out, FILE* err) {
    // 1. Options; the usage case ends here.
    if (options_parse(argc, argv, config.options)) {
        options_print_usage(out);
        return 0;
    }
    Options& opts = config.options;

    // 2. The ROM directory: the one -romdir: names, else the base-path search.
    config.base_path = opts.rom_dir.empty() ? app_find_base_path(argc > 0 ? argv[0] : "", out) : opts.rom_dir;

    // 3. The set, when no option chose one.
    if (opts.autodetect) {
        opts.rom_set = rom_autodetect(config.base_path);
        std::fprintf(out, "ROM set autodetect: %s\n", rom_set_name(opts.rom_set));
    }

    // 4. Model flags.
    config.flags = model_flags_for(opts.rom_set);

    // 5. Open the files.
    RomLoader loader;
    if (!rom_open_set(loader, config.base_path, opts.rom_set))
        return fail(err, loader, rom_missing_message(loader));

    // 6. The front-panel picture lives beside the ROMs.
    config.background_path = config.base_path + "/back.data";

    // 7. Read, check, descramble.
    auto images = std::make_shared<RomImages>();
    if (const char* message = rom_load_images(loader, config.flags, *images, out))
        return fail(err, loader, message);

    // 8. Done with the files.
    rom_close_files(loader);
    config.roms = std::move(images);
    return std::nullopt;
}
