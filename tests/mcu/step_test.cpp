// Small programs run through mcu_step: reset, traps, exceptions,
// interrupts with their priorities and mask, sleep, the one-step
// suppression and the cycle count.
#include "mcu_unit.h"

namespace {

uint16_t sym(const orvale_asm::AsmResult& program, const char* name) {
    auto value = program.symbol(name);
    EXPECT_TRUE(value.has_value()) << name;
    return static_cast<uint16_t>(value.value_or(0));
}

// Priority registers 0xFFF0-0xFFF3 and the enable register 0xFFFC.
void set_priority(McuUnit& unit, uint16_t address, uint8_t value) {
    unit.emu().devregs.regs[address - 0xFF80] = value;
}

// The three words of an exception frame above SP: SR, CP, PC.
struct Frame {
    uint16_t sr, cp, pc;
};
Frame frame_at(McuUnit& unit, uint16_t sp) {
    return {unit.ram_word(sp), unit.ram_word(sp + 2), unit.ram_word(sp + 4)};
}

}  // namespace

TEST(McuStep, ResetTakesVectorZero) {
    McuUnit unit;
    unit.rom().rom1[0] = 0x00;
    unit.rom().rom1[1] = 0x01;
    unit.rom().rom1[2] = 0x23;
    unit.rom().rom1[3] = 0x45;
    unit.m().r[7] = 0x1234;
    unit.m().cycles = 99;
    mcu_set_request(unit.emu(), Frt1CompareA, true);
    emu_reset(unit.emu());
    EXPECT_EQ(unit.m().cp, 0x01);
    EXPECT_EQ(unit.m().pc, 0x2345);
    EXPECT_EQ(unit.m().sr, 0x0700);
    EXPECT_EQ(unit.m().r[7], 0);
    EXPECT_EQ(unit.m().cycles, 0u);
    EXPECT_EQ(unit.m().pending_exception, -1);
    EXPECT_FALSE(mcu_request_active(unit.m(), Frt1CompareA));
    // With the mask at 7 after reset no maskable request is taken.
    set_priority(unit, 0xFFF1, 0x70);
    mcu_set_request(unit.emu(), Frt1CompareA, true);
    unit.step(3);
    EXPECT_EQ(unit.m().pc, 0x2348);
    EXPECT_EQ(unit.m().cycles, 36u);
}

TEST(McuStep, TrapAndItsReturn) {
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 19*4               ; TRAPA #3
        .vector trap3
        .org 0x1000
start:  MOV:I   #0x9000, SP
        TRAPA   #3
after:  MOV:E   #1, R0
        NOP
trap3:  MOV:E   #0x33, R1
        RTE
    )");
    unit.step(2);
    EXPECT_EQ(unit.m().pc, sym(program, "after"));
    EXPECT_TRUE((unit.m().trap_bits >> 3) & 1);
    unit.step();  // the trap is entered and its first instruction runs
    EXPECT_FALSE((unit.m().trap_bits >> 3) & 1);
    EXPECT_EQ(unit.m().r[1], 0x33);
    EXPECT_EQ(unit.m().pc, sym(program, "trap3") + 2);
    EXPECT_EQ(unit.m().r[7], 0x8FFA);
    Frame f = frame_at(unit, 0x8FFA);
    EXPECT_EQ(f.sr, 0x0700 | N);  // N from MOV:I #0x9000
    EXPECT_EQ(f.cp, 0x0000);
    EXPECT_EQ(f.pc, sym(program, "after"));
    unit.step();  // RTE
    EXPECT_EQ(unit.m().pc, sym(program, "after"));
    EXPECT_EQ(unit.m().r[7], 0x9000);
    unit.step();
    EXPECT_EQ(unit.m().r[0], 1);
    EXPECT_EQ(unit.take_output(), "");
}

