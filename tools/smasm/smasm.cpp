// The sub-MCU text assembler: splits each line into mnemonic and operand, picks the addressing
// mode from the operand's shape and hands the instruction to SmAsm.
#include "smasm/smasm.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "smasm/sm_asm.h"

namespace orvale_smasm {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Drops whitespace inside the text as well as around it, so "( 0x12 , X )" reaches instruction()
// as "(0x12,X)" and its suffix tests can compare exact strings.
std::string strip(std::string_view s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A number: 0x1A, $1A, 0b11, 26, 'A'; with `wide` set by a ":16" suffix.
std::optional<long> number(std::string s, bool* wide = nullptr) {
    if (wide) *wide = false;
    // The suffix goes first because the digit parser would stop at the colon: "0x0012:16" sets
    // `wide` and leaves "0x0012".
    if (s.size() > 3 && s.substr(s.size() - 3) == ":16") {
        if (wide) *wide = true;
        s.resize(s.size() - 3);
    }
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '-') {
        neg = true;
        s.erase(0, 1);
    }
    int base = 10;
    if (s.size() == 3 && s[0] == '\'' && s[2] == '\'') return neg ? -s[1] : s[1];
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) {
        base = 16;
        s.erase(0, 2);
    } else if (s[0] == '$') {
        base = 16;
        s.erase(0, 1);
    } else if (s.rfind("0b", 0) == 0) {
        base = 2;
        s.erase(0, 2);
    }
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    long v;
    // stol throws both when there are no digits and when the value overflows a long; either way
    // the text is not a number.
    try {
        v = std::stol(s, &used, base);
    } catch (...) {
        return std::nullopt;
    }
    // stol stops quietly at the first foreign character. "0b12" reads one of its two remaining
    // digits, so it is refused rather than taken as 1.
    if (used != s.size()) return std::nullopt;
    return neg ? -v : v;
}

// Must agree with the table in SmAsm::branch(), which throws for a mnemonic it lacks.
const std::set<std::string> kBranches = {"BRA", "BPL", "BCC", "BCS", "BNE", "BEQ"};

// State for one assembly. run() feeds line() one source line at a time, which emits into the
// newest chunk and collects label values and errors; once all lines are read, run() gives every
// chunk the full label table and has it patch its references.
class Assembler {
   public:
    Result run(std::string_view source);

   private:
    void line(std::string_view text);
    void instruction(const std::string& m, const std::string& operand);
    // A branch target: a number (becomes a synthetic label) or a label name.
    std::string target(const std::string& t);
    void error(const std::string& msg) { errors_.push_back("line " + std::to_string(line_) + ": " + msg); }
    // Code ahead of the first .org goes to a chunk at address 0, created on demand so that a
    // source starting with .org gets no empty chunk in front.
    SmAsm& cur() {
        if (chunks_.empty()) chunks_.push_back(std::make_unique<SmAsm>(0));
        return *chunks_.back();
    }

    std::vector<std::unique_ptr<SmAsm>> chunks_;
    std::vector<std::string> labels_;  // every label name, defined in each chunk before bytes()
    // Holds source labels and the synthetic names from target(). A name defined twice keeps the
    // later value.
    std::map<std::string, uint16_t> label_values_;
    std::vector<std::string> errors_;
    int line_ = 0;
};

std::string Assembler::target(const std::string& t) {
    if (auto v = number(t)) {
        if (*v < 0 || *v > 0xFFFF) error("target " + t + " is not an address");
        // The name is built from the value, so 0x1000, $1000 and 4096 all become "$4096". A source
        // label cannot start with '$', so the two kinds never collide.
        std::string name = std::to_string(*v & 0xFFFF);
        name.insert(name.begin(), '$');
        label_values_[name] = static_cast<uint16_t>(*v);
        return name;
    }
    return t;
}

