/*
 * Creates files, child processes and ROM sets for tests, and works out what a loader should make
 * of those sets. A fixture keeps slot contents in linear order; writing it pads them, scrambles
 * wave data into chip order and applies the requested file form and size. The expected machine
 * images come from the same slots without going through the loader, so a test can compare the two.
 * On POSIX a child runs in its own process group while a reader thread gathers its output under a
 * mutex, and waiting for it reaps the child before joining that thread. Helpers mostly record
 * trouble as a test failure and return an empty or null value, so callers carry on after it.
 */
#include "support/rom_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/rom_files.h"

#ifndef _WIN32
// POSIX leaves the declaration of environ to the program.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace orvale_test {

// ---------------------------------------------------------------------------
// Files and directories

TempDir::TempDir(const std::string& prefix) {
#ifdef _WIN32
    // Windows: a fresh name under the system's temporary folder (no mkdtemp);
    // create_directory() fails on a name that exists, so a clash tries again.
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        ADD_FAILURE() << "no temporary folder: " << ec.message();
        return;
    }
    static uint32_t counter = 0;
    // The process id goes into the start value so that test programs started at the same clock
    // reading still try different names.
    uint32_t x = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (static_cast<uint32_t>(getpid()) << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The counter outlives the call, so two directories made within one clock tick also get
        // different names.
        x = x * 1664525u + 1013904223u + ++counter;
        char name[16];
        std::snprintf(name, sizeof name, "%08x", x);
        const fs::path candidate = base / (prefix + name);
        // The result is false for other errors too, so a folder that cannot be written to uses up
        // the 100 attempts and ends in the failure below, with path_ still empty.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    ADD_FAILURE() << "cannot make a temporary folder under " << base.string();
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string templ = base + "/" + prefix + "XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, so it needs a writable buffer with
    // its own terminating zero.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp(" << templ << "): " << std::strerror(errno);
        return;
    }
    char real[PATH_MAX];
    // Symbolic links are resolved, so the path matches what a child reports as its working
    // directory. If that fails, the unresolved name still works.
    path_ = realpath(buf.data(), real) ? real : buf.data();
    // mkdtemp() makes the directory with mode 0700; a child run under another user id must be able
    // to enter it.
    chmod(path_.c_str(), 0755);
#endif
}

// An empty path means that no directory was made, so nothing may be removed. The error code form
// keeps remove_all() from throwing out of a destructor.
TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Replaces whatever the file held. A stream that failed to open stays failed through the write, so
// the single check at the end covers both steps.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) ADD_FAILURE() << "cannot write " << path;
}

// An unreadable file and an empty one both give an empty vector; only the first records a failure.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Returns the whole stream from its start, not just what is new. Reading on to the end leaves the
// position there, so later writes append.
std::string read_stream(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Makes missing parents too; a directory that already exists is no error.
void make_directory(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) ADD_FAILURE() << "cannot create " << path << ": " << ec.message();
}

// Repeatable filler: the same seed gives the same bytes, and a shorter result is a prefix of a
// longer one.
std::vector<uint8_t> pattern_bytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> out(count);
    // The multiplier is odd, so different seeds give different start states modulo 2^32.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13;  // xorshift32
        x ^= x >> 17;
        x ^= x << 5;
        // Takes the top byte of the 32-bit state.
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Wave-ROM wiring: linear address bit k sits on chip address bit
// kLinearToChipAddress[k] (bits 20 and up straight); linear data bit j sits
// on chip data bit kLinearToChipData[j].

