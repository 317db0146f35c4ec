// Sweeps, code following and the two line formats.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dis/dis.h"
#include "dis/text.h"

namespace orvale_dis {

namespace {

// Turns a ROM image into a list of Insn lines and formats each line as text. sweep decodes
// straight through, while follow decodes only what it can reach from the entries and emits the
// other bytes as data lines. Both go through decode, which hands a window of at most eight bytes
// to the decoder of the chosen CPU. main_vectors and sub_vectors return addresses in the form
// follow takes as entries, and mark_vector_table rewrites the head of a finished list.
Insn decode(Cpu cpu, std::span<const uint8_t> image, uint32_t base, size_t at) {
    const uint32_t address = base + static_cast<uint32_t>(at);
    size_t end = std::min(image.size(), at + 8);
    if (cpu == Cpu::Main) {  // never across the end of a 64 KB page
        // At address 0x1FFFE this leaves a window of two bytes, so a three-byte instruction there
        // comes back as an incomplete data line.
        const size_t page_end = at + (0x10000 - (address & 0xFFFF));
        end = std::min(end, page_end);
        return decode_main(image.subspan(at, end - at), address);
    }
    return decode_sub(image.subspan(at, end - at), static_cast<uint16_t>(address));
}

// A data line of up to 8 bytes that are not code.
Insn data_line(std::span<const uint8_t> image, uint32_t base, size_t at, size_t n) {
    Insn i;
    i.address = base + static_cast<uint32_t>(at);
    i.size = static_cast<uint8_t>(n);
    i.data = true;
    i.flow = Flow::Stop;
    for (size_t k = 0; k < n; k++) i.bytes[k] = image[at + k];
    Text t(i.text, sizeof i.text);
    t.byte_list(i.bytes, static_cast<int>(n));
    return i;
}

void bytes_column(std::string& s, const Insn& i) {
    char b[4];
    for (int k = 0; k < i.size; k++) {
        std::snprintf(b, sizeof b, k ? " %02X" : "%02X", i.bytes[k]);
        s += b;
    }
}

}  // namespace

std::vector<Insn> sweep(Cpu cpu, std::span<const uint8_t> image, uint32_t base) {
    std::vector<Insn> out;
    for (size_t at = 0; at < image.size();) {
        out.push_back(decode(cpu, image, base, at));
        // Progress depends on a nonzero size, which holds because the window has at least one byte
        // here and both decoders then consume at least one.
        at += out.back().size;
    }
    return out;
}

std::vector<Insn> follow(Cpu cpu, std::span<const uint8_t> image, uint32_t base,
                         const std::vector<uint32_t>& entries) {
    // 0: unknown, 1: start of an instruction, 2: inside one.
    std::vector<uint8_t> mark(image.size(), 0);
    std::vector<uint32_t> work;
    auto push = [&](uint32_t a) {
        // The comparison with base comes first because a - base would wrap around for a lower
        // address; targets outside the image are dropped.
        if (a >= base && a - base < image.size()) work.push_back(a);
    };
    for (uint32_t e : entries) push(e);
    while (!work.empty()) {
        const uint32_t a = work.back();
        work.pop_back();
        for (size_t at = a - base; at < image.size() && mark[at] == 0;) {
            Insn i = decode(cpu, image, base, at);
            if (i.data) break;  // not code after all: left to the data lines
            bool clash = false;
            // The first decoding to claim a byte wins: an instruction that would overlap marked
            // bytes ends this path and leaves its own bytes unmarked.
            for (int k = 1; k < i.size; k++) clash |= at + k >= image.size() || mark[at + k] != 0;
            if (clash) break;
            mark[at] = 1;
            for (int k = 1; k < i.size; k++) mark[at + k] = 2;
            // Branches and calls queue the target and also go on with the next instruction, so a
            // call is taken to return.
            if (i.flow == Flow::Branch || i.flow == Flow::Jump || i.flow == Flow::Call) push(i.target);
            if (i.flow == Flow::Jump || i.flow == Flow::Stop) break;
            at += i.size;
        }
    }
    std::vector<Insn> out;
    for (size_t at = 0; at < image.size();) {
        if (mark[at] == 1) {
            out.push_back(decode(cpu, image, base, at));
            at += out.back().size;
            continue;
        }
        // The position is never inside an instruction, since the step above skips whole ones; n
        // therefore ends up at least 1.
        size_t n = 0;
        while (at + n < image.size() && mark[at + n] == 0 && n < 8) n++;
        out.push_back(data_line(image, base, at, n));
        at += n;
    }
    return out;
}

std::vector<uint32_t> main_vectors(std::span<const uint8_t> rom1, int count) {
    std::vector<uint32_t> v;
    for (int k = 0; k < count && static_cast<size_t>(k * 4 + 3) < rom1.size(); k++) {
        const uint8_t* e = &rom1[k * 4];
        // The first byte of the entry is left out: 00 01 23 45 gives 0x012345.
        v.push_back(static_cast<uint32_t>(e[1] << 16 | e[2] << 8 | e[3]));
    }
    return v;
}

void mark_vector_table(std::vector<Insn>& lines, std::span<const uint8_t> rom1, int count) {
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(rom1.size(), 4 * static_cast<size_t>(count)));
    size_t n = 0;  // data lines wholly inside the table, from the start
    uint32_t covered = 0;
    while (n < lines.size() && lines[n].data && lines[n].address == covered && covered + lines[n].size <= end)
        covered += lines[n++].size;
    // The list stays unchanged unless data lines tile the table exactly. With a count of 3 the end
    // is 12, and a second 8-byte line would reach 16.
    if (covered != end || end % 4) return;
    std::vector<Insn> table;
    for (uint32_t a = 0; a < end; a += 4) {
        if (rom1[a] != 0x00) {  // not an entry the assembler's .vector writes
            table.push_back(data_line(rom1, 0, a, 4));
            continue;
        }
        Insn i = data_line(rom1, 0, a, 4);
        Text t(i.text, sizeof i.text);
        t.put(".vector 0x%04X", rom1[a + 1] << 16 | rom1[a + 2] << 8 | rom1[a + 3]);
        std::snprintf(i.note, sizeof i.note, "vector %u", a / 4);
        table.push_back(i);
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
    lines.insert(lines.begin(), table.begin(), table.end());
}

std::vector<uint32_t> sub_vectors(std::span<const uint8_t> sm_rom) {
    std::vector<uint32_t> v;
    if (sm_rom.size() < 0x1000) return v;
    for (uint32_t a = 0x1FEC; a < 0x2000; a += 2) {
        // Maps 0x1FEC to offset 0xFEC; the last pair ends at 0xFFF, within the size checked above.
        const size_t at = (a - 0x1000) & 0xFFF;
        v.push_back(static_cast<uint32_t>(sm_rom[at] | sm_rom[at + 1] << 8));
    }
    return v;
}

std::string format_listing(const Insn& i, bool wide) {
    char a[16];
    std::snprintf(a, sizeof a, wide ? "%06X  " : "%04X  ", i.address);
    std::string s = a;
    bytes_column(s, i);
    // Eight bytes take 23 characters, so a wide line reaches 31 and still gets one space before
    // the text column at 32.
    s.resize(std::max<size_t>(s.size() + 1, wide ? 32 : 30), ' ');
    s += i.text;
    if (i.note[0]) {
        s += "  ; ";
        s += i.note;
    }
    return s;
}

std::string format_source(const Insn& i, bool wide) {
    std::string s = "        ";
    s += i.text;
    s.resize(std::max<size_t>(s.size() + 1, 48), ' ');
    char a[16];
    std::snprintf(a, sizeof a, wide ? "; %06X: " : "; %04X: ", i.address);
    s += a;
    bytes_column(s, i);
    if (i.note[0]) {
        s += "  ";
        s += i.note;
    }
    return s;
}

}  // namespace orvale_dis