// BSR with an odd SP pushes at the even address and leaves an address error
// pending; its entry pushes with the odd SP again, but that code is lost.
TEST(McuStep, AddressErrorFromAnOddStackPush) {
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 8*4
        .vector address_error
        .org 0x1000
start:  MOV:I   #0x9001, SP
        BSR     sub
        NOP
sub:    NOP
address_error:
        MOV:E   #0xAE, R0
    )");
    unit.step(2);
    EXPECT_EQ(unit.m().pending_exception, 0);
    EXPECT_EQ(unit.m().r[7], 0x8FFF);
    EXPECT_EQ(unit.ram_word(0x8FFE), sym(program, "sub") - 1);  // the return address, at the even address
    unit.step();
    EXPECT_EQ(unit.m().r[0], 0xAE);
    EXPECT_EQ(unit.m().pending_exception, -1);
    EXPECT_EQ(unit.m().r[7], 0x8FF9);
    EXPECT_EQ(unit.ram_word(0x8FFC), sym(program, "sub"));  // stacked PC
    EXPECT_EQ(unit.ram_word(0x8FF8), 0x0700 | N);           // stacked SR
    unit.step();                                            // nothing more is pending
    EXPECT_EQ(unit.m().pc, sym(program, "address_error") + 3);
}

TEST(McuStep, InvalidInstructionFromAWriteToAnImmediate) {
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 2*4
        .vector invalid
        .org 0x1000
start:  MOV:I   #0x9000, SP
        .byte   0x04, 0x11, 0x90        ; MOV:G.B R0, #0x11
next:   NOP
invalid:
        MOV:E   #0x1E, R0
    )");
    unit.step(2);
    EXPECT_EQ(unit.m().pending_exception, 1);
    EXPECT_EQ(unit.take_output(), "");
    unit.step();
    EXPECT_EQ(unit.m().r[0], 0x1E);
    EXPECT_EQ(frame_at(unit, unit.m().r[7]).pc, sym(program, "next"));
    EXPECT_EQ(unit.m().pending_exception, -1);
}

// With T set every instruction is followed by a trace entry at the next
// step; the entry clears T, the stacked SR keeps it, RTE brings it back.
TEST(McuStep, TraceAfterEveryInstruction) {
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 9*4
        .vector trace
        .org 0x1000
start:  MOV:I   #0x9000, SP
        ORC     #0x8000, SR
one:    MOV:E   #1, R0
two:    MOV:E   #2, R0
three:  MOV:E   #3, R0
        NOP
trace:  ADD:Q.W #1, R5
        RTE
    )");
    unit.step(2);  // MOV:I, ORC (its trace code is pending, ORC suppresses the next check)
    EXPECT_EQ(unit.m().sr & 0x8000, 0x8000);
    EXPECT_EQ(unit.m().pending_exception, 2);
    unit.step();  // "one" runs before anything is taken
    EXPECT_EQ(unit.m().r[0], 1);
    for (const char* next : {"two", "three"}) {
        uint16_t count = unit.m().r[5];
        unit.step();  // trace entry and the handler's first instruction
        EXPECT_EQ(unit.m().r[5], count + 1) << next;
        EXPECT_EQ(unit.m().sr & 0x8000, 0) << next;
        Frame f = frame_at(unit, 0x8FFA);
        EXPECT_EQ(f.sr & 0x8000, 0x8000) << next;
        EXPECT_EQ(f.pc, sym(program, next)) << next;
        unit.step();  // RTE: T is back; the trace code is set after it, taken after the next instruction
        EXPECT_EQ(unit.m().pc, sym(program, next));
        EXPECT_EQ(unit.m().sr & 0x8000, 0x8000);
        unit.step();
        EXPECT_EQ(unit.m().pc, sym(program, next) + 2);
        EXPECT_EQ(unit.m().pending_exception, 2);
    }
}

namespace {

// Handlers at distinct places; each handler starts with NOPs.
constexpr const char* kInterruptProgram = R"(
        .org 0
        .vector start
        .org 16*4
        .vector trap0
        .org 11*4
        .vector nmi
        .org 32*4
        .vector ext0, ext1
        .org 37*4
        .vector frt1a
        .org 41*4
        .vector frt2a
        .org 48*4
        .vector t8a
        .org 53*4
        .vector rxi
        .org 0x1000
start:  MOV:I   #0x9000, SP
        LDC     #mask, SR
        NOP
main:   NOP
        NOP
        NOP
        NOP
        .org 0x1100
trap0:  NOP
        NOP
        .org 0x1200
nmi:    NOP
        NOP
        .org 0x1300
ext0:   NOP
        NOP
        .org 0x1400
ext1:   NOP
        NOP
        .org 0x1500
frt1a:  NOP
        NOP
        .org 0x1600
frt2a:  NOP
        NOP
        .org 0x1700
t8a:    NOP
        NOP
        .org 0x1800
rxi:    NOP
        NOP
)";

