/*
 * Turns text into 24-bit addresses, given singly, as a range or as page:offset; each parser
 * returns false on text it rejects and writes its outputs only once everything has been accepted.
 */
#include "kit/debug_options.h"

#include <cstdlib>

namespace orvale::kit {

bool parse_address(const std::string& text, uint32_t& address) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. An overflow yields
    // ULONG_MAX, which the limit below rejects.
    const unsigned long n = std::strtoul(text.c_str(), &end, 0);
    if (!end || *end || n > 0xFFFFFF) return false;
    address = static_cast<uint32_t>(n);
    return true;
}

bool parse_address_range(const std::string& text, uint32_t& first, uint32_t& last) {
    const size_t dash = text.find('-');
    uint32_t a = 0, b = 0;
    if (!parse_address(text.substr(0, dash), a)) return false;
    if (dash == std::string::npos) {
        b = a;
    } else if (!parse_address(text.substr(dash + 1), b) || b < a) {
        return false;
    }
    first = a;
    last = b;
    return true;
}

bool parse_code_address(const std::string& text, uint32_t& address) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return parse_address(text, address);
    auto hex = [](const std::string& s, size_t digits, uint32_t& v) {
        if (s.empty() || s.size() > digits ||
            s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        v = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
        return true;
    };
    uint32_t page = 0, offset = 0;
    if (!hex(text.substr(0, colon), 2, page) || !hex(text.substr(colon + 1), 4, offset)) return false;
    // Digits around the colon are hexadecimal without a prefix, so "1:8000" gives 0x18000, while
    // "10" without a colon is decimal ten.
    address = page << 16 | offset;
    return true;
}

}  // namespace orvale::kit
