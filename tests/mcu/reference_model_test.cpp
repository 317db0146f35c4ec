// The core against a plain model of its rules that shares no code with
// src/mcu/. Two units start from the same random state: the core steps one,
// the model steps the other through the same bus. After every step both must
// agree on every register, flag, page register, request and trap flag, the
// cycle count and the diagnostic lines (which also show the order of accesses
// to unanswered addresses); after each run of steps also on the RAMs and the
// on-chip registers. The core's own shortcuts (instruction bytes read from
// the ROM images, the request summary bits) must not show anywhere.
//
// Where the instruction set leaves a reading open, the model takes the same
// one as the core, and says so at that place.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "mcu_unit.h"
#include "support/memory_file.h"

namespace {

// ---- the model ------------------------------------------------------------------

struct ModelOperand {
    // The kind decides which fields count: reg for Register, page and offset for Memory, immediate
    // for Immediate. word holds for all three, and reg gets the low three opcode bits whatever the
    // kind.
    enum Kind { Register, Memory, Immediate } kind = Register;
    int reg = 0;
    bool word = false;
    // Page and offset stay apart so that address sums wrap at 16 bits and cannot carry into the
    // page.
    uint8_t page = 0;
    uint16_t offset = 0;
    uint16_t immediate = 0;
    // Set when a 0x00 byte came before the operation byte. The two MOV:G cases refuse such a form;
    // the other operations take no notice of it.
    bool extended = false;
};

// Works in place on the state inside the given Emulator and keeps nothing of its own between
// steps, so a fresh Model can be built for each one. Control runs from step through arbitrate to
// execute, and for opcodes with a general operand on to decode_general, which fills the operand,
// and execute_operation, which uses it.
struct Model {
    Emulator& emu;
    McuState& s;
    ModelOperand o;

    explicit Model(Emulator& e) : emu(e), s(e.mcu) {}

    // Bus, fetch, diagnostics, stack.
    uint8_t read(uint8_t page, uint16_t offset) { return mcu_read(emu, page * 0x10000u + offset); }
    // The page is multiplied in whole, so a page above 15 sets bits 20-23 of the address handed to
    // the bus.
    void write(uint8_t page, uint16_t offset, uint8_t value) {
        mcu_write(emu, page * 0x10000u + offset, value);
    }
    // Bit 0 of the offset is dropped, so 0x8001 reads the word at 0x8000. The high byte is read in
    // its own statement because C++ does not fix the order of the two operands of a sum, and the
    // order of bus accesses is part of what is compared.
    uint16_t read_word(uint8_t page, uint16_t offset) {
        const uint16_t even = offset & 0xFFFE;
        const int high = read(page, even);
        return static_cast<uint16_t>(high * 256 + read(page, static_cast<uint16_t>(even + 1)));
    }
    // The same alignment as read_word, again high byte first.
    void write_word(uint8_t page, uint16_t offset, uint16_t value) {
        const uint16_t even = offset & 0xFFFE;
        write(page, even, static_cast<uint8_t>(value >> 8));
        write(page, static_cast<uint16_t>(even + 1), static_cast<uint8_t>(value));
    }
    // pc wraps from 0xFFFF to 0 and cp stays as it is, so code running off the end of a page goes
    // on at the start of that page.
    uint8_t fetch() {
        const uint8_t value = read(s.cp, s.pc);
        s.pc = static_cast<uint16_t>(s.pc + 1);
        return value;
    }
    // The high byte comes first in the code, and its separate statement keeps the two fetches in
    // that order.
    uint16_t fetch_word() {
        const int high = fetch();
        return static_cast<uint16_t>(high * 256 + fetch());
    }
    // Prints pc as it stands, after the bytes fetched so far. Where a rejection sits relative to
    // the fetches therefore shows in the printed line, and moving it would make the units differ.
    void unsupported() { emu_printf(emu, "%.2x %.4x\n", s.cp, s.pc); }
    // This just records the exception. The access itself still goes ahead on the even address, and
    // arbitrate enters vector 8 later. There is one slot, so a later exception replaces this one.
    void address_error_if_odd(uint16_t offset) {
        if (offset % 2) s.pending_exception = 0;
    }
    // The stack is in page 0 whatever tp holds. With r[7] at 0x9001 the exception is noted, r[7]
    // becomes 0x8FFF and the word lands at 0x8FFE. At 0 the pointer wraps to 0xFFFE.
    void push(uint16_t value) {
        address_error_if_odd(s.r[7]);
        s.r[7] = static_cast<uint16_t>(s.r[7] - 2);
        write_word(0, s.r[7], value);
    }
    // The mirror of push: read at r[7] first, then raise it by two.
    uint16_t pop() {
        address_error_if_odd(s.r[7]);
        const uint16_t value = read_word(0, s.r[7]);
        s.r[7] = static_cast<uint16_t>(s.r[7] + 2);
        return value;
    }

    // Flags, with overflow from signed arithmetic rather than bit tricks.
    bool flag_n() const { return s.sr & 8; }
    bool flag_z() const { return s.sr & 4; }
    bool flag_v() const { return s.sr & 2; }
    bool flag_c() const { return s.sr & 1; }
    // Replaces the low four bits of sr and keeps the rest, among them the interrupt level in bits
    // 8-10 and bit 15, which step tests.
    void set_flags(bool n, bool z, bool v, bool c) {
        s.sr = static_cast<uint16_t>((s.sr & ~0xF) | (n ? 8 : 0) | (z ? 4 : 0) | (v ? 2 : 0) | (c ? 1 : 0));
    }
    static uint32_t mask_of(bool word) { return word ? 0xFFFF : 0xFF; }
    // Narrows to the operand size first, so 0x80 is -128 as a byte and 128 as a word.
    static int32_t signed_of(uint32_t x, bool word) {
        return word ? int32_t{static_cast<int16_t>(x)} : int32_t{static_cast<int8_t>(x)};
    }
    // Overflow means that the exact signed result does not fit the size. It has to be given the
    // result before any masking.
    static bool outside(int32_t x, bool word) {
        return word ? (x < -32768 || x > 32767) : (x < -128 || x > 127);
    }
    static bool top(uint32_t x, bool word) { return (x >> (word ? 15 : 7)) & 1; }
    // The flag rule shared by moves and logic: N and Z from the value at its size, V cleared, C
    // kept. Callers that need another C set it themselves, before or after.
    void nz(uint32_t value, bool word) {
        value &= mask_of(word);
        set_flags(top(value, word), value == 0, false, flag_c());
    }
    // carry must be 0 or 1. For the bytes 0x7F + 0x01 the sum is 0x80: N is set, V is set because
    // 127 + 1 exceeds 127, and C stays clear because bit 8 of the sum is 0.
    uint16_t add(uint32_t a, uint32_t b, int carry, bool word, bool sticky_z) {
        a &= mask_of(word);
        b &= mask_of(word);
        const uint32_t sum = a + b + carry;
        const uint32_t result = sum & mask_of(word);
        bool z = result == 0;
        // With sticky_z a zero result can keep Z but not set it. After a chain of additions from
        // the low part up, Z then tells whether the whole long number is zero.
        if (sticky_z) z = z && flag_z();
        set_flags(top(result, word), z, outside(signed_of(a, word) + signed_of(b, word) + carry, word),
                  (sum >> (word ? 16 : 8)) & 1);
        return static_cast<uint16_t>(result);
    }
    uint16_t sub(uint32_t a, uint32_t b, int borrow, bool word) {
        a &= mask_of(word);
        b &= mask_of(word);
        // Signed 32-bit arithmetic makes a borrow visible as a negative difference. Bytes 0x00 -
        // 0x01 give -1, so the result is 0xFF with C set and V clear. Bytes 0x80 - 0x01 give 0x7F
        // with V set, since -129 is out of range.
        const int32_t diff = int32_t(a) - int32_t(b) - borrow;
        const uint32_t result = static_cast<uint32_t>(diff) & mask_of(word);
        set_flags(top(result, word), result == 0,
                  outside(signed_of(a, word) - signed_of(b, word) - borrow, word), diff < 0);
        return static_cast<uint16_t>(result);
    }