orvale_asm::AsmResult boot_interrupt_program(McuUnit& unit, int mask) {
    return unit.boot(std::string("mask = ") + std::to_string(mask << 8) + "\n" + kInterruptProgram);
}

// A unit at `main` (MOV:I, LDC and the NOP after it done) with SR = mask << 8.
orvale_asm::AsmResult boot_with_mask(McuUnit& unit, int mask) {
    auto program = boot_interrupt_program(unit, mask);
    unit.step(3);
    EXPECT_EQ(unit.m().pc, sym(program, "main"));
    return program;
}

}  // namespace

// Mask 2, FRT1 compare A at level 3 and serial receive at level 6: FRT1 is
// entered first and raises the mask to 3; the next step nests the receive.
TEST(McuStep, NestedInterruptsByPriorityAndMask) {
    McuUnit unit;
    auto program = boot_interrupt_program(unit, 2);
    set_priority(unit, 0xFFF1, 0x30);
    set_priority(unit, 0xFFF3, 0x60);
    mcu_set_request(unit.emu(), Frt1CompareA, true);
    mcu_set_request(unit.emu(), SerialReceive, true);
    unit.step(3);  // held off by mask 7 and then by LDC's suppression
    EXPECT_EQ(unit.m().pc, sym(program, "main"));
    unit.set_ccr(N);
    unit.step();
    EXPECT_EQ(unit.m().pc, sym(program, "frt1a") + 1);
    EXPECT_EQ(unit.m().sr, 0x0300 | N);
    EXPECT_EQ(frame_at(unit, 0x8FFA).sr, 0x0200 | N);
    EXPECT_EQ(frame_at(unit, 0x8FFA).pc, sym(program, "main"));
    unit.step();
    EXPECT_EQ(unit.m().pc, sym(program, "rxi") + 1);
    EXPECT_EQ(unit.m().sr, 0x0600 | N);
    EXPECT_EQ(frame_at(unit, 0x8FF4).sr, 0x0300 | N);
    EXPECT_EQ(frame_at(unit, 0x8FF4).pc, sym(program, "frt1a") + 1);
    unit.step();  // both still requested, neither above 6
    EXPECT_EQ(unit.m().pc, sym(program, "rxi") + 2);
    // Entering does not clear a request.
    EXPECT_TRUE(mcu_request_active(unit.m(), Frt1CompareA));
    EXPECT_TRUE(mcu_request_active(unit.m(), SerialReceive));
}

// The scan takes the first qualifying index, even when a later request has
// a higher level; requests at or below the mask are passed over.
TEST(McuStep, FirstQualifyingIndexWins) {
    McuUnit unit;
    auto program = boot_with_mask(unit, 1);
    set_priority(unit, 0xFFF1, 0x17);  // FRT1 level 1 (= mask), FRT2 level 7
    set_priority(unit, 0xFFF2, 0x02);  // 8-bit timer level 2
    mcu_set_request(unit.emu(), Frt1CompareA, true);
    mcu_set_request(unit.emu(), Timer8CompareA, true);
    mcu_set_request(unit.emu(), Frt2CompareA, true);
    unit.step();
    EXPECT_EQ(unit.m().pc, sym(program, "frt2a") + 1);  // index 8 before 15; index 4 only equals the mask
    EXPECT_EQ(unit.m().sr & 0x0700, 0x0700);

    McuUnit second;
    program = boot_with_mask(second, 1);
    set_priority(second, 0xFFF1, 0x02);  // FRT2 level 2
    set_priority(second, 0xFFF2, 0x07);  // 8-bit timer level 7
    mcu_set_request(second.emu(), Timer8CompareA, true);
    mcu_set_request(second.emu(), Frt2CompareA, true);
    second.step();
    EXPECT_EQ(second.m().pc, sym(program, "frt2a") + 1);  // the lower index wins over the higher level
    EXPECT_EQ(second.m().sr & 0x0700, 0x0200);
    second.step();
    EXPECT_EQ(second.m().pc, sym(program, "t8a") + 1);  // 7 > 2: nested next
}

