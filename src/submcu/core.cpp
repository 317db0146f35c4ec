// The sub-MCU core: 740-family encoding, the subset the firmware uses.
#include "submcu/sm_bus.h"

namespace {

using Handler = void (*)(Emulator&);

// --- Fetch, flags, stack -------------------------------------------------------

// The fetch, bus and stack helpers are inlined into every handler whatever
// the compiler's size heuristics say (outlined, each byte costs a call).
#define SM_HOT inline __attribute__((always_inline))

// The pc moves on after the read and wraps from 0xFFFF to 0. Handlers rely on it pointing at their
// next operand byte, so each byte must be fetched exactly once and in encoding order.
SM_HOT uint8_t fetch(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    const uint8_t b = sm_bus_read(emu, sm.pc);
    sm.pc = uint16_t(sm.pc + 1);
    return b;
}

// Low byte first. The two fetches are separate statements because the operands of one expression
// could be evaluated in either order, which would swap the bytes.
SM_HOT uint16_t fetch_word(Emulator& emu) {
    const uint8_t lo = fetch(emu);
    const uint8_t hi = fetch(emu);
    return uint16_t(hi << 8 | lo);
}

SM_HOT uint8_t rd(Emulator& emu, uint16_t a) { return sm_bus_read(emu, a); }
SM_HOT void wr(Emulator& emu, uint16_t a, uint8_t v) { sm_bus_write(emu, a, v); }

// Bit 7 of r is merged in as it stands, so this depends on kSmFlagN being 0x80. A result of 0x80
// sets N alone, 0x00 sets Z alone, and 0x01 clears both; the other flags are kept.
SM_HOT void set_nz(SubMcuState& sm, uint8_t r) {
    sm.ps = uint8_t((sm.ps & ~(kSmFlagN | kSmFlagZ)) | (r & 0x80) | (r == 0 ? kSmFlagZ : 0));
}

// Asked by op_lda and op_logic, which then write to page zero at x instead of to a. The compares
// and stores take no notice of it.
inline bool t_mode(const SubMcuState& sm) { return sm.ps & kSmFlagT; }

// The stack lives in page zero at address s.
SM_HOT void push(Emulator& emu, uint8_t v) {
    // s names the next free byte, so the write comes before the decrement. Below 0x00 it wraps to
    // 0xFF and stays in page zero.
    wr(emu, emu.sm.s, v);
    emu.sm.s = uint8_t(emu.sm.s - 1);
}

// The mirror of push: s is raised first, because it points one below the last byte stored.
SM_HOT uint8_t pull(Emulator& emu) {
    emu.sm.s = uint8_t(emu.sm.s + 1);
    return rd(emu, emu.sm.s);
}

// High byte first, so that pull_pc meets the low byte first. With pc 0x1234 and s 0x7F, 0x12 goes
// to 0x7F and 0x34 to 0x7E, leaving s at 0x7D.
SM_HOT void push_pc(Emulator& emu) {
    push(emu, uint8_t(emu.sm.pc >> 8));
    push(emu, uint8_t(emu.sm.pc));
}

// The address is used as pulled, with no 1 added as the 6502's RTS does, because push_pc stores
// the address of the next instruction itself.
SM_HOT void pull_pc(Emulator& emu) {
    const uint8_t lo = pull(emu);
    const uint8_t hi = pull(emu);
    emu.sm.pc = uint16_t(hi << 8 | lo);
}

// A pointer in page zero. Its high byte comes from the next byte of page
// zero: for a pointer at 0xFF that is 0x00, as on the 6502 the 740 family
// descends from (0x100 would be an unanswered address here).
SM_HOT uint16_t zp_pointer(Emulator& emu, uint8_t p) {
    const uint8_t lo = rd(emu, p);
    const uint8_t hi = rd(emu, uint8_t(p + 1));
    return uint16_t(hi << 8 | lo);
}

// --- Addressing modes ----------------------------------------------------------

enum class Mode { Imm, Zp, ZpX, ZpY, Abs, AbsX, AbsY, IndX, IndY };

// Effective address of a memory operand; fetches the operand bytes.
template <Mode M>
SM_HOT uint16_t address(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    if constexpr (M == Mode::Zp) return fetch(emu);
    // The sum is cut to 8 bits, so indexing stays in page zero: 0xF0 with x = 0x20 gives 0x10. The
    // absolute modes below add in 16 bits and do cross pages.
    if constexpr (M == Mode::ZpX) return uint8_t(fetch(emu) + sm.x);
    if constexpr (M == Mode::ZpY) return uint8_t(fetch(emu) + sm.y);
    if constexpr (M == Mode::Abs) return fetch_word(emu);
    if constexpr (M == Mode::AbsX) return uint16_t(fetch_word(emu) + sm.x);
    if constexpr (M == Mode::AbsY) return uint16_t(fetch_word(emu) + sm.y);
    // The index is added before the pointer is read and selects which pointer is used; in IndY it
    // is added to the pointer's value afterwards.
    if constexpr (M == Mode::IndX) return zp_pointer(emu, uint8_t(fetch(emu) + sm.x));
    if constexpr (M == Mode::IndY) {
        const uint8_t z = fetch(emu);
        return uint16_t(zp_pointer(emu, z) + sm.y);
    }
    static_assert(M != Mode::Imm, "immediate operands have no address");
}

// Operand value M.
template <Mode M>
SM_HOT uint8_t operand(Emulator& emu) {
    if constexpr (M == Mode::Imm)
        return fetch(emu);
    else
        return rd(emu, address<M>(emu));
}

constexpr Mode IMM = Mode::Imm, ZP = Mode::Zp, ZPX = Mode::ZpX, ZPY = Mode::ZpY, ABS = Mode::Abs,
               ABX = Mode::AbsX, ABY = Mode::AbsY, INX = Mode::IndX, INY = Mode::IndY;

// --- Loads, stores, transfers --------------------------------------------------

template <Mode M>
void op_lda(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    const uint8_t m = operand<M>(emu);
    // In T mode the byte goes to page zero at x, and a, N and Z keep their values. The operand has
    // been fetched by then, so pc advances alike in both cases.
    if (t_mode(sm)) {
        wr(emu, sm.x, m);
    } else {
        sm.a = m;
        set_nz(sm, m);
    }
}

template <Mode M>
void op_ldx(Emulator& emu) {
    emu.sm.x = operand<M>(emu);
    set_nz(emu.sm, emu.sm.x);
}

template <Mode M>
void op_ldy(Emulator& emu) {
    emu.sm.y = operand<M>(emu);
    set_nz(emu.sm, emu.sm.y);
}

template <Mode M>
void op_sta(Emulator& emu) {
    // Stores leave the flags alone. The address is resolved first, which also takes pc past the
    // operand bytes.
    const uint16_t a = address<M>(emu);
    wr(emu, a, emu.sm.a);
}

template <Mode M>
void op_stx(Emulator& emu) {
    const uint16_t a = address<M>(emu);
    wr(emu, a, emu.sm.x);
}

template <Mode M>
void op_sty(Emulator& emu) {
    const uint16_t a = address<M>(emu);
    wr(emu, a, emu.sm.y);
}

// The immediate comes before the address in the encoding: 3C 05 40 writes 0x05 to 0x40. No
// register or flag changes, so a survives.
void op_ldm(Emulator& emu) {  // LDM #imm, zp
    const uint8_t imm = fetch(emu);
    const uint8_t z = fetch(emu);
    wr(emu, z, imm);
}

void op_tax(Emulator& emu) { set_nz(emu.sm, emu.sm.x = emu.sm.a); }
void op_txa(Emulator& emu) { set_nz(emu.sm, emu.sm.a = emu.sm.x); }
// Unlike the other two transfers, this one leaves N and Z as they were.
void op_txs(Emulator& emu) { emu.sm.s = emu.sm.x; }
void op_pha(Emulator& emu) { push(emu, emu.sm.a); }
void op_pla(Emulator& emu) { set_nz(emu.sm, emu.sm.a = pull(emu)); }

// --- Logic and compares ---------------------------------------------------------

// ORA / AND. In T mode the result goes to mem[x], which is read before the operand.
template <Mode M, bool IsOr>
void op_logic(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    // N, Z and a are left untouched on this path.
    if (t_mode(sm)) {
        const uint8_t x = sm.x;
        const uint8_t d = rd(emu, x);
        const uint8_t m = operand<M>(emu);
        wr(emu, x, IsOr ? uint8_t(d | m) : uint8_t(d & m));
    } else {
        const uint8_t m = operand<M>(emu);
        sm.a = IsOr ? uint8_t(sm.a | m) : uint8_t(sm.a & m);
        set_nz(sm, sm.a);
    }
}

template <Mode M>
void op_ora(Emulator& emu) { op_logic<M, true>(emu); }
template <Mode M>
void op_and(Emulator& emu) { op_logic<M, false>(emu); }

// An unsigned compare that changes only flags. C means that no borrow was needed: 0x10 against
// 0x20 gives 0xF0, so N is set and C clear, while equal values set both Z and C.
inline void compare(SubMcuState& sm, uint8_t reg, uint8_t m) {
    set_nz(sm, uint8_t(reg - m));
    sm.ps = uint8_t((sm.ps & ~kSmFlagC) | (reg >= m ? kSmFlagC : 0));
}

template <Mode M>
void op_cmp(Emulator& emu) { compare(emu.sm, emu.sm.a, operand<M>(emu)); }
template <Mode M>
void op_cpx(Emulator& emu) { compare(emu.sm, emu.sm.x, operand<M>(emu)); }
template <Mode M>
void op_cpy(Emulator& emu) { compare(emu.sm, emu.sm.y, operand<M>(emu)); }

// --- Increments and decrements --------------------------------------------------

template <Mode M, int Delta>
void op_step_mem(Emulator& emu) {
    // The address is worked out once and kept, since calling address again would fetch bytes of
    // the next instruction. The result wraps, so 0xFF plus 1 stores 0x00 and sets Z; C is not
    // touched.
    const uint16_t a = address<M>(emu);
    const uint8_t r = uint8_t(rd(emu, a) + Delta);
    wr(emu, a, r);
    set_nz(emu.sm, r);
}

template <Mode M>
void op_inc(Emulator& emu) { op_step_mem<M, 1>(emu); }
template <Mode M>
void op_dec(Emulator& emu) { op_step_mem<M, -1>(emu); }

void op_inc_a(Emulator& emu) { set_nz(emu.sm, ++emu.sm.a); }
void op_dec_a(Emulator& emu) { set_nz(emu.sm, --emu.sm.a); }
void op_inx(Emulator& emu) { set_nz(emu.sm, ++emu.sm.x); }
void op_iny(Emulator& emu) { set_nz(emu.sm, ++emu.sm.y); }

// --- Jumps, calls, returns -------------------------------------------------------

void op_jmp_abs(Emulator& emu) { emu.sm.pc = fetch_word(emu); }
void op_jmp_ind(Emulator& emu) {  // JMP (abs)
    const uint16_t a = fetch_word(emu);
    const uint8_t lo = rd(emu, a);
    // The high byte's address is a full 16-bit sum: a pointer at 0x12FF takes it from 0x1300,
    // where zp_pointer would wrap within its page.
    const uint8_t hi = rd(emu, uint16_t(a + 1));
    emu.sm.pc = uint16_t(hi << 8 | lo);
}
void op_jmp_zpi(Emulator& emu) { emu.sm.pc = zp_pointer(emu, fetch(emu)); }  // JMP (zp)

// The target is taken first, then the address of the next instruction is pushed.
inline void call(Emulator& emu, uint16_t target) {
    push_pc(emu);
    emu.sm.pc = target;
}
// The operand is fetched while the argument is evaluated, so pc is already past the instruction
// when call pushes it: a JSR at 0x1200 pushes 0x1203.
void op_jsr_abs(Emulator& emu) { call(emu, fetch_word(emu)); }
void op_jsr_zpi(Emulator& emu) { call(emu, zp_pointer(emu, fetch(emu))); }   // JSR (zp)
// An operand of 0x40 calls 0xFF40. Bit 12 is set in all these targets, so they lie in the ROM,
// here at offset 0xF40.
void op_jsr_sp(Emulator& emu) { call(emu, uint16_t(0xFF00 | fetch(emu))); }  // JSR \zp, special page

void op_rts(Emulator& emu) { pull_pc(emu); }
void op_rti(Emulator& emu) {
    // sm_interrupt pushes ps last, so it has to come off first.
    emu.sm.ps = pull(emu);
    pull_pc(emu);
    emu.sm.irq_recheck = true;
}

// --- Branches -------------------------------------------------------------------

SM_HOT void branch_if(Emulator& emu, bool taken) {
    // The offset is fetched even when the branch is not taken, or it would run as the next opcode.
    // It counts from the address after itself: BRA at 0x1100 with 0xFE, which is -2, lands on
    // 0x1100 again, the loop that idle in run.cpp recognises.
    const int8_t d = int8_t(fetch(emu));
    if (taken) emu.sm.pc = uint16_t(emu.sm.pc + d);
}

// The flag test is finished before branch_if fetches the offset, so one template serves both
// senses of a flag.
template <uint8_t Flag, bool Set>
void op_branch(Emulator& emu) { branch_if(emu, ((emu.sm.ps & Flag) != 0) == Set); }
void op_bra(Emulator& emu) { branch_if(emu, true); }

constexpr Handler op_bpl = op_branch<kSmFlagN, false>, op_bcc = op_branch<kSmFlagC, false>,
                op_bcs = op_branch<kSmFlagC, true>, op_bne = op_branch<kSmFlagZ, false>,
                op_beq = op_branch<kSmFlagZ, true>;

// BBS / BBC on the accumulator (rel) or on a zero-page byte (zp, rel).
template <int Bit, bool Set>
void op_bb_a(Emulator& emu) { branch_if(emu, ((emu.sm.a >> Bit) & 1) == Set); }
template <int Bit, bool Set>
void op_bb_zp(Emulator& emu) {
    // The page-zero address comes first in the encoding and the offset second, so this fetch has
    // to precede the one in branch_if.
    const uint8_t v = rd(emu, fetch(emu));
    branch_if(emu, ((v >> Bit) & 1) == Set);
}

// --- Bit set and clear ----------------------------------------------------------

template <int Bit, bool Set>
void op_sb_a(Emulator& emu) {
    // The flags are not changed, here or in op_sb_zp.
    emu.sm.a = Set ? uint8_t(emu.sm.a | (1 << Bit)) : uint8_t(emu.sm.a & ~(1 << Bit));
}
template <int Bit, bool Set>
void op_sb_zp(Emulator& emu) {
    // Kept in a variable because both the read and the write need it, and a second fetch would
    // take the next opcode.
    const uint8_t z = fetch(emu);
    const uint8_t v = rd(emu, z);
    wr(emu, z, Set ? uint8_t(v | (1 << Bit)) : uint8_t(v & ~(1 << Bit)));
}

// --- Status flags and control ---------------------------------------------------

template <uint8_t Flag>
void op_set(Emulator& emu) { emu.sm.ps |= Flag; }
template <uint8_t Flag>
void op_clear(Emulator& emu) { emu.sm.ps = uint8_t(emu.sm.ps & ~Flag); }

constexpr Handler op_sec = op_set<kSmFlagC>, op_clc = op_clear<kSmFlagC>, op_sei = op_set<kSmFlagI>,
                op_cld = op_clear<kSmFlagD>, op_clt = op_clear<kSmFlagT>;

void op_cli(Emulator& emu) {
    emu.sm.ps = uint8_t(emu.sm.ps & ~kSmFlagI);
    emu.sm.irq_recheck = true;
}

void op_nop(Emulator&) {}
void op_stp(Emulator& emu) {
    sm_timer_sync(emu, emu.sm.cycles);  // the timer stands still from this instruction on
    emu.sm.stopped = true;
    // The first call has already caught up with the current time, so this one only recomputes
    // timer_due, which becomes UINT64_MAX now that stopped is set. Without it the old firing time
    // would stay in force.
    sm_timer_sync(emu, emu.sm.cycles);
}

// Opcodes outside the implemented set report the address after the opcode
// byte and execution goes on at that address.
void op_unimplemented(Emulator& emu) { emu_printf(emu, "%.4x\n", emu.sm.pc); }

// --- The handler table, laid out as the opcode map ------------------------------

constexpr Handler ___ = op_unimplemented;

// Shorthands for the table, where bits 7-5 of the opcode give the bit number and bit 4 picks set
// (0) or clear (1). Opcode 0x73 is thus BBC on bit 3 of a.
#define BBS_A(i) op_bb_a<i, true>
#define BBC_A(i) op_bb_a<i, false>
#define BBS_Z(i) op_bb_zp<i, true>
#define BBC_Z(i) op_bb_zp<i, false>
#define SEB_A(i) op_sb_a<i, true>
#define CLB_A(i) op_sb_a<i, false>
#define SEB_Z(i) op_sb_zp<i, true>
#define CLB_Z(i) op_sb_zp<i, false>

// clang-format off
constexpr Handler kHandlers[256] = {
//  x0           x1           x2           x3        x4           x5           x6           x7        x8      x9           xA        xB        xC           xD           xE           xF
    ___,         op_ora<INX>, op_jsr_zpi,  BBS_A(0), ___,         op_ora<ZP>,  ___,         BBS_Z(0), ___,    op_ora<IMM>, ___,      SEB_A(0), ___,         op_ora<ABS>, ___,         SEB_Z(0),  // 0x
    op_bpl,      op_ora<INY>, op_clt,      BBC_A(0), ___,         op_ora<ZPX>, ___,         BBC_Z(0), op_clc, op_ora<ABY>, op_dec_a, CLB_A(0), ___,         op_ora<ABX>, ___,         CLB_Z(0),  // 1x
    op_jsr_abs,  op_and<INX>, op_jsr_sp,   BBS_A(1), ___,         op_and<ZP>,  ___,         BBS_Z(1), ___,    op_and<IMM>, ___,      SEB_A(1), ___,         op_and<ABS>, ___,         SEB_Z(1),  // 2x
    ___,         op_and<INY>, ___,         BBC_A(1), ___,         op_and<ZPX>, ___,         BBC_Z(1), op_sec, op_and<ABY>, op_inc_a, CLB_A(1), op_ldm,      op_and<ABX>, ___,         CLB_Z(1),  // 3x
    op_rti,      ___,         op_stp,      BBS_A(2), ___,         ___,         ___,         BBS_Z(2), op_pha, ___,         ___,      SEB_A(2), op_jmp_abs,  ___,         ___,         SEB_Z(2),  // 4x
    ___,         ___,         ___,         BBC_A(2), ___,         ___,         ___,         BBC_Z(2), op_cli, ___,         ___,      CLB_A(2), ___,         ___,         ___,         CLB_Z(2),  // 5x
    op_rts,      ___,         ___,         BBS_A(3), ___,         ___,         ___,         BBS_Z(3), op_pla, ___,         ___,      SEB_A(3), op_jmp_ind,  ___,         ___,         SEB_Z(3),  // 6x
    ___,         ___,         ___,         BBC_A(3), ___,         ___,         ___,         BBC_Z(3), op_sei, ___,         ___,      CLB_A(3), ___,         ___,         ___,         CLB_Z(3),  // 7x
    op_bra,      op_sta<INX>, ___,         BBS_A(4), op_sty<ZP>,  op_sta<ZP>,  op_stx<ZP>,  BBS_Z(4), ___,    ___,         op_txa,   SEB_A(4), op_sty<ABS>, op_sta<ABS>, op_stx<ABS>, SEB_Z(4),  // 8x
    op_bcc,      op_sta<INY>, ___,         BBC_A(4), op_sty<ZPX>, op_sta<ZPX>, op_stx<ZPY>, BBC_Z(4), ___,    op_sta<ABY>, op_txs,   CLB_A(4), ___,         op_sta<ABX>, ___,         CLB_Z(4),  // 9x
    op_ldy<IMM>, op_lda<INX>, op_ldx<IMM>, BBS_A(5), op_ldy<ZP>,  op_lda<ZP>,  op_ldx<ZP>,  BBS_Z(5), ___,    op_lda<IMM>, op_tax,   SEB_A(5), op_ldy<ABS>, op_lda<ABS>, op_ldx<ABS>, SEB_Z(5),  // Ax
    op_bcs,      op_lda<INY>, op_jmp_zpi,  BBC_A(5), op_ldy<ZPX>, op_lda<ZPX>, op_ldx<ZPY>, BBC_Z(5), ___,    op_lda<ABY>, ___,      CLB_A(5), op_ldy<ABX>, op_lda<ABX>, op_ldx<ABY>, CLB_Z(5),  // Bx
    op_cpy<IMM>, op_cmp<INX>, ___,         BBS_A(6), op_cpy<ZP>,  op_cmp<ZP>,  op_dec<ZP>,  BBS_Z(6), op_iny, op_cmp<IMM>, ___,      SEB_A(6), op_cpy<ABS>, op_cmp<ABS>, op_dec<ABS>, SEB_Z(6),  // Cx
    op_bne,      op_cmp<INY>, ___,         BBC_A(6), ___,         op_cmp<ZPX>, op_dec<ZPX>, BBC_Z(6), op_cld, op_cmp<ABY>, ___,      CLB_A(6), ___,         op_cmp<ABX>, op_dec<ABX>, CLB_Z(6),  // Dx
    op_cpx<IMM>, ___,         ___,         BBS_A(7), op_cpx<ZP>,  ___,         op_inc<ZP>,  BBS_Z(7), op_inx, ___,         op_nop,   SEB_A(7), op_cpx<ABS>, ___,         op_inc<ABS>, SEB_Z(7),  // Ex
    op_beq,      ___,         ___,         BBC_A(7), ___,         ___,         op_inc<ZPX>, BBC_Z(7), ___,    ___,         ___,      CLB_A(7), ___,         ___,         op_inc<ABX>, CLB_Z(7),  // Fx
};
// clang-format on

#undef BBS_A
#undef BBC_A
#undef BBS_Z
#undef BBC_Z
#undef SEB_A
#undef CLB_A
#undef SEB_Z
#undef CLB_Z

}  // namespace

