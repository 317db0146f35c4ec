// A FILE* that gathers what is written to it (a unit's diagnostics under
// test): take() returns everything written since the last call. A memory
// stream where the C library has one, a temporary file on Windows (in the
// user's temporary folder under a name Windows makes unique: the C library's
// tmpfile() names clash between test programs running at once).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace orvale_test {

class MemoryFile {
   public:
    MemoryFile() {
#ifdef _WIN32
        wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
        if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"orv", 0, path)) return;
        const HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return;
        }
        file_ = _fdopen(fd, "w+b");
        if (!file_) _close(fd);
#else
        file_ = open_memstream(&buffer_, &size_);
#endif
    }
    ~MemoryFile() {
        if (file_) std::fclose(file_);
        std::free(buffer_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    FILE* get() const { return file_; }

    // Everything written since the last call.
    std::string take() {
        if (!file_) return "(no memory file for the diagnostics)";
        std::fflush(file_);
#ifdef _WIN32
        const long end = std::ftell(file_);
        std::string text(static_cast<size_t>(end) - taken_, '\0');
        std::fseek(file_, static_cast<long>(taken_), SEEK_SET);
        text.resize(std::fread(text.data(), 1, text.size(), file_));
        std::fseek(file_, end, SEEK_SET);
        taken_ = static_cast<size_t>(end);
#else
        std::string text(buffer_ + taken_, size_ - taken_);
        taken_ = size_;
#endif
        return text;
    }

   private:
    FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0, taken_ = 0;
};

}  // namespace orvale_test