// Expects `m` in upper case and `o` free of whitespace, as line() prepares them. Bit instructions,
// branches and LDM have operand layouts of their own; for the rest the operand's shape selects the
// mode.
void Assembler::instruction(const std::string& m, const std::string& o) {
    SmAsm& a = cur();
    using M = SmAsm::Mode;
    auto value = [&](const std::string& s, bool* wide = nullptr) -> long {
        auto v = number(s, wide);
        if (!v) {
            error("bad number '" + s + "'");
            // Zero passes the range checks below, so a bad number is not reported a second time as
            // out of range.
            return 0;
        }
        return *v;
    };
    // Bit instructions: "i,A", "i,zp", with ",target" for BBS/BBC.
    if (m == "SEB" || m == "CLB" || m == "BBS" || m == "BBC") {
        // "3,0x12,wait" splits into bit 3, operand "0x12" and target "wait"; SEB and CLB stop
        // after the operand.
        size_t c1 = o.find(',');
        if (c1 == std::string::npos) return error(m + " takes a bit number and an operand");
        long bit = value(o.substr(0, c1));
        if (bit < 0 || bit > 7) return error("bit number must be 0..7");
        std::string rest = o.substr(c1 + 1);
        std::string what = rest, to;
        if (m == "BBS" || m == "BBC") {
            size_t c2 = rest.find(',');
            if (c2 == std::string::npos) return error(m + " takes a branch target");
            what = rest.substr(0, c2);
            to = rest.substr(c2 + 1);
        }
        // A negative zp selects the accumulator form in SmAsm: BBS 3,A encodes as 0x63, while a
        // zero-page operand gives 0x67 followed by the address.
        int zp = -1;
        if (upper(what) != "A") {
            long z = value(what);
            if (z < 0 || z > 0xFF) return error("zero-page address out of range");
            zp = static_cast<int>(z);
        }
        if (m == "SEB") a.seb(static_cast<int>(bit), zp);
        if (m == "CLB") a.clb(static_cast<int>(bit), zp);
        if (m == "BBS") a.bbs(static_cast<int>(bit), zp, target(to));
        if (m == "BBC") a.bbc(static_cast<int>(bit), zp, target(to));
        return;
    }
    if (kBranches.count(m)) {
        // The displacement stays a zero placeholder until run() calls bytes(), so an undefined or
        // too distant target is found there and not here.
        a.branch(m, target(o));
        return;
    }
    if (m == "LDM") {
        size_t c = o.find(',');
        if (o.empty() || o[0] != '#' || c == std::string::npos) return error("LDM takes #imm,zp");
        long imm = value(o.substr(1, c - 1)), z = value(o.substr(c + 1));
        if (imm < -128 || imm > 0xFF || z < 0 || z > 0xFF) return error("LDM operand out of range");
        a.ldm(static_cast<uint8_t>(imm), static_cast<uint8_t>(z));
        return;
    }
    M mode;
    long v = 0;
    bool wide = false;
    // Reads `v` and `wide` by reference, so value() must have filled them first. LDA 0x12,Y has no
    // zero-page form and falls back to absolute: 0xB9 0x12 0x00.
    auto pick = [&](M zp, M abs) {
        if (!wide && v >= 0 && v <= 0xFF && SmAsm::has(m, zp)) return zp;
        return abs;
    };
    auto ends = [&](const char* s) {
        const std::string u = upper(o), t = s;
        return u.size() >= t.size() && u.compare(u.size() - t.size(), t.size(), t) == 0;
    };
    // The order matters: "(0x12),Y" also ends in ",Y", so the parenthesised shapes are tested
    // before the plain indexed ones, and the empty operand before anything that looks at a first
    // or last character.
    if (o.empty()) {
        mode = M::Imp;
    } else if (upper(o) == "A") {
        mode = M::Acc;
    } else if (o[0] == '#') {
        mode = M::Imm;
        v = value(o.substr(1));
        if (v < -128 || v > 0xFF) return error("immediate out of range");
    } else if (o[0] == '\\') {
        mode = M::Special;
        v = value(o.substr(1));
    } else if (o[0] == '(' && ends(",X)")) {
        mode = M::IndX;
        // Four characters go: the opening parenthesis and the three of ",X)". The same count fits
        // "),Y" below.
        v = value(o.substr(1, o.size() - 4));
    } else if (o[0] == '(' && ends("),Y")) {
        mode = M::IndY;
        v = value(o.substr(1, o.size() - 4));
    } else if (o[0] == '(' && o.back() == ')') {
        v = value(o.substr(1, o.size() - 2), &wide);
        mode = pick(M::ZpInd, M::AbsInd);
    } else if (ends(",X")) {
        v = value(o.substr(0, o.size() - 2), &wide);
        mode = pick(M::ZpX, M::AbsX);
    } else if (ends(",Y")) {
        v = value(o.substr(0, o.size() - 2), &wide);
        mode = pick(M::ZpY, M::AbsY);
    } else if ((m == "JMP" || m == "JSR") && !number(o)) {  // a label
        // The address may not be known yet, so SmAsm records a fixup for a 16-bit word and the
        // numeric range checks are skipped.
        a.op(m, M::Abs, o);
        return;
    } else {
        v = value(o, &wide);
        mode = pick(M::Zp, M::Abs);
    }
    const bool one_byte = mode == M::Zp || mode == M::ZpX || mode == M::ZpY || mode == M::IndX ||
                          mode == M::IndY || mode == M::ZpInd || mode == M::Special;
    // pick() returns a zero-page mode just for values that fit; this check is for the (zp,X),
    // (zp),Y and special-page operands, which bypass it.
    if (one_byte && (v < 0 || v > 0xFF)) return error("zero-page operand out of range");
    if (v < 0 || v > 0xFFFF) return error("operand out of range");
    if (!SmAsm::has(m, mode)) return error("no encoding for " + m + " " + o);
    a.op(m, mode, static_cast<unsigned>(v));
}