    // Registers at a size: a byte is the low byte, and a byte write keeps the high one.
    uint16_t reg(int n, bool word) const { return word ? s.r[n] : (s.r[n] & 0xFF); }
    // Writing byte 0x56 to a register holding 0x1234 leaves 0x1256.
    void set_reg(int n, uint16_t value, bool word) {
        s.r[n] = word ? value : static_cast<uint16_t>((s.r[n] & 0xFF00) | (value & 0xFF));
    }

    // The general operand.
    uint16_t operand_read() {
        // No register is stepped and no byte fetched here; decode_general has done both. An
        // instruction that reads, changes and writes back can thus call operand_read and then
        // operand_write and reach the same address.
        switch (o.kind) {
            case ModelOperand::Register:
                return reg(o.reg, o.word);
            case ModelOperand::Immediate:
                return o.immediate;
            case ModelOperand::Memory:
                break;
        }
        if (!o.word) return read(o.page, o.offset);
        address_error_if_odd(o.offset);
        return read_word(o.page, o.offset);
    }
    void operand_write(uint16_t value) {
        switch (o.kind) {
            case ModelOperand::Register:
                return set_reg(o.reg, value, o.word);
            case ModelOperand::Immediate:
                // An immediate cannot be written. The value is dropped and exception 1 is left
                // pending, which arbitrate takes through vector 2.
                s.pending_exception = 1;
                return;
            case ModelOperand::Memory:
                break;
        }
        if (!o.word) return write(o.page, o.offset, static_cast<uint8_t>(value));
        address_error_if_odd(o.offset);
        write_word(o.page, o.offset, value);
    }
    // R0-R3 address through dp, R4 and R5 through ep, R6 and R7 through tp. This covers general
    // operands; push and pop use page 0 for the same R7.
    uint8_t page_of(int n) const { return n <= 3 ? s.dp : n <= 5 ? s.ep : s.tp; }

    // Resolves the addressing bytes, then fetches the operation byte and runs it. Steps of a
    // register and fetched bytes stay in effect even if the operation is then rejected.
    void decode_general(uint8_t opcode) {
        const int n = opcode & 7;
        o = ModelOperand{};
        o.word = opcode & 8;
        o.reg = n;
        // R7 moves by two for bytes as well, so an even stack pointer stays even. Opcode 0xC7
        // reads one byte at R7 and raises it by two.
        const int step = (o.word || n == 7) ? 2 : 1;
        switch (opcode & 0xF0) {
            case 0xA0:
                o.kind = ModelOperand::Register;
                break;
            case 0xB0:
                // The register is lowered before its value becomes the offset, and the lowered
                // value stays in it.
                s.r[n] = static_cast<uint16_t>(s.r[n] - step);
                o.kind = ModelOperand::Memory, o.page = page_of(n), o.offset = s.r[n];
                break;
            case 0xC0:
                // The offset is taken before the step, so the access uses the old register value.
                o.kind = ModelOperand::Memory, o.page = page_of(n), o.offset = s.r[n];
                s.r[n] = static_cast<uint16_t>(s.r[n] + step);
                break;
            case 0xD0:
                o.kind = ModelOperand::Memory, o.page = page_of(n), o.offset = s.r[n];
                break;
            case 0xE0: {
                // The byte is signed and the sum wraps inside the page: a register at 0x0002 with
                // 0xFD, which is -3, gives offset 0xFFFF.
                const int d = static_cast<int8_t>(fetch());
                o.kind = ModelOperand::Memory, o.page = page_of(n),
                o.offset = static_cast<uint16_t>(s.r[n] + d);
                break;
            }
            case 0xF0: {
                // No sign extension is needed at this width, since the sum is cut to 16 bits:
                // adding 0xFFFE is the same as subtracting 2.
                const uint16_t d = fetch_word();
                o.kind = ModelOperand::Memory, o.page = page_of(n),
                o.offset = static_cast<uint16_t>(s.r[n] + d);
                break;
            }
            case 0x00:
                // This row holds the opcodes 0x04, 0x05, 0x0C and 0x0D. The low three bits being 5
                // means a short address in page 0 with br as its high byte; otherwise an immediate
                // follows, one or two bytes by size.
                if (n == 5) {
                    const uint8_t aa = fetch();
                    o.kind = ModelOperand::Memory, o.page = 0,
                    o.offset = static_cast<uint16_t>(s.br * 0x100 + aa);
                } else {
                    // The immediate bytes lie before the operation byte, so they have to be
                    // fetched now.
                    o.kind = ModelOperand::Immediate;
                    o.immediate = o.word ? fetch_word() : fetch();
                }
                break;
            default:  // 0x15, 0x1D
                o.kind = ModelOperand::Memory, o.page = s.dp, o.offset = fetch_word();
                break;
        }
        uint8_t operation = fetch();
        // A 0x00 byte is a prefix and the real operation follows. A second 0x00 is not another
        // prefix; execute_operation rejects it.
        o.extended = operation == 0x00;
        if (o.extended) operation = fetch();
        execute_operation(operation);
    }

    // Z becomes the inverse of the bit as it was before the change. Clearing bit 2 of 0x05 finds
    // the bit set, so Z is cleared and 0x01 is written. N, V and C stay.
    void bit_operation(int n, char change) {  // 's'et, 'c'lear, 'n'ot, 't'est
        uint16_t value = operand_read();
        // The bit number may come from a register and reach 15. On a byte, bits 8-15 read as 0, so
        // Z is set, and the unchanged value is still written back except for a test.
        const bool exists = o.word || n < 8;
        const bool bit = exists && ((value >> n) & 1);
        s.sr = static_cast<uint16_t>(bit ? (s.sr & ~4) : (s.sr | 4));
        if (change == 't') return;
        if (exists && change == 's') value = static_cast<uint16_t>(value | (1 << n));
        if (exists && change == 'c') value = static_cast<uint16_t>(value & ~(1 << n));
        if (exists && change == 'n') value = static_cast<uint16_t>(value ^ (1 << n));
        operand_write(value);
    }

