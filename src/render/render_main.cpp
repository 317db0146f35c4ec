// The offline renderer: orvale-sc55-render [options] INPUT.mid -o OUTPUT.wav
//
// Renders a Standard MIDI File through the emulated unit into a WAV or FLAC file (the
// extension decides), at the unit's own rate or resampled. The output is written to a
// temporary file beside the target and renamed into place only when complete, so a
// failed or interrupted render leaves no partial file behind.
#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <orvale/sc55.h>

#include "debugger/debugger.h"
#include "machine/emulator.h"
#include "host/base_path.h"
#include "host/smf.h"
#include "host/song_feed.h"
#include "host/song_render.h"

namespace {

const char* const kProgram = "orvale-sc55-render";

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::fflush(stderr);
    return 1;
}

// The temporary output file, removed by the signal handler if the render is interrupted.
char g_temp_path[4096];
std::atomic<bool> g_temp_live{false};

void on_signal(int sig) {
    if (g_temp_live.load()) unlink(g_temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A temporary file in the directory of `target`, with the permissions a new file gets.
int create_temp_beside(const std::string& target, std::string& temp, std::string& error) {
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    temp = dir + "/." + base + ".XXXXXX";
    if (temp.size() >= sizeof g_temp_path) {
        error = "output path is too long";
        return -1;
    }
    std::vector<char> buf(temp.begin(), temp.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        error = "cannot write '" + target + "': " + std::strerror(errno);
        return -1;
    }
    temp = buf.data();
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

// Writes frames to the sound file, through the resampler when the rates differ.
class FileSink : public RenderSink {
   public:
    // `startup` frames are emulated before the first one arrives; the speed shown counts them.
    FileSink(SNDFILE* file, soxr_t resampler, bool progress_bar, double rate, uint64_t startup)
        : file_(file),
          resampler_(resampler),
          bar_(progress_bar),
          rate_(rate),
          startup_(startup),
          start_(Clock::now()) {
        if (resampler_) out_.resize(2 * 16384);
    }

    bool frames(const int16_t* samples, size_t count) override {
        if (!resampler_) return write(samples, count);
        while (count) {
            size_t used = 0, made = 0;
            if (soxr_process(resampler_, samples, count, &used, out_.data(), out_.size() / 2, &made))
                return resampler_failed();
            if (made && !write(out_.data(), made)) return false;
            samples += 2 * used;
            count -= used;
            if (!used && !made) break;
        }
        return true;
    }

    // The resampler's last frames.
    bool drain() {
        if (!resampler_) return true;
        for (;;) {
            size_t made = 0;
            if (soxr_process(resampler_, nullptr, 0, nullptr, out_.data(), out_.size() / 2, &made))
                return resampler_failed();
            if (!made) return true;
            if (!write(out_.data(), made)) return false;
        }
    }

    void progress(uint64_t done, uint64_t total) override {
        if (!bar_) return;
        auto now = Clock::now();
        if (done < total && now - last_bar_ < std::chrono::milliseconds(100)) return;
        last_bar_ = now;
        const int width = 40;
        int filled = total ? int(double(done) / double(total) * width) : width;
        double secs = std::chrono::duration<double>(now - start_).count();
        double speed = secs > 0 ? double(startup_ + done) / rate_ / secs : 0;
        char bar[width + 1];
        for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
        bar[width] = 0;
        std::fprintf(stderr, "\r[%s] %3d%%  %5.1fx real time", bar, total ? int(100 * done / total) : 100,
                     speed);
        if (done >= total) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    const std::string& error() const { return error_; }
    uint64_t written() const { return written_; }

   private:
    using Clock = std::chrono::steady_clock;

    bool write(const int16_t* samples, size_t count) {
        if (sf_writef_short(file_, samples, sf_count_t(count)) != sf_count_t(count)) {
            error_ = std::string("cannot write the output: ") + sf_strerror(file_);
            return false;
        }
        written_ += count;
        return true;
    }
    bool resampler_failed() {
        error_ = "the resampler failed";
        return false;
    }

    SNDFILE* file_;
    soxr_t resampler_;
    bool bar_;
    double rate_;
    uint64_t startup_;
    std::vector<int16_t> out_;
    std::string error_;
    uint64_t written_ = 0;
    Clock::time_point start_, last_bar_{};
};

// The short set names, in alphabetical order.
std::vector<std::string> rom_set_keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < orvale::kModelCount; ++i) keys.emplace_back(orvale::model_key(orvale::Model(i)));
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, rom_dir, rom_set = "auto", reset = "none";
    double tail = kRenderDefaultTailSeconds, startup = kRenderDefaultStartupSeconds;
    unsigned rate = 0;
    bool quiet = false;

    CLI::App app{
        "Renders a Standard MIDI File (format 0 or 1) through the emulated sound module into a WAV "
        "or FLAC file.",
        kProgram};
    app.get_formatter()->column_width(28);
    app.add_option("INPUT", input, "MIDI file to render")->required()->type_name("FILE.mid");
    app.add_option("-o,--output", output, "output file; .wav or .flac chooses the format")
        ->required()
        ->type_name("FILE");
    app.add_option("-d,--rom-dir", rom_dir,
                   "directory of the ROM images (default: the program's directory, or its "
                   "../share/orvale-sc55 when that exists)")
        ->type_name("DIR");
    std::vector<std::string> set_names = {"auto"};
    for (const std::string& key : rom_set_keys()) set_names.push_back(key);
    app.add_option(
           "-s,--rom-set", rom_set,
           "ROM set: mk2, st, mk1, cm300, jv880, scb55, rlp3237, sc155, sc155mk2, or auto to detect it "
           "(default: auto)")
        ->check(CLI::IsMember(set_names))
        ->type_name("NAME");
    app.add_option("--reset", reset, "reset message before the song: gs, gm or none (default: none)")
        ->check(CLI::IsMember({"gs", "gm", "none"}))
        ->type_name("MODE");
    app.add_option("-r,--rate", rate, "output sample rate in Hz (default: the unit's own, 64000 or 66207)")
        ->check(CLI::Range(8000u, 768000u))
        ->type_name("HZ");
    app.add_option("-t,--tail", tail, "seconds rendered after the last event (default: 2)")
        ->check(CLI::Range(0.0, 3600.0))
        ->type_name("SECONDS");
    app.add_option(
           "--startup", startup,
           "seconds the unit runs before the song starts, to boot; not part of the output (default: 2)")
        ->check(CLI::Range(0.0, 600.0))
        ->type_name("SECONDS");
    app.add_flag("-q,--quiet", quiet, "no progress bar and no summary line");
    // Watching the machine run (debugger/debugger.h).
    std::string trace_path, trace_pc, watch, lcd_log_path;
    DebugConfig debug;
    app.add_option("--trace", trace_path, "write a line per executed main-MCU instruction to FILE")
        ->type_name("FILE");
    app.add_option("--trace-from", debug.trace_from, "start the trace at this emulated time (default: 0)")
        ->check(CLI::Range(0.0, 3600.0))
        ->type_name("SECONDS");
    app.add_option("--trace-for", debug.trace_for, "trace this long (default: to the end)")
        ->check(CLI::Range(0.0, 3600.0))
        ->type_name("SECONDS");
    app.add_option("--trace-pc", trace_pc, "start the trace when the program counter reaches ADDR (cp:pc)")
        ->type_name("ADDR");
    app.add_flag("--trace-sub", debug.trace_sub, "trace the sub-MCU's instructions too");
    app.add_option("--watch", watch, "log every write into the main MCU's addresses ADDR[-ADDR]")
        ->type_name("RANGE");
    app.add_option("--lcd-log", lcd_log_path, "write the LCD's text to FILE each time it changes")
        ->type_name("FILE");
    app.set_version_flag("--version", std::string(kProgram) + " " ORVALE_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& v) {
        std::printf("%s\n", v.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, what.c_str());
        return 2;
    }

    // Output format, from the extension.
    std::string ext =
        lower(output.substr(output.rfind('.') == std::string::npos ? output.size() : output.rfind('.')));
    int format;
    if (ext == ".wav")
        format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    else if (ext == ".flac")
        format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else
        return fail("cannot tell the output format from '" + output + "': use a .wav or .flac name");

    // The song.
    SmfSong song;
    std::string error;
    if (!smf_load(input, song, error)) return fail(error);

    // The ROM set.
    std::unique_ptr<FILE, int (*)(FILE*)> devnull(std::fopen("/dev/null", "w"), std::fclose);
    FILE* silent = devnull ? devnull.get() : stderr;
    const std::string base_path =
        rom_dir.empty() ? app_find_base_path(argv[0], silent)  // the player's rule, without its line
                        : app_trim_separators(rom_dir);
    std::optional<orvale::Model> model;
    if (rom_set != "auto") model = orvale::model_from_key(rom_set);
    std::string load_info;
    auto roms = orvale::load_roms(base_path, model, &error, &load_info);
    if (!roms) return fail(error);
    if (!quiet) std::fputs(load_info.c_str(), stdout);
    auto unit = orvale::Unit::create(roms);
    const uint32_t native = unit->sample_rate();
    const uint32_t out_rate = rate ? rate : native;

    // The output file, written under a temporary name.
    std::string temp;
    int fd = create_temp_beside(output, temp, error);
    if (fd < 0) return fail(error);
    std::snprintf(g_temp_path, sizeof g_temp_path, "%s", temp.c_str());
    g_temp_live = true;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGHUP, on_signal);
    auto discard = [&](const std::string& message) {
        unlink(temp.c_str());
        g_temp_live = false;
        return fail(message);
    };
    SF_INFO info{};
    info.samplerate = int(out_rate);
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        close(fd);
        return discard(std::string("cannot write '") + output + "': " + sf_strerror(nullptr));
    }
    soxr_t resampler = nullptr;
    if (out_rate != native) {
        soxr_error_t serr = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;  // the same input gives the same output
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        resampler = soxr_create(native, out_rate, 2, &serr, &io, &q, &rt);
        if (!resampler) {
            sf_close(file);
            return discard(std::string("cannot set up the resampler: ") + (serr ? serr : "unknown error"));
        }
    }

    // Render.
    Emulator* emu = &unit->machine();
    Debugger debugger;
    std::unique_ptr<FILE, int (*)(FILE*)> trace_file(nullptr, std::fclose), lcd_file(nullptr, std::fclose);
    if (!trace_path.empty() || !watch.empty() || !lcd_log_path.empty() || debug.trace_sub) {
        uint32_t first = 0, last = 0;
        if (!trace_pc.empty() && (!debug_parse_range(trace_pc, first, last) || first != last)) {
            sf_close(file);
            return discard("--trace-pc takes one address, not '" + trace_pc + "'");
        }
        if (!trace_pc.empty()) debug.trace_pc = first;
        if (!watch.empty() && !debug_parse_range(watch, debug.watch_first, debug.watch_last)) {
            sf_close(file);
            return discard("--watch takes ADDR or ADDR-ADDR, not '" + watch + "'");
        }
        debug.watch = !watch.empty();
        for (auto [path, f] : {std::pair{&trace_path, &trace_file}, std::pair{&lcd_log_path, &lcd_file}}) {
            if (path->empty()) continue;
            f->reset(std::fopen(path->c_str(), "w"));
            if (!*f) {
                sf_close(file);
                return discard("cannot write '" + *path + "': " + std::strerror(errno));
            }
        }
        debug.trace = trace_file.get();
        debug.lcd_log = lcd_file.get();
        if (debug.trace_sub && !debug.trace) {
            sf_close(file);
            return discard("--trace-sub needs --trace FILE");
        }
        if (const char* e = debug_attach(*emu, debugger, debug)) {
            sf_close(file);
            return discard(e);
        }
    }
    RenderSettings settings;
    settings.startup_frames = song_seconds_to_frames(startup, native);
    settings.tail_frames = song_seconds_to_frames(tail, native);
    settings.reset = reset == "gs" ? ResetMode::GS : reset == "gm" ? ResetMode::GM : ResetMode::None;
    FileSink sink(file, resampler, !quiet && isatty(STDERR_FILENO), native, settings.startup_frames);
    auto t0 = std::chrono::steady_clock::now();
    RenderStats stats;
    bool ok = render_song(*unit, song, settings, sink, &stats) && sink.drain();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (emu->debug) debug_finish(debugger);
    if (resampler) soxr_delete(resampler);
    if (!ok) {
        sf_close(file);
        return discard(sink.error());
    }
    if (sf_close(file) != 0) return discard("cannot write '" + output + "': the file did not close");
    if (std::rename(temp.c_str(), output.c_str()) != 0) {
        int e = errno;
        return discard("cannot write '" + output + "': " + std::strerror(e));
    }
    g_temp_live = false;

    if (!quiet) {
        double emulated = double(stats.startup_frames + stats.output_frames) / native;
        std::printf("%s: %.2f s at %u Hz (%s); emulated %.2f s in %.2f s: %.1fx real time\n", output.c_str(),
                    double(sink.written()) / out_rate, out_rate, unit->name(), emulated, secs,
                    secs > 0 ? emulated / secs : 0.0);
    }
    return 0;
}