// The external requests also need their enable bit in 0xFFFC (bit 5 for
// External0, bit 6 for External1); a disabled one is passed over.
TEST(McuStep, ExternalRequestsNeedTheirEnableBit) {
    struct Case {
        uint8_t enable;
        const char* entered;
    };
    const Case cases[] = {{0x00, "rxi"}, {0x20, "ext0"}, {0x40, "ext1"}, {0x60, "ext0"}, {0x9F, "rxi"}};
    for (const Case& c : cases) {
        McuUnit unit;
        auto program = boot_with_mask(unit, 0);
        set_priority(unit, 0xFFF0, 0x11);  // both external inputs at level 1
        set_priority(unit, 0xFFF3, 0x10);  // serial at level 1
        set_priority(unit, 0xFFFC, c.enable);
        mcu_set_request(unit.emu(), External0, true);
        mcu_set_request(unit.emu(), External1, true);
        mcu_set_request(unit.emu(), SerialReceive, true);
        unit.step();
        EXPECT_EQ(unit.m().pc, sym(program, c.entered) + 1) << int(c.enable);
    }
}

TEST(McuStep, LevelZeroAndClearedRequestsAreNeverTaken) {
    McuUnit unit;
    auto program = boot_with_mask(unit, 0);
    set_priority(unit, 0xFFF1, 0x00);
    mcu_set_request(unit.emu(), Frt1CompareA, true);
    unit.step();
    EXPECT_EQ(unit.m().pc, sym(program, "main") + 1);
    set_priority(unit, 0xFFF1, 0x10);
    mcu_set_request(unit.emu(), Frt1CompareA, false);
    unit.step();
    EXPECT_EQ(unit.m().pc, sym(program, "main") + 2);
    EXPECT_FALSE(mcu_request_active(unit.m(), Frt1CompareA));
}

// Traps first (lowest number), then a pending exception, then the
// non-maskable request, then the maskable ones; one entry per step.
TEST(McuStep, ArbitrationOrder) {
    McuUnit unit;
    auto program = boot_with_mask(unit, 0);
    set_priority(unit, 0xFFF1, 0x10);
    unit.load_asm("TRAPA #5\nTRAPA #0");
    unit.m().pc = kCodeAt;
    mcu_execute(unit.emu());
    mcu_execute(unit.emu());
    // Vector 21 (TRAPA #5) points at trap0 + 1.
    unit.rom().rom1[21 * 4 + 2] = 0x11;
    unit.rom().rom1[21 * 4 + 3] = 0x01;
    unit.rom().rom1[8 * 4 + 2] = 0x19;  // address error at 0x1900
    unit.rom().rom1[8 * 4 + 3] = 0x00;
    unit.m().pending_exception = 0;
    mcu_set_request(unit.emu(), Nmi, true);
    mcu_set_request(unit.emu(), Frt1CompareA, true);
    const uint16_t order[] = {sym(program, "trap0"), static_cast<uint16_t>(sym(program, "trap0") + 1), 0x1900,
                              sym(program, "nmi")};
    for (uint16_t target : order) {
        mcu_service_interrupts(unit.emu());
        EXPECT_EQ(unit.m().pc, target);
    }
    EXPECT_EQ(unit.m().sr & 0x0700, 0x0700);  // the NMI's level
    EXPECT_EQ(unit.m().pending_exception, -1);
    // Our choice: the NMI request is taken once, not at every step.
    EXPECT_FALSE(mcu_request_active(unit.m(), Nmi));
    unit.m().sr = 0x0000;
    mcu_service_interrupts(unit.emu());
    EXPECT_EQ(unit.m().pc, sym(program, "frt1a"));
    unit.m().sr = 0x0000;
    mcu_service_interrupts(unit.emu());
    EXPECT_EQ(unit.m().pc, sym(program, "frt1a"));  // still requested
}

