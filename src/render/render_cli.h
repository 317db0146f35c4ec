// The renderer's command line: its options, and errors in sentences of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CliOptions {
    std::vector<std::string> inputs;
    std::string output, output_dir, from, manifest, list_sets, setup;
    std::string rom_dir, rom_set = "auto", reset = "none", format;
    double startup = 2.0, tail = 2.0, tail_max = 30.0, gain_db = 0;
    bool tail_auto = true;
    std::optional<double> normalize_db;
    uint32_t rate = 0;
    int jobs = 1;
    int shard_index = 1, shard_count = 1;
    uint16_t dropped_channels = 0;  // bit c: channel c+1 muted
    bool dither = false, stems = false, quiet = false, verbose = false, no_clobber = false,
         skip_existing = false;
    // Watching the machine run (debugger/debugger.h): one input only.
    std::string trace_path, trace_pc, watch, lcd_log_path;
    double trace_from = 0, trace_for = -1;
    bool trace_sub = false;
    bool debugging() const { return !trace_path.empty() || !watch.empty() || !lcd_log_path.empty() || trace_sub; }
};

// Parses the command line into `opt`. Returns -1 to go on, or the exit code when the
// program is done (help, version: 0; a usage error, told on standard error: 2).
int parse_command_line(int argc, char** argv, CliOptions& opt);

// "1,3,10-12" -> bits 0, 2, 9, 10, 11. False for anything that is not channels 1 to 16.
bool parse_channel_list(const std::string& text, uint16_t& mask);
