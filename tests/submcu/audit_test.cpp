// Independent checks of the sub-MCU against its plain rules:
// - every memory-operand opcode of the instruction list, decoded from an
//   opcode table written here, takes its operand from the address its mode
//   names and has the listed effect on registers, memory and flags;
// - the whole run loop (interrupt check before every instruction, the timer
//   counted tick by tick, the receiver) against a straightforward stepping
//   of the same rules, under random firmware, link traffic and MIDI input.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "submcu/sm_unit.h"

namespace {

// --- Opcode map ------------------------------------------------------------------

enum class Op { Lda, Ldx, Ldy, Sta, Stx, Sty, Ora, And, Cmp, Cpx, Cpy, Inc, Dec };
enum class Md { Imm, Zp, ZpX, ZpY, Abs, AbsX, AbsY, IndX, IndY };

struct Entry {
    uint8_t opcode;
    Op op;
    Md mode;
};

// Every opcode of the list with an immediate or memory operand.
// clang-format off
constexpr Entry kMemoryOpcodes[] = {
    {0xA9, Op::Lda, Md::Imm}, {0xA5, Op::Lda, Md::Zp},  {0xB5, Op::Lda, Md::ZpX},  {0xAD, Op::Lda, Md::Abs},
    {0xBD, Op::Lda, Md::AbsX}, {0xB9, Op::Lda, Md::AbsY}, {0xA1, Op::Lda, Md::IndX}, {0xB1, Op::Lda, Md::IndY},
    {0xA2, Op::Ldx, Md::Imm}, {0xA6, Op::Ldx, Md::Zp},  {0xB6, Op::Ldx, Md::ZpY},  {0xAE, Op::Ldx, Md::Abs},
    {0xBE, Op::Ldx, Md::AbsY},
    {0xA0, Op::Ldy, Md::Imm}, {0xA4, Op::Ldy, Md::Zp},  {0xB4, Op::Ldy, Md::ZpX},  {0xAC, Op::Ldy, Md::Abs},
    {0xBC, Op::Ldy, Md::AbsX},
    {0x85, Op::Sta, Md::Zp},  {0x95, Op::Sta, Md::ZpX}, {0x8D, Op::Sta, Md::Abs},  {0x9D, Op::Sta, Md::AbsX},
    {0x99, Op::Sta, Md::AbsY}, {0x81, Op::Sta, Md::IndX}, {0x91, Op::Sta, Md::IndY},
    {0x86, Op::Stx, Md::Zp},  {0x96, Op::Stx, Md::ZpY}, {0x8E, Op::Stx, Md::Abs},
    {0x84, Op::Sty, Md::Zp},  {0x94, Op::Sty, Md::ZpX}, {0x8C, Op::Sty, Md::Abs},
    {0x09, Op::Ora, Md::Imm}, {0x05, Op::Ora, Md::Zp},  {0x15, Op::Ora, Md::ZpX},  {0x0D, Op::Ora, Md::Abs},
    {0x1D, Op::Ora, Md::AbsX}, {0x19, Op::Ora, Md::AbsY}, {0x01, Op::Ora, Md::IndX}, {0x11, Op::Ora, Md::IndY},
    {0x29, Op::And, Md::Imm}, {0x25, Op::And, Md::Zp},  {0x35, Op::And, Md::ZpX},  {0x2D, Op::And, Md::Abs},
    {0x3D, Op::And, Md::AbsX}, {0x39, Op::And, Md::AbsY}, {0x21, Op::And, Md::IndX}, {0x31, Op::And, Md::IndY},
    {0xC9, Op::Cmp, Md::Imm}, {0xC5, Op::Cmp, Md::Zp},  {0xD5, Op::Cmp, Md::ZpX},  {0xCD, Op::Cmp, Md::Abs},
    {0xDD, Op::Cmp, Md::AbsX}, {0xD9, Op::Cmp, Md::AbsY}, {0xC1, Op::Cmp, Md::IndX}, {0xD1, Op::Cmp, Md::IndY},
    {0xE0, Op::Cpx, Md::Imm}, {0xE4, Op::Cpx, Md::Zp},  {0xEC, Op::Cpx, Md::Abs},
    {0xC0, Op::Cpy, Md::Imm}, {0xC4, Op::Cpy, Md::Zp},  {0xCC, Op::Cpy, Md::Abs},
    {0xE6, Op::Inc, Md::Zp},  {0xF6, Op::Inc, Md::ZpX}, {0xEE, Op::Inc, Md::Abs},  {0xFE, Op::Inc, Md::AbsX},
    {0xC6, Op::Dec, Md::Zp},  {0xD6, Op::Dec, Md::ZpX}, {0xCE, Op::Dec, Md::Abs},  {0xDE, Op::Dec, Md::AbsX},
};
// clang-format on

// The layout every case runs on: x = 5, y = 3; one-byte operands are 0x40,
// two-byte operands 0x0210. Each mode then names its own address, and each
// of those holds its own value.
//   zp 0x40 = 0x30      zp,X 0x45 = 0x20     zp,Y 0x43 = 0x81
//   abs 0x210 = 0x00    abs,X 0x215 = 0xF0   abs,Y 0x213 = 0x0F
//   (zp,X): pointer at 0x45/0x46 = 0x0220, which holds 0x7E
//   (zp),Y: pointer at 0x40/0x41 = 0x0230, + y = 0x233, which holds 0xC3
//   mem[x] = mem[0x05] = 0x99 (the destination in T mode)
constexpr uint8_t kX = 0x05, kY = 0x03, kA = 0x5A;

struct Layout {
    std::array<uint8_t, 0x2C0> mem{};
    Layout() {
        mem[0x05] = 0x99;
        mem[0x40] = 0x30;
        mem[0x41] = 0x02;
        mem[0x43] = 0x81;
        mem[0x45] = 0x20;
        mem[0x46] = 0x02;
        mem[0x210] = 0x00;
        mem[0x213] = 0x0F;
        mem[0x215] = 0xF0;
        mem[0x220] = 0x7E;
        mem[0x233] = 0xC3;
    }
};

uint16_t effective_address(Md mode) {
    switch (mode) {
        case Md::Zp:
            return 0x40;
        case Md::ZpX:
            return 0x40 + kX;
        case Md::ZpY:
            return 0x40 + kY;
        case Md::Abs:
            return 0x210;
        case Md::AbsX:
            return 0x210 + kX;
        case Md::AbsY:
            return 0x210 + kY;
        case Md::IndX:
            return 0x220;
        case Md::IndY:
            return 0x230 + kY;
        case Md::Imm:
            break;
    }
    return 0;
}

int operand_bytes(Md mode) { return (mode == Md::Abs || mode == Md::AbsX || mode == Md::AbsY) ? 2 : 1; }

uint8_t nz(uint8_t r) { return uint8_t((r & 0x80) | (r == 0 ? kSmFlagZ : 0)); }

void run_memory_opcode(const Entry& e, bool t_mode) {
    SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(e.opcode) << (t_mode ? " T=1" : " T=0"));
    // Flags no instruction here may touch, plus T when asked for.
    const uint8_t ps_in = uint8_t(kSmFlagI | kSmFlagD | kSmFlagB | kSmFlagV | (t_mode ? kSmFlagT : 0));
    Layout layout;
    SmUnit u;
    if (operand_bytes(e.mode) == 2)
        u.rom(0x1400, {e.opcode, 0x10, 0x02});
    else
        u.rom(0x1400, {e.opcode, 0x40});
    u.reset();
    Emulator& emu = *u.emu;
    for (uint16_t a = 0; a < 0x80; ++a) u.poke(a, layout.mem[a]);
    for (uint16_t a = 0x200; a < 0x2C0; ++a) u.poke(a, layout.mem[a]);
    emu.sm.pc = 0x1400;
    emu.sm.a = kA;
    emu.sm.x = kX;
    emu.sm.y = kY;
    emu.sm.s = 0x7F;
    emu.sm.ps = ps_in;

