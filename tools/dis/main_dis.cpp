// The main-MCU disassembler: the first-byte map and the operation-byte map of the core, written
// out as text in the assembler's syntax.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dis/dis.h"
#include "dis/text.h"

namespace orvale_dis {

namespace {

// Indexed by the low four bits of the branch opcode, so the order is part of the encoding: 0x27
// and 0x37 both give entry 7, BEQ. decode_main also picks the flow by position, with entry 0 as
// the unconditional jump and entry 1 as the branch that is not taken.
constexpr const char* kConditions[16] = {"BRA", "BRN", "BHI", "BLS", "BCC", "BCS", "BNE", "BEQ",
                                         "BVC", "BVS", "BPL", "BMI", "BGE", "BLT", "BGT", "BLE"};

// Control-register names by code; codes 2 and 6 name nothing.
constexpr const char* kControl[8] = {"SR", "CCR", nullptr, "BR", "EP", "DP", nullptr, "TP"};

// Whether LDC, STC, ORC and ANDC take the control register at the size.
bool control_ok(int cr, bool word) {
    // Both size lists leave out codes 2 and 6, whose names in kControl are null. Callers test this
    // before they print kControl[cr], so a code accepted here must have a name there. SR passes
    // only at word size, CCR and TP only at byte size.
    if (word) return cr == 0 || cr == 3 || cr == 4 || cr == 5;
    return cr == 1 || cr == 3 || cr == 4 || cr == 5 || cr == 7;
}

int8_t sext8(uint8_t v) { return static_cast<int8_t>(v); }

// A target in the page of the instruction: `next` is the address after it.
uint32_t page_target(uint32_t address, uint32_t next, int32_t displacement) {
    // The page comes from the instruction's own address, not from `next`, and the sum is cut to 16
    // bits, so a branch wraps inside its page. At 0x01FFFE a two-byte branch with displacement 4
    // has next = 0x020000 and lands on 0x010004, not 0x020004.
    return (address & 0xFF0000) | ((next + static_cast<uint32_t>(displacement)) & 0xFFFF);
}

// "R0-R3,R7" for a register-list byte, "#0x00" for an empty one.
void register_list(Text& t, uint8_t mask) {
    if (!mask) {
        t.put("#0x00");
        return;
    }
    t.put("(");
    bool first = true;
    // The step is left out of the loop header because a run of set bits is taken at once: r moves
    // past the run's end below, or by one over a clear bit.
    for (int r = 0; r < 8;) {
        if (!(mask & (1 << r))) {
            r++;
            continue;
        }
        // Extends the run while the next higher bit is set; the bound at 7 keeps the test inside
        // the byte. Mask 0x8F gives a run from 0 to 3, then a run of 7 alone, which prints without
        // a dash.
        int end = r;
        while (end < 7 && (mask & (1 << (end + 1)))) end++;
        t.put(first ? "" : ",");
        first = false;
        if (end == r)
            t.put("R%d", r);
        else
            t.put("R%d-R%d", r, end);
        r = end + 1;
    }
    t.put(")");
}

// The general operand at the start of an instruction.
struct Ea {
    // Operations check the kind to refuse forms: several need memory, some need a register, and
    // many refuse an immediate.
    enum Kind { Register, Memory, Immediate } kind = Register;
    bool word = false;
    // The low three opcode bits, stored for all operand kinds. They name a register only in the
    // register modes; for an immediate or absolute operand they are just part of the opcode.
    int reg = 0;
    int length = 0;  // operand bytes, including the opcode
    char text[24] = {};
};

// Decodes the general operand of `b` (one of the general opcodes). Returns false when the bytes
// end before the operand does.
bool decode_ea(std::span<const uint8_t> b, Ea& ea) {
    // Bit 3 of the opcode selects word size and the low three bits the register. For example 0xA9
    // is R1 as a word and 0xA1 is R1 as a byte.
    const uint8_t op = b[0];
    const int n = op & 7;
    ea.word = (op & 8) != 0;
    ea.reg = n;
    // Memory is the default kind because most modes address memory; the register and immediate
    // cases overwrite it.
    ea.kind = Ea::Memory;
    Text t(ea.text, sizeof ea.text);
    auto have = [&](size_t k) { return b.size() >= k; };
    switch (op & 0xF0) {
        case 0xA0:
            ea.kind = Ea::Register;
            ea.length = 1;
            t.put("R%d", n);
            return true;
        case 0xB0:
            ea.length = 1;
            t.put("@-R%d", n);
            return true;
        case 0xC0:
            ea.length = 1;
            t.put("@R%d+", n);
            return true;
        case 0xD0:
            ea.length = 1;
            t.put("@R%d", n);
            return true;
        case 0xE0:
            if (!have(2)) return false;
            ea.length = 2;
            t.put("@(");
            // The displacement is signed, so a byte of 0xFE prints as -0x02 and not 0xFE.
            t.signed_hex(sext8(b[1]));
            t.put(":8,R%d)", n);
            return true;
        case 0xF0:
            if (!have(3)) return false;
            ea.length = 3;
            t.put("@(0x%04X:16,R%d)", (b[1] << 8) | b[2], n);
            return true;
        case 0x00:
            if (!have(2)) return false;
            ea.length = 2;
            // In this row 0x05 and 0x0D are short absolute addresses, while 0x04 and 0x0C are
            // immediates.
            if (n == 5) {
                t.put("@0x%02X:8", b[1]);
            } else {
                ea.kind = Ea::Immediate;
                t.put("#0x%02X", b[1]);
            }
            if (ea.word && n == 4) {  // 0x0C: #xx:16
                if (!have(3)) return false;
                ea.length = 3;
                // The 8-bit form is already in the buffer at this point. Without the clear, the
                // 16-bit text would be appended to it.
                t.clear();
                t.put("#0x%04X", (b[1] << 8) | b[2]);
            }
            return true;
        default:  // 0x15, 0x1D: aa:16
            if (!have(3)) return false;
            ea.length = 3;
            t.put("@0x%04X", (b[1] << 8) | b[2]);
            return true;
    }
}

// The text of the operation `op` on the general operand `ea`; `rest` are the bytes after the
// operation byte. Sets `extra` to the immediate bytes the operation takes after it. Returns
// false where the core does not run the combination (the text then says why), and sets
// `asm_ok` false where it runs but the assembler has no way to write it.
bool operation(const Ea& ea, uint8_t op, std::span<const uint8_t> rest, Text& t, int& extra, bool& asm_ok,
               bool& truncated) {
    // The outputs are set before any early return, since the caller reads `truncated` and adds
    // `extra` to the length even when the result is false.
    extra = 0;
    asm_ok = true;
    truncated = false;
    const char* sz = ea.word ? ".W" : ".B";
    const int low = op & 7;
    const bool imm = ea.kind == Ea::Immediate, mem = ea.kind == Ea::Memory;
    // Puts the reason where the operation's text would go; decode_general then uses it as the note
    // of a data line.
    auto unsupported = [&](const char* why) {
        t.put("%s", why);
        return false;
    };
    // The upper five bits choose the row and the low three a register, a control register or a
    // sub-operation. Rows that are not plain "EA, Rd" forms return from this switch; the rest fall
    // through to the bit-number and two-operand code below it.
    switch (op >> 3) {
        case 0: {  // CMP:G / MOV:G #xx, EA
            if (low < 4) return unsupported("unsupported operation byte");
            if (!mem) return unsupported("immediate form needs a memory operand");
            // Bit 0 gives the immediate's width and the pair gives the operation: 4 and 5 are
            // CMP:G with one and two bytes, 6 and 7 are MOV:G likewise. The immediate's width is
            // independent of the operand size.
            const bool cmp = low < 6, wide = low & 1;
            extra = wide ? 2 : 1;
            if (static_cast<int>(rest.size()) < extra) {
                // No text is written here, so the caller has to look at `truncated` before it
                // treats false as a refusal with a reason.
                truncated = true;
                return false;
            }
            t.put("%s%s #", cmp ? "CMP:G" : "MOV:G", sz);
            if (wide)
                t.put("0x%04X:16", (rest[0] << 8) | rest[1]);
            else if (ea.word)  // sign-extended at word size
                t.put("0x%04X:8", static_cast<uint16_t>(sext8(rest[0])));
            else
                t.put("0x%02X:8", rest[0]);
            t.put(",%s", ea.text);
            return true;
        }
        case 1: {  // ADD:Q
            // Zero marks codes with no quick value, which works because zero is not itself a valid
            // step. Code 4 gives -1, so operation byte 0x0C adds -1.
            static const int kQuick[8] = {1, 2, 0, 0, -1, -2, 0, 0};
            if (!kQuick[low]) return unsupported("ADD:Q #0 (unsupported operation byte)");
            t.put("ADD:Q%s #%d,%s", sz, kQuick[low], ea.text);
            if (imm) asm_ok = false;  // writes to the immediate
            return true;
        }
        case 2: {
            static const char* kUnary[8] = {"SWAP", "EXTS", "EXTU", "CLR", "NEG", "NOT", "TST", nullptr};
            if (!kUnary[low]) return unsupported("unsupported operation byte");
            if (low <= 2) {
                // SWAP, EXTS and EXTU are accepted only on a byte register, so their text carries
                // no size suffix and uses the register number in place of the operand text.
                if (ea.kind != Ea::Register || ea.word) return unsupported("needs a byte register");
                t.put("%s R%d", kUnary[low], ea.reg);
                return true;
            }
            if (imm) return unsupported("immediate operand");
            t.put("%s%s %s", kUnary[low], sz, ea.text);
            return true;
        }
        case 3: {
            static const char* kShift[8] = {"SHAL", "SHAR", "SHLL", "SHLR", "ROTL", "ROTR", "ROTXL", nullptr};
            if (!kShift[low]) return unsupported("unsupported operation byte");
            if (imm) return unsupported("immediate operand");
            t.put("%s%s %s", kShift[low], sz, ea.text);
            return true;
        }
        case 9:
        case 11: {  // BSET / BCLR Rs, EA; ORC / ANDC with an immediate
            const bool set = (op >> 3) == 9;
            // With an immediate operand the low bits name a control register instead of the
            // register that holds the bit number, so they must pass control_ok first.
            if (imm) {
                if (!control_ok(low, ea.word)) return unsupported("unsupported control register");
                t.put("%s%s %s,%s", set ? "ORC" : "ANDC", sz, ea.text, kControl[low]);
                return true;
            }
            t.put("%s%s R%d,%s", set ? "BSET" : "BCLR", sz, low, ea.text);
            return true;
        }
        case 13:
            return unsupported("unsupported operation byte");
        case 15:
            if (imm) return unsupported("immediate operand");
            t.put("BTST%s R%d,%s", sz, low, ea.text);
            return true;
        case 16:
            t.put("MOV:G%s %s,R%d", sz, ea.text, low);
            return true;
        case 17:
            if (!control_ok(low, ea.word)) return unsupported("unsupported control register");
            t.put("LDC%s %s,%s", sz, ea.text, kControl[low]);
            return true;
        case 18:
            // With a register operand this row is an exchange at word size and is refused at byte
            // size. Memory operands take the ordinary store below.
            if (ea.kind == Ea::Register) {
                if (!ea.word) return unsupported("MOV:G Rs to a byte register");
                t.put("XCH R%d,R%d", low, ea.reg);
                return true;
            }
            t.put("MOV:G%s R%d,%s", sz, low, ea.text);
            if (imm) asm_ok = false;
            return true;
        case 19:
            if (!control_ok(low, ea.word)) return unsupported("unsupported control register");
            t.put("STC%s %s,%s", sz, kControl[low], ea.text);
            if (imm) asm_ok = false;
            return true;
        default:
            break;
    }
    // Bits 4 and 5 pick the operation and the low nibble the bit number: 0xD3 gives BCLR with #3.
    // This test must stay ahead of the kTwo lookup, whose 24 entries end at operation byte 0xBF.
    if (op >= 0xC0) {  // BSET, BCLR, BNOT, BTST #n
        static const char* kBit[4] = {"BSET", "BCLR", "BNOT", "BTST"};
        if (imm) return unsupported("immediate operand");
        t.put("%s%s #%d,%s", kBit[(op >> 4) & 3], sz, op & 15, ea.text);
        return true;
    }
    // Rows 4-8, 10, 12, 14, 20-23: EA, Rd.
    static const char* kTwo[24] = {nullptr, nullptr, nullptr, nullptr, "ADD:G", "ADDS",  "SUB",   "SUBS",
                                   "OR",    nullptr, "AND",   nullptr, "XOR",   nullptr, "CMP:G", nullptr,
                                   nullptr, nullptr, nullptr, nullptr, "ADDX",  "MULXU", "SUBX",  "DIVXU"};
    // The null entries of kTwo are exactly the rows that returned from the switch above. A row
    // removed from that switch needs a name here, or a null pointer reaches the format. Operand
    // byte 0xA9 followed by 0x22 reaches row 4 and prints ADD:G.W R1,R2.
    t.put("%s%s %s,R%d", kTwo[op >> 3], sz, ea.text, low);
    return true;
}

// Records the length and copies the raw bytes; `b` must hold at least n bytes, since only the
// destination is bounded in the loop.
void put_bytes(Insn& i, std::span<const uint8_t> b, int n) {
    i.size = static_cast<uint8_t>(n);
    // n is at most the size of bytes (an instruction's longest form); the
    // bound says so to GCC's overflow warnings on every target.
    for (int k = 0; k < n && k < static_cast<int>(sizeof i.bytes); k++) i.bytes[k] = b[k];
}

// A data line of the first n bytes; `note` says what they are.
Insn& make_data(Insn& i, std::span<const uint8_t> b, int n, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
Insn& make_data(Insn& i, std::span<const uint8_t> b, int n, const char* fmt, ...) {
    // The bytes must be stored first, because the text below is built from i.bytes rather than
    // from `b`.
    put_bytes(i, b, n);
    i.data = true;
    // A data line ends the flow, so nothing is taken to run on from it.
    i.flow = Flow::Stop;
    // A new Text starts at the beginning of i.text, so anything a decoder had already written
    // there is replaced.
    Text t(i.text, sizeof i.text);
    t.byte_list(i.bytes, n);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(i.note, sizeof i.note, fmt, ap);
    va_end(ap);
    return i;
}

// Finishes a decoded instruction whose text is already in i.text. The target keeps its default of
// 0 for instructions with no fixed destination.
Insn& make(Insn& i, std::span<const uint8_t> b, int n, Flow flow = Flow::Next, uint32_t target = 0) {
    put_bytes(i, b, n);
    i.flow = flow;
    i.target = target;
    return i;
}

// Decodes the operand, an optional 0x00 prefix and then the operation byte. Text is built in a
// local buffer because it may end up as the instruction or as the note of a data line.
Insn decode_general(std::span<const uint8_t> b, uint32_t address) {
    Insn i;
    i.address = address;
    Ea ea;
    // The order matters: ea.length is complete only when decode_ea returns true. One byte beyond
    // the operand is needed for the operation.
    if (!decode_ea(b, ea) || b.size() < static_cast<size_t>(ea.length + 1))
        return make_data(i, b, static_cast<int>(b.size()), "incomplete instruction");
    int at = ea.length;
    // A zero after the operand is a prefix, and the real operation byte is the one after it. The
    // prefix counts towards the length.
    const bool extended = b[at] == 0x00;
    if (extended) {
        at++;
        if (b.size() < static_cast<size_t>(at + 1))
            return make_data(i, b, static_cast<int>(b.size()), "incomplete instruction");
    }
    const uint8_t op = b[at];
    int extra;
    bool asm_ok, truncated;
    char text[64];
    Text t(text, sizeof text);
    const bool ok = operation(ea, op, b.subspan(at + 1), t, extra, asm_ok, truncated);
    // Must come before `n` is used, since `extra` then counts bytes that are not in the span.
    if (truncated) return make_data(i, b, static_cast<int>(b.size()), "incomplete instruction");
    const int n = at + 1 + extra;
    // Only MOV:G refuses the prefix; every other operation runs as if it were not there.
    const bool mov_g = (op >> 3) == 16 || (op >> 3) == 18;
    // A refused operation keeps its full length, so decoding can resume after it. Its reason takes
    // precedence over the prefix notes below.
    if (!ok) return make_data(i, b, n, "%s", text);
    if (extended && mov_g) return make_data(i, b, n, "MOV:G with a 0x00 prefix (unsupported)");
    if (extended) return make_data(i, b, n, "0x00 prefix: %s", text);
    if (!asm_ok) return make_data(i, b, n, "%s (writes to an immediate)", text);
    // Copies the whole local buffer, so i.text has to be at least as large as `text`.
    std::memcpy(i.text, text, sizeof text);
    return make(i, b, n);
}

}  // namespace

Insn decode_main(std::span<const uint8_t> b, uint32_t address) {
    Insn i;
    i.address = address;
    if (b.empty()) return i;
    const uint8_t op = b[0];
    Text t(i.text, sizeof i.text);
    // Caps the view at 8 bytes, which also bounds the length of an incomplete data line.
    // decode_general gets the same capped span.
    const int avail = static_cast<int>(b.size() < 8 ? b.size() : 8);
    auto need = [&](int n) { return avail >= n; };
    auto incomplete = [&]() -> Insn { return make_data(i, b, avail, "incomplete instruction"); };
    const int reg = op & 7;
    const char* sz = (op & 8) ? ".W" : ".B";

    // These first bytes start a general operand, with the operation in a later byte. They must
    // leave here, as the tables below read the first byte as a whole instruction.
    if (op >= 0xA0 || op == 0x04 || op == 0x05 || op == 0x0C || op == 0x0D || op == 0x15 || op == 0x1D)
        return decode_general(b.first(avail), address);

    if (op >= 0x20 && op < 0x40) {  // Bcc d:8 / d:16
        const bool d16 = op >= 0x30;
        if (!need(d16 ? 3 : 2)) return incomplete();
        const int32_t d = d16 ? static_cast<int16_t>((b[1] << 8) | b[2]) : sext8(b[1]);
        // The displacement counts from the end of the instruction, so the base is 2 or 3 bytes on,
        // depending on the form.
        const uint32_t target = page_target(address, address + (d16 ? 3 : 2), d);
        t.put("%s%s 0x%04X", kConditions[op & 15], d16 ? ":16" : "", target);
        // BRA never falls through and BRN never jumps, so only the other conditions are reported
        // as having two ways on.
        const Flow f = (op & 15) == 0 ? Flow::Jump : (op & 15) == 1 ? Flow::Next : Flow::Branch;
        return make(i, b, d16 ? 3 : 2, f, target);
    }
    // Rows 8 to 19 cover 0x40 to 0x9F and all return, which leaves only first bytes below 0x20 for
    // the second switch.
    switch (op >> 3) {
        case 8:   // 0x40 CMP:E
        case 10:  // 0x50 MOV:E
            if (!need(2)) return incomplete();
            t.put("%s #0x%02X,R%d", op < 0x50 ? "CMP:E" : "MOV:E", b[1], reg);
            return make(i, b, 2);
        case 9:   // 0x48 CMP:I
        case 11:  // 0x58 MOV:I
            if (!need(3)) return incomplete();
            t.put("%s #0x%04X,R%d", op < 0x50 ? "CMP:I" : "MOV:I", (b[1] << 8) | b[2], reg);
            return make(i, b, 3);
        case 12:
        case 13:  // MOV:L
            if (!need(2)) return incomplete();
            t.put("MOV:L%s @0x%02X:8,R%d", sz, b[1], reg);
            return make(i, b, 2);
        case 14:
        case 15:  // MOV:S
            if (!need(2)) return incomplete();
            t.put("MOV:S%s R%d,@0x%02X:8", sz, reg, b[1]);
            return make(i, b, 2);
        case 16:
        case 17:  // MOV:F load
            if (!need(2)) return incomplete();
            t.put("MOV:F%s @(", sz);
            t.signed_hex(sext8(b[1]));
            t.put(":8,R6),R%d", reg);
            return make(i, b, 2);
        case 18:
        case 19:  // MOV:F store
            if (!need(2)) return incomplete();
            t.put("MOV:F%s R%d,@(", sz, reg);
            t.signed_hex(sext8(b[1]));
            t.put(":8,R6)");
            return make(i, b, 2);
        default:
            break;
    }

    switch (op) {
        case 0x00:
            t.put("NOP");
            return make(i, b, 1);
        case 0x01:
        case 0x06:
        case 0x07: {
            if (!need(2)) return incomplete();
            // The second byte must be 0xB8 to 0xBF, with the register in its low three bits. It is
            // tested before the third byte is required, so a bad one is reported even at the end
            // of the input.
            if ((b[1] & 0xF8) != 0xB8) return make_data(i, b, 2, "SCB with a bad register byte");
            if (!need(3)) return incomplete();
            // At 0x1000 the bytes 01 B9 FD give next = 0x1003 and displacement -3, so the text is
            // SCB/F R1,0x1000.
            const uint32_t target = page_target(address, address + 3, sext8(b[2]));
            t.put("%s R%d,0x%04X", op == 0x01 ? "SCB/F" : op == 0x06 ? "SCB/NE" : "SCB/EQ", b[1] & 7, target);
            return make(i, b, 3, Flow::Branch, target);
        }
        case 0x02:
        case 0x12:
            if (!need(2)) return incomplete();
            t.put(op == 0x02 ? "LDM " : "STM ");
            register_list(t, b[1]);
            return make(i, b, 2);
        case 0x03:
        case 0x13: {
            if (!need(4)) return incomplete();
            // The operand carries its own page byte, so unlike the 16-bit jumps the target does
            // not take the page of the instruction.
            const uint32_t target = static_cast<uint32_t>(b[1] << 16 | b[2] << 8 | b[3]);
            t.put("%s @0x%06X:24", op == 0x03 ? "PJSR" : "PJMP", target);
            return make(i, b, 4, op == 0x03 ? Flow::Call : Flow::Jump, target);
        }
        case 0x08:
            if (!need(2)) return incomplete();
            if ((b[1] & 0xF0) != 0x10) return make_data(i, b, 2, "TRAPA with a bad second byte");
            t.put("TRAPA #%d", b[1] & 15);
            return make(i, b, 2);
        case 0x0A:
            t.put("RTE");
            return make(i, b, 1, Flow::Stop);
        case 0x0E:
        case 0x1E: {
            const bool d16 = op == 0x1E;
            if (!need(d16 ? 3 : 2)) return incomplete();
            const int32_t d = d16 ? static_cast<int16_t>((b[1] << 8) | b[2]) : sext8(b[1]);
            const uint32_t target = page_target(address, address + (d16 ? 3 : 2), d);
            t.put("BSR%s 0x%04X", d16 ? ":16" : "", target);
            return make(i, b, d16 ? 3 : 2, Flow::Call, target);
        }
        case 0x10:
        case 0x18: {
            if (!need(3)) return incomplete();
            const uint32_t target = (address & 0xFF0000) | static_cast<uint32_t>(b[1] << 8 | b[2]);
            t.put("%s @0x%04X", op == 0x10 ? "JMP" : "JSR", target);
            return make(i, b, 3, op == 0x10 ? Flow::Jump : Flow::Call, target);
        }
        case 0x11: {
            if (!need(2)) return incomplete();
            const uint8_t s = b[1];
            if (s == 0x19) {
                t.put("PRTS");
                return make(i, b, 2, Flow::Stop);
            }
            if (s >= 0xC8 && s <= 0xCF) {
                t.put("PJSR @R%d", s & 7);
                // The destination is in a register and unknown here, so the calls through a
                // register continue at the next instruction without a target, while the jump
                // through one stops the flow.
                return make(i, b, 2);
            }
            if (s >= 0xD0 && s <= 0xD7) {
                t.put("JMP @R%d", s & 7);
                return make(i, b, 2, Flow::Stop);
            }
            if (s >= 0xD8 && s <= 0xDF) {
                t.put("JSR @R%d", s & 7);
                return make(i, b, 2);
            }
            return make_data(i, b, 2, "unsupported 0x11 group byte");
        }
        case 0x14:
            if (!need(2)) return incomplete();
            t.put("RTD #0x%02X", b[1]);
            return make(i, b, 2, Flow::Stop);
        case 0x1C:  // the core takes one immediate byte of RTD #xx:16 and returns
            if (!need(2)) return incomplete();
            return make_data(i, b, 2, "RTD #xx:16, of which the core takes one byte");
        case 0x19:
            t.put("RTS");
            return make(i, b, 1, Flow::Stop);
        case 0x1A:
            t.put("SLEEP");
            return make(i, b, 1);
        default:  // 0x09 0x0B 0x0F 0x16 0x17 0x1B 0x1F
            // Takes a single byte, so decoding can try again at the very next one.
            return make_data(i, b, 1, "unsupported first byte");
    }
}

}  // namespace orvale_dis