    // BR, EP, DP (either size) and TP (byte size only).
    uint8_t* page_register(int code, bool word) {
        // The result points at the live register, so callers can read and change it in place. Null
        // stands for codes 0, 1, 2 and 6, and for 7 at word size; callers look for the sr codes,
        // word 0 and byte 1, before they rely on it.
        if (code == 3) return &s.br;
        if (code == 4) return &s.ep;
        if (code == 5) return &s.dp;
        if (code == 7 && !word) return &s.tp;
        return nullptr;
    }

    void ldc(int code) {
        // Set for rejected codes too. The next step then runs its instruction without looking for
        // exceptions or requests first.
        s.skip_interrupt_check = true;
        uint8_t* page = page_register(code, o.word);
        // A code LDC does not take reads nothing (the core's reading).
        if (o.word && code == 0)
            s.sr = operand_read() & 0x870F;
        else if (!o.word && code == 1)
            s.sr = static_cast<uint16_t>(((s.sr & 0xFF00) | operand_read()) & 0x870F);
        else if (page)
            *page = static_cast<uint8_t>(operand_read());
        else
            unsupported();
    }
    void stc(int code) {
        // A page register stored as a word appears in both halves: 0x12 becomes 0x1212.
        uint8_t* page = page_register(code, o.word);
        uint16_t value = 0;
        if (o.word && code == 0)
            value = s.sr & 0x870F;
        else if (!o.word && code == 1)
            value = s.sr & 0x0F;
        else if (page)
            value = o.word ? static_cast<uint16_t>(*page * 0x101) : *page;
        else
            unsupported();
        // Reached for each code, so a rejected one prints its line and then writes 0.
        operand_write(value);
    }
    // Called with an immediate operand only, because the same operation codes mean a bit operation
    // for the other kinds. The constant is therefore already in the operand and nothing is fetched
    // here.
    void orc(int code) {
        s.skip_interrupt_check = true;
        const uint16_t xx = o.immediate;
        uint8_t* page = page_register(code, o.word);
        if (o.word && code == 0) {
            // 0x870F keeps bit 15, the interrupt level in bits 8-10 and the four flags; the other
            // bits of sr become 0.
            s.sr = (s.sr | xx) & 0x870F;
        } else if (!o.word && code == 1) {
            s.sr = static_cast<uint16_t>((s.sr & 0xFF00) | (s.sr & 0x0F) | xx);
            s.sr &= 0x870F;
        } else if (page && o.word) {
            // The flags below need the old value, so it is saved before the register changes.
            const uint16_t old = *page;
            *page = static_cast<uint8_t>(old | (xx & 0xFF));
            // The flags come from a 16-bit value with the old page in both halves. With old 0x12
            // and xx 0x8001 the page becomes 0x13, the tested value is 0x9213 and N is set,
            // although the page itself has no top bit.
            nz(xx | (old * 0x101), true);
        } else if (page) {
            *page = static_cast<uint8_t>(*page | xx);
            nz(*page, false);
        } else {
            // Two lines are printed here, and the text comparison counts both.
            unsupported();
            unsupported();
            // Codes 2 and 6, and 7 at word size, still set flags from the constant. Byte code 0
            // and word code 1 leave sr alone.
            if (code >= 2) nz(xx, o.word);
        }
    }
    // Also reached with an immediate operand only, and laid out like orc.
    void andc(int code) {
        s.skip_interrupt_check = true;
        const uint16_t xx = o.immediate;
        uint8_t* page = page_register(code, o.word);
        if (o.word && code == 0) {
            s.sr = xx & s.sr & 0x870F;
        } else if (!o.word && code == 1) {
            // The constant acts on the flags alone; bit 15 and the interrupt level pass through
            // unchanged.
            s.sr = static_cast<uint16_t>((s.sr & 0x8700) | (s.sr & 0x0F & xx));
        } else if (page && o.word) {
            const uint16_t old = *page;
            *page = static_cast<uint8_t>(old & xx & 0xFF);
            // As in orc, the test covers both halves: old 0x12 with xx 0x0F02 leaves the page at
            // 0x02 and tests 0x0202.
            nz(xx & (old * 0x101), true);
        } else if (page) {
            *page = static_cast<uint8_t>(*page & xx);
            nz(*page, false);
        } else {
            unsupported();
            unsupported();
            // Here the tested value is zero whatever the constant, so Z is set and N and V are
            // cleared.
            if (code >= 2) nz(0, o.word);
        }
    }