namespace {

// Both tables name each target bit exactly once. Any edit must keep that, or two linear positions
// would land on one chip position and data would be lost.
constexpr int kLinearToChipAddress[20] = {2, 0,  3,  4,  1, 9, 13, 10, 18, 17,
                                          6, 15, 11, 16, 8, 5, 12, 7,  14, 19};
constexpr int kLinearToChipData[8] = {2, 0, 4, 5, 7, 6, 3, 1};
constexpr uint32_t kMB = 0x100000;

// The address permutation for one megabyte, worked out on first use and then shared; initialising
// a local static is safe when threads race for it.
const std::vector<uint32_t>& chip_offsets_in_block() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(kMB);
        for (uint32_t i = 0; i < kMB; ++i) {
            uint32_t s = 0;
            // For i = 3, bit 0 goes to bit 2 and bit 1 to bit 0, so t[3] = 5.
            for (int k = 0; k < 20; ++k) s |= ((i >> k) & 1u) << kLinearToChipAddress[k];
            t[i] = s;
        }
        return t;
    }();
    return table;
}

}  // namespace

// Only the low 20 bits are permuted and the megabyte number is kept: 0x100001 becomes 0x100004.
uint32_t wave_chip_offset(uint32_t linear_offset) {
    return (linear_offset & ~(kMB - 1)) | chip_offsets_in_block()[linear_offset & (kMB - 1)];
}

// Moves data bits the same way: 0x81 has bits 0 and 7 set, which go to bits 2 and 1, giving 0x06.
uint8_t wave_chip_byte(uint8_t value) {
    int b = 0;
    for (int j = 0; j < 8; ++j) b |= ((value >> j) & 1) << kLinearToChipData[j];
    return static_cast<uint8_t>(b);
}

// Turns linear contents into the order and bit layout of the chip. The size must be whole
// megabytes, because the permutation spans a full block and a partial one would map some bytes
// past the end.
std::vector<uint8_t> wave_scramble(const std::vector<uint8_t>& linear) {
    EXPECT_EQ(linear.size() % kMB, 0u) << "wave-ROM images are whole megabytes";
    uint8_t chip_byte[256];
    // The 256 possible values are converted once, which spares the bit loop for every byte of a
    // multi-megabyte image.
    for (int v = 0; v < 256; ++v) chip_byte[v] = wave_chip_byte(static_cast<uint8_t>(v));
    std::vector<uint8_t> chip(linear.size());
    for (size_t i = 0; i < linear.size(); ++i)
        chip[wave_chip_offset(static_cast<uint32_t>(i))] = chip_byte[linear[i]];
    return chip;
}

// ---------------------------------------------------------------------------
// Subprocesses