TEST(McuStep, PendingExceptionCodesAndTheirVectors) {
    const struct { int code, vector; } cases[] = {{0, 8}, {1, 2}, {2, 9}};
    for (auto c : cases) {
        McuUnit unit;
        unit.m().r[7] = 0x9000;
        unit.rom().rom1[c.vector * 4 + 1] = 0x02;
        unit.rom().rom1[c.vector * 4 + 2] = 0x30;
        unit.rom().rom1[c.vector * 4 + 3] = static_cast<uint8_t>(c.vector);
        unit.m().pending_exception = c.code;
        mcu_service_interrupts(unit.emu());
        EXPECT_EQ(unit.m().cp, 0x02) << c.code;
        EXPECT_EQ(unit.m().pc, 0x3000 + c.vector) << c.code;
        EXPECT_EQ(unit.m().pending_exception, -1) << c.code;
        EXPECT_EQ(unit.m().sr, 0x0700) << c.code;  // mask kept
    }
}

// A trap is taken before a qualifying interrupt and keeps the mask, so the
// interrupt follows at the next step.
TEST(McuStep, TrapBeforeAQualifyingInterrupt) {
    McuUnit unit;
    auto program = boot_with_mask(unit, 0);
    unit.load_asm("TRAPA #0");
    mcu_execute(unit.emu());
    set_priority(unit, 0xFFF1, 0x40);
    mcu_set_request(unit.emu(), Frt1CompareA, true);
    unit.step();
    EXPECT_EQ(unit.m().pc, sym(program, "trap0") + 1);
    EXPECT_EQ(unit.m().sr & 0x0700, 0x0000);
    unit.step();
    EXPECT_EQ(unit.m().pc, sym(program, "frt1a") + 1);
    EXPECT_EQ(frame_at(unit, unit.m().r[7]).pc, sym(program, "trap0") + 1);
}

TEST(McuStep, EntryStacksAndMasks) {
    struct Case {
        uint16_t sr;
        int level;
        uint16_t new_sr;
    };
    const Case cases[] = {{0x8304, 5, 0x0504},
                          {0x8700, -1, 0x0700},
                          {0x7A0F, 2, (0x7A0F & 0x78FF) | 0x0200},
                          {0x0000, 7, 0x0700}};
    for (const Case& c : cases) {
        McuUnit unit;
        unit.rom().rom1[40 * 4 + 0] = 0xEE;  // ignored
        unit.rom().rom1[40 * 4 + 1] = 0x03;
        unit.rom().rom1[40 * 4 + 2] = 0x45;
        unit.rom().rom1[40 * 4 + 3] = 0x67;
        unit.m().r[7] = 0x9000;
        unit.m().cp = 0x02;
        unit.m().pc = 0xABCD;
        unit.m().sr = c.sr;
        unit.m().sleeping = true;
        mcu_enter_exception(unit.emu(), 40, c.level);
        EXPECT_EQ(unit.m().sr, c.new_sr) << std::hex << c.sr;
        EXPECT_EQ(unit.m().cp, 0x03);
        EXPECT_EQ(unit.m().pc, 0x4567);
        EXPECT_FALSE(unit.m().sleeping);
        EXPECT_EQ(unit.m().r[7], 0x8FFA);
        Frame f = frame_at(unit, 0x8FFA);
        EXPECT_EQ(f.sr, c.sr);
        EXPECT_EQ(f.cp, 0x0002);
        EXPECT_EQ(f.pc, 0xABCD);
    }
}

// An interrupt entered with an odd SP leaves an address error for the next
// step, which is taken before the handler's second instruction.
TEST(McuStep, InterruptEntryWithAnOddStack) {
    McuUnit unit;
    auto program = boot_with_mask(unit, 0);
    unit.rom().rom1[8 * 4 + 2] = 0x19;
    unit.rom().rom1[8 * 4 + 3] = 0x00;
    unit.m().r[7] = 0x9001;
    set_priority(unit, 0xFFF3, 0x10);
    mcu_set_request(unit.emu(), SerialReceive, true);
    unit.step();
    EXPECT_EQ(unit.m().pc, sym(program, "rxi") + 1);
    EXPECT_EQ(unit.m().pending_exception, 0);
    unit.step();
    EXPECT_EQ(unit.m().pc, 0x1901);
    EXPECT_EQ(unit.m().pending_exception, -1);
}