    // Below 0x20 the whole byte names the operation. From 0x20 to 0xBF the upper five bits do and
    // the low three name a second register; from 0xC0 up the byte carries a bit number.
    void execute_operation(uint8_t op) {
        const bool w = o.word;
        const int d = op & 7;
        const bool immediate = o.kind == ModelOperand::Immediate;
        // Taking out 0x68-0x6F here matters for the switch further down: its default then stands
        // for the value 23 alone.
        if (op <= 0x03 || op == 0x17 || op == 0x1F || (op >= 0x68 && op <= 0x6F)) return unsupported();
        if (op >= 0x04 && op <= 0x07) {
            // Rejected before the immediate bytes are fetched (the core's reading).
            if (o.kind != ModelOperand::Memory) return unsupported();
            if (op == 0x04) {
                // The operand is read before the immediate is fetched. Both are bus accesses, so
                // swapping them could change the printed lines.
                const uint16_t value = operand_read();
                uint16_t xx = fetch();
                // A word compare against a short constant extends its sign: 0xFF compares as
                // 0xFFFF.
                if (w) xx = static_cast<uint16_t>(static_cast<int8_t>(xx));
                sub(value, xx, 0, w);
            } else if (op == 0x05) {
                const uint16_t value = operand_read();
                sub(value, fetch_word(), 0, w);
            } else if (op == 0x06) {
                // The sign is extended at either size. A word operand given 0x80 receives 0xFF80,
                // and a byte operand takes just the low half.
                const uint16_t xx = static_cast<uint16_t>(static_cast<int8_t>(fetch()));
                operand_write(xx);
                nz(xx, w);
            } else {
                // Two bytes are fetched even when the operand is a byte, of which the low one is
                // stored.
                const uint16_t xx = fetch_word();
                operand_write(xx);
                nz(xx, w);
            }
            return;
        }
        if (op >= 0x08 && op <= 0x0F) {
            int k = 0;
            if (op == 0x08) k = 1;
            if (op == 0x09) k = 2;
            if (op == 0x0C) k = -1;
            if (op == 0x0D) k = -2;
            // The four codes of this group without a constant print a line and carry on, adding 0:
            // the operand is still read and written back and the flags are set.
            if (k == 0) unsupported();
            const uint16_t value = operand_read();
            // Negative constants are added as masked values, so C is the carry of an addition and
            // not a borrow: byte 5 plus -1 is 0x05 + 0xFF = 0x104, which gives 4 with C set.
            operand_write(add(value, static_cast<uint32_t>(k) & mask_of(w), 0, w, false));
            return;
        }
        if (op >= 0x10 && op <= 0x12) {
            // These three exist just in the byte form of a register operand, though they go on to
            // change the whole 16-bit register.
            if (o.kind != ModelOperand::Register || w) return unsupported();
            const uint16_t old = s.r[o.reg];
            if (op == 0x10) {
                // 0x1234 becomes 0x3412, and the flags are taken from the full word.
                s.r[o.reg] = static_cast<uint16_t>((old & 0xFF) * 256 + (old >> 8));
                nz(s.r[o.reg], true);
            } else if (op == 0x11) {
                s.r[o.reg] = static_cast<uint16_t>(static_cast<int8_t>(old & 0xFF));
                set_flags(old & 0x8000, old == 0, false, flag_c());
            } else {
                s.r[o.reg] = old & 0xFF;
                set_flags(false, (old & 0xFF) == 0, false, false);
            }
            return;
        }
        if (op >= 0x13 && op <= 0x16) {
            if (immediate) return unsupported();
            if (op == 0x13) {
                // The operand is written without being read first, so memory sees a single kind of
                // access.
                operand_write(0);
                set_flags(false, true, false, false);
            } else if (op == 0x14) {
                const uint16_t value = operand_read();
                // Subtracting from zero gives the flags directly: C is clear only for an operand
                // of 0, and byte 0x80 stays 0x80 with V set, because +128 does not fit.
                operand_write(sub(0, value, 0, w));
            } else if (op == 0x15) {
                const uint16_t value = static_cast<uint16_t>(~operand_read() & mask_of(w));
                operand_write(value);
                nz(value, w);
            } else {
                nz(operand_read(), w);
                // nz keeps C, so it has to be cleared separately.
                s.sr &= ~1;
            }
            return;
        }
        if (op >= 0x18 && op <= 0x1E) {
            if (immediate) return unsupported();
            const uint32_t m = mask_of(w), high = w ? 0x8000 : 0x80;
            // The masked value has no bits above the size, so the right shifts cannot pull in
            // anything foreign.
            const uint32_t v = operand_read() & m;
            uint32_t r = 0;
            bool c = false;
            if (op == 0x18 || op == 0x1A) r = v << 1, c = v & high;
            if (op == 0x19) r = (v >> 1) | (v & high), c = v & 1;
            if (op == 0x1B) r = v >> 1, c = v & 1;
            // The bit that leaves at the top comes back at the bottom: byte 0x81 becomes 0x03 with
            // C set.
            if (op == 0x1C) r = (v << 1) | ((v & high) ? 1 : 0), c = v & high;
            if (op == 0x1D) r = (v >> 1) | ((v & 1) ? high : 0), c = v & 1;
            // This one moves the old C into bit 0, so C must not be updated before r is worked
            // out.
            if (op == 0x1E) r = (v << 1) | (flag_c() ? 1 : 0), c = v & high;
            r &= m;
            operand_write(static_cast<uint16_t>(r));
            // C goes in first and nz afterwards, which adds N and Z, clears V and keeps the new C.
            s.sr = static_cast<uint16_t>(c ? (s.sr | 1) : (s.sr & ~1));
            nz(r, w);
            return;
        }
        if (op >= 0xC0) {
            if (immediate) return unsupported();
            // Bits 4 and 5 of the code pick the change and the low four give the bit number: 0xD3
            // is index 1, clear, on bit 3.
            const char change[] = {'s', 'c', 'n', 't'};
            return bit_operation(op & 15, change[(op - 0xC0) >> 4]);
        }
        switch (op >> 3) {
            case 4: {  // ADD:G
                // The destination is read after decoding, so when one register serves as a stepped
                // address and as destination, the sum uses its stepped value.
                const uint16_t value = operand_read();
                return set_reg(d, add(reg(d, w), value, 0, w, false), w);
            }
            case 5: {  // ADDS
                // ADDS and SUBS work on all 16 bits of the register and leave the flags alone.
                // Byte operands are sign-extended first, so 0xFF adds -1.
                uint16_t value = operand_read();
                if (!w) value = static_cast<uint16_t>(static_cast<int8_t>(value));
                s.r[d] = static_cast<uint16_t>(s.r[d] + value);
                return;
            }
            case 6: {  // SUB
                const uint16_t value = operand_read();
                return set_reg(d, sub(reg(d, w), value, 0, w), w);
            }
            case 7: {  // SUBS
                uint16_t value = operand_read();
                if (!w) value = static_cast<uint16_t>(static_cast<int8_t>(value));
                s.r[d] = static_cast<uint16_t>(s.r[d] - value);
                return;
            }
            case 8:
            case 10:
            case 12: {  // OR, AND, XOR
                const uint16_t value = operand_read();
                const uint16_t a = reg(d, w);
                const uint16_t r = (op >> 3) == 8 ? (a | value) : (op >> 3) == 10 ? (a & value) : (a ^ value);
                set_reg(d, r, w);
                return nz(r, w);
            }
            case 9:
                // The same code does two jobs. With an immediate operand it acts on a control
                // register chosen by d; otherwise it is a bit operation whose number is the low
                // four bits of register d.
                return immediate ? orc(d) : bit_operation(s.r[d] & 15, 's');
            case 11:
                return immediate ? andc(d) : bit_operation(s.r[d] & 15, 'c');
            case 14: {  // CMP:G
                const uint16_t value = operand_read();
                sub(reg(d, w), value, 0, w);
                return;
            }
            case 15:
                return immediate ? unsupported() : bit_operation(s.r[d] & 15, 't');
            case 16: {  // MOV:G EA, Rd
                // The prefixed form is refused before the operand is touched, so it causes no data
                // access.
                if (o.extended) return unsupported();
                const uint16_t value = operand_read();
                set_reg(d, value, w);
                return nz(value, w);
            }
            case 17:
                return ldc(d);
            case 18: {  // MOV:G Rs, EA; XCH
                if (o.extended) return unsupported();
                if (o.kind == ModelOperand::Register) {
                    // The exchange exists for full registers only and leaves the flags as they
                    // were.
                    if (!w) return unsupported();
                    std::swap(s.r[o.reg], s.r[d]);
                    return;
                }
                // The source is read after decoding. If it is also the register lowered for the
                // address, the lowered value is stored.
                const uint16_t value = reg(d, w);
                operand_write(value);
                return nz(value, w);
            }
            case 19:
                return stc(d);
            case 20: {  // ADDX
                const uint16_t value = operand_read();
                // Takes C in as well as setting it, and passes sticky_z so that Z covers the whole
                // chain.
                return set_reg(d, add(reg(d, w), value, flag_c(), w, true), w);
            }
            case 21: {  // MULXU
                const uint32_t value = operand_read();
                if (w) {
                    // The factor is register d, and the 32-bit product fills the even-odd pair it
                    // belongs to: d = 3 multiplies R3 and writes the high half to R2 and the low
                    // half to R3. The unsigned 32-bit type holds the largest product.
                    const uint32_t product = uint32_t{s.r[d]} * value;
                    s.r[d & 6] = static_cast<uint16_t>(product >> 16);
                    s.r[d | 1] = static_cast<uint16_t>(product);
                    return set_flags(product >> 31, product == 0, false, false);
                }
                // Just the low byte of the register is a factor, but the product replaces all 16
                // bits: 0xFF times 0xFF leaves 0xFE01.
                const uint32_t product = (s.r[d] & 0xFFu) * value;
                s.r[d] = static_cast<uint16_t>(product);
                return set_flags((product >> 15) & 1, product == 0, false, false);
            }
            case 22: {  // SUBX
                const uint16_t value = operand_read();
                return set_reg(d, sub(reg(d, w), value, flag_c(), w), w);
            }
            default: {  // 23: DIVXU
                const uint32_t divisor = operand_read();
                // Tested before the division, since dividing by zero is undefined in C++. The
                // registers keep their values and Z alone is set among the flags.
                if (divisor == 0) {
                    unsupported();
                    return set_flags(false, true, false, false);
                }
                // The word form divides the 32-bit pair around d, high half in the even register;
                // the byte form divides the whole 16-bit register.
                const uint32_t dividend = w ? uint32_t{s.r[d & 6]} * 0x10000u + s.r[d | 1] : s.r[d];
                const uint32_t q = dividend / divisor, r = dividend % divisor;
                // A quotient too large for its half leaves the registers untouched and sets V
                // alone. In byte form 0x1234 / 0x10 is 0x123, which exceeds 0xFF.
                if (q > (w ? 0xFFFFu : 0xFFu)) return set_flags(false, false, true, false);
                if (w) {
                    // Remainder and quotient were both computed before this, so overwriting the
                    // dividend's registers is harmless.
                    s.r[d & 6] = static_cast<uint16_t>(r);
                    s.r[d | 1] = static_cast<uint16_t>(q);
                } else {
                    // The remainder goes in the high byte and the quotient in the low one: 0x0105
                    // / 0x10 gives 0x0510.
                    s.r[d] = static_cast<uint16_t>(r * 0x100 + q);
                }
                return set_flags(top(q, w), q == 0, false, false);
            }
        }
    }

