/*
 * Turns the command line into a list of jobs, each an input paired with its output, and refuses
 * plans in which files collide. plan_render gathers the inputs, takes the shard, settles the
 * format, names the outputs and then compares all the files through file_identity. The list of
 * outputs it leaves in the plan is what check_outputs_are_not later compares with the ROM files,
 * so planning has to come first. read_setup and make_directories stand apart from the plan and
 * report failure through `error`.
 */
#include "render/render_plan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "render/input_file.h"
#include "render/output_file.h"

namespace {

int fail(const std::string& message, int code = 1) { return render_fail(message, code); }

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extension_of(const std::string& path) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "v1.2/song" has no extension, while
    // "v1.2/song.MID" gives ".mid".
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
        // The leading dot rules out "." and ".." along with hidden files.
        if (n[0] == '.' || !is_midi_name(n)) continue;
        names.push_back(n);
    }
    closedir(d);
    // readdir gives no fixed order. Sorting keeps the job order the same from run to run, and the
    // shards, which are picked by position, depend on that.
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
        // The last line may lack its line break.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a '#' in the first column marks a comment. Blanks around a name are kept as part of
        // it.
        if (line.find_first_not_of(" \t\f\v\r") == std::string::npos || line[0] == '#') continue;
        out.push_back(line);
    }
    return true;
}

}  // namespace

// Which file a path names: its device and inode when it exists, else the absolute
// path a write to it would create (links followed, the folder resolved).
std::string file_identity(const std::string& path) {
    // stat follows links, so a symbolic link, a hard link and the file itself all get the same
    // identity.
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return "inode " + std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
    std::string target, error;
    if (!resolve_output_path(path, target, error)) target = path;
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Resolving the folder makes two spellings agree: with "out" linked to /data/x, "out/a.wav"
    // and "/data/x/a.wav" both give "path /data/x/a.wav". The root is left empty so that its files
    // don't start with two slashes.
    if (char* real = realpath(dir.c_str(), nullptr)) {
        std::string r = real;
        std::free(real);
        return "path " + (r == "/" ? "" : r) + "/" + base;
    }
    // The folder can't be resolved, for example because the output folder is made only after
    // planning; the target path then stands as it is.
    return "path " + target;
}

bool check_outputs_are_not(const RenderPlan& plan, const std::vector<std::string>& inputs, std::string& error) {
    for (const std::string& in : inputs) {
        struct stat st;
        if (stat(in.c_str(), &st) != 0) continue;
        const std::string id = file_identity(in);
        for (const std::string& out : plan.outputs) {
            if (file_identity(out) != id) continue;
            error = "cannot write '" + out + "': it is the input '" + in + "'";
            return false;
        }
    }
    return true;
}

// Reads a file of system-exclusive messages (F0 ... F7, back to back).
bool read_setup(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    if (!read_input_file(path, kSetupMaxFileSize, "a setup file", out, error)) return false;
    const std::string shown = path == "-" ? "standard input" : path;
    // Checking both ends first also rejects an empty file, and the loop below relies on the last
    // byte being F7.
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
            // This catches a data byte between messages and any byte from 80 up inside one, a
            // second F0 included: in F0 41 F0 F7, byte 2 is reported.
            in_message = false;
        } else if (b & 0x80 || !in_message) {
            error = "'" + shown + "': byte " + std::to_string(i) + " breaks a system-exclusive message";
            return false;
        }
    }
    // No message can still be open here: the last byte is F7, which either closed one or was
    // refused above.
    return true;
}

