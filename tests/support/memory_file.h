// A FILE* that gathers what is written to it (a unit's diagnostics under
// test): take() returns everything written since the last call. A memory
// stream where the C library has one, a temporary file on Windows.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvale_test {

class MemoryFile {
   public:
    MemoryFile() {
#ifdef _WIN32
        file_ = std::tmpfile();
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