    bool condition(int cc) const {
        // The entries form pairs in which each odd condition is the opposite of the even one
        // before it. The last four compare N with V, which orders signed numbers correctly even
        // after an overflow.
        const bool c = flag_c(), v = flag_v(), z = flag_z(), n = flag_n();
        const bool holds[16] = {true, false, !c && !z, c || z, !c,     c,      !z,           z,
                                !v,   v,     !n,       n,      n == v, n != v, !z && n == v, z || n != v};
        return holds[cc];
    }

    void execute() {
        // The ranges below are tested from the top down and each one returns, so the switch at the
        // end sees only what they leave over.
        const uint8_t b = fetch();
        const int n = b & 7;
        const bool w = b & 8;
        if (b >= 0xA0 || b == 0x04 || b == 0x05 || b == 0x0C || b == 0x0D || b == 0x15 || b == 0x1D)
            return decode_general(b);
        if (b >= 0x20 && b <= 0x2F) {
            // The displacement is fetched whether or not the branch is taken, and counts from the
            // byte after it. A branch at 0x1000 with 0xFE goes from 0x1002 back to 0x1000.
            const int d = static_cast<int8_t>(fetch());
            if (condition(b & 15)) s.pc = static_cast<uint16_t>(s.pc + d);
            return;
        }
        if (b >= 0x30 && b <= 0x3F) {
            const uint16_t d = fetch_word();
            if (condition(b & 15)) s.pc = static_cast<uint16_t>(s.pc + d);
            return;
        }
        if (b >= 0x40 && b <= 0x47) {  // CMP:E
            // The full register is passed, and sub masks it down to the byte.
            sub(s.r[n], fetch(), 0, false);
            return;
        }
        if (b >= 0x48 && b <= 0x4F) {  // CMP:I
            sub(s.r[n], fetch_word(), 0, true);
            return;
        }
        if (b >= 0x50 && b <= 0x57) {  // MOV:E
            const uint8_t xx = fetch();
            set_reg(n, xx, false);
            return nz(xx, false);
        }
        if (b >= 0x58 && b <= 0x5F) {  // MOV:I
            s.r[n] = fetch_word();
            return nz(s.r[n], true);
        }
        if (b >= 0x60 && b <= 0x6F) {  // MOV:L
            // Short addresses lie in page 0, with br as the high byte and the fetched byte as the
            // low one.
            const uint16_t offset = static_cast<uint16_t>(s.br * 0x100 + fetch());
            uint16_t value;
            if (w) {
                address_error_if_odd(offset);
                value = read_word(0, offset);
            } else {
                value = read(0, offset);
            }
            set_reg(n, value, w);
            return nz(value, w);
        }
        if (b >= 0x70 && b <= 0x7F) {  // MOV:S
            // The same short address as in the load above.
            const uint16_t offset = static_cast<uint16_t>(s.br * 0x100 + fetch());
            const uint16_t value = reg(n, w);
            if (w) {
                address_error_if_odd(offset);
                write_word(0, offset, value);
            } else {
                write(0, offset, static_cast<uint8_t>(value));
            }
            return nz(value, w);
        }
        if (b >= 0x80 && b <= 0x8F) {  // MOV:F load, no alignment test
            // The base is R6, the page is tp and the displacement is signed. An odd word address
            // raises nothing here, and read_word still rounds it down.
            const uint16_t offset = static_cast<uint16_t>(s.r[6] + static_cast<int8_t>(fetch()));
            const uint16_t value = w ? read_word(s.tp, offset) : read(s.tp, offset);
            set_reg(n, value, w);
            return nz(value, w);
        }
        if (b >= 0x90 && b <= 0x9F) {  // MOV:F store, no alignment test
            const uint16_t offset = static_cast<uint16_t>(s.r[6] + static_cast<int8_t>(fetch()));
            const uint16_t value = reg(n, w);
            if (w)
                write_word(s.tp, offset, value);
            else
                write(s.tp, offset, static_cast<uint8_t>(value));
            return nz(value, w);
        }
        switch (b) {
            case 0x00:  // NOP
                return;
            case 0x01:  // SCB/F, /NE, /EQ
            case 0x06:
            case 0x07: {
                const uint8_t second = fetch();
                // The second byte must name a register through 0xB8-0xBF. Anything else is refused
                // before the displacement is fetched, so pc then stands right after the second
                // byte.
                if (second < 0xB8 || second > 0xBF) return unsupported();
                // Fetched before the conditions are tested, so that leaving the loop early also
                // continues behind the whole instruction.
                const int d = static_cast<int8_t>(fetch());
                if (b == 0x06 && !flag_z()) return;
                if (b == 0x07 && flag_z()) return;
                const int r = second & 7;
                s.r[r] = static_cast<uint16_t>(s.r[r] - 1);
                // The loop ends when the counter passes below zero, not at zero. A register
                // holding 2 branches at 1 and at 0 and falls through at 0xFFFF. No flags change.
                if (s.r[r] != 0xFFFF) s.pc = static_cast<uint16_t>(s.pc + d);
                return;
            }
            case 0x02: {  // LDM
                const uint8_t list = fetch();
                // Registers come off in rising order, the reverse of how STM puts them on.
                for (int k = 0; k <= 6; k++)
                    if (list & (1 << k)) s.r[k] = pop();
                // The slot for R7 is popped and its value dropped, so that the stack pointer in
                // use is not replaced.
                if (list & 0x80) pop();
                return;
            }
            case 0x12: {  // STM
                const uint8_t list = fetch();
                // R7 goes on first, with the value it has after this very push.
                if (list & 0x80) push(static_cast<uint16_t>(s.r[7] - 2));
                // Falling order places the lowest register on top: list 0x03 pushes R1 and then
                // R0, and LDM with the same list takes R0 and then R1.
                for (int k = 6; k >= 0; k--)
                    if (list & (1 << k)) push(s.r[k]);
                return;
            }
            case 0x03: {  // PJSR aa:24
                const uint8_t page = fetch();
                const uint16_t target = fetch_word();
                // The offset is pushed first and the page second, so PRTS finds the page on top.
                // cp must not change until the old one has been pushed.
                push(s.pc);
                push(s.cp);
                s.cp = page;
                s.pc = target;
                return;
            }
            case 0x13: {  // PJMP aa:24
                const uint8_t page = fetch();
                // cp is set last because fetch_word reads through it; set earlier, the target
                // bytes would come from the new page.
                s.pc = fetch_word();
                s.cp = page;
                return;
            }
            case 0x08: {  // TRAPA
                const uint8_t second = fetch();
                if (second < 0x10 || second > 0x1F) return unsupported();
                // The trap is merely noted here and entered by arbitrate on a later step. A second
                // byte of 0x13 sets bit 3, which becomes vector 19.
                s.trap_bits = static_cast<uint16_t>(s.trap_bits | (1u << (second - 0x10)));
                return;
            }
            case 0x0A:  // RTE
                // Undoes the three pushes of enter in reverse: sr, then cp, then pc.
                s.sr = pop();
                s.cp = static_cast<uint8_t>(pop());
                s.pc = pop();
                // The step after a return skips arbitration, so one instruction of the interrupted
                // code runs even if a request is still waiting.
                s.skip_interrupt_check = true;
                return;
            case 0x0E: {  // BSR d:8
                // The displacement is fetched before the push, so the saved pc is already that of
                // the following instruction.
                const int d = static_cast<int8_t>(fetch());
                push(s.pc);
                s.pc = static_cast<uint16_t>(s.pc + d);
                return;
            }
            case 0x1E: {  // BSR d:16
                const uint16_t d = fetch_word();
                push(s.pc);
                s.pc = static_cast<uint16_t>(s.pc + d);
                return;
            }
            case 0x10:  // JMP aa:16
                s.pc = fetch_word();
                return;
            case 0x18: {  // JSR aa:16
                // The target is fetched first for the same reason: the saved pc has to lie behind
                // it.
                const uint16_t target = fetch_word();
                push(s.pc);
                s.pc = target;
                return;
            }
            case 0x11: {
                // The registers of PJSR and JSR are read after the pushes (the
                // core's reading; it shows only with R6 and R7).
                const uint8_t second = fetch();
                const int r = second & 7;
                if (second == 0x19) {  // PRTS
                    // The page is on top of the stack, as PJSR leaves it.
                    s.cp = static_cast<uint8_t>(pop());
                    s.pc = pop();
                } else if (second >= 0xC8 && second <= 0xCF) {  // PJSR register pair
                    push(s.pc);
                    push(s.cp);
                    // r & 6 rounds to the even register of the pair; its low byte is the page, and
                    // the odd register holds the offset.
                    s.cp = static_cast<uint8_t>(s.r[r & 6]);
                    s.pc = s.r[(r & 6) + 1];
                } else if (second >= 0xD0 && second <= 0xD7) {  // JMP (Rn)
                    s.pc = s.r[r];
                } else if (second >= 0xD8 && second <= 0xDF) {  // JSR (Rn)
                    push(s.pc);
                    s.pc = s.r[r];
                } else {
                    unsupported();
                }
                return;
            }
            case 0x14: {  // RTD #xx:8
                // The return address comes off before the adjustment, so the signed count applies
                // to what lay above it on the stack.
                const int xx = static_cast<int8_t>(fetch());
                s.pc = pop();
                s.r[7] = static_cast<uint16_t>(s.r[7] + xx);
                if (s.r[7] & 1) unsupported();
                return;
            }
            case 0x1C:  // RTD #xx:16, incomplete
                fetch();
                s.pc = pop();
                return unsupported();
            case 0x19:  // RTS
                s.pc = pop();
                return;
            case 0x1A:  // SLEEP
                // From now on step runs no instructions until arbitrate enters a handler, which
                // clears this.
                s.sleeping = true;
                return;
            default:  // 0x09, 0x0B, 0x0F, 0x16, 0x17, 0x1B, 0x1F
                return unsupported();
        }
    }

