// The renderer's worker pool: the jobs, a number at a time, each on a thread with a
// unit of its own, and the progress line on standard error while they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/render_job.h"

struct PoolRun {
    std::vector<JobResult> results;  // one per job, in job order
    uint64_t emulated_frames = 0;    // frames every unit ran, start-up intervals included
    double seconds = 0;              // wall-clock time of the run
    size_t ok = 0, skipped = 0, failed = 0;
};

// Runs `jobs`, `parallel` at a time (at most one thread per job). A failed job's line
// goes to standard error as it ends. `bar`: draw the progress line (a batch's counts
// the files); it ends full unless the one job of a single render failed.
PoolRun run_job_pool(const JobSettings& settings, const std::vector<JobInput>& jobs, int parallel, bool bar,
                     bool batch, uint32_t native_rate);
