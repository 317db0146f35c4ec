// The offline renderer: orvale-sc55-render [options] INPUT.mid -o OUTPUT.wav
//                       orvale-sc55-render [options] -O OUTDIR INPUT... | DIR | --from LIST
//
// Renders Standard MIDI Files through the emulated unit into WAV or FLAC files, at the
// unit's own rate or resampled. Each output is written to a temporary file beside its
// target and renamed into place only when complete, so a failed or interrupted render
// leaves no partial file behind, and a batch stopped half way can be started again with
// --skip-existing. A batch loads the ROM set once and renders several files at a time,
// each through a unit of its own.
#include <dirent.h>
#include <fcntl.h>
#include "machine/unit_access.h"
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debugger/debugger.h"
#include "host/base_path.h"
#include "host/rom_files.h"
#include "host/smf.h"
#include "host/song_render.h"
#include "render/audio_out.h"
#include "render/input_file.h"
#include "render/output_file.h"
#include "render/render_cli.h"
#include "render/render_job.h"
#include "render/rom_listing.h"

namespace {

const char* const kProgram = "orvale-sc55-render";

int fail(const std::string& message, int code = 1) {
    std::lock_guard<std::mutex> lock(stderr_lock());
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::fflush(stderr);
    return code;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extension_of(const std::string& path) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot));
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_midi_name(const std::string& name) {
    const std::string ext = extension_of(name);
    return ext == ".mid" || ext == ".midi" || ext == ".smf" || ext == ".rmi" || ext == ".kar";
}

// The MIDI files of a directory, by name.
bool list_directory(const std::string& dir, std::vector<std::string>& out, std::string& error) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        error = "cannot read the directory '" + dir + "': " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n[0] == '.' || !is_midi_name(n)) continue;
        names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (const std::string& n : names) out.push_back(prefix + n);
    return true;
}

// The --from list: one file name a line; empty lines, lines of blanks only and lines
// that start with '#' are skipped.
bool read_list(const std::string& path, std::vector<std::string>& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_input_file(path, kListMaxFileSize, "a list of MIDI files", bytes, error)) return false;
    const std::string text(bytes.begin(), bytes.end());
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t\f\v\r") == std::string::npos || line[0] == '#') continue;
        out.push_back(line);
    }
    return true;
}

// Reads a file of system-exclusive messages (F0 ... F7, back to back).
bool read_setup(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    if (!read_input_file(path, kSetupMaxFileSize, "a setup file", out, error)) return false;
    const std::string shown = path == "-" ? "standard input" : path;
    if (out.empty() || out[0] != 0xF0 || out.back() != 0xF7) {
        error = "'" + shown + "' is not a file of system-exclusive messages (F0 ... F7)";
        return false;
    }
    bool in_message = false;
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t b = out[i];
        if (b == 0xF0 && !in_message) {
            in_message = true;
        } else if (b == 0xF7 && in_message) {
            in_message = false;
        } else if (b & 0x80 || !in_message) {
            error = "'" + shown + "': byte " + std::to_string(i) + " breaks a system-exclusive message";
            return false;
        }
    }
    return true;
}

// Which file a path names: its device and inode when it exists, else the absolute
// path a write to it would create (links followed, the folder resolved).
std::string file_identity(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return "inode " + std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
    std::string target, error;
    if (!resolve_output_path(path, target, error)) target = path;
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (char* real = realpath(dir.c_str(), nullptr)) {
        std::string r = real;
        std::free(real);
        return "path " + (r == "/" ? "" : r) + "/" + base;
    }
    return "path " + target;
}

// mkdir -p: the folder and every missing parent.
bool make_directories(const std::string& dir, std::string& error) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot write to '" + dir + "': " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        error = "cannot write to '" + dir + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "cannot write to '" + dir + "': not a directory";
        return false;
    }
    return true;
}