    // Expected, from the rules.
    const uint16_t ea = effective_address(e.mode);
    const uint8_t m = e.mode == Md::Imm ? 0x40 : layout.mem[ea];
    Layout out = layout;
    uint8_t a = kA, x = kX, y = kY, ps = ps_in;
    auto set_nz = [&](uint8_t r) { ps = uint8_t((ps & ~(kSmFlagN | kSmFlagZ)) | nz(r)); };
    auto compare = [&](uint8_t reg) {
        set_nz(uint8_t(reg - m));
        ps = uint8_t((ps & ~kSmFlagC) | (reg >= m ? kSmFlagC : 0));
    };
    switch (e.op) {
        case Op::Lda:
            if (t_mode)
                out.mem[kX] = m;
            else
                set_nz(a = m);
            break;
        case Op::Ora:
            if (t_mode)
                out.mem[kX] = uint8_t(layout.mem[kX] | m);
            else
                set_nz(a = uint8_t(a | m));
            break;
        case Op::And:
            if (t_mode)
                out.mem[kX] = uint8_t(layout.mem[kX] & m);
            else
                set_nz(a = uint8_t(a & m));
            break;
        case Op::Ldx:
            set_nz(x = m);
            break;
        case Op::Ldy:
            set_nz(y = m);
            break;
        case Op::Sta:
            out.mem[ea] = a;
            break;
        case Op::Stx:
            out.mem[ea] = x;
            break;
        case Op::Sty:
            out.mem[ea] = y;
            break;
        case Op::Cmp:
            compare(a);
            break;
        case Op::Cpx:
            compare(x);
            break;
        case Op::Cpy:
            compare(y);
            break;
        case Op::Inc:
            set_nz(out.mem[ea] = uint8_t(m + 1));
            break;
        case Op::Dec:
            set_nz(out.mem[ea] = uint8_t(m - 1));
            break;
    }

