/*
 * Lets a render appear under its final name only when complete. The path is first resolved through
 * links and checked; TempFile::create() then makes a locked file beside the target, and publish()
 * renames it into place or discard() removes it. Each temporary name sits in g_slots while its
 * file is in use, which is where on_signal() finds what to delete. The lock serves other
 * processes: remove_stale_temporaries() deletes only files whose lock it can get.
 */
#include "render/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The signal handlers' table: a slot is claimed by flipping `state` from 0 (free) to 1
// (being filled), filled, then published as 2 (live).
struct TempSlot {
    std::atomic<int> state{0};
    // A fixed array, so that the signal handler can read the name without touching the heap.
    char path[4096];
};
TempSlot g_slots[kMaxTempFiles];
std::atomic<bool> g_progress_open{false};

// Returns -1 when the path with its final zero does not fit or no slot is free. State 2 is stored
// after the copy, so the handler never sees half a name.
int claim_slot(const std::string& path) {
    if (path.size() >= sizeof g_slots[0].path) return -1;
    for (int i = 0; i < kMaxTempFiles; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) g_slots[slot].state.store(0);
}

// Uses write() because stdio is not allowed in a signal handler.
void put(const char* s) {
    ssize_t r = write(STDERR_FILENO, s, std::strlen(s));
    (void)r;
}

void on_signal(int sig) {
    for (TempSlot& s : g_slots)
        if (s.state.load() == 2) unlink(s.path);
    if (sig != SIGPIPE) {
        if (g_progress_open.load()) put("\n");
        put(sig == SIGXFSZ ? "orvale-sc55-render: stopped: an output reached the file size limit; unfinished "
                             "outputs removed\n"
                           : "orvale-sc55-render: interrupted; unfinished outputs removed\n");
    }
    // With the default action back, the raised signal ends the program, so the parent sees a death
    // by that signal and not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int guard_standard_descriptors() {
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        // Going upwards matters: open() returns the lowest free number, which is then normally fd
        // itself, and dup2() covers the other case. With 0 and 2 closed the result is 1 + 4 = 5.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed |= 1 << fd;
        int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
    return closed;
}

void install_signal_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
        // A program started with SIGINT or SIGHUP ignored (nohup, a background job of a
        // script) keeps ignoring them.
        struct sigaction old {};
        if ((sig == SIGINT || sig == SIGHUP) && sigaction(sig, nullptr, &old) == 0 &&
            old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

void set_progress_line_open(bool open) { g_progress_open.store(open); }

bool resolve_output_path(const std::string& path, std::string& target, std::string& error) {
    target = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        // A name that does not exist, or is no link, is the final target.
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        // One byte more than the link's length: a completely filled buffer means the link has
        // grown and the text may be cut off.
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
        ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
        if (n < 0 || size_t(n) >= buf.size()) {
            error = "cannot follow the link '" + path + "': " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        std::string link(buf.data(), size_t(n));
        // A relative link counts from the directory of the link itself: out/a.wav pointing to
        // b.wav gives out/b.wav.
        if (link.empty() || link[0] != '/') {
            const size_t slash = target.rfind('/');
            if (slash != std::string::npos) link = target.substr(0, slash + 1) + link;
        }
        target = link;
    }
    error = "cannot follow the link '" + path + "': " + std::strerror(ELOOP);
    return false;
}

bool check_output_target(const std::string& shown, const std::string& target, bool no_clobber,
                         OutputCheck& check, std::string& error) {
    struct stat st;
    // stat() follows links and any failure counts as absent, which leaves the reason to be
    // reported by create().
    check.exists = stat(target.c_str(), &st) == 0;
    if (!check.exists) return true;
    if (no_clobber) {
        error = "'" + shown + "' exists; not replacing it (--no-clobber)";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot write '" + shown +
                "': " + (S_ISDIR(st.st_mode) ? "it is a directory" : "not a regular file");
        return false;
    }
    // access() alone would let root through, so the mode bits are tested as well: 0444 & 0222 is
    // 0.
    if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) {
        error = "cannot write '" + shown + "': the file is read-only";
        return false;
    }
    return true;
}