    // Each vector takes four bytes in page 0: an ignored byte, the page and a 16-bit offset. A
    // negative level marks a trap or exception, which leaves the interrupt mask as it is.
    void enter(int vector, int level) {
        // The value is not used, but the read is kept so that the bus sees the same accesses.
        read(0, static_cast<uint16_t>(4 * vector));
        const uint8_t page = read(0, static_cast<uint16_t>(4 * vector + 1));
        const uint16_t target = read_word(0, static_cast<uint16_t>(4 * vector + 2));
        // pc, cp and sr are saved before any of them changes, which lets RTE restore the
        // interrupted state. An odd r[7] makes these pushes raise an address error of their own.
        push(s.pc);
        push(s.cp);
        push(s.sr);
        // Either way bit 15 is cleared. An interrupt also replaces the mask by its own level: sr
        // 0x8304 at level 5 becomes 0x0504.
        if (level < 0)
            s.sr &= 0x7FFF;
        else
            s.sr = static_cast<uint16_t>((s.sr & 0x78FF) | (level << 8));
        // An entry of any sort ends sleep, and step then runs the first handler instruction in the
        // same step.
        s.sleeping = false;
        s.pc = target;
        s.cp = page;
    }

    // Enters at most one handler per call, in this order: traps, the pending exception, Nmi, then
    // the maskable sources. What loses stays noted for a later step.
    void arbitrate() {
        for (int k = 0; k < 16; k++)
            if ((s.trap_bits >> k) & 1) {
                // Only this trap's bit is dropped. Others that are set wait their turn, lowest
                // number first.
                s.trap_bits = static_cast<uint16_t>(s.trap_bits & ~(1u << k));
                return enter(16 + k, -1);
            }
        if (s.pending_exception >= 0) {
            // Exception 0, the odd address, uses vector 8; 1, the write to an immediate, vector 2;
            // 2, set by step for bit 15 of sr, vector 9.
            const int vector = s.pending_exception == 0 ? 8 : s.pending_exception == 1 ? 2 : 9;
            enter(vector, -1);
            // Cleared after the entry, not before, so an address error raised by the pushes
            // themselves is dropped here. For traps and requests it would stay pending.
            s.pending_exception = -1;
            return;
        }
        // The mask in sr is not consulted, and the entry raises it to 7, which shuts out the
        // maskable sources.
        if (mcu_request_active(s, Nmi)) {
            mcu_set_request(emu, Nmi, false);  // taken once per raising (the core's choice)
            return enter(11, 7);
        }
        struct Source {
            // index is the request number. shift picks the half of the priority register, 4 for
            // the upper. An enable_bit of 0 means that this table has no enable test for the
            // source.
            int index, vector, priority_register, shift, enable_bit;
        };
        // Priority registers 0xFFF0-0xFFF3, enable register 0xFFFC.
        const Source sources[] = {
            {1, 32, 0xFFF0, 4, 0x20}, {2, 33, 0xFFF0, 0, 0x40}, {4, 37, 0xFFF1, 4, 0},
            {5, 38, 0xFFF1, 4, 0},    {6, 39, 0xFFF1, 4, 0},    {8, 41, 0xFFF1, 0, 0},
            {9, 42, 0xFFF1, 0, 0},    {10, 43, 0xFFF1, 0, 0},   {12, 45, 0xFFF2, 4, 0},
            {13, 46, 0xFFF2, 4, 0},   {14, 47, 0xFFF2, 4, 0},   {15, 48, 0xFFF2, 0, 0},
            {16, 49, 0xFFF2, 0, 0},   {17, 50, 0xFFF2, 0, 0},   {18, 56, 0xFFF3, 0, 0},
            {19, 53, 0xFFF3, 4, 0},   {20, 54, 0xFFF3, 4, 0},
        };
        // A source must be strictly above this, so a priority of 0 keeps it out for good and a
        // mask of 7 blocks them all.
        const int mask = (s.sr >> 8) & 7;
        const uint8_t* regs = emu.devregs.regs;
        // The first entry that qualifies wins, even if a later one has a higher level. The order
        // of the table is therefore part of the rules. The request is not cleared here.
        for (const Source& x : sources) {
            if (!mcu_request_active(s, x.index)) continue;
            if (x.enable_bit && !(regs[0xFFFC - 0xFF80] & x.enable_bit)) continue;
            // A priority register of 0x53 gives level 5 with shift 4 and level 3 with shift 0. The
            // array starts at address 0xFF80, hence the subtraction.
            const int level = (regs[x.priority_register - 0xFF80] >> x.shift) & 7;
            if (level > mask) return enter(x.vector, level);
        }
    }