    sm_execute(emu);
    EXPECT_EQ(emu.sm.pc, 0x1400 + 1 + operand_bytes(e.mode));
    EXPECT_EQ(emu.sm.a, a);
    EXPECT_EQ(emu.sm.x, x);
    EXPECT_EQ(emu.sm.y, y);
    EXPECT_EQ(emu.sm.s, 0x7F);
    EXPECT_EQ(emu.sm.ps, ps);
    for (uint16_t addr = 0; addr < 0x2C0; ++addr) {
        if (addr >= 0x80 && addr < 0x200) continue;
        ASSERT_EQ(u.peek(addr), out.mem[addr]) << "address " << std::hex << addr;
    }
    // A write of shared byte r marks it in the written map; nothing else does.
    const bool writes =
        e.op == Op::Sta || e.op == Op::Stx || e.op == Op::Sty || e.op == Op::Inc || e.op == Op::Dec;
    for (unsigned r = 0; r < 0xC0; ++r) {
        const bool marked = (emu.link.bytes[0xC0 + r / 8] >> (r % 8)) & 1;
        EXPECT_EQ(marked, writes && ea == 0x200 + r) << "shared byte " << std::hex << r;
    }
    EXPECT_EQ(u.output(), "");
}

TEST(SubMcuAudit, EveryMemoryOperandOpcodeUsesItsMode) {
    // The layout gives every mode a different operand value.
    {
        Layout l;
        std::vector<uint8_t> seen = {0x40};
        for (Md md : {Md::Zp, Md::ZpX, Md::ZpY, Md::Abs, Md::AbsX, Md::AbsY, Md::IndX, Md::IndY}) {
            const uint8_t v = l.mem[effective_address(md)];
            for (uint8_t s : seen) ASSERT_NE(v, s);
            seen.push_back(v);
        }
    }
    for (const Entry& e : kMemoryOpcodes) {
        run_memory_opcode(e, false);
        // T mode changes LDA, ORA and AND only; the others must not notice it.
        run_memory_opcode(e, true);
    }
}

// --- The run loop against a plain stepping of the rules ---------------------------

struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// The interrupt sources in priority order: enable register and bit with the
// value that enables, then the request bit of 0xFB/0xFC, and n. Source 3
// (0xFA bits 7 and 6) is handled apart.
struct Source {
    uint8_t reg, bit;
    bool enabled_when;
    int request;  // -1: the 0xFA source
    int n;
};
// clang-format off
constexpr Source kSources[] = {
    {0xE6, 3, true, 7, 8}, {0xEA, 3, true, 6, 7}, {0xEE, 3, true, 5, 6},  {0xFF, 7, true, 4, 5},
    {0xFF, 6, true, 3, 4}, {0xFA, 7, true, -1, 3}, {0xE6, 4, false, 2, 2}, {0xEA, 4, false, 1, 1},
    {0xEE, 4, false, 0, 0},
};
// clang-format on

