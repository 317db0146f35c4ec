#include "player/startup.h"

#include "kit/base_path.h"
#include "host/rom_files.h"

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

    // 5-8. Open the files, read, check and descramble them, close them. The
    // front-panel picture lives beside the ROMs.
    config.background_path = config.base_path + "/back.data";
    std::string message;
    auto images = rom_load_set(config.base_path, opts.rom_set, message, out);
    if (!images) {
        std::fputs(message.c_str(), err);
        // When detection found no complete set, say after the fatal line where it
        // looked and how to name another folder (the fatal line stays as it is).
        if (opts.autodetect && rom_error_is_missing(message))
            std::fputs(rom_search_hint(config.base_path, "-romdir:<folder>").c_str(), err);
        std::fflush(err);
        return 1;
    }
    config.roms = std::move(images);
    return std::nullopt;
}
