// The offline renderer: orvale-sc55-render [options] INPUT.mid -o OUTPUT.wav
//                       orvale-sc55-render [options] -O OUTDIR INPUT... | DIR | --from LIST
//
// Renders Standard MIDI Files through the emulated unit into WAV or FLAC files, at the
// unit's own rate or resampled. Each output is written to a temporary file beside its
// target and renamed into place only when complete, so a failed or interrupted render
// leaves no partial file behind, and a batch stopped half way can be started again with
// --skip-existing. A batch loads the ROM set once and renders several files at a time,
// each through a unit of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/base_path.h"
#include "kit/debug_options.h"
#include "render/output_file.h"
#include "render/render_cli.h"
#include "render/render_job.h"
#include "render/render_manifest.h"
#include "render/render_plan.h"
#include "render/render_pool.h"
#include "render/rom_listing.h"

namespace {

int fail(const std::string& message, int code = 1) { return render_fail(message, code); }

// A debugging file written straight to its path (it may be a FIFO or a device), checked
// at the end: a write that failed, on a full disk or /dev/full, gets one line and the file,
// when it is a regular one, is removed. The stream writes through a function of ours so
// that the first failure's reason is kept (a stream drops it with the bytes it could not
// write).
struct DebugFile {
    std::string path;
    FILE* file = nullptr;
    bool regular = false;
    int fd = -1;
    int write_error = 0;  // errno of the first write that failed

    bool open(const std::string& p, std::string& error) {
        path = p;
        fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = "cannot write '" + p + "': " + std::strerror(errno);
            return false;
        }
        struct stat st;
        regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        cookie_io_functions_t io{};
        io.write = &DebugFile::write_out;
        file = fopencookie(this, "w", io);
        if (!file) {
            error = "cannot write '" + p + "': " + std::strerror(errno);
            ::close(fd);
            fd = -1;
            return false;
        }
        std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
        return true;
    }
    static ssize_t write_out(void* cookie, const char* data, size_t size) {
        auto* self = static_cast<DebugFile*>(cookie);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!self->write_error) self->write_error = n < 0 ? errno : ENOSPC;
                return -1;
            }
            done += size_t(n);
        }
        return ssize_t(size);
    }
    // Closes the file; false with `error` set when any write to it failed.
    bool close(std::string& error) {
        if (!file) return true;
        std::fflush(file);
        if (std::ferror(file) && !write_error) write_error = EIO;
        std::fclose(file);
        file = nullptr;
        if (::close(fd) != 0 && !write_error) write_error = errno;
        fd = -1;
        if (!write_error) return true;
        error = "cannot write '" + path + "': " + std::strerror(write_error);
        if (regular) unlink(path.c_str());
        return false;
    }
    ~DebugFile() {
        if (file) std::fclose(file);
        if (fd >= 0) ::close(fd);
    }
};