// "00:0144" (code page and program counter, in hex, as the trace shows them) or one
// number ("0x0144", C style): the 24-bit address page << 16 | offset.
bool parse_code_address(const std::string& text, uint32_t& address) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        uint32_t last = 0;
        return text.find('-') == std::string::npos && debug_parse_range(text, address, last);
    }
    auto hex = [](const std::string& s, size_t digits, uint32_t& v) {
        if (s.empty() || s.size() > digits || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        v = uint32_t(std::strtoul(s.c_str(), nullptr, 16));
        return true;
    };
    uint32_t page = 0, offset = 0;
    if (!hex(text.substr(0, colon), 2, page) || !hex(text.substr(colon + 1), 4, offset)) return false;
    address = page << 16 | offset;
    return true;
}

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


// The progress line on standard error.
class ProgressLine {
   public:
    ProgressLine(bool shown, bool batch, size_t files, uint32_t rate)
        : shown_(shown), batch_(batch), files_(files), rate_(rate), start_(Clock::now()) {}

    void draw(const std::vector<std::unique_ptr<JobProgress>>& slots, size_t done_files, uint64_t emulated,
              bool final) {
        if (!shown_) return;
        const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
        const double speed = secs > 0 ? double(emulated) / rate_ / secs : 0;
        double fraction;
        if (batch_) {
            double partial = 0;
            for (const auto& s : slots) {
                const uint64_t t = s->total.load(), d = s->done.load();
                if (t) partial += std::min(1.0, double(d) / double(t));
            }
            fraction =
                files_ ? std::min(1.0, (double(done_files) + (final ? 0 : partial)) / double(files_)) : 1;
        } else {
            const uint64_t t = slots[0]->total.load(), d = slots[0]->done.load();
            fraction = t ? std::min(1.0, double(d) / double(t)) : (final ? 1 : 0);
        }
        if (final && !batch_) fraction = 1;
        const int width = 40;
        const int filled = int(fraction * width);
        std::string bar(size_t(filled), '#');
        bar.append(size_t(width - filled), '.');
        std::lock_guard<std::mutex> lock(stderr_lock());
        if (batch_) {
            char eta[32] = "";
            if (!final && fraction > 0.01) {
                const int left = int(secs / fraction - secs + 0.5);
                std::snprintf(eta, sizeof eta, "  %d:%02d left", left / 60, left % 60);
            }
            std::fprintf(stderr, "\r[%s] %zu/%zu files  %5.1fx real time%s\033[K", bar.c_str(), done_files,
                         files_, speed, eta);
        } else {
            std::fprintf(stderr, "\r[%s] %3d%%  %5.1fx real time", bar.c_str(), int(100 * fraction), speed);
        }
        if (final) std::fputc('\n', stderr);
        set_progress_line_open(!final);
        std::fflush(stderr);
    }
    // Ends the line before another message goes to standard error (lock held by the caller).
    void interrupt_line() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

   private:
    using Clock = std::chrono::steady_clock;
    bool shown_, batch_;
    size_t files_;
    uint32_t rate_;
    Clock::time_point start_;
};

