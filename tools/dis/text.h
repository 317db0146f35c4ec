// A bounded text buffer for the disassemblers: printf-style appends into a fixed array, so that
// decoding never allocates. Text that does not fit is cut off.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace orvale_dis {

class Text {
   public:
    Text(char* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {
        if (cap_) buf_[0] = 0;
    }

    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len_ + 1 >= cap_) return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf_ + len_, cap_ - len_, fmt, ap);
        va_end(ap);
        if (n > 0) len_ = (len_ + static_cast<size_t>(n) < cap_) ? len_ + static_cast<size_t>(n) : cap_ - 1;
    }
    // "-0x10" / "0x10"
    void signed_hex(int v) {
        if (v < 0)
            put("-0x%02X", -v);
        else
            put("0x%02X", v);
    }
    // ".byte 0x12, 0x34"
    void byte_list(const uint8_t* bytes, int n) {
        put(".byte");
        for (int k = 0; k < n; k++) put("%s0x%02X", k ? ", " : " ", bytes[k]);
    }
    void clear() {
        len_ = 0;
        if (cap_) buf_[0] = 0;
    }
    size_t size() const { return len_; }

   private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
};

}  // namespace orvale_dis
