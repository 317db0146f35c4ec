// Planning a render, before anything runs: the inputs (files, directories, the --from
// list, a shard of them), the output format, where each input goes, and the checks
// that keep every output off every input and two outputs off one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/smf.h"
#include "render/audio_out.h"
#include "render/render_cli.h"
#include "render/render_job.h"

struct RenderPlan {
    bool batch = false;  // -O: several inputs, each named after itself
    AudioFormat format;
    std::vector<JobInput> jobs;
    SmfSong stdin_song;  // the input "-", read at once; jobs point at it
    // Every file the render may write (the stems of every channel with --stems, the
    // manifest, the trace, the LCD log), for the check against the ROM files.
    std::vector<std::string> outputs;

    RenderPlan() = default;
    RenderPlan(const RenderPlan&) = delete;
    RenderPlan& operator=(const RenderPlan&) = delete;
};

// Fills `plan` from the command line. Returns -1 when the render may go on, else the
// exit code, its one line told on standard error.
int plan_render(const CliOptions& opt, RenderPlan& plan);

// Which file a path names: "inode DEV:INO" when it exists, else "path /ABS/PATH" of the
// file a write to it would create (links followed).
std::string file_identity(const std::string& path);

// The ROM set's files are inputs too: false with `error` set when an output is one.
bool check_outputs_are_not(const RenderPlan& plan, const std::vector<std::string>& inputs, std::string& error);

// Reads a --setup file of system-exclusive messages (F0 ... F7, back to back).
bool read_setup(const std::string& path, std::vector<uint8_t>& out, std::string& error);

// The -O folder with every missing parent (mkdir -p).
bool make_directories(const std::string& dir, std::string& error);