// Runs one instruction without checking stopped or advancing cycles; run_steps does both. The
// table has an entry for all 256 byte values, so the opcode needs no range check.
void sm_execute(Emulator& emu) {
    const uint8_t opcode = fetch(emu);
    kHandlers[opcode](emu);
}

void sm_interrupt(Emulator& emu, int n) {
    SubMcuState& sm = emu.sm;
    // pc is the address of the next instruction, also when the core was stopped, so op_rti resumes
    // after the STP.
    push_pc(emu);
    push(emu, sm.ps);
    sm.ps |= kSmFlagI;
    if (sm.stopped) {
        // Time spent stopped must be passed over while stopped is still true, or it would be
        // counted as ticks. The second call then works out timer_due for a running timer.
        sm_timer_sync(emu, sm.cycles);  // the timer counts again from here
        sm.stopped = false;
        sm_timer_sync(emu, sm.cycles);
    }
    // The low byte of the handler's address comes first. For n = 4, the timer, it is read from
    // 0x1FF4 and the high byte from 0x1FF5.
    const uint16_t vector = uint16_t(0x1FEC + 2 * n);
    const uint8_t lo = rd(emu, vector);
    const uint8_t hi = rd(emu, uint16_t(vector + 1));
    sm.pc = uint16_t(hi << 8 | lo);
}

// Resets the core's registers and clock and drops any idle plan; the link registers and shared RAM
// are not cleared here.
void sm_reset(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    sm.pc = 0;
    sm.a = sm.x = sm.y = sm.s = sm.ps = 0;
    sm.stopped = false;
    sm.cycles = 0;
    // A plan made before the reset must not let sm_run skip steps: with 0 here, still_idle fails
    // at any time.
    sm.idle_until = 0;
    emu.sm_quiet.until = 0;
    // The start address is read from the ROM's last two bytes, low byte first, and replaces the
    // zero put into pc above.
    const uint8_t lo = sm_read(emu, 0x1FFE);
    const uint8_t hi = sm_read(emu, 0x1FFF);
    sm.pc = uint16_t(hi << 8 | lo);
}
