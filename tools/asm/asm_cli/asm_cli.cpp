// orvale-asm: assembles a main-MCU source file into a flat binary.
//
//   orvale-asm [-o out.bin] [-b base] [-s size] [-f fill] [-l] source.s
//
// The output holds the bytes of bus addresses [base, base + size) with `fill` (default 0xFF)
// where nothing was assembled. Without -b/-s it covers the lowest to the highest assembled
// address. -l prints the symbol table. Errors go to standard error as "file:line: message".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "asm/asm.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: orvale-asm [-o out.bin] [-b base] [-s size] [-f fill] [-l] source.s\n");
    return 2;
}

bool number(const char* s, unsigned long& v) {
    char* end = nullptr;
    v = std::strtoul(s, &end, 0);
    return end && *end == 0 && end != s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_path, in_path;
    unsigned long base = 0, size = 0, fill = 0xFF;
    bool have_base = false, have_size = false, list = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&](unsigned long& v) { return i + 1 < argc && number(argv[++i], v); };
        if (a == "-o" && i + 1 < argc) out_path = argv[++i];
        else if (a == "-b") { if (!next(base)) return usage(); have_base = true; }
        else if (a == "-s") { if (!next(size)) return usage(); have_size = true; }
        else if (a == "-f") { if (!next(fill) || fill > 0xFF) return usage(); }
        else if (a == "-l") list = true;
        else if (!a.empty() && a[0] != '-' && in_path.empty()) in_path = a;
        else return usage();
    }
    if (in_path.empty()) return usage();
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "orvale-asm: cannot open %s\n", in_path.c_str());
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    orvale_asm::AsmResult r = orvale_asm::assemble(ss.str());
    for (auto& e : r.errors) std::fprintf(stderr, "%s:%d: %s\n", in_path.c_str(), e.line, e.message.c_str());
    if (!r.ok()) return 1;
    if (list)
        for (auto& [name, v] : r.symbols) std::printf("%-24s 0x%06llx\n", name.c_str(), static_cast<unsigned long long>(v));
    if (!have_base) base = r.lowest_address();
    if (!have_size) size = r.end_address() > base ? r.end_address() - base : 0;
    if (!out_path.empty()) {
        auto bytes = r.flat(static_cast<uint32_t>(base), size, static_cast<uint8_t>(fill));
        std::ofstream out(out_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "orvale-asm: cannot write %s\n", out_path.c_str());
            return 1;
        }
    }
    return 0;
}
