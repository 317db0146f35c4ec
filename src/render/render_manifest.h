// The manifest of a render: a tab-separated table of every input (input, output,
// seconds, peak dBFS, clipped samples, status), written whole or not at all, as every
// output is.
#pragma once

#include <string>
#include <vector>

#include "render/render_job.h"

// A field of the table: a tab, a line break or a backslash in a name would break its
// rows and columns, so they are written as \\t, \\n, \\r and \\\\.
std::string tsv_field(const std::string& s);

// Writes the table for `jobs` and their `results` to `path`. False with `error` set to
// the line to show.
bool write_manifest(const std::string& path, const std::vector<JobInput>& jobs,
                    const std::vector<JobResult>& results, std::string& error);
