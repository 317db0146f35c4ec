// orvale-dis: disassembles a main-MCU or sub-MCU ROM image.
//
//   orvale-dis [-r rom1|rom2|sub] [-b base] [-a FROM[-TO]] [-f] [-e ADDR]... [-s] [-o out] PATH
//
//   PATH         a ROM image file, or a ROM set directory (the set is recognised by its file
//                names, and -r picks the image; wave ROMs hold no code)
//   -r rom1      main MCU, ROM 1 at bus 0x00000 (the default for a file)
//   -r rom2      main MCU, ROM 2 at the bus pages the board maps it to: file offsets
//                0x00000-0x0FFFF at page 4, 0x10000-0x3FFFF at pages 1-3, 0x40000-0x5FFFF at
//                pages 8-9, 0x60000-0x7FFFF at pages 14-15
//   -r sub       sub-MCU, its 4 KB ROM at 0x1000
//   -b base      main MCU: the image sits flat at bus address `base` instead
//   -a FROM-TO   only the instructions starting in [FROM, TO] (bus / sub-MCU addresses)
//   -f           follow the code from the vector table (ROM 1, sub-MCU ROM) and from every -e
//                address, through branches, jumps and calls; the rest comes out as data
//   -s           source form: lines the assembler takes back (orvale-asm for the main MCU, the
//                sub-MCU's text assembler in tools/smasm), with .org where a run starts
//   -o out       write to a file instead of standard output
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dis/dis.h"
#include "machine/rom.h"
#include "host/rom_files.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: orvale-dis [-r rom1|rom2|sub] [-b base] [-a FROM[-TO]] [-f] [-e ADDR]... [-s] "
                 "[-o out] PATH\n");
    return 2;
}

bool number(const std::string& s, unsigned long& v) {
    char* end = nullptr;
    v = std::strtoul(s.c_str(), &end, 0);
    return end && *end == 0 && !s.empty();
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// A run of the image at a bus address.
struct Region {
    uint32_t base;
    size_t offset, size;
};

}  // namespace

int main(int argc, char** argv) {
    std::string path, out_path, rom = "rom1";
    unsigned long base = 0, from = 0, to = 0xFFFFFFFF;
    bool have_base = false, follow = false, source = false;
    std::vector<uint32_t> entries;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-r") {
            if (!next(rom) || (rom != "rom1" && rom != "rom2" && rom != "sub")) return usage();
        } else if (a == "-b") {
            if (!next(v) || !number(v, base)) return usage();
            have_base = true;
        } else if (a == "-a") {
            if (!next(v)) return usage();
            size_t dash = v.find('-');
            if (!number(v.substr(0, dash), from)) return usage();
            if (dash != std::string::npos && !number(v.substr(dash + 1), to)) return usage();
        } else if (a == "-e") {
            unsigned long e;
            if (!next(v) || !number(v, e)) return usage();
            entries.push_back(static_cast<uint32_t>(e));
        } else if (a == "-f") {
            follow = true;
        } else if (a == "-s") {
            source = true;
        } else if (a == "-o") {
            if (!next(out_path)) return usage();
        } else if (!a.empty() && a[0] != '-' && path.empty()) {
            path = a;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();

    std::string file = path;
    if (is_directory(path)) {
        const RomSet set = rom_autodetect(path);
        const int slot = rom == "rom1" ? 0 : rom == "rom2" ? 1 : 4;
        if (slot == 4 && !model_flags_for(set).has_sub_mcu) {
            std::fprintf(stderr, "orvale-dis: the %s has no sub-MCU ROM\n", rom_set_name(set));
            return 1;
        }
        file = path + "/" + RomFileTable[static_cast<int>(set)][slot];
    }
    FILE* f = rom_open_file(file);
    if (!f) {
        std::fprintf(stderr, "orvale-dis: cannot open %s\n", file.c_str());
        return 1;
    }
    std::vector<uint8_t> image;
    for (int c; (c = std::fgetc(f)) != EOF;) image.push_back(static_cast<uint8_t>(c));
    std::fclose(f);

    const orvale_dis::Cpu cpu = rom == "sub" ? orvale_dis::Cpu::Sub : orvale_dis::Cpu::Main;
    std::vector<Region> regions;
    if (have_base || rom == "rom1") {
        regions.push_back({static_cast<uint32_t>(have_base ? base : 0), 0, image.size()});
    } else if (rom == "sub") {
        if (image.size() > 0x1000) image.resize(0x1000);
        regions.push_back({0x1000, 0, image.size()});
    } else {  // ROM 2 as the board maps it
        const Region map[] = {{0x40000, 0, 0x10000},
                              {0x10000, 0x10000, 0x30000},
                              {0x80000, 0x40000, 0x20000},
                              {0xE0000, 0x60000, 0x20000}};
        for (Region r : map) {
            if (r.offset >= image.size()) break;
            if (r.offset + r.size > image.size()) r.size = image.size() - r.offset;
            regions.push_back(r);
        }
    }
    if (follow && cpu == orvale_dis::Cpu::Main && rom == "rom1" && !have_base) {
        auto v = orvale_dis::main_vectors(image);
        entries.insert(entries.end(), v.begin(), v.end());
    }
    if (follow && cpu == orvale_dis::Cpu::Sub) {
        auto v = orvale_dis::sub_vectors(image);
        entries.insert(entries.end(), v.begin(), v.end());
    }

    FILE* out = stdout;
    if (!out_path.empty() && !(out = std::fopen(out_path.c_str(), "w"))) {
        std::fprintf(stderr, "orvale-dis: cannot write %s\n", out_path.c_str());
        return 1;
    }
    const bool wide = cpu == orvale_dis::Cpu::Main;
    for (const Region& r : regions) {
        std::span<const uint8_t> bytes(image.data() + r.offset, r.size);
        auto lines =
            follow ? orvale_dis::follow(cpu, bytes, r.base, entries) : orvale_dis::sweep(cpu, bytes, r.base);
        if (follow && cpu == orvale_dis::Cpu::Main && rom == "rom1" && r.base == 0)
            orvale_dis::mark_vector_table(lines, bytes);
        bool run = false;
        for (const orvale_dis::Insn& i : lines) {
            if (i.address < from || i.address > to) {
                run = false;
                continue;
            }
            if (source && !run) std::fprintf(out, "        .org 0x%0*X\n", wide ? 6 : 4, i.address);
            run = true;
            std::fprintf(
                out, "%s\n",
                (source ? orvale_dis::format_source(i, wide) : orvale_dis::format_listing(i, wide)).c_str());
        }
    }
    if (out != stdout) std::fclose(out);
    return 0;
}