// The rules of the run loop, step by step: sources looked at before every
// instruction while I is 0, the timer counted tick by tick after it, the
// receiver last. The timer's counters live in the unit's own fields (so the
// firmware's reads of 0xFD / 0xFE see them); they are always counted up to
// the current time here, so the core's own bookkeeping has nothing to add.
void reference_run(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    uint8_t* regs = emu.link.bytes;
    const uint64_t limit = 5 * emu.mcu.cycles;
    while (sm.cycles < limit) {
        if (!(sm.ps & kSmFlagI)) {
            for (const Source& src : kSources) {
                bool holds;
                if (src.request < 0) {
                    holds = (regs[0xFA] & 0xC0) == 0xC0;
                } else {
                    const bool enabled = ((regs[src.reg] >> src.bit) & 1) == (src.enabled_when ? 1 : 0);
                    holds = enabled && ((regs[0xFB] >> src.request) & 1) && ((regs[0xFC] >> src.request) & 1);
                }
                if (!holds) continue;
                if (src.request < 0)
                    regs[0xFA] &= 0x7F;
                else
                    regs[0xFC] &= uint8_t(~(1u << src.request));
                sm_interrupt(emu, src.n);
                break;
            }
        }
        if (!sm.stopped) sm_execute(emu);
        const uint64_t t = sm.cycles + 48;
        sm.cycles = t;
        if (sm.timer_time < t) {
            if ((regs[0xFF] & 0x20) || sm.stopped) {
                while (sm.timer_time < t) sm.timer_time += 16;
            } else {
                while (sm.timer_time < t) {
                    if (sm.prescaler != 0) {
                        --sm.prescaler;
                    } else {
                        sm.prescaler = regs[0xFD];
                        if (sm.timer != 0) {
                            --sm.timer;
                        } else {
                            regs[0xFC] |= 0x08;
                            sm.timer = regs[0xFE];
                        }
                    }
                    sm.timer_time += 16;
                }
            }
        }
        MidiQueue& q = emu.midi;
        const uint32_t rp = q.read_pos.load();
        if ((regs[0xE6] & 0x04) && q.write_pos.load() != rp && !sm.rx_full && t >= sm.rx_ready_at) {
            sm.rx_ready_at = (t - 48) + 12048;
            sm.rx_byte = q.bytes[rp].load();
            q.read_pos.store((rp + 1) & 0x1FFF);
            regs[0xFC] |= 0x40;
            sm.rx_full = true;
        }
    }
}

// Random firmware that keeps the interrupt sources, the timer, the receiver
// and the interrupt output busy. Main code at 0x1000, handlers at
// 0x1800 + 0x40 n, every one of them ending in RTI. The register values are
// drawn so that the reachable sources (receive, mailbox, timer) stay enabled
// most of the time.
uint8_t register_value(uint8_t r, Rng& rng) {
    uint8_t v = uint8_t(rng.next());
    switch (r) {
        case 0xFB:
            return rng.chance(80) ? uint8_t(v | 0x58) : v;
        case 0xFC:
            return uint8_t(v | 0xA7);  // acknowledges some of the timer, mailbox, receive bits
        case 0xFD:
        case 0xFE:
            return rng.chance(80) ? uint8_t(rng.below(4)) : v;
        case 0xFF:
            return uint8_t((rng.chance(80) ? 0xC0 : v & 0xC0) | (rng.chance(20) ? 0x20 : 0x00));
        case 0xE6:
            return uint8_t((v & 0x18) | (rng.chance(85) ? 0x04 : 0x00));
        case 0xEA:
            return uint8_t((v & 0xF7) | (rng.chance(80) ? 0x08 : 0x00));
        case 0xED:
            return uint8_t(v & 0x80);
        default:
            return v;
    }
}