// mkdir -p: the folder and every missing parent.
bool make_directories(const std::string& dir, std::string& error) {
    // Starting at 1 keeps the leading slash of an absolute path from becoming an empty part:
    // "/a/b" makes "/a", then "/a/b". The step at dir.size() makes the full path.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot write to '" + dir + "': " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    // EEXIST is also what mkdir reports when a plain file has the name, so the result is checked
    // to be a directory.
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

int plan_render(const CliOptions& opt, RenderPlan& plan) {
    std::vector<JobInput>& jobs = plan.jobs;
    AudioFormat& format = plan.format;
    SmfSong& stdin_song = plan.stdin_song;
    // The inputs.
    std::vector<std::string> inputs;
    std::string error;
    for (const std::string& in : opt.inputs) {
        struct stat st;
        // A directory is expanded only with an output directory; otherwise it stays a single input
        // name.
        if (in != "-" && stat(in.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !opt.output_dir.empty()) {
            if (!list_directory(in, inputs, error)) return fail(error);
        } else {
            inputs.push_back(in);
        }
    }
    if (!opt.from.empty() && !read_list(opt.from, inputs, error)) return fail(error);
    plan.batch = !opt.output_dir.empty();
    const bool batch = plan.batch;
    // Tested before the shard is taken, so a shard left with no files is not an error.
    if (batch && inputs.empty()) return fail("no MIDI files to render");
    // Shards are numbered from 1 and deal the inputs out in turn: shard 2 of 3 takes positions 1,
    // 4, 7 and so on. Every shard must see the same list in the same order for the shares to fit
    // together.
    if (opt.shard_count > 1) {
        std::vector<std::string> mine;
        for (size_t i = 0; i < inputs.size(); ++i)
            if (int(i % size_t(opt.shard_count)) == opt.shard_index - 1) mine.push_back(inputs[i]);
        inputs = std::move(mine);
    }

    // The output format: --format, else the output's extension, else WAV.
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
    if (batch) {
        // Output path to the input that claimed it. "a/song.mid" and "b/song.kar" both become
        // "song" plus the format's extension, and the second is refused.
        std::map<std::string, std::string> taken;
        for (const std::string& in : inputs) {
            if (in == "-") return fail("standard input cannot be part of a batch; use -o");
            std::string name = base_name(in);
            // Only a MIDI extension is cut: "song.v2.mid" becomes "song.v2", while "take.2" keeps
            // its whole name.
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
            // The job points into the plan, so the plan must outlive the jobs.
            job.song = &stdin_song;
        }
        jobs.push_back(job);
    }

    // No output may be an input, nor two outputs one file (links followed).
    {
        std::map<std::string, std::string> inputs_by_id;  // identity -> the input's name
        // "-" names no file to compare. If an input is listed twice, emplace keeps the first name.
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
                // Which channels play notes is not looked up here, so all 16 stem names count as
                // outputs.
                for (int ch = 1; ch <= 16; ++ch) outputs.push_back({stem_path(j.output, ch), j.input});
            } else {
                outputs.push_back({j.output, j.input});
            }
        }
        for (const std::string* p : {&opt.manifest, &opt.trace_path, &opt.lcd_log_path})
            if (!p->empty()) outputs.push_back({*p, ""});
        for (const Output& o : outputs) plan.outputs.push_back(o.path);
        // Holds pointers into `outputs`, which must not grow from here on.
        std::map<std::string, const Output*> outputs_by_id;
        for (const Output& o : outputs) {
            // Comparing identities rather than names catches collisions through links, which the
            // name check above cannot see.
            const std::string id = file_identity(o.path);
            if (auto in = inputs_by_id.find(id); in != inputs_by_id.end())
                return fail("cannot write '" + o.path + "': it is the input '" + in->second + "'");
            auto [it, fresh] = outputs_by_id.emplace(id, &o);
            if (fresh) continue;
            const Output& first = *it->second;
            std::string target, ignored;
            if (!resolve_output_path(o.path, target, ignored)) target = o.path;
            // Two different inputs that meet in one file are named by input. Otherwise, as with a
            // manifest and a trace on one path, the two output paths are named.
            if (!first.input.empty() && !o.input.empty() && first.input != o.input)
                return fail("'" + first.input + "' and '" + o.input + "' would both be written to '" +
                            target + "'");
            return fail("'" + first.path + "' and '" + o.path + "' are one file ('" + target +
                        "'): it cannot hold both");
        }
    }

    // Exit codes are 0 or above, so -1 tells the caller to go on.
    return -1;
}
