/*
 * Reads a whole file or standard input into memory under a size limit. A named file is checked for
 * type and size before the first read; then one loop serves both sources and enforces the limit
 * again.
 */
#include "render/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::string size_text(size_t bytes) {
    // Only exact multiples get the larger unit: 1536 is "1536 bytes", and 1536 * 1024 is "1536
    // KB".
    if (bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

bool read_input_file(const std::string& path, size_t limit, const char* what, std::vector<uint8_t>& out,
                     std::string& error) {
    out.clear();
    const bool standard_input = path == "-";
    const std::string shown = standard_input ? "standard input" : "'" + path + "'";
    int fd = STDIN_FILENO;
    if (!standard_input) {
        // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + shown + ": " + std::strerror(errno);
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
            ::close(fd);
            error = "cannot read " + shown + ": " + (dir ? std::strerror(EISDIR) : "not a regular file");
            return false;
        }
        // Refuses early, without reading. The loop still has to count, since a file can grow and
        // standard input has no size to ask for.
        if (uint64_t(st.st_size) > limit) {
            ::close(fd);
            error = shown + " is too large for " + what + " (more than " + size_text(limit) + ")";
            return false;
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // Read to the end, but never more than one byte past the limit.
    uint8_t buf[65536];
    bool ok = true;
    for (;;) {
        // out.size() is at most limit here, so want is at least 1. The one byte past the limit
        // tells a file of exactly limit bytes from a longer one.
        const size_t want = std::min(sizeof buf, limit + 1 - out.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + shown + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
        if (out.size() > limit) {
            error = shown + " is too large for " + what + " (more than " + size_text(limit) + ")";
            ok = false;
            break;
        }
    }
    if (!standard_input) ::close(fd);
    // After a failure out may hold the part read so far.
    return ok;
}
