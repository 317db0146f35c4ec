// Test support for anything that needs ROM files on disk or the real program:
//
//   TempDir         a fresh temporary directory, removed with everything in it
//   RomSetFixture   a synthetic ROM set of any model written into a TempDir,
//                   with given program bytes and wave-ROM contents
//   run_process     runs a program with arguments, environment and a timeout,
//   ChildProcess    capturing exit code, standard output and standard error
//
// Typical end-to-end test of the live player:
//
//   orvale_test::RomSetFixture roms(RomSet::SC55mk2);
//   roms.slot(0).content = my_firmware;             // ROM 1, raw
//   roms.wave(2, linear_samples);                   // wave ROM 1, linear form
//   roms.write();
//   orvale_test::ProcessOptions po;
//   po.env["SDL_AUDIODRIVER"] = "dummy";
//   auto r = roms.run_player({"-gs"}, po);          // player linked into the set's directory
//   EXPECT_EQ(r.exit_code, 0) << r.err;
//
// The player looks for its ROMs in the directory of its path as invoked
// (a symbolic link is not followed), so install_player() / run_player() link
// the built program into the fixture's directory and start it through that
// link: the program's base path is then exactly dir().
#pragma once

#include <sys/types.h>
#include <unistd.h>
#ifdef _WIN32
// Windows has no user or group ids; the fields that take them stay unused there.
using uid_t = int;
using gid_t = int;
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/rom.h"