    // One step covers arbitration, at most one instruction and the cycle count.
    void step() {
        // The flag lasts for one step: it is used up here, and the instruction below may set it
        // again.
        if (s.skip_interrupt_check)
            s.skip_interrupt_check = false;
        else
            arbitrate();
        // Tested after arbitration, since an entry may just have ended the sleep.
        if (!s.sleeping) {
            execute();
            // sr is tested as the instruction left it. This overwrites an address error or
            // immediate write that the same instruction had pending.
            if (s.sr & 0x8000) s.pending_exception = 2;
        }
        // Every step counts 12 cycles, asleep or not.
        s.cycles += 12;
    }
};

// ---- the twin units ---------------------------------------------------------------

// A unit's diagnostics, collected in memory.
struct Output {
    // Must be declared before file, whose initialiser calls memory.get(); members are initialised
    // in order of declaration.
    orvale_test::MemoryFile memory;
    FILE* file = memory.get();
    // Everything printed since the last call.
    std::string take() { return memory.take(); }
};

// One line of state for the failure report. The int casts are needed because a stream prints a
// uint8_t as a character.
std::string describe(const McuState& m) {
    std::ostringstream text;
    text << std::hex << "cp " << int(m.cp) << " pc " << m.pc << " sr " << m.sr << " r";
    for (uint16_t r : m.r) text << " " << r;
    text << " dp " << int(m.dp) << " ep " << int(m.ep) << " tp " << int(m.tp) << " br " << int(m.br)
         << " pending " << std::dec << m.pending_exception << " skip " << m.skip_interrupt_check
         << " sleeping " << m.sleeping;
    return text.str();
}

// Differences between the core's unit and the model's, or "". The memories
// are compared when `memories` is set (after the last step of a trial).
std::string compare(const Emulator& core, const Emulator& model, bool memories) {
    // Fields are compared one by one, which keeps padding bytes out of the result and lets the
    // report name what differs.
    const McuState& a = core.mcu;
    const McuState& b = model.mcu;
    std::string what;
    auto check = [&](bool same, const char* name) {
        // Each name brings its own leading space, so the pieces can be strung together and
        // appended straight to the report text.
        if (!same) what += std::string(" ") + name;
    };
    check(std::memcmp(a.r, b.r, sizeof a.r) == 0, "registers");
    check(a.pc == b.pc && a.cp == b.cp, "cp:pc");
    check(a.sr == b.sr, "sr");
    check(a.dp == b.dp && a.ep == b.ep && a.tp == b.tp && a.br == b.br, "page registers");
    check(a.sleeping == b.sleeping, "sleeping");
    check(a.skip_interrupt_check == b.skip_interrupt_check, "skip_interrupt_check");
    check(a.pending_exception == b.pending_exception, "pending_exception");
    check(a.request_bits == b.request_bits, "request");
    check(a.trap_bits == b.trap_bits, "trap_request");
    check(a.cycles == b.cycles, "cycles");
    // Without this flag a difference in memory alone stays unseen until the last step of the
    // trial, unless it changes a register first.
    if (!memories) return what;
    check(std::memcmp(core.board.work_ram, model.board.work_ram, sizeof core.board.work_ram) == 0,
          "work_ram");
    check(std::memcmp(core.board.onchip_ram, model.board.onchip_ram, sizeof core.board.onchip_ram) == 0,
          "onchip_ram");
    check(std::memcmp(core.board.page_c_ram, model.board.page_c_ram, sizeof core.board.page_c_ram) == 0 &&
              std::memcmp(core.board.page_e_ram, model.board.page_e_ram, sizeof core.board.page_e_ram) == 0,
          "page_c_ram/page_e_ram");
    check(std::memcmp(core.devregs.regs, model.devregs.regs, sizeof core.devregs.regs) == 0,
          "on-chip registers");
    return what;
}

// With `near_block_ends`, every start lies in the last 16 bytes of a 256-byte
// block, so that instructions run into and across the block's end.
void run_against_model(RomSet set, uint32_t rom2_mask, uint32_t seed, int trials,
                       bool near_block_ends = false) {
    // One generator feeds ROMs, states and step counts, so a seed repeats a run exactly. Adding or
    // removing a draw anywhere shifts all that follow.
    std::mt19937 random(seed);
    auto roms = std::make_shared<RomImages>();
    roms->rom2_mask = rom2_mask;
    for (uint8_t& b : roms->rom1) b = static_cast<uint8_t>(random());
    for (uint8_t& b : roms->rom2) b = static_cast<uint8_t>(random());
    // The first byte of each entry keeps its random value, as enter ignores it. Vectors go up to
    // 56 at most, so 64 entries cover them.
    for (int v = 0; v < 64; v++) {  // every vector leads into page 0 code at 0x1000-0x6FFF
        roms->rom1[4 * v + 1] = 0;
        roms->rom1[4 * v + 2] = static_cast<uint8_t>(0x10 + random() % 0x60);
        roms->rom1[4 * v + 3] = static_cast<uint8_t>(random());
    }
    // Both units share one set of ROM images and differ in nothing but who steps them.
    auto core = emu_create(set, roms);
    auto model = emu_create(set, roms);
    Output core_output, model_output;
    core->out = core_output.file;
    model->out = model_output.file;
    emu_reset(*core);
    emu_reset(*model);
    for (Emulator* e : {core.get(), model.get()}) {
        // Seeded afresh for each unit, so both RAMs get the same bytes. This happens once per run:
        // later trials start from the RAM contents that earlier ones left.
        std::mt19937 fill(seed ^ 0x5A5A);
        for (uint8_t& b : e->board.work_ram) b = static_cast<uint8_t>(fill());
        for (uint8_t& b : e->board.onchip_ram) b = static_cast<uint8_t>(fill());
        for (uint8_t& b : e->board.page_c_ram) b = static_cast<uint8_t>(fill());
        for (uint8_t& b : e->board.page_e_ram) b = static_cast<uint8_t>(fill());
    }

    // Register values: mostly addresses in work RAM, some near the ends of a page.
    auto value = [&]() -> uint16_t {
        // Ten picks in sixteen fall in 0x8000-0xDFFF. The special ranges give small numbers, the
        // last eight bytes of a page, and the surroundings of 0x8000.
        const uint32_t pick = random() % 16;
        if (pick < 10) return static_cast<uint16_t>(0x8000 + random() % 0x6000);
        if (pick == 10) return static_cast<uint16_t>(random() % 8);
        if (pick == 11) return static_cast<uint16_t>(0xFFF8 + random() % 8);
        if (pick == 12) return static_cast<uint16_t>(0x7FF8 + random() % 16);
        return static_cast<uint16_t>(random());
    };
    // Repeating 0 makes page 0 three times as likely as each of the others.
    const uint8_t pages[] = {0, 0, 0, 10, 11, 1, 4, 5, 8, 12, 14, 15};

    for (int trial = 0; trial < trials; trial++) {
        // Zero-initialised, so fields not drawn below, such as the cycle count and the trap bits,
        // start at 0 in each trial.
        McuState start{};
        for (uint16_t& r : start.r) r = value();
        start.cp = random() % 3 == 0 ? static_cast<uint8_t>(random() % 16) : 0;
        if (random() % 16 == 0) start.cp = static_cast<uint8_t>(random());  // bits 20-23 of the bus address
        start.pc = random() % 4 ? static_cast<uint16_t>(0x1000 + random() % 0x6000)
                                : static_cast<uint16_t>(random());
        // Forces the low byte into 0xF0-0xFF: 0x1234 becomes 0x12F4.
        if (near_block_ends) start.pc = static_cast<uint16_t>(start.pc | 0xF0);
        start.sr = static_cast<uint16_t>(random());
        // Bit 15 makes each step leave an exception pending, so it is kept in about one start in
        // eight.
        if (random() % 4) start.sr &= 0x7FFF;
        start.dp = pages[random() % std::size(pages)];
        start.ep = pages[random() % std::size(pages)];
        start.tp = pages[random() % std::size(pages)];
        start.br =
            random() % 4 ? static_cast<uint8_t>(0x80 + random() % 0x60) : static_cast<uint8_t>(random());
        start.pending_exception = random() % 8 == 0 ? static_cast<int32_t>(random() % 3) : -1;
        start.skip_interrupt_check = random() % 8 == 0;
        start.sleeping = random() % 16 == 0;
        core->mcu = start;
        model->mcu = start;
        // Drawn once, outside the loop over the units; drawing inside it would give the two
        // different values.
        uint8_t priorities[4];
        for (uint8_t& p : priorities) p = static_cast<uint8_t>(random());
        const uint8_t enables = static_cast<uint8_t>(random());
        const uint8_t ram_enable = random() % 8 ? 0x80 : 0x00;
        bool requests[kInterruptSourceCount];
        // Nmi is drawn more rarely, one in 64 against one in 12, because it comes before the
        // maskable sources and ignores the mask.
        for (int k = 0; k < kInterruptSourceCount; k++) requests[k] = random() % (k == Nmi ? 64 : 12) == 0;
        for (Emulator* e : {core.get(), model.get()}) {
            std::memcpy(&e->devregs.regs[onchip::kPriorityA], priorities, 4);
            e->devregs.regs[onchip::kInterruptEnable] = enables;
            e->devregs.regs[onchip::kRamControl] = ram_enable;
            // The requests go in after the state copy above, which would otherwise wipe them out.
            for (int k = 0; k < kInterruptSourceCount; k++) mcu_set_request(*e, k, requests[k]);
        }

        const int steps = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < steps; i++) {
            // Copied before the step, because the report needs the state that the failing
            // instruction started from.
            const McuState before = core->mcu;
            // The bytes at cp:pc for the report, where they are in ROM 1 (reading
            // them through the bus could change a device).
            uint8_t code[8] = {};
            for (int k = 0; k < 8; k++) {
                // Wraps at 16 bits just as fetch does. Bytes outside ROM 1 are shown as 0 in the
                // report.
                const uint16_t at = static_cast<uint16_t>(before.pc + k);
                if ((before.cp & 0xF) == 0 && at < 0x8000) code[k] = roms->rom1[at];
            }
            mcu_step(*core);
            // The temporary Model is enough, since all that lasts lies in the unit it refers to.
            Model(*model).step();
            // Both outputs are emptied after each step, so the texts compared belong to this step
            // alone.
            const std::string core_lines = core_output.take();
            const std::string model_lines = model_output.take();
            std::string what = compare(*core, *model, i == steps - 1);
            if (core_lines != model_lines) what += " diagnostics";
            if (!what.empty()) {
                std::ostringstream bytes;
                bytes << std::hex;
                for (uint8_t b : code) bytes << " " << int(b);
                ADD_FAILURE() << "set " << int(set) << " seed " << seed << " trial " << trial << " step " << i
                              << ": differs in" << what << "\n  before: " << describe(before)
                              << "\n  bytes at cp:pc:" << bytes.str() << "\n  core:   " << describe(core->mcu)
                              << "\n  model:  " << describe(model->mcu) << "\n  core printed:  ["
                              << core_lines << "]\n  model printed: [" << model_lines << "]";
                // The run ends at the first difference: RAM carries over between trials, so later
                // reports could be mere consequences of this one.
                return;
            }
        }
    }
}

}  // namespace

