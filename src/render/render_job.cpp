/*
 * Renders one MIDI file into one output, or into one stem per channel. run_job loads the song,
 * copies it for each part without the unwanted notes, settles where all parts go, then renders
 * each through a fresh emulated unit into a temporary file that is published when complete, or
 * straight to standard output. When normalising, a part is first rendered once just to measure its
 * peak. Samples pass from the unit through CountingSink, which keeps the progress counters, into
 * the AudioChain and the file. The code here writes to standard error only under one shared lock.
 */
#include "render/render_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/output_file.h"

// The local static is built once, on first use, even when several threads arrive together. The
// mutex is not recursive, so a thread that holds it must not call render_fail.
std::mutex& stderr_lock() {
    static std::mutex m;
    return m;
}

int render_fail(const std::string& message, int code) {
    std::lock_guard<std::mutex> lock(stderr_lock());
    std::fprintf(stderr, "orvale-sc55-render: %s\n", message.c_str());
    std::fflush(stderr);
    return code;
}

std::string stem_path(const std::string& output, int channel) {
    const size_t slash = output.rfind('/');
    size_t dot = output.rfind('.');
    // A dot before the last slash belongs to a directory, not to an extension. out/song.wav with
    // channel 3 gives out/song.ch03.wav, while a.d/song gets the mark at its end: a.d/song.ch03.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = output.size();
    char ch[8];
    std::snprintf(ch, sizeof ch, ".ch%02d", channel);
    return output.substr(0, dot) + ch + output.substr(dot);
}

namespace {

bool is_note_on(const SmfSong& song, const SmfEvent& e, int& channel) {
    if (e.length != 3) return false;
    const uint8_t* p = song.bytes.data() + e.offset;
    // In MIDI a note-on with velocity 0 means note-off, so it does not count. channel runs from 0
    // to 15 and is written only when the result is true.
    if ((p[0] & 0xF0) != 0x90 || p[2] == 0) return false;
    channel = p[0] & 0x0F;
    return true;
}

// The unit's diagnostic lines on standard error, each kind shown a few times and the
// rest counted: a firmware that loops on an unmapped address would otherwise write
// millions of the same line. Lines are of one kind when they agree up to the word with
// their first digit ("Unknown read 1f00" and "Unknown read e204").
class Diagnostics {
   public:
    explicit Diagnostics(std::string prefix) : prefix_(std::move(prefix)) {}
    ~Diagnostics() { summarise(); }

    static void callback(void* user, const char* line) { static_cast<Diagnostics*>(user)->take(line); }

   private:
    static constexpr int kShown = 5;
    static constexpr int kKinds = 32;
    struct Kind {
        // Has no starting value: in the table, only entries below used_ are read, and take fills
        // the key when it claims an entry.
        char key[48];
        int shown = 0;
        uint64_t hidden = 0;
    };

    void take(const char* line) {
        // The kind: up to the word that holds the first digit ("Unknown read f200" ->
        // "Unknown read ").
        size_t n = 0;
        while (line[n] && !(line[n] >= '0' && line[n] <= '9') && n + 1 < sizeof Kind::key) ++n;
        // Goes back from the digit to the start of its word. In "Unknown read e204" the digit is
        // at 14, the e at 13 is stepped over and n ends at 13, the same as for 1f00. The scan
        // above stops at 47 at the latest, which leaves room for the closing 0 in the key.
        if (line[n] >= '0' && line[n] <= '9')
            while (n > 0 && line[n - 1] != ' ') --n;
        Kind* kind = nullptr;
        for (int i = 0; i < used_ && !kind; ++i)
            if (std::strlen(kinds_[i].key) == n && std::memcmp(kinds_[i].key, line, n) == 0)
                kind = &kinds_[i];
        if (!kind && used_ < kKinds) {
            kind = &kinds_[used_++];
            std::memcpy(kind->key, line, n);
            kind->key[n] = 0;
        }
        if (!kind) kind = &overflow_;
        // Hidden lines return before the lock is taken, so a flood of them does not hold up other
        // jobs.
        if (kind->shown >= kShown) {
            ++kind->hidden;
            return;
        }
        ++kind->shown;
        std::lock_guard<std::mutex> lock(stderr_lock());
        const size_t len = std::strlen(line);
        std::fprintf(stderr, "%s%.*s\n", prefix_.c_str(), int(len && line[len - 1] == '\n' ? len - 1 : len),
                     line);
    }

    void summarise() {
        std::lock_guard<std::mutex> lock(stderr_lock());
        // Runs one step past the used entries: i == used_ stands for the overflow kind.
        for (int i = 0; i <= used_; ++i) {
            const Kind& k = i < used_ ? kinds_[i] : overflow_;
            if (!k.hidden) continue;
            std::string key = k.key;
            while (!key.empty() && (key.back() == ' ' || key.back() == '\n')) key.pop_back();
            std::fprintf(stderr, "%s%llu more lines like \"%s ...\" not shown\n", prefix_.c_str(),
                         (unsigned long long)k.hidden, key.c_str());
        }
    }

