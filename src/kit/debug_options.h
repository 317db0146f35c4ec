// The debugging options' addresses as both programs take them: a code address as the
// trace shows it ("00:0144": code page and program counter in hex) or as one C-style
// number ("0x0144", page << 16 | offset), and an address range ("ADDR" or "ADDR-ADDR").
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvale::kit {

// One 24-bit number, C style: 0x.. hexadecimal, 0.. octal, else decimal.
bool parse_address(const std::string& text, uint32_t& address);

// "ADDR" or "ADDR-ADDR" (first <= last; last = first for one address).
bool parse_address_range(const std::string& text, uint32_t& first, uint32_t& last);

// "cp:pc" in hex (one or two digits, then one to four) or one number: the 24-bit
// address page << 16 | offset.
bool parse_code_address(const std::string& text, uint32_t& address);

}  // namespace orvale::kit