// Random bytes as code from random states, on every board class and with both
// sizes of ROM 2: fetches from every page, all opcodes and operation bytes,
// rejected combinations, exceptions, traps and requests against the mask.
TEST(McuReferenceModel, RandomInstructionsAgreeWithTheModel) {
    // Four sets with two masks make eight runs of 25,000 trials, and each takes the next seed,
    // from 2024 to 2031. A report naming set and seed is enough to find its run again.
    const RomSet sets[] = {RomSet::SC55mk2, RomSet::SC55mk1, RomSet::JV880, RomSet::SCB55};
    uint32_t seed = 2024;
    for (RomSet set : sets)
        for (uint32_t mask : {0x7FFFFu, 0x3FFFFu}) run_against_model(set, mask, seed++, 25'000);
}

// The same with every run starting in the last bytes of a block: the
// instructions whose bytes straddle two blocks (a mapped one and one that
// the decoder answers, or two mapped ones far apart in the host) fetch each
// byte where the bus puts it.
TEST(McuReferenceModel, InstructionsAcrossBlockEndsAgreeWithTheModel) {
    // Here the larger mask alone is used, with seeds 4048 to 4051, one per set.
    const RomSet sets[] = {RomSet::SC55mk2, RomSet::SC55mk1, RomSet::JV880, RomSet::SCB55};
    uint32_t seed = 4048;
    for (RomSet set : sets) run_against_model(set, 0x7FFFF, seed++, 25'000, true);
}