void random_code(SmAsm& a, Rng& rng, int count, bool handler) {
    static const uint8_t kRegs[] = {0xE6, 0xEA, 0xEE, 0xED, 0xED, 0xFA, 0xFB,
                                    0xFC, 0xFC, 0xFD, 0xFE, 0xFF, 0xE2};
    for (int i = 0; i < count; ++i) {
        const uint32_t what = rng.below(100);
        if (what < 25) {
            const uint8_t r = kRegs[rng.below(sizeof kRegs)];
            a.ldm(register_value(r, rng), r);
        } else if (what < 40) {
            static const uint8_t kReads[] = {0xFD, 0xFE, 0xFC, 0xE9, 0xE8, 0xFA, 0xF0, 0xED};
            a.op("LDA", SmAsm::Zp, kReads[rng.below(sizeof kReads)]);
            a.op("STA", SmAsm::Zp, 0x10 + rng.below(0x30));
        } else if (what < 50) {
            a.op(handler && rng.chance(60) ? "SEI" : "CLI");
        } else if (what < 53) {
            a.op("SEI");
        } else if (what < 55 && !handler) {
            a.op("CLI").op("STP");
        } else if (what < 65) {
            const int bit = int(rng.below(8));
            const int zp = rng.chance(50) ? 0xFC : 0xE9;
            char skip[24];
            std::snprintf(skip, sizeof skip, "skip%d", i);
            if (rng.chance(50))
                a.bbs(bit, zp, skip);
            else
                a.bbc(bit, zp, skip);
            a.op("INC", SmAsm::Zp, 0x40 + rng.below(0x10));
            a.label(skip);
        } else if (what < 75) {
            a.op("STA", SmAsm::Abs, 0x200 + rng.below(0xC0));
            a.op("LDA", SmAsm::Abs, 0x200 + rng.below(0xC0));
        } else if (what < 82) {
            a.op("LDA", SmAsm::Zp, 0xE8);  // takes the received byte
        } else {
            a.op("NOP");
        }
    }
}

// With `idle_loop` the main code ends, after a short random start, in a
// branch to itself (the way a firmware idles while its interrupts do the
// work), and the handlers do more.
// Returns the address of the idle loop (0 without one).
uint16_t random_firmware(RomImages& roms, Rng& rng, bool idle_loop = false) {
    SmAsm a(0x1000);
    a.label("reset");
    a.op("LDX", SmAsm::Imm, 0x7F).op("TXS");
    for (uint8_t r : {0xFB, 0xFD, 0xFE, 0xFF, 0xE6, 0xEA, 0xEE}) a.ldm(register_value(r, rng), r);
    a.op("CLI");
    a.label("loop");
    random_code(a, rng, idle_loop ? 12 : 120, false);
    if (idle_loop) {
        a.op("CLI");
        a.label("idle");
        a.branch("BRA", "idle");
    } else {
        a.op("JMP", SmAsm::Abs, "loop");
    }
    for (int n = 0; n <= 8; ++n) {
        SmAsm h(uint16_t(0x1800 + 0x40 * n));
        h.op("PHA");
        if (n == 7 && rng.chance(80))
            h.op("LDA", SmAsm::Zp, 0xE8).op("STA", SmAsm::Abs, 0x200 + rng.below(0xC0));
        random_code(h, rng, int(idle_loop ? 2 + rng.below(8) : rng.below(5)), true);
        h.op("PLA").op("RTI");
        h.place(roms.sm_rom, 0x1000);
        const uint16_t v = uint16_t(0x1FEC + 2 * n);
        roms.sm_rom[v & 0xFFF] = uint8_t(0x1800 + 0x40 * n);
        roms.sm_rom[(v + 1) & 0xFFF] = uint8_t((0x1800 + 0x40 * n) >> 8);
    }
    a.place(roms.sm_rom, 0x1000);
    roms.sm_rom[0xFFE] = uint8_t(a.address_of("reset"));
    roms.sm_rom[0xFFF] = uint8_t(a.address_of("reset") >> 8);
    return idle_loop ? a.address_of("idle") : 0;
}