#ifdef _WIN32
// The Windows build starts no child processes (the programs' end-to-end tests
// run on the POSIX builds): a test that asks for one fails, saying so.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>&,
                           const ProcessOptions& options)
    : options_(options) {
    ADD_FAILURE() << "cannot start " << program << ": the Windows build starts no child processes";
}
// With no child to manage, running() is false at once, so a loop waiting for the end stops, and
// wait() returns a default result.
ChildProcess::~ChildProcess() = default;
void ChildProcess::reap(int) {}
void ChildProcess::read_loop(int, int) {}
void ChildProcess::finish_reader() {}
bool ChildProcess::running() { return false; }
void ChildProcess::send_signal(int) {}
std::string ChildProcess::out_so_far() { return {}; }
std::string ChildProcess::err_so_far() { return {}; }
ProcessResult ChildProcess::wait(std::chrono::milliseconds) { return {}; }
#else
namespace {

// Setting the descriptor to -1 makes a second call harmless and marks the stream as finished for
// read_loop().
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// Returns once exec has succeeded or failed. After a failed exec pid_ is still set, and the
// child's exit code 127 reaches the caller through wait() like any other.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ProcessOptions& options)
    : options_(options) {
    // Everything the child needs is built before fork: after it, the child
    // only calls async-signal-safe functions.
    std::vector<std::string> argv_strings;
    argv_strings.push_back(options.argv0.value_or(program));
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    // execve() finds the end of the argument list, and of the environment below, by a null
    // pointer.
    argv.push_back(nullptr);

    std::map<std::string, std::string> env_map;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env_map[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removal comes before the additions, so a name given in both unset_env and env ends up set.
    for (const std::string& name : options.unset_env) env_map.erase(name);
    for (const auto& [name, value] : options.env) env_map[name] = value;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env_map) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2], exec_pipe[2];
    // Close-on-exec keeps these descriptors out of the started program. The copies dup2() makes on
    // 0, 1 and 2 do not carry the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(exec_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return;
    }
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // its own group, so that helpers it starts can be ended with it
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int error = 0;
        // The first failing step is kept in error and skips the rest, so the parent hears the real
        // cause.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) error = errno;
        // Groups go before the user id: after setuid() to an ordinary user the process may no
        // longer change them.
        if (!error && (options.uid || options.gid) && setgroups(0, nullptr) != 0) error = errno;
        if (!error && options.gid && setgid(*options.gid) != 0) error = errno;
        if (!error && options.uid && setuid(*options.uid) != 0) error = errno;
        if (!error) {
            execve(program.c_str(), argv.data(), envp.data());
            error = errno;
        }
        // Sends errno to the parent, which is blocked reading this pipe.
        ssize_t ignored = write(exec_pipe[1], &error, sizeof error);
        (void)ignored;
        // _exit() skips exit handlers and leaves alone the stdio buffers copied from the parent,
        // which would otherwise be written twice.
        _exit(127);
    }
    // The parent must drop its write ends: while it held them, neither the exec pipe nor the
    // output pipes would ever reach end of file.
    close(null_fd);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(exec_pipe[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(exec_pipe[0]);
        return;
    }
    pid_ = pid;
    // The result is ignored on purpose: once the child has called exec this call is refused, but
    // by then the child has set the group itself.
    setpgid(pid, pid);  // as the child does, whichever runs first
    int error = 0;
    const ssize_t n = read(exec_pipe[0], &error, sizeof error);  // EOF once exec succeeded
    close(exec_pipe[0]);
    // A full int arrives only when the child reported an error; a successful exec closes the pipe
    // and read() returns 0.
    if (n == static_cast<ssize_t>(sizeof error))
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(error);
    // Must exist before the thread starts, since read_loop() polls its read end.
    if (pipe2(wake_pipe_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    // The read ends of both output pipes now belong to the thread, which closes them.
    reader_ = std::thread([this, o = out_pipe[0], e = err_pipe[0]] { read_loop(o, e); });
}

// Runs on the reader thread and drains both pipes together, so a child that fills one of them
// cannot block while the other is being read.
void ChildProcess::read_loop(int out_fd, int err_fd) {
    int fds[2] = {out_fd, err_fd};
    char buf[65536];
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3];
        int count = 0;
        for (int fd : fds)
            if (fd >= 0) p[count++] = {fd, POLLIN, 0};
        // The wake pipe sits after the open streams: with stderr already closed, stdout is p[0]
        // and the wake pipe p[1].
        p[count] = {wake_pipe_[0], POLLIN, 0};
        if (poll(p, count + 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[count].revents) break;  // told to stop
        for (int k = 0; k < count; ++k) {
            // A hang-up can arrive with data still in the pipe, so it leads to a read too; only a
            // read of 0 bytes ends the stream.
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(p[k].fd, buf, sizeof buf);
            const int which = p[k].fd == fds[0] ? 0 : 1;
            if (n > 0) {
                // The lock covers just the append, so out_so_far() and err_so_far() can look in
                // while the child runs.
                std::lock_guard<std::mutex> lock(mutex_);
                (which == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(fds[which]);
            }
        }
    }
    close_fd(fds[0]);
    close_fd(fds[1]);
    // Set last, when no more text can be added; finish_reader() watches this flag from another
    // thread.
    reader_done_ = true;
}

// Joins the reader thread, ending it by force if need be. Both wait() and the destructor call
// this, and the joinable test makes the second call do nothing.
void ChildProcess::finish_reader() {
    if (!reader_.joinable()) return;
    // The pipes end when every process holding them has gone. Something the
    // child left running may keep them open: end its group, then stop reading.
    using clock = std::chrono::steady_clock;
    auto wait_done = [this](std::chrono::milliseconds limit) {
        const auto deadline = clock::now() + limit;
        while (!reader_done_ && clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return reader_done_.load();
    };
    if (!wait_done(std::chrono::milliseconds(1000))) {
        // A negative id addresses the whole process group set up at the fork.
        kill(-pid_, SIGKILL);
        if (!wait_done(std::chrono::milliseconds(1000))) {
            // Still open after the kill means that a process outside the group holds a pipe. The
            // byte makes poll() return and the loop give up.
            const char byte = 1;
            ssize_t ignored = ::write(wake_pipe_[1], &byte, 1);
            (void)ignored;
        }
    }
    reader_.join();
}

// Records the exit status. From here on the system may give the process id to another process, so
// reaped_ bars further waits and signals to it.
void ChildProcess::reap(int status) {
    reaped_ = true;
    status_ = status;
}

// Does not block, but has a side effect: the call that first sees the child ended also collects
// its status.
bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reap(status);
        return false;
    }
    return true;
}

void ChildProcess::send_signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::string ChildProcess::out_so_far() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::err_so_far() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

// Escalates in steps: waits for timeout, sends timeout_signal, waits for kill_grace, then kills
// the group. A later call returns the same status and text at once; timed_out is set only by the
// call that ran out of time.
ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    ProcessResult result;
    if (pid_ <= 0) return result;
    using clock = std::chrono::steady_clock;
    auto wait_until = [this](clock::time_point deadline) {
        while (running()) {
            if (clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    };
    if (!wait_until(clock::now() + timeout)) {
        result.timed_out = true;
        send_signal(options_.timeout_signal);
        if (!wait_until(clock::now() + options_.kill_grace)) {
            kill(-pid_, SIGKILL);  // the child and whatever it started
            int status = 0;
            // This wait may block, because SIGKILL cannot be caught or ignored.
            if (waitpid(pid_, &status, 0) == pid_) reap(status);
        }
    }
    // The child may end with output still in the pipes, so the reader has to finish before the
    // text is copied.
    finish_reader();
    if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) result.term_signal = WTERMSIG(status_);
    std::lock_guard<std::mutex> lock(mutex_);
    result.out = out_;
    result.err = err_;
    return result;
}

// A child still running gets no grace period here: its group is killed at once.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && running()) {
        kill(-pid_, SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) reap(status);
    }
    // The thread must be joined before the wake pipe it polls is closed, and destroying a joinable
    // std::thread would end the program.
    finish_reader();
    close_fd(wake_pipe_[0]);
    close_fd(wake_pipe_[1]);
}