// The summary: a line per output of a single render and the speed, or the batch's counts.
void print_summary(const CliOptions& opt, const std::vector<JobInput>& jobs, const PoolRun& run,
                   size_t failed, bool batch, uint32_t native, uint32_t out_rate, const char* model) {
    FILE* out = opt.output == "-" ? stderr : stdout;
    const double emulated_secs = double(run.emulated_frames) / native;
    const double speed = run.seconds > 0 ? emulated_secs / run.seconds : 0.0;
    if (!batch) {
        const auto& outs = run.results[0].outputs;
        for (const OutputResult& o : outs) {
            if (run.results[0].status == JobResult::Status::Skipped) {
                std::fprintf(out, "%s: exists, skipped\n", o.path.c_str());
                continue;
            }
            std::fprintf(out, "%s: %.2f s at %u Hz (%s), peak %s, %llu clipped samples%s", o.path.c_str(),
                         o.seconds, out_rate, model, dbfs_text(o.level.peak).c_str(),
                         (unsigned long long)o.level.clipped, outs.size() == 1 ? "; " : "\n");
        }
        std::fprintf(out, "emulated %.2f s in %.2f s: %.1fx real time\n", emulated_secs, run.seconds, speed);
    } else {
        std::fprintf(out,
                     "%zu %s: %zu rendered, %zu skipped, %zu failed; emulated %.2f s in %.2f s: %.1fx "
                     "real time\n",
                     jobs.size(), jobs.size() == 1 ? "file" : "files", run.ok, run.skipped, failed,
                     emulated_secs, run.seconds, speed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A program started with a standard stream closed would otherwise hand that
    // descriptor to the first file it opens: the output.
    const int closed_at_start = guard_standard_descriptors();

    CliOptions opt;
    if (int code = parse_command_line(argc, argv, opt); code >= 0) return code;
    // Audio sent to a standard output that was closed would go nowhere.
    if (opt.output == "-" && (closed_at_start & 1 << STDOUT_FILENO))
        return fail("cannot write to standard output: it is closed");

    if (!opt.list_sets.empty()) {
        const int complete = list_rom_sets(app_trim_separators(opt.list_sets), stdout);
        return complete > 0 ? 0 : 1;
    }

    RenderPlan plan;
    if (int code = plan_render(opt, plan); code >= 0) return code;
    const std::vector<JobInput>& jobs = plan.jobs;
    const bool batch = plan.batch;
    std::string error;

    // The ROM set, loaded once for every job.
    JobSettings settings;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> devnull(std::fopen("/dev/null", "w"), std::fclose);
        FILE* silent = devnull ? devnull.get() : stderr;
        const std::string base_path =
            opt.rom_dir.empty() ? app_find_base_path(argv[0], silent) : app_trim_separators(opt.rom_dir);
        std::optional<orvale::Model> model;
        if (opt.rom_set != "auto") model = orvale::model_from_key(opt.rom_set);
        std::string load_info;
        orvale::Error load_error;
        settings.roms = orvale::load_roms(base_path, model, &load_error, &load_info);
        if (!settings.roms) {
            fail(load_error.message);
            if (load_error.status == orvale::Status::MissingFile) {
                std::string hint = rom_search_hint(base_path, "-d DIR");
                hint.pop_back();
                fail(hint);
            }
            return 1;
        }
        // Nor may an output be one of the ROM files.
        std::vector<std::string> rom_files;
        for (int slot = 0; slot < orvale::kRomSlotCount; ++slot)
            if (const char* name = orvale::model_file_name(settings.roms->model(), slot))
                rom_files.push_back(base_path + "/" + name);
        if (!check_outputs_are_not(plan, rom_files, error)) return fail(error);
        if (!opt.quiet) std::fputs(load_info.c_str(), opt.output == "-" ? stderr : stdout);
    }
    if (!opt.setup.empty() && !read_setup(opt.setup, settings.render.setup, error)) return fail(error);
    if (batch && !make_directories(opt.output_dir, error)) return fail(error);

    const uint32_t native = orvale::model_native_rate(settings.roms->model());
    settings.render.startup_frames = uint64_t(opt.startup * native + 0.5);
    settings.render.tail_auto = opt.tail_auto;
    settings.render.tail_frames = uint64_t((opt.tail_auto ? opt.tail_max : opt.tail) * native + 0.5);
    settings.render.silence_frames = uint64_t(0.5 * native + 0.5);
    settings.render.reset = opt.reset == "gs"   ? SongReset::GS
                            : opt.reset == "gm" ? SongReset::GM
                                                : SongReset::None;
    settings.format = plan.format;
    settings.format.dither = opt.dither;
    settings.gain_db = opt.gain_db;
    settings.normalize_db = opt.normalize_db;
    settings.rate = opt.rate;
    settings.dropped_channels = opt.dropped_channels;
    settings.stems = opt.stems;
    settings.verbose = opt.verbose;
    settings.no_clobber = opt.no_clobber;
    settings.skip_existing = opt.skip_existing;
    const uint32_t out_rate = opt.rate ? opt.rate : native;

    // Watching the machine run: for one render of one input.
    orvale::DebugConfig debug;
    DebugFile trace_file, lcd_file;
    if (opt.debugging()) {
        if (jobs.size() != 1 || opt.stems)
            return fail(
                "--trace, --watch and --lcd-log watch one render: give one MIDI file, without --stems", 2);
        if (opt.trace_from < 0 || (opt.trace_for < 0 && opt.trace_for != -1))
            return fail("--trace-from and --trace-for take seconds from 0 on", 2);
        debug.trace_from = opt.trace_from;
        debug.trace_for = opt.trace_for;
        debug.trace_sub = opt.trace_sub;
        uint32_t first = 0;
        if (!opt.trace_pc.empty() && !orvale::kit::parse_code_address(opt.trace_pc, first))
            return fail(
                "--trace-pc takes one address (cp:pc such as 00:0144, or 0x0144), not '" + opt.trace_pc + "'",
                2);
        if (!opt.trace_pc.empty()) debug.trace_pc = first;
        if (!opt.watch.empty() &&
            !orvale::kit::parse_address_range(opt.watch, debug.watch_first, debug.watch_last))
            return fail("--watch takes ADDR or ADDR-ADDR, not '" + opt.watch + "'", 2);
        debug.watch = !opt.watch.empty();
        if (debug.trace_sub && opt.trace_path.empty()) return fail("--trace-sub needs --trace FILE", 2);
        for (auto [path, f] :
             {std::pair{&opt.trace_path, &trace_file}, std::pair{&opt.lcd_log_path, &lcd_file}}) {
            if (path->empty()) continue;
            if (!f->open(*path, error)) return fail(error);
        }
        debug.trace = trace_file.file;
        debug.lcd_log = lcd_file.file;
        settings.debug = &debug;
    }

    install_signal_handlers();

    // Run the jobs, -j at a time.
    const PoolRun run =
        run_job_pool(settings, jobs, opt.jobs, !opt.quiet && isatty(STDERR_FILENO), batch, native);
    size_t failed = run.failed;

    // The trace and the LCD log, complete or not at all.
    bool debug_failed = false;
    for (DebugFile* f : {&trace_file, &lcd_file}) {
        if (!f->close(error)) {
            fail(error);
            debug_failed = true;
        }
    }
    if (!batch && failed) return 1;

    // The manifest, complete or not at all like every output.
    if (!opt.manifest.empty() && !write_manifest(opt.manifest, jobs, run.results, error)) {
        fail(error);
        failed = failed ? failed : 1;
    }

    if (!opt.quiet)
        print_summary(opt, jobs, run, failed, batch, native, out_rate,
                      orvale::model_name(settings.roms->model()));
    return failed || debug_failed ? 1 : 0;
}
