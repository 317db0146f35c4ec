/*
 * Builds the whole table in memory, then puts it on disk through a temporary file. Names and
 * statuses pass through tsv_field so that each row stays one line of six columns. The temporary
 * file is published only after the last write and the close have succeeded.
 */
#include "render/render_manifest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/output_file.h"

// The backslash is escaped too, so a name that really holds a backslash and a "t" stays distinct
// from one that holds a tab.
std::string tsv_field(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool write_manifest(const std::string& path, const std::vector<JobInput>& jobs,
                    const std::vector<JobResult>& results, std::string& error) {
    std::string text = "input\toutput\tseconds\tpeak_dbfs\tclipped\tstatus\n";
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Results are matched to jobs by index: `results` needs an entry for every job, in the
        // same order.
        const JobResult& r = results[i];
        const char* status = r.status == JobResult::Status::Ok        ? "ok"
                             : r.status == JobResult::Status::Skipped ? "skipped"
                                                                      : "failed";
        auto row = [&](const std::string& out, const std::string& secs_text, const std::string& peak,
                       const std::string& clipped, const std::string& st) {
            text += tsv_field(jobs[i].input) + "\t" + tsv_field(out) + "\t" + secs_text + "\t" + peak + "\t" +
                    clipped + "\t" + tsv_field(st) + "\n";
        };
        // A failed job gets one row under its planned output name, with the reason in the status
        // column.
        if (r.status == JobResult::Status::Failed) {
            row(jobs[i].output, "", "", "", std::string(status) + ": " + r.message);
            continue;
        }
        for (const OutputResult& o : r.outputs) {
            char secs_text[32], peak[32];
            std::snprintf(secs_text, sizeof secs_text, "%.3f", o.seconds);
            // A peak of 0.5 is written as -6.02; a peak of 0 has no finite level in decibels.
            if (o.level.peak > 0)
                std::snprintf(peak, sizeof peak, "%.2f", 20 * std::log10(o.level.peak));
            else
                std::snprintf(peak, sizeof peak, "-inf");
            if (r.status == JobResult::Status::Skipped)
                row(o.path, "", "", "", status);
            else
                row(o.path, secs_text, peak, std::to_string(o.level.clipped), status);
        }
    }
    std::string target;
    OutputCheck check;
    TempFile temp;
    int fd = -1;
    if (resolve_output_path(path, target, error) && check_output_target(path, target, false, check, error))
        fd = temp.create(path, target, error);
    bool written = fd >= 0;
    if (written) {
        for (size_t at = 0; at < text.size() && written;) {
            ssize_t n = write(fd, text.data() + at, text.size() - at);
            if (n <= 0) written = false;
            // A failed write returns -1, which would wrap around as a size_t, so it counts as 0.
            at += size_t(std::max<ssize_t>(n, 0));
        }
        if (!written) error = "cannot write '" + path + "': " + std::strerror(errno);
        // Closing can report a write error that was held back; an earlier error keeps its own
        // message.
        if (close(fd) != 0 && written) {
            written = false;
            error = "cannot write '" + path + "': " + std::strerror(errno);
        }
        if (written) written = temp.publish(error);
    }
    return written;
}
