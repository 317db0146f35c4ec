// Start-up of the live player up to the point where the ROM images are in
// memory: options, base path, choice of the ROM set, model flags, loading.
// The media library, audio, MIDI, window and the emulated machine come after
// this and are not touched here.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "player/options.h"
#include "machine/rom.h"

// What the first start-up steps produce; fixed for the rest of the run.
struct AppConfig {
    Options options;
    ModelFlags flags;
    std::string base_path;
    std::string background_path = "back.data";  // front-panel picture
    std::shared_ptr<const RomImages> roms;
};

// Runs, in order: parse the options (help: usage text, exit 0, nothing else
// done); find base_path (or take the -romdir: directory, printing nothing);
// autodetect the set unless a set option was given
// ("ROM set autodetect: %s\n"); derive the model flags; open the ROM files;
// set the background path; read, check and descramble the images; close the
// ROM files.
//
// Returns std::nullopt when the program goes on with `config` filled, or the
// exit code to end with: 0 after the usage text, 1 after a ROM failure (the
// "FATAL ERROR: " line has been written to `err` and `err` flushed; the ROM
// files are closed). Informative lines go to `out`.
std::optional<int> app_prepare(int argc, const char* const* argv, AppConfig& config, FILE* out = stdout,
                               FILE* err = stderr);
