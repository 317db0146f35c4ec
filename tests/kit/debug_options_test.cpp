// The debugging options' addresses: cp:pc as the trace writes it, one C-style number,
// and ranges, each against the address worked out by hand.
#include "kit/debug_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvale::kit::parse_address_range;
using orvale::kit::parse_code_address;

// With a colon both halves are hexadecimal without a prefix; without one the base follows C. So
// "0:144", "0x0144" and "324" all give 0x144. The page stops at FF, the offset at FFFF and a
// single number at 0xFFFFFF.
TEST(DebugOptions, CodeAddressesInBothForms) {
    const struct {
        const char* text;
        bool ok;
        uint32_t address;  // page << 16 | offset
    } cases[] = {
        {"00:0144", true, 0x000144}, {"0:144", true, 0x000144},  {"0A:8000", true, 0x0A8000},
        {"ff:FFFF", true, 0xFFFFFF}, {"0x0144", true, 0x000144}, {"324", true, 324},
        {"0x0A8000", true, 0x0A8000}, {"010", true, 8},  // octal, as C writes it
        {"100:0000", false, 0},      {"00:10000", false, 0},    {":0144", false, 0},
        {"00:", false, 0},           {"0g:0144", false, 0},     {"00:0144:1", false, 0},
        {"0x1000000", false, 0},     {"", false, 0},            {"-1", false, 0},
        {" 5", false, 0},            {"00:-144", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 0xDEAD, so a parser that writes its result before rejecting the text is
        // caught.
        uint32_t a = 0xDEAD;
        EXPECT_EQ(parse_code_address(c.text, a), c.ok);
        EXPECT_EQ(a, c.ok ? c.address : 0xDEADu);  // untouched on failure
    }
}

// Both ends are part of the range: a single address gives first equal to last, and "10-10" is
// valid, while a reversed pair is refused.
TEST(DebugOptions, Ranges) {
    const struct {
        const char* text;
        bool ok;
        uint32_t first, last;
    } cases[] = {
        {"0x8000", true, 0x8000, 0x8000}, {"0x8000-0x8001", true, 0x8000, 0x8001},
        {"10-10", true, 10, 10},          {"0x9000-0x8000", false, 0, 0},
        {"0x8000-", false, 0, 0},         {"-0x8000", false, 0, 0},
        {"0x8000-0x1000000", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs must keep their 7 on failure, even for "0x8000-0x1000000", where the first
        // half is valid by itself.
        uint32_t first = 7, last = 7;
        EXPECT_EQ(parse_address_range(c.text, first, last), c.ok);
        EXPECT_EQ(first, c.ok ? c.first : 7u);
        EXPECT_EQ(last, c.ok ? c.last : 7u);
    }
}

}  // namespace