// Everything the firmware or the main MCU can see, plus the core's time.
void expect_same_state(SmUnit& fast, SmUnit& plain, uint64_t step) {
    const Emulator& f = *fast.emu;
    const Emulator& p = *plain.emu;
    SCOPED_TRACE(testing::Message() << "main step " << step << ", sub-MCU time " << p.sm.cycles);
    ASSERT_EQ(f.sm.cycles, p.sm.cycles);
    ASSERT_EQ(f.sm.pc, p.sm.pc);
    ASSERT_EQ(f.sm.a, p.sm.a);
    ASSERT_EQ(f.sm.x, p.sm.x);
    ASSERT_EQ(f.sm.y, p.sm.y);
    ASSERT_EQ(f.sm.s, p.sm.s);
    ASSERT_EQ(f.sm.ps, p.sm.ps);
    ASSERT_EQ(f.sm.stopped, p.sm.stopped);
    ASSERT_EQ(f.sm.rx_full, p.sm.rx_full);
    ASSERT_EQ(f.sm.rx_byte, p.sm.rx_byte);
    ASSERT_EQ(f.sm.rx_ready_at, p.sm.rx_ready_at);
    ASSERT_EQ(0, std::memcmp(f.sm.ram, p.sm.ram, sizeof f.sm.ram));
    for (int r = 0; r < 256; ++r)
        ASSERT_EQ(f.link.bytes[r], p.link.bytes[r]) << "link byte " << std::hex << r;
    ASSERT_EQ(f.midi.read_pos.load(), p.midi.read_pos.load());
    ASSERT_EQ(f.board.irq_cause, p.board.irq_cause);
    ASSERT_EQ(f.board.irq_cause_line, p.board.irq_cause_line);
    ASSERT_EQ(mcu_request_active(f.mcu, External1), mcu_request_active(p.mcu, External1));
}

void run_against_plain_rules(bool idle_loop) {
    uint64_t steps = 0, idling = 0;  // main steps, and those after which the core idles
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Rng rng{seed * 2654435761u};
        SmUnit fast, plain;
        const uint16_t idle = random_firmware(*fast.roms, rng, idle_loop);
        *plain.roms = *fast.roms;
        fast.reset();
        plain.reset();
        // Request bits no device raises (0xFC bits 7, 5, 2-0, 0xFA bit 7)
        // can only be there from the start; give them some, the same on both.
        const uint8_t fc = uint8_t(rng.next() & 0xA7), fa = uint8_t(rng.next() | 0x80);
        for (SmUnit* u : {&fast, &plain}) {
            mcu_write(*u->emu, 0xE402, 0x10);  // cause 5 enabled
            u->reg(0xFC) = fc;
            u->reg(0xFA) = fa;
        }

        for (uint64_t step = 0; step < 6000; ++step) {
            // The main MCU's side, the same on both units.
            const uint64_t cycles = rng.chance(90) ? 12 : 1 + rng.below(400);
            const uint32_t what = rng.below(100);
            const uint8_t value = uint8_t(rng.next());
            const uint8_t index = uint8_t(rng.below(0xC0));
            const uint8_t midi[3] = {uint8_t(0x90 | (value & 15)), uint8_t(value >> 1), 0x40};
            for (SmUnit* u : {&fast, &plain}) {
                Emulator& emu = *u->emu;
                if (what < 3)
                    link_write(emu, 0xF8, value);
                else if (what < 6)
                    link_read(emu, uint8_t(0xF8 + (value & 3)));
                else if (what < 9)
                    link_write(emu, index, value);
                else if (what < 12)
                    link_read(emu, index);
                else if (what < 14)
                    link_write(emu, 0xFF, value);
                else if (what < 16)
                    mcu_read(emu, 0xE402);  // the main firmware takes the cause
                else if (what < 20)
                    midi_queue_push(emu.midi, midi, sizeof midi);
                emu.mcu.cycles += cycles;
            }
            sm_run(*fast.emu);
            reference_run(*plain.emu);
            expect_same_state(fast, plain, step);
            ++steps;
            if (plain.emu->sm.stopped || (idle && plain.emu->sm.pc == idle)) ++idling;
            if (step % 61 == 0) {
                // The counters as the firmware would read them now.
                ASSERT_EQ(sm_read(*fast.emu, 0xFD), sm_read(*plain.emu, 0xFD)) << "step " << step;
                ASSERT_EQ(sm_read(*fast.emu, 0xFE), sm_read(*plain.emu, 0xFE)) << "step " << step;
            }
        }
        EXPECT_EQ(fast.output(), plain.output());
    }
    // The idling firmware must idle for much of the run, or the skips go untested.
    if (idle_loop) {
        EXPECT_GT(idling * 3, steps);
    }
}

TEST(SubMcuAudit, RunLoopMatchesThePlainRulesUnderRandomFirmware) { run_against_plain_rules(false); }

// Mostly idle in a self-loop: the steps the loop skips there must come out
// as the plain stepping does, around timer fires, received bytes, the main
// MCU's mailbox traffic and a stopped core.
TEST(SubMcuAudit, RunLoopMatchesThePlainRulesWhileIdling) { run_against_plain_rules(true); }

}  // namespace