#endif

// Runs a program to its end or its timeout, with the time limit taken from the options.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    ChildProcess child(program, args, options);
    return child.wait(options.timeout);
}

// ---------------------------------------------------------------------------
// Synthetic ROM sets

namespace {

// The file names of each model, kept here apart from the loader's table so
// a slip in either shows up in the tests.
// clang-format off
const char* const kFileNames[kRomSetCount][kRomSlotCount] = {
    {"rom1.bin", "rom2.bin", "waverom1.bin", "waverom2.bin", "rom_sm.bin", nullptr},
    {"rom1.bin", "rom2_st.bin", "waverom1.bin", "waverom2.bin", "rom_sm.bin", nullptr},
    {"sc55_rom1.bin", "sc55_rom2.bin", "sc55_waverom1.bin", "sc55_waverom2.bin", "sc55_waverom3.bin", nullptr},
    {"cm300_rom1.bin", "cm300_rom2.bin", "cm300_waverom1.bin", "cm300_waverom2.bin", "cm300_waverom3.bin", nullptr},
    {"jv880_rom1.bin", "jv880_rom2.bin", "jv880_waverom1.bin", "jv880_waverom2.bin", "jv880_waverom_expansion.bin",
     "jv880_waverom_pcmcard.bin"},
    {"scb55_rom1.bin", "scb55_rom2.bin", "scb55_waverom1.bin", "scb55_waverom2.bin", nullptr, nullptr},
    {"rlp3237_rom1.bin", "rlp3237_rom2.bin", "rlp3237_waverom1.bin", nullptr, nullptr, nullptr},
    {"sc155_rom1.bin", "sc155_rom2.bin", "sc155_waverom1.bin", "sc155_waverom2.bin", "sc155_waverom3.bin", nullptr},
    {"rom1.bin", "rom2.bin", "waverom1.bin", "waverom2.bin", "rom_sm.bin", nullptr},
};
// clang-format on

bool is_mk1_class(RomSet s) { return s == RomSet::SC55mk1 || s == RomSet::CM300 || s == RomSet::SC155; }
bool is_card_class(RomSet s) { return s == RomSet::SCB55 || s == RomSet::RLP3237; }

// Null means that the model has no such slot. The index is not checked, so callers keep it within
// 0 to kRomSlotCount - 1.
const char* file_name(RomSet set, int slot) { return kFileNames[static_cast<int>(set)][slot]; }

}  // namespace