// After publish() path_ is empty, so this deletes nothing.
TempFile::~TempFile() { discard(); }

int TempFile::create(const std::string& shown, const std::string& target, std::string& error) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "/." + base + ".XXXXXX";
    if (temp.size() >= sizeof g_slots[0].path) {
        error = "cannot write '" + shown + "': the path is too long";
        return -1;
    }
    // The name is chosen and listed for the signal handlers before the file is created,
    // so that an interruption can never miss it.
    static std::atomic<uint64_t> counter{0};
    const uint64_t seed = uint64_t(getpid()) * 0x9E3779B97F4A7C15ull ^
                          uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The counter gives each attempt, in any thread, a different x; the mixing then spreads it
        // over the six base-62 characters.
        uint64_t x = seed + 0x632BE59BD9B4E019ull * (counter.fetch_add(1) + 1);
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        for (size_t i = temp.size() - 6; i < temp.size(); ++i, x /= 62) temp[i] = kChars[x % 62];
        slot_ = claim_slot(temp);
        if (slot_ < 0) {
            error = "cannot write '" + shown + "': too many outputs at once";
            return -1;
        }
        // O_EXCL makes open() fail if the name is taken, which leads to another attempt. Mode 0600
        // keeps the file private until fchmod() below.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Locked, and still ours: another run's clean-up may have taken the new file
            // for a stale one between the open and the lock.
            struct stat mine, named;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &mine) == 0 && stat(temp.c_str(), &named) == 0 &&
                mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
                // A flock belongs to the open file, which the duplicate shares, so it lasts until
                // both descriptors are closed. The 3 keeps the duplicate off the standard streams.
                lock_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
                break;
            }
            close(fd);
            fd = -1;
            release_slot(slot_);
            slot_ = -1;
            continue;
        }
        const int e = errno;
        release_slot(slot_);
        slot_ = -1;
        if (e != EEXIST) {
            error = "cannot write '" + shown + "': " + std::strerror(e);
            return -1;
        }
    }
    if (fd < 0) {
        error = "cannot write '" + shown + "': no free temporary name";
        return -1;
    }
    // Set only on success, so a failed create() leaves discard() nothing to unlink.
    path_ = temp;
    target_ = target;
    shown_ = shown;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    return fd;
}

// The rename replaces an existing target in one step. The slot is released only afterwards; the
// other way round, an interruption in between would leave the temporary file behind.
bool TempFile::publish(std::string& error) {
    if (std::rename(path_.c_str(), target_.c_str()) != 0) {
        error = "cannot write '" + shown_ + "': " + std::strerror(errno);
        discard();
        return false;
    }
    path_.clear();
    release_slot(slot_);
    slot_ = -1;
    unlock();
    return true;
}

// Unlinks before giving up slot and lock, so the name stays covered by both for as long as it
// exists. All fields are reset, so a second call does nothing.
void TempFile::discard() {
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
    release_slot(slot_);
    slot_ = -1;
    unlock();
}

void TempFile::unlock() {
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
}

int remove_stale_temporaries(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string prefix = "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".";
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    // Names are collected first, so the directory does not change while it is being read.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // For song.wav the prefix is ".song.wav.", 10 characters, so only names of 16 characters
        // can match.
        if (n.size() != prefix.size() + 6 || n.compare(0, prefix.size(), prefix) != 0) continue;
        bool suffix = true;
        for (size_t i = prefix.size(); i < n.size(); ++i)
            suffix = suffix && std::isalnum(static_cast<unsigned char>(n[i]));
        if (suffix) names.push_back(dir + "/" + n);
    }
    closedir(d);
    int removed = 0;
    for (const std::string& path : names) {
        // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO from blocking the open.
        // Reading rights are enough for flock().
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, named;
        // Nobody holds the lock: its writer is gone. Removed only while we hold the lock
        // and the name still is that file.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            unlink(path.c_str()) == 0)
            ++removed;
        // Closing also drops the lock, if it was obtained.
        close(fd);
    }
    return removed;
}
