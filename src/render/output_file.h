// Output files of the renderer: where a name really points, the temporary file a render
// writes beside it, and putting that file in place only once it is complete.
//
// Every temporary file is listed in a small table that the signal handlers read: an
// interrupted render (SIGINT, SIGTERM, SIGHUP, SIGPIPE, or SIGXFSZ when the file size
// limit is reached) removes every temporary file before the program ends with the
// signal, so nothing half-written ever carries a name a user would take for an output.
#pragma once

#include <string>

// Up to this many temporary files at once (one per render running).
constexpr int kMaxTempFiles = 256;

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where they were closed), so
// that no file the program opens later becomes a standard stream. Returns the ones that
// were closed: bit d for descriptor d.
int guard_standard_descriptors();

// Installs the handlers. `progress_on_terminal` tells the handler whether a progress bar
// line may be open on standard error (it ends that line before its message).
void install_signal_handlers();
void set_progress_line_open(bool open);

// The file a write to `path` lands in: symbolic links followed to their final target
// (which need not exist yet). Returns false with `error` set when the links go round in
// a loop or cannot be read.
bool resolve_output_path(const std::string& path, std::string& target, std::string& error);

struct OutputCheck {
    bool exists = false;
};
// Whether `target` may be written: an existing file must be a regular file the user may
// write to (a read-only file is refused, even for root); with `no_clobber` it must not
// exist at all. Returns false with `error` set to the sentence to show.
bool check_output_target(const std::string& shown, const std::string& target, bool no_clobber,
                         OutputCheck& check, std::string& error);

// A temporary file beside `target`: ".NAME.XXXXXX" in the same directory, so that the
// rename that completes it stays on one file system. It gets the permissions of the file
// it replaces, or those a new file gets. Its writer holds an exclusive lock (flock) on it
// until it is put in place or removed, so that a file left by a writer that was killed
// (SIGKILL, a crash, a power cut) can be told from one being written.
class TempFile {
   public:
    TempFile() = default;
    ~TempFile();  // removes the file unless it was put in place
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Returns the open descriptor, or -1 with `error` set.
    int create(const std::string& shown, const std::string& target, std::string& error);
    // Renames the file onto its target. Returns false with `error` set (the file is
    // removed then).
    bool publish(std::string& error);
    void discard();

    const std::string& path() const { return path_; }

   private:
    void unlock();

    std::string path_, target_, shown_;
    int slot_ = -1;
    int lock_fd_ = -1;  // holds the lock after the caller has closed its descriptor
};

// Removes the temporary files of `target` (".NAME.XXXXXX" beside it) whose writer is
// gone: those nobody holds the lock of. Returns how many it removed.
int remove_stale_temporaries(const std::string& target);