// GoogleTest accepts only letters, digits and underscores in parameter names, so the rest is
// dropped: "SC-55mk2" would become "SC55mk2". The cast keeps isalnum() defined for negative char
// values.
std::string rom_set_test_name(RomSet set) {
    std::string id;
    for (const char* c = rom_set_name(set); *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) id += *c;
    return id;
}

// Size of a full image in bytes, or 0 for a slot the model lacks or an index out of range.
size_t rom_slot_nominal_size(RomSet set, int slot) {
    if (slot < 0 || slot >= kRomSlotCount || !file_name(set, slot)) return 0;
    if (slot == 0) return 0x8000;
    if (slot == 1) return 0x80000;
    // The order of the tests matters: from here on the size depends on the model class, and
    // mk1-class sets have one megabyte in slots 2, 3 and 4 alike.
    if (is_mk1_class(set)) return kMB;
    if (set == RomSet::JV880) return slot == 4 ? 8 * kMB : 2 * kMB;
    if (slot == 2) return 2 * kMB;
    if (slot == 3) return kMB;
    return 0x1000;  // the sub-MCU ROM
}

bool rom_slot_is_wave(RomSet set, int slot) {
    if (!file_name(set, slot) || slot < 2) return false;
    if (slot <= 3) return true;
    // Slot 4 depends on the model: wave data for the mk1 class and the JV880, the sub-MCU program,
    // stored unscrambled, for the others that have it.
    return is_mk1_class(set) || set == RomSet::JV880;
}

// Makes only the directory; the slot files appear when write() is called.
RomSetFixture::RomSetFixture(RomSet set, const std::string& dir_prefix) : set_(set), dir_(dir_prefix) {}

RomSlot& RomSetFixture::slot(int index) { return slots_[index]; }
const RomSlot& RomSetFixture::slot(int index) const { return slots_[index]; }

RomSetFixture& RomSetFixture::program(int index, std::vector<uint8_t> bytes) {
    slots_[index].content = std::move(bytes);
    return *this;
}

// Takes the contents in linear order. Scrambling happens when the file image is built, so
// expected_images() can still use the plain bytes.
RomSetFixture& RomSetFixture::wave(int index, std::vector<uint8_t> linear) {
    EXPECT_TRUE(rom_slot_is_wave(set_, index)) << "slot " << index << " holds no wave ROM";
    slots_[index].content = std::move(linear);
    return *this;
}

RomSetFixture& RomSetFixture::form(int index, FileForm form) {
    slots_[index].form = form;
    return *this;
}

