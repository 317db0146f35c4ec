// A very small assembler for sub-MCU test programs (740-family encoding,
// the instructions the sub-MCU implements). Header only.
//
//   SmAsm a(0x1000);                 // origin
//   a.label("wait");
//   a.bbc(1, 0xE9, "wait");          // BBC 1,$E9,wait
//   a.op("LDA", SmAsm::Zp, 0xE8);    // LDA $E8
//   a.op("STA", SmAsm::Abs, 0x0200); // STA $0200
//   a.branch("BRA", "wait");
//   a.place(rom, 0x1000);            // copy into a 4 KB ROM image at 0x1000
//
// Labels may be used before they are defined; unresolved labels and branch
// targets out of range throw std::runtime_error from place() / bytes(). An
// unknown mnemonic/mode pair throws from op(). The text assembler
// (smasm/smasm.h) builds on this class.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class SmAsm {
public:
    enum Mode { Imp, Imm, Zp, ZpX, ZpY, Abs, AbsX, AbsY, IndX, IndY, ZpInd, AbsInd, Special, Acc };

    explicit SmAsm(uint16_t origin) : origin_(origin) {}

    uint16_t here() const { return uint16_t(origin_ + code_.size()); }
    void label(const std::string& name) { labels_[name] = here(); }
    // A label at a given address (a branch target written as a number).
    void define(const std::string& name, uint16_t address) { labels_[name] = address; }
    // Whether the mnemonic has the addressing mode.
    static bool has(const std::string& mnemonic, Mode mode) {
        try {
            lookup(mnemonic, mode);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    uint16_t address_of(const std::string& name) const { return labels_.at(name); }

    // Any instruction but the branches: mnemonic, addressing mode, operand.
    SmAsm& op(const std::string& mnemonic, Mode mode = Imp, unsigned value = 0) {
        const uint8_t opcode = lookup(mnemonic, mode);
        byte(opcode);
        switch (mode) {
            case Imp: case Acc: break;
            case Imm: case Zp: case ZpX: case ZpY: case IndX: case IndY: case ZpInd: case Special:
                byte(uint8_t(value)); break;
            case Abs: case AbsX: case AbsY: case AbsInd: word(uint16_t(value)); break;
        }
        return *this;
    }
    SmAsm& op(const std::string& mnemonic, Mode mode, const std::string& target) {
        fixups_.push_back({code_.size() + 1, target, false});
        return op(mnemonic, mode, 0);
    }
    // LDM #imm, zp
    SmAsm& ldm(uint8_t imm, uint8_t zp) { return byte(0x3C).byte(imm).byte(zp); }
    // BRA BPL BCC BCS BNE BEQ
    SmAsm& branch(const std::string& mnemonic, const std::string& target) {
        static const std::map<std::string, uint8_t> kBranches = {
            {"BRA", 0x80}, {"BPL", 0x10}, {"BCC", 0x90}, {"BCS", 0xB0}, {"BNE", 0xD0}, {"BEQ", 0xF0}};
        byte(kBranches.at(mnemonic));
        return rel(target);
    }
    // Bit operations on a zero-page byte or (zp < 0) on the accumulator.
    SmAsm& bbs(int bit, int zp, const std::string& target) { return bit_branch(0x03, bit, zp, target); }
    SmAsm& bbc(int bit, int zp, const std::string& target) { return bit_branch(0x13, bit, zp, target); }
    SmAsm& seb(int bit, int zp) { return bit_op(0x0B, bit, zp); }
    SmAsm& clb(int bit, int zp) { return bit_op(0x1B, bit, zp); }

    SmAsm& byte(uint8_t b) { code_.push_back(b); return *this; }
    SmAsm& word(uint16_t w) { return byte(uint8_t(w)).byte(uint8_t(w >> 8)); }

    std::vector<uint8_t> bytes() {
        resolve();
        return code_;
    }
    // Copies the program into `rom` (an image mapped at `rom_base`).
    template <size_t N>
    void place(uint8_t (&rom)[N], uint16_t rom_base) {
        resolve();
        for (size_t i = 0; i < code_.size(); ++i) rom[(origin_ - rom_base + i) % N] = code_[i];
    }

    // Points the vector at `at` (little-endian) of a 4 KB ROM image mapped at
    // 0x1000-0x1FFF to the label `target`.
    template <typename Rom>
    void vector(Rom& rom, uint16_t at, const std::string& target) {
        const uint16_t address = address_of(target);
        rom[at & 0xFFF] = uint8_t(address);
        rom[(at + 1) & 0xFFF] = uint8_t(address >> 8);
    }

private:
    struct Fixup { size_t at; std::string target; bool relative; };

    SmAsm& rel(const std::string& target) {
        fixups_.push_back({code_.size(), target, true});
        return byte(0);
    }
    SmAsm& bit_branch(uint8_t base, int bit, int zp, const std::string& target) {
        if (zp < 0) return byte(uint8_t(0x20 * bit + base)).rel(target);
        return byte(uint8_t(0x20 * bit + base + 4)).byte(uint8_t(zp)).rel(target);
    }
    SmAsm& bit_op(uint8_t base, int bit, int zp) {
        if (zp < 0) return byte(uint8_t(0x20 * bit + base));
        return byte(uint8_t(0x20 * bit + base + 4)).byte(uint8_t(zp));
    }

    void resolve() {
        for (const Fixup& f : fixups_) {
            auto it = labels_.find(f.target);
            if (it == labels_.end()) throw std::runtime_error("undefined label " + f.target);
            if (f.relative) {
                const int d = int(it->second) - int(origin_ + f.at + 1);
                if (d < -128 || d > 127) throw std::runtime_error("branch out of range to " + f.target);
                code_[f.at] = uint8_t(d);
            } else {
                code_[f.at] = uint8_t(it->second);
                code_[f.at + 1] = uint8_t(it->second >> 8);
            }
        }
        fixups_.clear();
    }

    static uint8_t lookup(const std::string& m, Mode mode) {
        // The encodings of the published 740-family opcode map.
        static const std::map<std::pair<std::string, Mode>, uint8_t> kOps = {
            {{"LDA", Imm}, 0xA9}, {{"LDA", Zp}, 0xA5}, {{"LDA", ZpX}, 0xB5}, {{"LDA", Abs}, 0xAD},
            {{"LDA", AbsX}, 0xBD}, {{"LDA", AbsY}, 0xB9}, {{"LDA", IndX}, 0xA1}, {{"LDA", IndY}, 0xB1},
            {{"LDX", Imm}, 0xA2}, {{"LDX", Zp}, 0xA6}, {{"LDX", ZpY}, 0xB6}, {{"LDX", Abs}, 0xAE},
            {{"LDX", AbsY}, 0xBE}, {{"LDY", Imm}, 0xA0}, {{"LDY", Zp}, 0xA4}, {{"LDY", ZpX}, 0xB4},
            {{"LDY", Abs}, 0xAC}, {{"LDY", AbsX}, 0xBC},
            {{"STA", Zp}, 0x85}, {{"STA", ZpX}, 0x95}, {{"STA", Abs}, 0x8D}, {{"STA", AbsX}, 0x9D},
            {{"STA", AbsY}, 0x99}, {{"STA", IndX}, 0x81}, {{"STA", IndY}, 0x91},
            {{"STX", Zp}, 0x86}, {{"STX", ZpY}, 0x96}, {{"STX", Abs}, 0x8E},
            {{"STY", Zp}, 0x84}, {{"STY", ZpX}, 0x94}, {{"STY", Abs}, 0x8C},
            {{"ORA", Imm}, 0x09}, {{"ORA", Zp}, 0x05}, {{"ORA", ZpX}, 0x15}, {{"ORA", Abs}, 0x0D},
            {{"ORA", AbsX}, 0x1D}, {{"ORA", AbsY}, 0x19}, {{"ORA", IndX}, 0x01}, {{"ORA", IndY}, 0x11},
            {{"AND", Imm}, 0x29}, {{"AND", Zp}, 0x25}, {{"AND", ZpX}, 0x35}, {{"AND", Abs}, 0x2D},
            {{"AND", AbsX}, 0x3D}, {{"AND", AbsY}, 0x39}, {{"AND", IndX}, 0x21}, {{"AND", IndY}, 0x31},
            {{"CMP", Imm}, 0xC9}, {{"CMP", Zp}, 0xC5}, {{"CMP", ZpX}, 0xD5}, {{"CMP", Abs}, 0xCD},
            {{"CMP", AbsX}, 0xDD}, {{"CMP", AbsY}, 0xD9}, {{"CMP", IndX}, 0xC1}, {{"CMP", IndY}, 0xD1},
            {{"CPX", Imm}, 0xE0}, {{"CPX", Zp}, 0xE4}, {{"CPX", Abs}, 0xEC},
            {{"CPY", Imm}, 0xC0}, {{"CPY", Zp}, 0xC4}, {{"CPY", Abs}, 0xCC},
            {{"INC", Acc}, 0x3A}, {{"INC", Zp}, 0xE6}, {{"INC", ZpX}, 0xF6}, {{"INC", Abs}, 0xEE},
            {{"INC", AbsX}, 0xFE}, {{"DEC", Acc}, 0x1A}, {{"DEC", Zp}, 0xC6}, {{"DEC", ZpX}, 0xD6},
            {{"DEC", Abs}, 0xCE}, {{"DEC", AbsX}, 0xDE},
            {{"INX", Imp}, 0xE8}, {{"INY", Imp}, 0xC8}, {{"TAX", Imp}, 0xAA}, {{"TXA", Imp}, 0x8A},
            {{"TXS", Imp}, 0x9A}, {{"PHA", Imp}, 0x48}, {{"PLA", Imp}, 0x68},
            {{"JMP", Abs}, 0x4C}, {{"JMP", AbsInd}, 0x6C}, {{"JMP", ZpInd}, 0xB2},
            {{"JSR", Abs}, 0x20}, {{"JSR", ZpInd}, 0x02}, {{"JSR", Special}, 0x22},
            {{"RTS", Imp}, 0x60}, {{"RTI", Imp}, 0x40},
            {{"SEI", Imp}, 0x78}, {{"CLI", Imp}, 0x58}, {{"SEC", Imp}, 0x38}, {{"CLC", Imp}, 0x18},
            {{"CLD", Imp}, 0xD8}, {{"CLT", Imp}, 0x12}, {{"NOP", Imp}, 0xEA}, {{"STP", Imp}, 0x42},
        };
        auto it = kOps.find({m, mode});
        if (it == kOps.end()) throw std::runtime_error("no encoding for " + m);
        return it->second;
    }

    uint16_t origin_;
    std::vector<uint8_t> code_;
    std::map<std::string, uint16_t> labels_;
    std::vector<Fixup> fixups_;
};
