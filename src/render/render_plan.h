// Planning a render, before anything runs: the inputs (files, directories, the --from
// list, a shard of them), the output format, where each input goes, and the checks
// that keep every output off every input and two outputs off one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/smf.h"
#include "render/audio_out.h"
#include "render/render_cli.h"
#include "render/render_job.h"

struct RenderPlan {
    bool batch = false;  // -O: several inputs, each named after itself
    AudioFormat format;
    std::vector<JobInput> jobs;
    SmfSong stdin_song;  // the input "-", read at once; jobs point at it

    RenderPlan() = default;
    RenderPlan(const RenderPlan&) = delete;
    RenderPlan& operator=(const RenderPlan&) = delete;
};

// Fills `plan` from the command line. Returns -1 when the render may go on, else the
// exit code, its one line told on standard error.
int plan_render(const CliOptions& opt, RenderPlan& plan);

// Reads a --setup file of system-exclusive messages (F0 ... F7, back to back).
bool read_setup(const std::string& path, std::vector<uint8_t>& out, std::string& error);

// The -O folder with every missing parent (mkdir -p).
bool make_directories(const std::string& dir, std::string& error);