// Sets the length of the file, not of the contents: a smaller value cuts the finished image and a
// larger one extends it.
RomSetFixture& RomSetFixture::resize(int index, size_t bytes) {
    slots_[index].size = bytes;
    return *this;
}

// Slot i is seeded with seed + i, so slots differ and a mix-up between them shows. Slots the model
// lacks get empty contents.
RomSetFixture& RomSetFixture::fill_patterns(uint32_t seed) {
    for (int i = 0; i < kRomSlotCount; ++i)
        slots_[i].content = pattern_bytes(rom_slot_nominal_size(set_, i), seed + static_cast<uint32_t>(i));
    return *this;
}

std::string RomSetFixture::file_path(int index) const {
    const char* name = file_name(set_, index);
    return name ? dir() + "/" + name : std::string();
}

namespace {

// The file image of a slot: its contents at the nominal size (scrambled for
// wave ROMs), then cut or extended to the requested size.
std::vector<uint8_t> file_image(RomSet set, int index, const RomSlot& slot) {
    // Scrambling needs the full nominal size, so cutting or extending comes last and acts on chip
    // order. A slot 0 resized to 0x9000 holds 0x8000 content bytes followed by 0x1000 of
    // kExtraByte.
    const size_t nominal = rom_slot_nominal_size(set, index);
    std::vector<uint8_t> bytes = slot.content;
    bytes.resize(nominal, 0);
    if (rom_slot_is_wave(set, index)) bytes = wave_scramble(bytes);
    bytes.resize(slot.size.value_or(nominal), kExtraByte);
    return bytes;
}

}  // namespace