void Assembler::line(std::string_view text) {
    if (size_t c = text.find(';'); c != std::string_view::npos) text = text.substr(0, c);
    text = trim(text);
    // label:
    if (size_t c = text.find(':'); c != std::string_view::npos) {
        std::string_view name = trim(text.substr(0, c));
        // The identifier test keeps a ":16" suffix from being read as a label: in "LDA 0x0012:16"
        // the text before the colon contains a space.
        bool ident = !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.';
        }) && !std::isdigit(static_cast<unsigned char>(name[0]));
        if (ident) {
            // Set before the rest of the line is handled, so the label names the address of the
            // instruction beside it. A label in front of .org therefore belongs to the end of the
            // preceding chunk.
            cur().label(std::string(name));
            labels_.push_back(std::string(name));
            label_values_[std::string(name)] = cur().here();
            text = trim(text.substr(c + 1));
        }
    }
    if (text.empty()) return;
    size_t sp = 0;
    while (sp < text.size() && !std::isspace(static_cast<unsigned char>(text[sp]))) sp++;
    const std::string m = upper(std::string(text.substr(0, sp)));
    const std::string operand = strip(text.substr(sp));
    if (m == ".ORG") {
        auto v = number(operand);
        if (!v || *v < 0 || *v > 0xFFFF) return error(".org takes an address");
        chunks_.push_back(std::make_unique<SmAsm>(static_cast<uint16_t>(*v)));
        return;
    }
    if (m == ".BYTE") {
        size_t at = 0;
        // The <= lets an empty last field through, so a trailing comma or a bare .byte is reported
        // as a bad byte.
        while (at <= operand.size()) {
            size_t c = operand.find(',', at);
            if (c == std::string::npos) c = operand.size();
            auto v = number(operand.substr(at, c - at));
            if (!v || *v < -128 || *v > 0xFF)
                error("bad byte '" + operand.substr(at, c - at) + "'");
            else
                cur().byte(static_cast<uint8_t>(*v));
            at = c + 1;
        }
        return;
    }
    try {
        instruction(m, operand);
    } catch (const std::exception& e) {
        error(e.what());
    }
}

Result Assembler::run(std::string_view source) {
    size_t at = 0;
    while (at <= source.size()) {
        size_t nl = source.find('\n', at);
        if (nl == std::string_view::npos) nl = source.size();
        line_++;
        line(source.substr(at, nl - at));
        at = nl + 1;
    }
    Result r;
    // Waits until all lines are read, because a chunk may refer to labels defined later or in
    // another chunk, and bytes() looks only at the chunk's own table.
    for (auto& c : chunks_) {
        // Every label and numeric target is known in every chunk.
        for (const auto& [name, v] : label_values_) c->define(name, v);
        Chunk out;
        try {
            out.bytes = c->bytes();
        } catch (const std::exception& e) {
            // Resolving stops at a chunk's first bad reference, so a chunk adds at most one error
            // here and its bytes stay empty; the other chunks are still resolved.
            r.errors.push_back(e.what());
        }
        // SmAsm does not expose its origin, so it is worked back from the end: 0x1003 less 3 bytes
        // gives 0x1000.
        out.origin = static_cast<uint16_t>(c->here() - out.bytes.size());
        r.chunks.push_back(std::move(out));
    }
    r.errors.insert(r.errors.begin(), errors_.begin(), errors_.end());
    return r;
}

}  // namespace

// Chunks are copied in source order, so where they overlap the later one wins. Bytes outside the
// window are dropped.
std::vector<uint8_t> Result::flat(uint16_t base, size_t size, uint8_t fill) const {
    std::vector<uint8_t> out(size, fill);
    for (const Chunk& c : chunks)
        for (size_t k = 0; k < c.bytes.size(); k++) {
            // Addresses wrap at 16 bits: the second byte of a chunk at 0xFFFF lands at 0. Testing
            // a >= base first keeps the unsigned subtraction from wrapping.
            const size_t a = static_cast<uint16_t>(c.origin + k);
            if (a >= base && a - base < size) out[a - base] = c.bytes[k];
        }
    return out;
}

Result assemble(std::string_view source) { return Assembler().run(source); }

}  // namespace orvale_smasm