    std::string prefix_;
    Kind kinds_[kKinds];
    // Collects the lines of new kinds once all 32 entries are taken. The braces zero its key,
    // which summarise reads as an empty string.
    Kind overflow_{};
    int used_ = 0;
};

// Between render_song and the audio chain: progress and the emulated frame count.
class CountingSink : public RenderSink {
   public:
    CountingSink(AudioChain& chain, JobProgress& progress) : chain_(chain), progress_(progress) {}
    // Frames are counted before the chain handles them, so at the unit's own rate, and in a
    // measuring pass too. The chain's answer goes straight back to render_song.
    bool frames(const int16_t* samples, size_t count) override {
        if (progress_.emulated) progress_.emulated->fetch_add(count);
        return chain_.frames(samples, count);
    }
    void progress(uint64_t done, uint64_t total) override {
        progress_.total.store(total);
        progress_.done.store(done);
    }

   private:
    AudioChain& chain_;
    JobProgress& progress_;
};

struct PassResult {
    bool ok = false;
    bool write_failed = false;  // `error` is the file's
    std::string error;
    LevelStats level;
    uint64_t song_frames = 0;
};

// One render of `song` through a new unit into `file` (nullptr: measure only).
PassResult render_pass(const JobSettings& s, const SmfSong& song, AudioFile* file, double gain,
                       JobProgress& progress, const std::string& diag_prefix) {
    PassResult r;
    // The diagnostics outlive the unit that reports to them.
    std::unique_ptr<Diagnostics> diag;
    auto unit = orvale::Unit::create(s.roms);
    if (s.verbose) {
        diag = std::make_unique<Diagnostics>(diag_prefix);
        unit->set_diagnostics(&Diagnostics::callback, diag.get());
    } else {
        unit->set_diagnostics(nullptr, nullptr);
    }
    const uint32_t native = unit->sample_rate();
    AudioChain chain(file, s.format, gain, native, s.rate ? s.rate : native);
    if (!chain.ok()) {
        r.error = chain.error();
        return r;
    }
    // The trace, watch and LCD log follow the render that writes the file (not a
    // normalising measure pass before it).
    if (s.debug && file) {
        orvale::Error error;
        if (!unit->debug_attach(*s.debug, &error)) {
            r.error = error.message;
            return r;
        }
    }
    CountingSink sink(chain, progress);
    RenderStats stats;
    // finish runs only after a complete render, and its failure fails the pass as well.
    const bool ok = render_song(*unit, song, s.render, sink, &stats) && chain.finish();
    unit->debug_detach();
    // The start-up frames are not part of the output, so they are added from the statistics, even
    // when the pass failed.
    if (progress.emulated) progress.emulated->fetch_add(stats.startup_frames);
    if (!ok) {
        // When the chain has no error of its own a general text stands in. write_failed tells
        // run_job to put the output's name before the message.
        r.error = chain.error().empty() ? "the render failed" : chain.error();
        r.write_failed = chain.write_failed();
        return r;
    }
    r.ok = true;
    r.level = chain.stats();
    r.song_frames = stats.song_frames;
    return r;
}

}  // namespace

void drop_note_ons(SmfSong& song, uint16_t mask) {
    if (!mask) return;
    // Only note-ons go; note-offs, controllers and system messages stay, and the song's bytes are
    // not touched, so the offsets of the remaining events still hold.
    std::erase_if(song.events, [&](const SmfEvent& e) {
        int ch = 0;
        return is_note_on(song, e, ch) && (mask >> ch & 1);
    });
}

uint16_t channels_with_notes(const SmfSong& song) {
    uint16_t mask = 0;
    for (const SmfEvent& e : song.events) {
        int ch = 0;
        // Bit ch stands for channel ch + 1, the same layout as dropped_channels, so the two masks
        // combine directly.
        if (is_note_on(song, e, ch)) mask = uint16_t(mask | 1u << ch);
    }
    return mask;
}