// Can be called again after slots change, since it rebuilds every file the model names.
const std::string& RomSetFixture::write() {
    if (dir().empty()) return dir();  // no directory: the failure is already recorded
    for (int i = 0; i < kRomSlotCount; ++i) {
        const std::string path = file_path(i);
        if (path.empty()) continue;
        std::error_code ec;
        // An earlier write may have left a directory, a FIFO or an unreadable file under this
        // name, and opening a FIFO for writing would block until something reads it.
        fs::remove_all(path, ec);
        switch (slots_[i].form) {
            case FileForm::Missing:
                break;
            case FileForm::Directory:
                make_directory(path);
                break;
            case FileForm::Fifo:
#ifdef _WIN32
                ADD_FAILURE() << "Windows has no FIFO to make at " << path;
#else
                if (mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "cannot make the FIFO " << path;
#endif
                break;
            case FileForm::File:
            case FileForm::Unreadable:
                write_file(path, file_image(set_, i, slots_[i]));
                // Readable by everyone whatever the umask, so a child run as another user sees the set.
#ifdef _WIN32
                // Windows has no mode bits to take reading away.
                if (slots_[i].form == FileForm::Unreadable)
                    ADD_FAILURE() << "Windows cannot make " << path << " unreadable";
#else
                // Mode 0 keeps out ordinary users only; a process running as root can still read
                // the file.
                chmod(path.c_str(), slots_[i].form == FileForm::Unreadable ? 0 : 0644);
#endif
                break;
        }
    }
    return dir();
}

// Builds the images a correct load should give, straight from the slots. Only slots in File form
// count; the others leave their part of the images zero.
std::shared_ptr<RomImages> RomSetFixture::expected_images() const {
    auto img = std::make_shared<RomImages>();  // zero
    auto present = [&](int i) { return file_name(set_, i) && slots_[i].form == FileForm::File; };
    auto file_size = [&](int i) { return slots_[i].size.value_or(rom_slot_nominal_size(set_, i)); };
    auto linear = [&](int i) {
        std::vector<uint8_t> c = slots_[i].content;
        c.resize(rom_slot_nominal_size(set_, i), 0);
        return c;
    };
    // Raw images: the file's first bytes.
    auto raw = [&](int i, uint8_t* dest, size_t capacity) {
        if (!present(i)) return;
        std::vector<uint8_t> bytes = file_image(set_, i, slots_[i]);
        // The smaller of the two sizes is copied: a short file leaves the rest zero, and bytes
        // past the capacity are ignored.
        std::memcpy(dest, bytes.data(), std::min(capacity, bytes.size()));
    };
    // Wave images: linear byte k is there when its chip offset lies in the file.
    auto wave = [&](int i, uint8_t* dest, size_t length) {
        if (!present(i)) return;
        const std::vector<uint8_t> c = linear(i);
        const size_t size = file_size(i);
        // In a file cut to 4 bytes, linear byte 2 (chip offset 1) survives while linear byte 1
        // (chip offset 4) is expected to be 0, so a cut leaves scattered holes rather than a
        // missing tail.
        for (size_t k = 0; k < length; ++k)
            dest[k] = wave_chip_offset(static_cast<uint32_t>(k)) < size ? c[k] : 0;
    };

    raw(0, img->rom1, sizeof img->rom1);
    raw(1, img->rom2, sizeof img->rom2);
    // The mask follows the file's length, capped at 0x80000: a 0x40000-byte file gives 0x3FFFF and
    // a full one 0x7FFFF.
    if (present(1)) img->rom2_mask = static_cast<uint32_t>(std::min<size_t>(file_size(1), 0x80000) - 1);
    if (is_mk1_class(set_)) {
        wave(2, img->waverom1, kMB);
        wave(3, img->waverom2, kMB);
        wave(4, img->waverom3, kMB);
    } else if (set_ == RomSet::JV880) {
        wave(2, img->waverom1, 2 * kMB);
        wave(3, img->waverom2, 2 * kMB);
        wave(4, img->waverom_exp, 8 * kMB);
        wave(5, img->waverom_card, 2 * kMB);
    } else {
        wave(2, img->waverom1, 2 * kMB);
        // Card-class sets have their second wave file in the waverom3 image, although it occupies
        // slot 3 like the waverom2 file of the other sets here.
        wave(3, is_card_class(set_) ? img->waverom3 : img->waverom2, kMB);
        raw(4, img->sm_rom, sizeof img->sm_rom);
    }
    return img;
}

// Loads the written files through the real loader, so write() has to come first. Any failure is
// recorded and gives null.
std::shared_ptr<RomImages> RomSetFixture::load() const {
    RomLoader loader;
    if (!rom_open_set(loader, dir(), set_)) {
        ADD_FAILURE() << rom_missing_message(loader);
        return nullptr;
    }
    auto images = std::make_shared<RomImages>();
    // The loader's messages go to a temporary file that is then discarded, or to stdout if none
    // can be made.
    FILE* info = std::tmpfile();
    const char* failure = rom_load_images(loader, model_flags_for(set_), *images, info ? info : stdout);
    if (info) std::fclose(info);
    if (failure) {
        ADD_FAILURE() << failure;
        return nullptr;
    }
    return images;
}

std::string RomSetFixture::install_player(const std::string& name) const {
    const std::string link = dir() + "/" + name;
    std::error_code ec;
    // A link from an earlier call would make create_symlink() fail, so it is removed first; if
    // there is none, that is no error.
    fs::remove(link, ec);
    fs::create_symlink(player_path(), link, ec);
    if (ec) ADD_FAILURE() << "cannot link " << player_path() << " to " << link << ": " << ec.message();
    return link;
}

// Links the player into the ROM directory again on each run and starts it through that link, so
// the program path lies beside the ROM files.
ProcessResult RomSetFixture::run_player(const std::vector<std::string>& args,
                                        const ProcessOptions& options) const {
    return run_process(install_player(), args, options);
}

ProcessResult RomSetFixture::run_player(const std::vector<std::string>& args) const {
    return run_player(args, ProcessOptions{});
}

}  // namespace orvale_test