TEST(McuStep, SleepWokenByARequest) {
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 48*4
        .vector timer
        .org 0x1000
start:  MOV:I   #0x9000, SP
        ANDC    #0xF8FF, SR     ; mask 0
        SLEEP
after:  MOV:E   #1, R0
timer:  MOV:E   #7, R1
        RTE
    )");
    unit.step(3);
    EXPECT_TRUE(unit.m().sleeping);
    const uint64_t cycles = unit.m().cycles;
    unit.step(5);  // nothing runs, time goes on
    EXPECT_EQ(unit.m().pc, sym(program, "after"));
    EXPECT_EQ(unit.m().cycles, cycles + 60);
    set_priority(unit, 0xFFF2, 0x04);
    mcu_set_request(unit.emu(), Timer8CompareA, true);
    unit.step();
    EXPECT_FALSE(unit.m().sleeping);
    EXPECT_EQ(unit.m().r[1], 7);  // the handler's first instruction ran in the same step
    EXPECT_EQ(frame_at(unit, 0x8FFA).pc, sym(program, "after"));
    mcu_set_request(unit.emu(), Timer8CompareA, false);  // the firmware acknowledges
    unit.step(2);                                        // RTE, then the instruction after SLEEP
    EXPECT_EQ(unit.m().r[0], 1);
}

TEST(McuStep, SleepWithMaskSevenDoesNotWake) {
    McuUnit unit;
    unit.run_asm("SLEEP");
    set_priority(unit, 0xFFF3, 0x70);
    mcu_set_request(unit.emu(), SerialReceive, true);
    unit.step(10);
    EXPECT_TRUE(unit.m().sleeping);
    EXPECT_EQ(unit.m().pc, kCodeAt + 1);
    mcu_set_request(unit.emu(), Nmi, true);  // the non-maskable request does
    unit.step();
    EXPECT_FALSE(unit.m().sleeping);
}

// After RTE (and LDC, ORC, ANDC) the next instruction runs before any
// interrupt is taken.
TEST(McuStep, RteFollowedByAPendingInterrupt) {
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 37*4
        .vector handler
        .org 0x1000
start:  MOV:I   #0x9000, SP
        LDC     #0x0000, SR
        NOP
loop:   ADD:Q.W #1, R0
        ADD:Q.W #1, R0
        ADD:Q.W #1, R0
        NOP
handler:
        ADD:Q.W #1, R1
        RTE
    )");
    set_priority(unit, 0xFFF1, 0x10);
    mcu_set_request(unit.emu(), Frt1CompareA, true);  // held off by mask 7, then by LDC's suppression
    unit.step(3);
    EXPECT_EQ(unit.m().pc, sym(program, "loop"));
    for (int round = 1; round <= 3; round++) {
        unit.step();  // entry + ADD:Q in the handler
        EXPECT_EQ(unit.m().r[1], round);
        unit.step();  // RTE
        EXPECT_EQ(unit.m().pc, sym(program, "loop") + 2 * (round - 1));
        unit.step();  // the instruction at the return address runs first
        EXPECT_EQ(unit.m().r[0], round);
    }
}

TEST(McuStep, ControlInstructionsSuppressOneCheck) {
    for (const char* source : {"LDC.B #0x00, BR", "ORC.B #0x00, CCR", "ANDC.B #0xFF, CCR"}) {
        McuUnit unit;
        auto program = boot_with_mask(unit, 0);
        set_priority(unit, 0xFFF3, 0x10);
        unit.load_asm(std::string(source) + "\nNOP\nNOP");
        unit.step();
        mcu_set_request(unit.emu(), SerialReceive, true);
        unit.step();                                    // suppressed: the NOP runs
        EXPECT_EQ(unit.m().pc, kCodeAt + 4) << source;  // 3 bytes of the instruction, the NOP
        unit.step();
        EXPECT_EQ(unit.m().pc, sym(program, "rxi") + 1) << source;
    }
}