void run_job(const JobSettings& s, const JobInput& in, JobProgress& progress, JobResult& result) {
    result = JobResult{};
    auto fail = [&](const std::string& message) {
        result.status = JobResult::Status::Failed;
        result.message = message;
    };
    SmfSong loaded;
    // A song handed in is used as it is; otherwise loaded holds the one read from the input.
    // Either way it is only read, and the parts below change their own copies.
    const SmfSong* song = in.song;
    std::string error;
    if (!song) {
        if (!smf_load(in.input, loaded, error)) return fail(error);
        song = &loaded;
    }

    // What to render: the song, or one copy per channel that plays notes.
    struct Part {
        std::string output;
        SmfSong song;
    };
    std::vector<Part> parts;
    if (s.stems) {
        const uint16_t playing = uint16_t(channels_with_notes(*song) & ~s.dropped_channels);
        for (int ch = 0; ch < 16; ++ch) {
            if (!(playing >> ch & 1)) continue;
            Part p{stem_path(in.output, ch + 1), *song};
            // For ch = 9 the mask is 0xFDFF, which removes the note-ons of the 15 other channels.
            drop_note_ons(p.song, uint16_t(~(1u << ch)));
            parts.push_back(std::move(p));
        }
        if (parts.empty()) return fail("'" + in.input + "' plays no notes: no stems to render");
    } else {
        parts.push_back({in.output, *song});
        drop_note_ons(parts.back().song, s.dropped_channels);
    }

    // Where each part goes, checked before anything is rendered.
    const bool to_stdout = in.output == "-";
    std::vector<std::string> targets;
    bool all_exist = true;
    for (const Part& p : parts) {
        std::string target;
        if (to_stdout) {
            // Keeps targets in step with parts, as the render loop uses one index for both.
            targets.push_back("-");
            all_exist = false;
            continue;
        }
        if (!resolve_output_path(p.output, target, error)) return fail(error);
        OutputCheck check;
        // A batch started again after a kill: what its writers left behind goes.
        if (s.skip_existing) remove_stale_temporaries(target);
        if (s.skip_existing) {
            // With skip_existing only the existence is noted here; check_output_target follows
            // just before a missing part is rendered.
            if (access(target.c_str(), F_OK) != 0) all_exist = false;
        } else if (!check_output_target(p.output, target, s.no_clobber, check, error)) {
            return fail(error);
        }
        targets.push_back(target);
    }
    if (s.skip_existing && all_exist) {
        result.status = JobResult::Status::Skipped;
        for (const Part& p : parts) result.outputs.push_back({p.output, 0, {}});
        return;
    }

    const std::string prefix = in.input + ": ";
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        if (s.skip_existing && !to_stdout && access(targets[i].c_str(), F_OK) == 0) continue;
        OutputCheck check;
        if (s.skip_existing && !to_stdout && !check_output_target(p.output, targets[i], false, check, error))
            return fail(error);
        double gain = std::pow(10.0, s.gain_db / 20);
        if (s.normalize_db) {
            // First pass: the peak at unity gain; the second renders at the gain that
            // brings it to the level asked for. The unit renders the same frames both times.
            PassResult measure = render_pass(s, p.song, nullptr, 1.0, progress, prefix);
            if (!measure.ok) return fail(measure.error);
            // The target level as a factor, divided by the measured peak: -1 dBFS with a peak of
            // 0.5 gives 0.891 / 0.5 = 1.78. A silent song has peak 0 and keeps a gain of 1, which
            // avoids the division by zero.
            gain = measure.level.peak > 0 ? std::pow(10.0, *s.normalize_db / 20) / measure.level.peak : 1.0;
        }
        TempFile temp;
        int fd;
        if (to_stdout) {
            // Works on a duplicate, so that closing it leaves standard output itself open.
            fd = dup(STDOUT_FILENO);
            if (fd < 0) return fail(std::string("cannot write to standard output: ") + std::strerror(errno));
        } else {
            fd = temp.create(p.output, targets[i], error);
            if (fd < 0) return fail(error);
        }
        const uint32_t native = orvale::model_native_rate(s.roms->model());
        const uint32_t out_rate = s.rate ? s.rate : native;
        // Converts the expected frames to the output rate and adds a margin: 640000 frames at
        // 64000 Hz become 480000 at 48000 Hz, plus 65536.
        const uint64_t max_frames =
            uint64_t(double(render_output_frames(p.song, native, s.render)) * out_rate / native) + 65536;
        const std::string cannot =
            to_stdout ? "cannot write to standard output: " : "cannot write '" + p.output + "': ";
        std::unique_ptr<AudioFile> file = open_audio_file(fd, s.format, out_rate, max_frames, error);
        if (!file) return fail(cannot + error);
        PassResult pass = render_pass(s, p.song, file.get(), gain, progress, prefix);
        if (!pass.ok) return fail(pass.write_failed ? cannot + pass.error : pass.error);
        // An error can still show up on closing, so publish is reached only after the file has
        // closed without one.
        if (!file->close()) return fail(cannot + file->error());
        file.reset();
        if (!to_stdout && !temp.publish(error)) return fail(error);
        // The length is counted in output frames: 480000 of them at 48000 Hz are 10 seconds.
        result.outputs.push_back({p.output, double(pass.level.frames) / out_rate, pass.level});
    }
}