namespace orvale_test {

// Path of the built live player (build/orvale-sc55).
inline const char* player_path() { return ORVALE_PLAYER_PATH; }

// ---------------------------------------------------------------------------
// Files and directories

// A new directory under $TMPDIR (or /tmp) whose name starts with `prefix`
// (spaces and UTF-8 are fine). path() is absolute with no links in it and no
// trailing "/". Mode 0755, so a child process running as another user can
// enter it. The destructor removes the directory and everything below it.
class TempDir {
   public:
    explicit TempDir(const std::string& prefix = "orvale-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

// Whole-file helpers; they fail the current test (ADD_FAILURE) on errors.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
// Everything written to `f` (a temporary file, say), from its start; leaves
// the position at the end.
std::string read_stream(FILE* f);
void make_directory(const std::string& path);  // with parents

// Deterministic pseudo-random bytes (the same seed gives the same bytes).
std::vector<uint8_t> pattern_bytes(size_t count, uint32_t seed);

// ---------------------------------------------------------------------------
// Wave-ROM wiring, worked out bit by bit from the wiring tables here,
// independently of the loader's lookup tables.

// Offset in the chip (the file) of linear byte `linear_offset`.
uint32_t wave_chip_offset(uint32_t linear_offset);
// How linear byte value `value` is stored in the chip.
uint8_t wave_chip_byte(uint8_t value);
// The file image of linear wave-ROM contents (size: a multiple of 1 MB).
std::vector<uint8_t> wave_scramble(const std::vector<uint8_t>& linear);

// ---------------------------------------------------------------------------
// Subprocesses

struct ProcessOptions {
    std::map<std::string, std::string> env;  // added to, or replacing in, this process's environment
    std::vector<std::string> unset_env;      // removed from it
    std::string cwd;                         // working directory; empty: this process's
    std::optional<std::string> argv0;        // first word; default: the program path as given
    std::chrono::milliseconds timeout{30000};
    int timeout_signal = SIGTERM;                // sent at the timeout ...
    std::chrono::milliseconds kill_grace{2000};  // ... then SIGKILL after this
    std::optional<uid_t> uid;                    // run as this user (needs root); gid likewise
    std::optional<gid_t> gid;
};

// The real player with no screen and no sound card: the media library's dummy
// audio and video drivers, and no display to reach.
inline ProcessOptions headless(ProcessOptions po = {}) {
    po.env["SDL_AUDIODRIVER"] = "dummy";
    po.env["SDL_VIDEODRIVER"] = "dummy";
    po.unset_env.insert(po.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    return po;
}

// No JACK server to answer: one named for this process that does not exist, and
// none started for it.
inline ProcessOptions without_jack(ProcessOptions po) {
    po.env["JACK_DEFAULT_SERVER"] = "orvale-absent-" + std::to_string(getpid());
    po.env["JACK_NO_START_SERVER"] = "1";
    return po;
}

struct ProcessResult {
    int exit_code = -1;      // the exit status; -1 when a signal ended the process
    int term_signal = 0;     // the signal that ended it, else 0
    bool timed_out = false;  // the timeout was reached and the process was signalled
    std::string out;         // everything it wrote to standard output
    std::string err;         // everything it wrote to standard error
};

// The lines of a program's output, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A running child, in a process group of its own. Standard input is
// /dev/null; standard output and error are drained into strings by a reader
// thread, so the child never blocks on a full pipe. send_signal() signals the
// child alone; the final SIGKILL of a timeout, and the destructor for a
// child still running, end its whole group. Processes the child leaves
// behind holding its output pipes are ended when the child has ended.
class ChildProcess {
   public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ProcessOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }  // false: start failed (test failure recorded)
    bool running();                            // not yet ended
    void send_signal(int sig);
    std::string out_so_far();
    std::string err_so_far();

    // Waits for the end, at most `timeout`; then sends the timeout signal,
    // and SIGKILL after the grace time. Collects the whole output.
    ProcessResult wait(std::chrono::milliseconds timeout);
    ProcessResult wait() { return wait(options_.timeout); }

   private:
    void reap(int status);
    void read_loop(int out_fd, int err_fd);
    void finish_reader();

    ProcessOptions options_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::thread reader_;
    std::atomic<bool> reader_done_{false};
    int wake_pipe_[2] = {-1, -1};  // a byte here stops the reader
    std::mutex mutex_;
    std::string out_, err_;
};

// Runs `program` with `args` (not including the first word) to its end.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// ---------------------------------------------------------------------------
// Synthetic ROM sets

enum class FileForm {
    File,        // a regular file (the default)
    Missing,     // no file at all
    Directory,   // an empty directory under the file's name
    Unreadable,  // a regular file with mode 0000 (root still reads it)
    Fifo,        // a named pipe that nobody writes to (opening it for reading would wait)
};

struct RomSlot {
    FileForm form = FileForm::File;
    // Program ROMs: the raw bytes. Wave ROMs: the contents in linear
    // (descrambled) form, which the fixture scrambles on writing. Shorter
    // than the nominal size: padded with zeros; longer: cut.
    std::vector<uint8_t> content;
    // Bytes in the file; default the slot's nominal size. A smaller size
    // cuts the file image (for wave ROMs: the scrambled image) short; a
    // larger one appends kExtraByte bytes, which no loader may use.
    std::optional<size_t> size;
};

constexpr uint8_t kExtraByte = 0xA5;

// rom_set_name without its punctuation ("SC55mk2", "CM300SCC1"), for the
// names of tests that take a model as their parameter.
std::string rom_set_test_name(RomSet set);

// Nominal file size of a slot (0 when the set has no such slot):
// ROM 1 32 KB, ROM 2 512 KB, wave ROMs 1 MB on the mk1 class, 2 MB for wave
// ROM 1 elsewhere, 1 MB for wave ROM 2 outside mk1/JV-880, 2 MB for the
// JV-880's wave ROMs 1 and 2 and its card, 8 MB for its expansion, 4 KB for
// the sub-MCU ROM.
size_t rom_slot_nominal_size(RomSet set, int slot);
// Whether a slot holds a wave ROM (written scrambled).
bool rom_slot_is_wave(RomSet set, int slot);

// A ROM set in a fresh temporary directory. Every slot the set has starts
// as a regular file of its nominal size, all zero; change the slots, then
// write(). write() may be called again after more changes.
class RomSetFixture {
   public:
    explicit RomSetFixture(RomSet set, const std::string& dir_prefix = "orvale-roms-");

    RomSet set() const { return set_; }
    RomSlot& slot(int index);
    const RomSlot& slot(int index) const;

    // Shorthands; each returns *this.
    RomSetFixture& program(int index, std::vector<uint8_t> bytes);  // raw contents
    RomSetFixture& wave(int index, std::vector<uint8_t> linear);    // linear contents
    RomSetFixture& form(int index, FileForm form);
    RomSetFixture& resize(int index, size_t bytes);
    // Every slot's content set to pattern_bytes(nominal size, seed + slot).
    RomSetFixture& fill_patterns(uint32_t seed = 1);

    // Writes the files (removing what a previous write left); returns dir().
    const std::string& write();

    const std::string& dir() const { return dir_.path(); }
    std::string file_path(int index) const;  // dir() + "/" + file name

    // What a correct loader produces from the slots as described: every
    // present slot placed by the model's rules, wave ROMs in linear form,
    // bytes a short file does not supply zero, rom2_mask from ROM 2's size.
    // Meaningful for the parts whose files load successfully.
    std::shared_ptr<RomImages> expected_images() const;

    // Loads the written set in this process with the real loader; fails
    // the test and returns nullptr on any loading failure.
    std::shared_ptr<RomImages> load() const;

    // Links the built player into dir() under `name`; returns the link's path.
    std::string install_player(const std::string& name = "orvale-sc55") const;
    // install_player(), then run_process(link, args, options).
    ProcessResult run_player(const std::vector<std::string>& args, const ProcessOptions& options) const;
    ProcessResult run_player(const std::vector<std::string>& args = {}) const;

   private:
    RomSet set_;
    TempDir dir_;
    RomSlot slots_[kRomSlotCount];
};

}  // namespace orvale_test
