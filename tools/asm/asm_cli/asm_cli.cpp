// orvale-asm: assembles a main-MCU source file into a binary image.
//
//   orvale-asm [-m flat|rom1|rom2|rom2-jv880] [-o out.bin] [-b base] [-s size] [-f fill] [-l] [-L] source.s
//
//   flat (default)  the bytes of bus addresses [base, base + size); without -b/-s it covers the
//                   lowest to the highest assembled address
//   rom1            a 32 KB ROM 1 image (page 0, offsets 0x0000-0x7FFF)
//   rom2            a ROM 2 image of -s bytes (default 512 KB) as the board maps it into pages
//                   1-4, 8, 9, 14 and 15; rom2-jv880 with the JV-880's mapping (pages 1-4 only)
// `fill` (default 0xFF) stands where nothing was assembled. -l prints the symbol table, -L a
// listing (address, bytes, source line). Errors go to standard error as "file:line: message".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "asm/asm.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: orvale-asm [-m flat|rom1|rom2|rom2-jv880] [-o out.bin] [-b base] [-s size] [-f fill] "
        "[-l] [-L] source.s\n");
    return 2;
}

bool number(const char* s, unsigned long& v) {
    char* end = nullptr;
    v = std::strtoul(s, &end, 0);
    return end && *end == 0 && end != s;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_path, in_path, mode = "flat";
    unsigned long base = 0, size = 0, fill = 0xFF;
    bool have_base = false, have_size = false, symbols = false, listing = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&](unsigned long& v) { return i + 1 < argc && number(argv[++i], v); };
        if (a == "-o" && i + 1 < argc)
            out_path = argv[++i];
        else if (a == "-m" && i + 1 < argc)
            mode = argv[++i];
        else if (a == "-b") {
            if (!next(base)) return usage();
            have_base = true;
        } else if (a == "-s") {
            if (!next(size)) return usage();
            have_size = true;
        } else if (a == "-f") {
            if (!next(fill) || fill > 0xFF) return usage();
        } else if (a == "-l")
            symbols = true;
        else if (a == "-L")
            listing = true;
        else if (!a.empty() && a[0] != '-' && in_path.empty())
            in_path = a;
        else
            return usage();
    }
    if (in_path.empty() || (mode != "flat" && mode != "rom1" && mode != "rom2" && mode != "rom2-jv880"))
        return usage();
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orvale-asm: cannot open %s\n", in_path.c_str());
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string source = ss.str();
    orvale_asm::AsmResult r = orvale_asm::assemble(source);
    for (auto& e : r.errors) std::fprintf(stderr, "%s:%d: %s\n", in_path.c_str(), e.line, e.message.c_str());
    if (!r.ok()) return 1;

    if (symbols)
        for (auto& [name, v] : r.symbols)
            std::printf("%-32s 0x%06llx\n", name.c_str(), static_cast<unsigned long long>(v));
    if (listing) {
        auto lines = split_lines(source);
        for (auto& l : r.listing) {
            std::string hex;
            char buf[4];
            for (uint32_t k = 0; k < l.size && k < 8; k++) {
                std::snprintf(buf, sizeof buf, "%02x ", *r.byte_at(l.address + k));
                hex += buf;
            }
            if (l.size > 8) hex += "...";
            const std::string& text =
                l.line - 1 < static_cast<int>(lines.size()) ? lines[l.line - 1] : std::string();
            std::printf("%06x  %-27s %s\n", l.address, hex.c_str(), text.c_str());
        }
    }

    std::vector<uint8_t> image;
    if (mode == "flat") {
        if (!have_base) base = r.lowest_address();
        if (!have_size) size = r.end_address() > base ? r.end_address() - base : 0;
        image = r.flat(static_cast<uint32_t>(base), size, static_cast<uint8_t>(fill));
    } else if (mode == "rom1") {
        image.assign(0x8000, static_cast<uint8_t>(fill));
        orvale_asm::place_rom1(r, image);
    } else {
        image.assign(have_size ? size : 0x80000, static_cast<uint8_t>(fill));
        orvale_asm::place_rom2(r, image, mode == "rom2-jv880");
    }
    if (!out_path.empty()) {
        std::ofstream out(out_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out) {
            std::fprintf(stderr, "orvale-asm: cannot write %s\n", out_path.c_str());
            return 1;
        }
    }
    return 0;
}
