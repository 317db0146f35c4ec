// One input of the renderer: a MIDI file rendered into its output file (or, with stems,
// one file per channel that plays notes). Jobs of a batch run on several threads at
// once; each job has a unit of its own, and all of them share one Roms.
#pragma once

#include <orvale/debug.h>
#include <orvale/sc55.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/smf.h"
#include "kit/song_render.h"
#include "render/audio_out.h"

struct JobSettings {
    std::shared_ptr<const orvale::Roms> roms;
    RenderSettings render;  // start-up, tail, reset, setup messages
    AudioFormat format;
    double gain_db = 0;
    std::optional<double> normalize_db;  // peak level to normalise to
    uint32_t rate = 0;                   // output rate; 0 = the unit's own
    uint16_t dropped_channels = 0;       // bit c: channel c+1's note-ons are dropped
    bool stems = false;
    bool verbose = false;  // the unit's diagnostics on standard error
    bool no_clobber = false;
    bool skip_existing = false;
    const orvale::DebugConfig* debug = nullptr;  // trace, watch, LCD log of the render that writes the file
};

struct JobInput {
    std::string input;              // the MIDI file ("-" is standard input, read into `song`)
    std::string output;             // the output file ("-" is standard output)
    const SmfSong* song = nullptr;  // already read (standard input)
};

// Live counters a job updates for the progress display.
struct JobProgress {
    std::atomic<uint64_t> done{0}, total{0};    // output frames of the render running
    std::atomic<uint64_t>* emulated = nullptr;  // all frames the units have run, shared
};

struct OutputResult {
    std::string path;
    double seconds = 0;
    LevelStats level;
};

struct JobResult {
    enum class Status { Ok, Skipped, Failed } status = Status::Ok;
    std::string message;  // the failure, one line
    std::vector<OutputResult> outputs;
};

// "dir/song.wav" with channel 3 -> "dir/song.ch03.wav".
std::string stem_path(const std::string& output, int channel);

// Drops the note-ons (velocity above 0) of every channel whose bit is set in `mask`.
void drop_note_ons(SmfSong& song, uint16_t mask);
// Bit c set when channel c+1 plays a note.
uint16_t channels_with_notes(const SmfSong& song);

// Serialises lines on standard error between the threads of a batch.
std::mutex& stderr_lock();

// "orvale-sc55-render: MESSAGE" on standard error, under stderr_lock(); returns `code`.
int render_fail(const std::string& message, int code = 1);

void run_job(const JobSettings& settings, const JobInput& input, JobProgress& progress, JobResult& result);