// A manifest field: a tab, a line break or a backslash in a name would break the
// table's rows and columns, so they are written as \t, \n, \r and \\.
std::string tsv_field(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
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

    // The inputs.
    std::vector<std::string> inputs;
    std::string error;
    for (const std::string& in : opt.inputs) {
        struct stat st;
        if (in != "-" && stat(in.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !opt.output_dir.empty()) {
            if (!list_directory(in, inputs, error)) return fail(error);
        } else {
            inputs.push_back(in);
        }
    }
    if (!opt.from.empty() && !read_list(opt.from, inputs, error)) return fail(error);
    const bool batch = !opt.output_dir.empty();
    if (batch && inputs.empty()) return fail("no MIDI files to render");
    if (opt.shard_count > 1) {
        std::vector<std::string> mine;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (int(i % size_t(opt.shard_count)) == opt.shard_index - 1) mine.push_back(inputs[i]);
        inputs = std::move(mine);
    }

    // The output format: --format, else the output's extension, else WAV.
    AudioFormat format;
    if (!opt.format.empty()) {
        parse_audio_format(opt.format, format);
    } else if (!batch && opt.output != "-") {
        const std::string ext = extension_of(opt.output);
        if (ext == ".flac")
            format.container = Container::Flac;
        else if (ext != ".wav")
            return fail("cannot tell the output format from '" + opt.output +
                        "': use a .wav or .flac name, or --format");
    }

    // Where each input goes.
    std::vector<JobInput> jobs;
    SmfSong stdin_song;
    if (batch) {
        std::map<std::string, std::string> taken;
        for (const std::string& in : inputs) {
            if (in == "-") return fail("standard input cannot be part of a batch; use -o");
            std::string name = base_name(in);
            if (is_midi_name(name)) name = name.substr(0, name.rfind('.'));
            const std::string out = (opt.output_dir.back() == '/' ? opt.output_dir : opt.output_dir + "/") +
                                    name + container_extension(format.container);
            auto [it, fresh] = taken.emplace(out, in);
            if (!fresh)
                return fail("'" + it->second + "' and '" + in + "' would both be written to '" + out + "'");
            jobs.push_back({in, out, nullptr});
        }
    } else {
        if (inputs.size() != 1)
            return fail("several MIDI files need an output directory (--output-dir), not --output", 2);
        if (opt.stems && opt.output == "-") return fail("stems cannot go to standard output", 2);
        JobInput job{inputs[0], opt.output, nullptr};
        if (inputs[0] == "-") {
            if (!smf_read(stdin, "standard input", stdin_song, error)) return fail(error);
            job.song = &stdin_song;
        }
        jobs.push_back(job);
    }

    // No output may be an input, nor two outputs one file (links followed).
    {
        std::map<std::string, std::string> inputs_by_id;  // identity -> the input's name
        auto add_input = [&](const std::string& path) {
            if (path != "-" && !path.empty()) inputs_by_id.emplace(file_identity(path), path);
        };
        for (const JobInput& j : jobs) add_input(j.input);
        add_input(opt.setup);
        add_input(opt.from);
        struct Output {
            std::string path, input;  // input: the job's, empty for the manifest and debug files
        };
        std::vector<Output> outputs;
        for (const JobInput& j : jobs) {
            if (j.output == "-") continue;
            if (opt.stems) {
                for (int ch = 1; ch <= 16; ++ch) outputs.push_back({stem_path(j.output, ch), j.input});
            } else {
                outputs.push_back({j.output, j.input});
            }
        }
        for (const std::string* p : {&opt.manifest, &opt.trace_path, &opt.lcd_log_path})
            if (!p->empty()) outputs.push_back({*p, ""});
        std::map<std::string, const Output*> outputs_by_id;
        for (const Output& o : outputs) {
            const std::string id = file_identity(o.path);
            if (auto in = inputs_by_id.find(id); in != inputs_by_id.end())
                return fail("cannot write '" + o.path + "': it is the input '" + in->second + "'");
            auto [it, fresh] = outputs_by_id.emplace(id, &o);
            if (fresh) continue;
            const Output& first = *it->second;
            std::string target, ignored;
            if (!resolve_output_path(o.path, target, ignored)) target = o.path;
            if (!first.input.empty() && !o.input.empty() && first.input != o.input)
                return fail("'" + first.input + "' and '" + o.input + "' would both be written to '" + target +
                            "'");
            return fail("'" + first.path + "' and '" + o.path + "' are one file ('" + target +
                        "'): it cannot hold both");
        }
    }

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
        settings.roms = orvale::load_roms(base_path, model, &error, &load_info);
        if (!settings.roms) {
            fail(error);
            if (rom_error_is_missing(error)) {
                std::string hint = rom_search_hint(base_path, "-d DIR");
                hint.pop_back();
                fail(hint);
            }
            return 1;
        }
        if (!opt.quiet) std::fputs(load_info.c_str(), opt.output == "-" ? stderr : stdout);
    }
    if (!opt.setup.empty() && !read_setup(opt.setup, settings.render.setup, error)) return fail(error);
    if (batch && !make_directories(opt.output_dir, error)) return fail(error);

    const uint32_t native = orvale::model_native_rate(settings.roms->model());
    settings.render.startup_frames = uint64_t(opt.startup * native + 0.5);
    settings.render.tail_auto = opt.tail_auto;
    settings.render.tail_frames = uint64_t((opt.tail_auto ? opt.tail_max : opt.tail) * native + 0.5);
    settings.render.silence_frames = uint64_t(0.5 * native + 0.5);
    settings.render.reset = opt.reset == "gs"   ? ResetMode::GS
                            : opt.reset == "gm" ? ResetMode::GM
                                                : ResetMode::None;
    format.dither = opt.dither;
    settings.format = format;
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
    DebugConfig debug;
    DebugFile trace_file, lcd_file;
    if (opt.debugging()) {
        if (jobs.size() != 1 || opt.stems)
            return fail("--trace, --watch and --lcd-log watch one render: give one MIDI file, without --stems", 2);
        if (opt.trace_from < 0 || (opt.trace_for < 0 && opt.trace_for != -1))
            return fail("--trace-from and --trace-for take seconds from 0 on", 2);
        debug.trace_from = opt.trace_from;
        debug.trace_for = opt.trace_for;
        debug.trace_sub = opt.trace_sub;
        uint32_t first = 0;
        if (!opt.trace_pc.empty() && !parse_code_address(opt.trace_pc, first))
            return fail("--trace-pc takes one address (cp:pc such as 00:0144, or 0x0144), not '" + opt.trace_pc +
                            "'",
                        2);
        if (!opt.trace_pc.empty()) debug.trace_pc = first;
        if (!opt.watch.empty() && !debug_parse_range(opt.watch, debug.watch_first, debug.watch_last))
            return fail("--watch takes ADDR or ADDR-ADDR, not '" + opt.watch + "'", 2);
        debug.watch = !opt.watch.empty();
        if (debug.trace_sub && opt.trace_path.empty()) return fail("--trace-sub needs --trace FILE", 2);
        for (auto [path, f] : {std::pair{&opt.trace_path, &trace_file}, std::pair{&opt.lcd_log_path, &lcd_file}}) {
            if (path->empty()) continue;
            if (!f->open(*path, error)) return fail(error);
        }
        debug.trace = trace_file.file;
        debug.lcd_log = lcd_file.file;
        settings.debug = &debug;
    }

    install_signal_handlers();

    // Run the jobs, -j at a time.
    const size_t workers = std::max<size_t>(1, std::min<size_t>(size_t(opt.jobs), jobs.size()));
    std::vector<std::unique_ptr<JobProgress>> slots;
    std::atomic<uint64_t> emulated{0};
    for (size_t i = 0; i < workers; ++i) {
        slots.push_back(std::make_unique<JobProgress>());
        slots.back()->emulated = &emulated;
    }
    std::vector<JobResult> results(jobs.size());
    std::atomic<size_t> next{0}, done{0};
    std::mutex m;
    std::condition_variable cv;
    ProgressLine bar(!opt.quiet && isatty(STDERR_FILENO), batch, jobs.size(), native);
    const auto t0 = std::chrono::steady_clock::now();
    auto work = [&](size_t slot) {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            slots[slot]->done = 0;
            slots[slot]->total = 0;
            run_job(settings, jobs[i], *slots[slot], results[i]);
            slots[slot]->done = 0;
            slots[slot]->total = 0;
            if (results[i].status == JobResult::Status::Failed) {
                std::lock_guard<std::mutex> lock(stderr_lock());
                bar.interrupt_line();
                std::fprintf(stderr, "%s: %s\n", kProgram, results[i].message.c_str());
                std::fflush(stderr);
            }
            {
                std::lock_guard<std::mutex> lock(m);
                done.fetch_add(1);
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) threads.emplace_back(work, i);
    std::thread first(work, 0);
    {
        std::unique_lock<std::mutex> lock(m);
        while (done.load() < jobs.size()) {
            lock.unlock();
            bar.draw(slots, done.load(), emulated.load(), false);
            lock.lock();
            cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done.load() >= jobs.size(); });
        }
    }
    first.join();
    for (std::thread& t : threads) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    size_t ok = 0, skipped = 0, failed = 0;
    for (const JobResult& r : results) {
        if (r.status == JobResult::Status::Ok) ++ok;
        if (r.status == JobResult::Status::Skipped) ++skipped;
        if (r.status == JobResult::Status::Failed) ++failed;
    }
    // The trace and the LCD log, complete or not at all.
    bool debug_failed = false;
    for (DebugFile* f : {&trace_file, &lcd_file}) {
        if (!f->close(error)) {
            set_progress_line_open(false);
            fail(error);
            debug_failed = true;
        }
    }
    if (!batch && failed) {
        set_progress_line_open(false);
        return 1;
    }
    bar.draw(slots, done.load(), emulated.load(), true);

    // The manifest, complete or not at all like every output.
    if (!opt.manifest.empty()) {
        std::string text = "input\toutput\tseconds\tpeak_dbfs\tclipped\tstatus\n";
        for (size_t i = 0; i < jobs.size(); ++i) {
            const JobResult& r = results[i];
            const char* status = r.status == JobResult::Status::Ok        ? "ok"
                                 : r.status == JobResult::Status::Skipped ? "skipped"
                                                                          : "failed";
            auto row = [&](const std::string& out, const std::string& secs_text, const std::string& peak,
                           const std::string& clipped, const std::string& st) {
                text += tsv_field(jobs[i].input) + "\t" + tsv_field(out) + "\t" + secs_text + "\t" + peak +
                        "\t" + clipped + "\t" + tsv_field(st) + "\n";
            };
            if (r.status == JobResult::Status::Failed) {
                row(jobs[i].output, "", "", "", std::string(status) + ": " + r.message);
                continue;
            }
            for (const OutputResult& o : r.outputs) {
                char secs_text[32], peak[32];
                std::snprintf(secs_text, sizeof secs_text, "%.3f", o.seconds);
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
        if (resolve_output_path(opt.manifest, target, error) &&
            check_output_target(opt.manifest, target, false, check, error))
            fd = temp.create(opt.manifest, target, error);
        bool written = fd >= 0;
        if (written) {
            for (size_t at = 0; at < text.size() && written;) {
                ssize_t n = write(fd, text.data() + at, text.size() - at);
                if (n <= 0) written = false;
                at += size_t(std::max<ssize_t>(n, 0));
            }
            if (!written) error = "cannot write '" + opt.manifest + "': " + std::strerror(errno);
            if (close(fd) != 0 && written) {
                written = false;
                error = "cannot write '" + opt.manifest + "': " + std::strerror(errno);
            }
            if (written) written = temp.publish(error);
        }
        if (!written) {
            fail(error);
            failed = failed ? failed : 1;
        }
    }

    if (!opt.quiet) {
        FILE* out = opt.output == "-" ? stderr : stdout;
        const double emulated_secs = double(emulated.load()) / native;
        const double speed = secs > 0 ? emulated_secs / secs : 0.0;
        if (!batch) {
            const auto& outs = results[0].outputs;
            for (const OutputResult& o : outs) {
                if (results[0].status == JobResult::Status::Skipped) {
                    std::fprintf(out, "%s: exists, skipped\n", o.path.c_str());
                    continue;
                }
                std::fprintf(out, "%s: %.2f s at %u Hz (%s), peak %s, %llu clipped samples%s", o.path.c_str(),
                             o.seconds, out_rate, orvale::model_name(settings.roms->model()),
                             dbfs_text(o.level.peak).c_str(), (unsigned long long)o.level.clipped,
                             outs.size() == 1 ? "; " : "\n");
            }
            std::fprintf(out, "emulated %.2f s in %.2f s: %.1fx real time\n", emulated_secs, secs, speed);
        } else {
            std::fprintf(out,
                         "%zu %s: %zu rendered, %zu skipped, %zu failed; emulated %.2f s in %.2f s: %.1fx "
                         "real time\n",
                         jobs.size(), jobs.size() == 1 ? "file" : "files", ok, skipped, failed, emulated_secs,
                         secs, speed);
        }
    }
    return failed || debug_failed ? 1 : 0;
}
