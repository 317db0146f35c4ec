// The sub-MCU disassembler: the instructions of the 740-family map that the sub-MCU runs.
#include <cstring>

#include "dis/dis.h"
#include "dis/text.h"

namespace orvale_dis {

namespace {

// Decodes one sub-MCU instruction by table lookup. The opcode list and the regular bit-instruction
// pattern are merged at compile time into kMap, which gives each first byte a mnemonic and a mode.
// decode_sub derives the length from the mode before it reads any operand, then prints the operand
// by mode. Control flow is set last, mostly by opcode, because one mode can serve jumps, calls and
// plain loads.
enum Mode : uint8_t {
    None,     // not implemented: a data byte
    Imp,      // NOP
    Acc,      // INC A
    Imm,      // LDA #0x12
    Zp,       // LDA 0x12
    ZpX,      // LDA 0x12,X
    ZpY,      // LDX 0x12,Y
    Abs,      // LDA 0x1234
    AbsX,     // LDA 0x1234,X
    AbsY,     // LDA 0x1234,Y
    IndX,     // LDA (0x12,X)
    IndY,     // LDA (0x12),Y
    ZpInd,    // JMP (0x12)
    AbsInd,   // JMP (0x1234)
    Special,  // JSR \0x34
    Rel,      // BNE 0x1234
    Ldm,      // LDM #0x12,0x34
    BitA,     // SEB 3,A / CLB 3,A
    BitZp,    // SEB 3,0x12
    BitRelA,  // BBS 3,A,0x1234
    BitRelZp  // BBS 3,0x12,0x1234
};

// The opcode is not stored, as it is the index into the map. A null mnemonic goes with mode None
// and is never printed.
struct Entry {
    const char* mnemonic;
    Mode mode;
};

// Carries its opcode explicitly, so the list can be ordered by mnemonic and needs no entries for
// gaps.
struct Op {
    uint8_t opcode;
    const char* mnemonic;
    Mode mode;
};

// The implemented instructions, by mnemonic as in the instruction-set table.
constexpr Op kOps[] = {
    {0xA9, "LDA", Imm},     {0xA5, "LDA", Zp},    {0xB5, "LDA", ZpX},  {0xAD, "LDA", Abs},
    {0xBD, "LDA", AbsX},    {0xB9, "LDA", AbsY},  {0xA1, "LDA", IndX}, {0xB1, "LDA", IndY},
    {0xA2, "LDX", Imm},     {0xA6, "LDX", Zp},    {0xB6, "LDX", ZpY},  {0xAE, "LDX", Abs},
    {0xBE, "LDX", AbsY},    {0xA0, "LDY", Imm},   {0xA4, "LDY", Zp},   {0xB4, "LDY", ZpX},
    {0xAC, "LDY", Abs},     {0xBC, "LDY", AbsX},  {0x85, "STA", Zp},   {0x95, "STA", ZpX},
    {0x8D, "STA", Abs},     {0x9D, "STA", AbsX},  {0x99, "STA", AbsY}, {0x81, "STA", IndX},
    {0x91, "STA", IndY},    {0x86, "STX", Zp},    {0x96, "STX", ZpY},  {0x8E, "STX", Abs},
    {0x84, "STY", Zp},      {0x94, "STY", ZpX},   {0x8C, "STY", Abs},  {0x3C, "LDM", Ldm},
    {0x09, "ORA", Imm},     {0x05, "ORA", Zp},    {0x15, "ORA", ZpX},  {0x0D, "ORA", Abs},
    {0x1D, "ORA", AbsX},    {0x19, "ORA", AbsY},  {0x01, "ORA", IndX}, {0x11, "ORA", IndY},
    {0x29, "AND", Imm},     {0x25, "AND", Zp},    {0x35, "AND", ZpX},  {0x2D, "AND", Abs},
    {0x3D, "AND", AbsX},    {0x39, "AND", AbsY},  {0x21, "AND", IndX}, {0x31, "AND", IndY},
    {0xC9, "CMP", Imm},     {0xC5, "CMP", Zp},    {0xD5, "CMP", ZpX},  {0xCD, "CMP", Abs},
    {0xDD, "CMP", AbsX},    {0xD9, "CMP", AbsY},  {0xC1, "CMP", IndX}, {0xD1, "CMP", IndY},
    {0xE0, "CPX", Imm},     {0xE4, "CPX", Zp},    {0xEC, "CPX", Abs},  {0xC0, "CPY", Imm},
    {0xC4, "CPY", Zp},      {0xCC, "CPY", Abs},   {0x3A, "INC", Acc},  {0xE6, "INC", Zp},
    {0xF6, "INC", ZpX},     {0xEE, "INC", Abs},   {0xFE, "INC", AbsX}, {0x1A, "DEC", Acc},
    {0xC6, "DEC", Zp},      {0xD6, "DEC", ZpX},   {0xCE, "DEC", Abs},  {0xDE, "DEC", AbsX},
    {0xE8, "INX", Imp},     {0xC8, "INY", Imp},   {0xAA, "TAX", Imp},  {0x8A, "TXA", Imp},
    {0x9A, "TXS", Imp},     {0x48, "PHA", Imp},   {0x68, "PLA", Imp},  {0x4C, "JMP", Abs},
    {0x6C, "JMP", AbsInd},  {0xB2, "JMP", ZpInd}, {0x20, "JSR", Abs},  {0x02, "JSR", ZpInd},
    {0x22, "JSR", Special}, {0x60, "RTS", Imp},   {0x40, "RTI", Imp},  {0x80, "BRA", Rel},
    {0x10, "BPL", Rel},     {0x90, "BCC", Rel},   {0xB0, "BCS", Rel},  {0xD0, "BNE", Rel},
    {0xF0, "BEQ", Rel},     {0x78, "SEI", Imp},   {0x58, "CLI", Imp},  {0x38, "SEC", Imp},
    {0x18, "CLC", Imp},     {0xD8, "CLD", Imp},   {0x12, "CLT", Imp},  {0xEA, "NOP", Imp},
    {0x42, "STP", Imp},
};

// The 256-entry map: the list above plus the bit instructions, 0x20 * i + 0x03 / 0x07 / 0x0B /
// 0x0F / 0x13 / 0x17 / 0x1B / 0x1F for bit i.
struct Map {
    // Zero initialisation makes the mode None because that enumerator is 0; opcodes that nothing
    // fills in therefore decode as data.
    Entry e[256] = {};
    constexpr Map() {
        // The opcodes in kOps never have both low bits set, while those of the loop below always
        // do, so neither step overwrites the other.
        for (const Op& o : kOps) e[o.opcode] = {o.mnemonic, o.mode};
        for (int i = 0; i < 8; i++) {
            // For i = 3 this fills 0x63, which prints as BBS 3,A with a branch target.
            e[0x20 * i + 0x03] = {"BBS", BitRelA};
            e[0x20 * i + 0x07] = {"BBS", BitRelZp};
            e[0x20 * i + 0x0B] = {"SEB", BitA};
            e[0x20 * i + 0x0F] = {"SEB", BitZp};
            e[0x20 * i + 0x13] = {"BBC", BitRelA};
            e[0x20 * i + 0x17] = {"BBC", BitRelZp};
            e[0x20 * i + 0x1B] = {"CLB", BitA};
            e[0x20 * i + 0x1F] = {"CLB", BitZp};
        }
    }
};
constexpr Map kMap;

int operand_bytes(Mode m) {
    switch (m) {
        case None:
        case Imp:
        case Acc:
        case BitA:
            return 0;
        case Abs:
        case AbsX:
        case AbsY:
        case AbsInd:
        case Ldm:
        case BitRelZp:
            return 2;
        // Modes not listed above count as one operand byte, so a new mode of another length must
        // be added to a case or decoding loses step.
        default:
            return 1;
    }
}

// "0x1234", or "0x0012:16" for an absolute address that would read as a zero-page one.
void absolute(Text& t, uint16_t a) {
    if (a < 0x100)
        t.put("0x%04X:16", a);
    else
        t.put("0x%04X", a);
}

}  // namespace

Insn decode_sub(std::span<const uint8_t> b, uint16_t address) {
    Insn i;
    i.address = address;
    if (b.empty()) return i;
    // The table has 256 entries, so any byte is a valid index.
    const Entry& e = kMap.e[b[0]];
    Text t(i.text, sizeof i.text);
    const int n = 1 + operand_bytes(e.mode);
    if (e.mode == None || b.size() < static_cast<size_t>(n)) {
        // An unknown opcode gives up one byte and decoding retries at the next; a truncated
        // instruction takes all the bytes left.
        const int k = e.mode == None ? 1 : static_cast<int>(b.size());
        i.size = static_cast<uint8_t>(k);
        for (int j = 0; j < k; j++) i.bytes[j] = b[j];
        i.data = true;
        i.flow = Flow::Stop;
        t.byte_list(i.bytes, k);
        std::snprintf(i.note, sizeof i.note, "%s",
                      e.mode == None ? "unimplemented opcode" : "incomplete instruction");
        return i;
    }
    i.size = static_cast<uint8_t>(n);
    for (int j = 0; j < n; j++) i.bytes[j] = b[j];
    // The length guards keep short instructions from reading past the window, and the zero is not
    // printed for them.
    const uint8_t z = n > 1 ? b[1] : 0;
    // The low byte comes first: 34 12 reads as 0x1234.
    const uint16_t abs = n > 2 ? static_cast<uint16_t>(b[1] | b[2] << 8) : 0;
    // Reverses the 0x20 * i of the map, so 0x6F gives bit 3. For other instructions the value is
    // unused.
    const int bit = b[0] >> 5;
    // Counts from the end of the instruction and wraps at 16 bits: D0 FE at 0x1000 gives 0x1002 -
    // 2, the branch itself.
    auto rel = [&](uint8_t d) { return static_cast<uint16_t>(address + n + static_cast<int8_t>(d)); };
    // Only the mnemonic is written here; each operand case adds its own leading space, so implied
    // instructions end without one.
    t.put("%s", e.mnemonic);
    switch (e.mode) {
        case None:
        case Imp:
            break;
        case Acc:
            t.put(" A");
            break;
        case Imm:
            t.put(" #0x%02X", z);
            break;
        case Zp:
            t.put(" 0x%02X", z);
            break;
        case ZpX:
            t.put(" 0x%02X,X", z);
            break;
        case ZpY:
            t.put(" 0x%02X,Y", z);
            break;
        case Abs:
            t.put(" ");
            absolute(t, abs);
            break;
        case AbsX:
            t.put(" ");
            absolute(t, abs);
            t.put(",X");
            break;
        case AbsY:
            t.put(" ");
            absolute(t, abs);
            t.put(",Y");
            break;
        case IndX:
            t.put(" (0x%02X,X)", z);
            break;
        case IndY:
            t.put(" (0x%02X),Y", z);
            break;
        case ZpInd:
            t.put(" (0x%02X)", z);
            break;
        case AbsInd:
            t.put(" (");
            absolute(t, abs);
            t.put(")");
            break;
        case Special:
            // Only the low byte is shown; the full address is formed with the flow below.
            t.put(" \\0x%02X", z);
            break;
        case Rel:
            i.target = rel(z);
            t.put(" 0x%04X", i.target);
            break;
        case Ldm:
            // The immediate is stored before the zero-page address, and the text keeps that order.
            t.put(" #0x%02X,0x%02X", b[1], b[2]);
            break;
        case BitA:
            t.put(" %d,A", bit);
            break;
        case BitZp:
            t.put(" %d,0x%02X", bit, z);
            break;
        case BitRelA:
            i.target = rel(z);
            t.put(" %d,A,0x%04X", bit, i.target);
            break;
        case BitRelZp:
            // The displacement is the third byte here, since the second holds the zero-page
            // address; in the accumulator form it is the second.
            i.target = rel(b[2]);
            t.put(" %d,0x%02X,0x%04X", bit, z, i.target);
            break;
    }
    // How control goes on.
    const uint8_t op = b[0];
    // Opcodes that match no arm keep the flow Insn starts with. That includes JSR through a
    // zero-page pointer, 0x02, whose target is not known from the bytes.
    if (e.mode == Rel || e.mode == BitRelA || e.mode == BitRelZp) {
        // 0x80 is BRA, the one relative branch without a condition.
        i.flow = op == 0x80 ? Flow::Jump : Flow::Branch;
    } else if (op == 0x4C || op == 0x20) {
        i.flow = op == 0x4C ? Flow::Jump : Flow::Call;
        i.target = abs;
    } else if (op == 0x22) {
        i.flow = Flow::Call;
        // The operand selects an address in the top page: 0x34 calls 0xFF34.
        i.target = 0xFF00 | z;
    } else if (op == 0x6C || op == 0xB2 || op == 0x60 || op == 0x40) {
        // Both indirect jumps and both returns take their destination from memory at run time, so
        // there is no target to record and following ends here.
        i.flow = Flow::Stop;
    }
    return i;
}

}  // namespace orvale_dis
