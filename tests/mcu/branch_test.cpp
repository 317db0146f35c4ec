// Branches, jumps, calls, returns, TRAPA, SCB and SLEEP.
#include "mcu_unit.h"

namespace {

// Reads the low byte as two's complement: 0x7F stays 127, 0x80 becomes -128 and 0xFF becomes -1.
int sx(int byte) { return int8_t(byte); }

// Gives the label's offset within its page, the form the 16-bit PC holds: 0x14000 becomes 0x4000,
// so the page has to be checked through cp. An undefined name fails the expectation but does not
// stop the test; the result is then 0xFFFF.
int64_t sym(const orvale_asm::AsmResult& program, const char* name) {
    auto value = program.symbol(name);
    EXPECT_TRUE(value.has_value()) << name;
    return value.value_or(-1) & 0xFFFF;
}

}  // namespace

// Every condition after CMP:E #b, R0, against the comparison it stands for.
TEST(McuBranch, ConditionsAfterACompare) {
    struct Condition {
        const char* mnemonic;
        bool (*taken)(int a, int b);  // a, b as unsigned bytes
    };
    const Condition conditions[] = {
        {"BRA", [](int, int) { return true; }},
        {"BRN", [](int, int) { return false; }},
        {"BHI", [](int a, int b) { return a > b; }},
        {"BLS", [](int a, int b) { return a <= b; }},
        {"BCC", [](int a, int b) { return a >= b; }},
        {"BCS", [](int a, int b) { return a < b; }},
        {"BNE", [](int a, int b) { return a != b; }},
        {"BEQ", [](int a, int b) { return a == b; }},
        {"BVC",
         [](int a, int b) {
             // The difference is taken in int, where it cannot wrap, so leaving the signed byte
             // range is visible: 0x80 - 0x01 is -128 - 1 = -129, an overflow.
             int d = sx(a) - sx(b);
             return d >= -128 && d <= 127;
         }},
        {"BVS",
         [](int a, int b) {
             int d = sx(a) - sx(b);
             return d < -128 || d > 127;
         }},
        {"BPL", [](int a, int b) { return ((a - b) & 0x80) == 0; }},
        {"BMI", [](int a, int b) { return ((a - b) & 0x80) != 0; }},
        {"BGE", [](int a, int b) { return sx(a) >= sx(b); }},
        {"BLT", [](int a, int b) { return sx(a) < sx(b); }},
        {"BGT", [](int a, int b) { return sx(a) > sx(b); }},
        {"BLE", [](int a, int b) { return sx(a) <= sx(b); }},
    };
    // Both sides of the signed edge (0x7F, 0x80) and of the unsigned one (0xFF, 0x00), where
    // signed and unsigned conditions part: 0x80 is above 0x7F for BHI but below it for BGT.
    const int values[] = {0x00, 0x01, 0x02, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    // One unit serves all the combinations, so each round has to set the code page, PC and R0
    // again.
    McuUnit unit;
    for (const Condition& cond : conditions)
        for (const char* form : {"", ":16"}) {
            // not_taken directly follows the branch, so its address adapts to the length of either
            // form. b is left open as a symbol and gets its value at assembly.
            std::string source = std::string("CMP:E #b, R0\n") + cond.mnemonic + form +
                                 " taken\nnot_taken: NOP\n.org 0x1040\ntaken: NOP\n";
            for (int a : values)
                for (int b : values) {
                    orvale_asm::AsmResult program =
                        orvale_asm::assemble(".org 0x1000\n" + source, {{"b", b}});
                    // Leaves the test on an assembly error; otherwise the steps below would run
                    // the program that the previous round left in ROM 1.
                    ASSERT_TRUE(program.ok()) << program.error_text();
                    orvale_asm::place_rom1(program, unit.rom().rom1);
                    unit.m().cp = 0;
                    unit.m().pc = kCodeAt;
                    // The 0x55 in the high byte must not matter: CMP:E compares the low byte only,
                    // and a word compare would never find R0 equal to b.
                    unit.m().r[0] = static_cast<uint16_t>(0x5500 | a);
                    // One step for the compare, one for the branch.
                    unit.step(2);
                    bool taken = cond.taken(a, b);
                    EXPECT_EQ(unit.m().pc, sym(program, taken ? "taken" : "not_taken"))
                        << cond.mnemonic << form << " a=" << a << " b=" << b;
                }
        }
}

// Covers the displacement widths and which jumps may change the code page. BRA back lies below its
// own address, so its byte displacement has to be sign-extended.
TEST(McuBranch, DisplacementsAndJumps) {
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 0x1000
back:   NOP
start:  BRA:16 far             ; d:16
        .org 0x1050
far:    BRA back               ; d:8 backwards
        .org 0x2000
        MOV:I #target, R3
        JMP @R3
target: PJMP @elsewhere
        .org 0x12345
elsewhere:
        .byte 0x10, 0x20, 0x00  ; JMP @0x2000, here in page 1
    )");
    EXPECT_EQ(unit.m().pc, sym(program, "start"));
    unit.step();
    EXPECT_EQ(unit.m().pc, 0x1050);
    unit.step();
    EXPECT_EQ(unit.m().pc, 0x1000);
    // Nothing in the first part leads to 0x2000, so the PC is moved there by hand; cp is still 0.
    unit.m().pc = 0x2000;
    unit.step(3);  // MOV:I, JMP @R3, PJMP
    EXPECT_EQ(unit.m().cp, 0x01);
    EXPECT_EQ(unit.m().pc, 0x2345);
    // The target is 1:2000, not the 0:2000 that held MOV:I: JMP replaces the PC and leaves cp
    // alone.
    unit.step();  // JMP stays in the code page
    EXPECT_EQ(unit.m().cp, 0x01);
    EXPECT_EQ(unit.m().pc, 0x2000);
}

// The callees consist of a bare return, so each return label is also where the run-up to the next
// call begins. The table rows must therefore keep the order of the calls in the program.
TEST(McuBranch, CallsAndReturns) {
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 0x1000
start:  MOV:I #0x9000, SP
        BSR sub8
ret1:   BSR:16 sub16
ret2:   JSR @sub16
ret3:   MOV:I #sub8, R2
        JSR @R2
ret4:   PJSR @far
ret5:   MOV:I #0x0001, R4
        MOV:I #0x4000, R5
        PJSR @R4                ; register pair R4:R5 = page 1, 0x4000
ret6:   NOP
sub8:   RTS
sub16:  RTS
        .org 0x14000
far:    PRTS
    )");
    unit.step();  // MOV:I
    struct Call {
        int steps_to_call;
        const char* callee;
        const char* return_label;
        uint8_t callee_page;
        bool page_stacked;
    };
    const Call calls[] = {
        {1, "sub8", "ret1", 0, false}, {1, "sub16", "ret2", 0, false}, {1, "sub16", "ret3", 0, false},
        {2, "sub8", "ret4", 0, false}, {1, "far", "ret5", 1, true},    {3, "far", "ret6", 1, true},
    };
    for (const Call& c : calls) {
        unit.step(c.steps_to_call);
        EXPECT_EQ(unit.m().cp, c.callee_page) << c.callee;
        EXPECT_EQ(unit.m().pc, sym(program, c.callee) & 0xFFFF) << c.callee;
        // A page call pushes two words, taking SP from 0x9000 to 0x8FFC; a call within the page
        // pushes one and stops at 0x8FFE. The return PC goes first, so it is at 0x8FFE in both
        // cases.
        if (c.page_stacked) {
            EXPECT_EQ(unit.m().r[7], 0x8FFC) << c.callee;
            EXPECT_EQ(unit.ram_word(0x8FFC), 0x0000) << c.callee;  // CP as the word 0x00CP
        } else {
            EXPECT_EQ(unit.m().r[7], 0x8FFE) << c.callee;
        }
        EXPECT_EQ(unit.ram_word(0x8FFE), sym(program, c.return_label)) << c.callee;
        unit.step();  // RTS / PRTS
        EXPECT_EQ(unit.m().cp, 0);
        EXPECT_EQ(unit.m().pc, sym(program, c.return_label)) << c.callee;
        EXPECT_EQ(unit.m().r[7], 0x9000);
    }
    EXPECT_EQ(unit.take_output(), "");
    EXPECT_EQ(unit.m().pending_exception, -1);
}

// RTD releases arguments after the return; an odd SP afterwards is only
// reported. RTD #xx:16 consumes one immediate byte, returns and reports.
TEST(McuBranch, ReturnAndDeallocate) {
    McuUnit unit;
    // The return pops one word, 0x8FFE to 0x9000, and the immediate is added after that: 0x9000 +
    // 6 = 0x9006.
    unit.m().r[7] = 0x8FFE;
    unit.set_ram_word(0x8FFE, 0x2468);
    unit.run_asm("RTD #6");
    EXPECT_EQ(unit.m().pc, 0x2468);
    EXPECT_EQ(unit.m().r[7], 0x9006);
    EXPECT_EQ(unit.take_output(), "");

    // Only SP needs resetting, as the return address is still in RAM. 0x9000 - 3 = 0x8FFD is odd,
    // and the report names 0x2468, the address returned to, not that of the RTD.
    unit.m().r[7] = 0x8FFE;
    unit.run_asm("RTD #-3");
    EXPECT_EQ(unit.m().r[7], 0x8FFD);
    EXPECT_EQ(unit.take_output(), diag(0, 0x2468));
    EXPECT_EQ(unit.m().pending_exception, -1);

    unit.m().r[7] = 0x8FFE;
    unit.run_asm("RTD #0x0004:16");
    EXPECT_EQ(unit.m().pc, 0x2468);
    // Just the popped word is released; adding the 4 would have given 0x9004.
    EXPECT_EQ(unit.m().r[7], 0x9000);
    EXPECT_EQ(unit.take_output(), diag(0, 0x2468));
}

// RTE pops SR, CP and PC upwards from the lowest address, three words in all: 0x8FFA + 6 = 0x9000.
// The SR value has bits in its upper byte, which would be lost if only the condition codes were
// restored.
TEST(McuBranch, ReturnFromException) {
    McuUnit unit;
    unit.m().r[7] = 0x8FFA;
    unit.set_ram_word(0x8FFA, 0x8504);  // SR, all 16 bits as stacked
    unit.set_ram_word(0x8FFC, 0x0002);  // CP
    unit.set_ram_word(0x8FFE, 0x3456);  // PC
    unit.run_asm("RTE");
    EXPECT_EQ(unit.m().sr, 0x8504);
    EXPECT_EQ(unit.m().cp, 0x02);
    EXPECT_EQ(unit.m().pc, 0x3456);
    EXPECT_EQ(unit.m().r[7], 0x9000);
    EXPECT_TRUE(unit.m().skip_interrupt_check);
}

// SCB/F always counts; SCB/NE counts only when Z = 1 and SCB/EQ only when
// Z = 0. Counting decrements Rn and branches unless it reached -1.
TEST(McuBranch, SubtractCountAndBranch) {
    // The count ends at -1 rather than 0, so a counter of 1 still branches once more and a counter
    // of 0 falls through as 0xFFFF.
    struct Case {
        const char* mnemonic;
        uint16_t z;
        uint16_t before, after;
        bool branch;
    };
    const Case cases[] = {
        {"SCB/F", 0, 0x0000, 0xFFFF, false},  {"SCB/F", 0, 0x0001, 0x0000, true},
        {"SCB/F", Z, 0x0005, 0x0004, true},   {"SCB/NE", 0, 0x0005, 0x0005, false},
        {"SCB/NE", Z, 0x0005, 0x0004, true},  {"SCB/NE", Z, 0x0000, 0xFFFF, false},
        {"SCB/EQ", Z, 0x0005, 0x0005, false}, {"SCB/EQ", 0, 0x0005, 0x0004, true},
    };
    for (const Case& c : cases) {
        McuUnit unit;
        unit.m().r[3] = c.before;
        // C is set along with the chosen Z, so a decrement that touched the flags would show.
        unit.set_ccr(c.z | C);
        unit.run_asm(std::string(c.mnemonic) + " R3, loop\n.org 0x0FF0\nloop: NOP");
        EXPECT_EQ(unit.m().r[3], c.after) << c.mnemonic << " " << c.before;
        EXPECT_EQ(unit.m().pc, c.branch ? 0x0FF0 : kCodeAt + 3) << c.mnemonic << " " << c.before;
        EXPECT_EQ(unit.ccr(), c.z | C) << c.mnemonic;  // flags unchanged
    }
    // 0xB7 and 0xC0 lie just outside 0xB8-0xBF, the second bytes that name R0 to R7.
    for (uint8_t opcode : {0x01, 0x06, 0x07})
        for (uint8_t second : {0x00, 0xB7, 0xC0, 0xFF}) {
            McuUnit unit;
            unit.m().r[0] = 0x0005;
            // Z is set so that the count condition of each opcode holds; the unchanged R0 then
            // comes from the rejected second byte and not from the condition.
            unit.set_ccr(opcode == 0x07 ? 0 : Z);
            unit.run({opcode, second, 0x10});  // second byte out of range: displacement not consumed
            EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 2)) << int(opcode) << " " << int(second);
            EXPECT_EQ(unit.m().pc, kCodeAt + 2);
            EXPECT_EQ(unit.m().r[0], 0x0005);
        }
}

TEST(McuBranch, TrapaSleepAndBadSecondBytes) {
    McuUnit unit;
    unit.run_asm("TRAPA #3");
    EXPECT_EQ(unit.m().pc, kCodeAt + 2);
    // TRAPA #3 only records its request as bit 3 of trap_bits; R7 still being 0 shows that nothing
    // has been stacked.
    EXPECT_TRUE((unit.m().trap_bits >> 3) & 1);
    EXPECT_EQ(unit.m().r[7], 0);  // entered by the next step, not this one

    McuUnit other;
    // The TRAPA opcode with a second byte that names no vector: it is reported and none of the
    // sixteen request bits may be set.
    other.run({0x08, 0x20});
    EXPECT_EQ(other.take_output(), diag(0, kCodeAt + 2));
    for (int k = 0; k < 16; k++) EXPECT_FALSE((other.m().trap_bits >> k) & 1);
    for (uint8_t second : {0x00, 0x18, 0xC7, 0xE0, 0xFF}) {
        other.run({0x11, second});
        // take_output also empties the text, so each round sees its own single report.
        EXPECT_EQ(other.take_output(), diag(0, kCodeAt + 2)) << int(second);
    }
    other.run_asm("SLEEP");
    EXPECT_TRUE(other.m().sleeping);
    // The PC is already past the one-byte SLEEP while the unit sleeps.
    EXPECT_EQ(other.m().pc, kCodeAt + 1);
}

// A call between pages stacks the return PC and then the caller's code page
// as the word 0x00CP; PRTS takes both back.
TEST(McuBranch, PageCallStacksTheCodePage) {
    // Caller and callee are in different non-zero pages, 3 and 2, so stacking the callee's page
    // instead of the caller's would show at 0x8FFC.
    McuUnit unit;
    auto program = unit.boot(R"(
        .org 0
        .vector start
        .org 0x31000
start:  MOV:I #0x9000, SP
        PJSR @0x24000
back:   NOP
        .org 0x24000
        PRTS
    )");
    EXPECT_EQ(unit.m().cp, 3);
    unit.step(2);
    EXPECT_EQ(unit.m().cp, 2);
    EXPECT_EQ(unit.m().pc, 0x4000);
    EXPECT_EQ(unit.m().r[7], 0x8FFC);
    EXPECT_EQ(unit.ram_word(0x8FFC), 0x0003);
    EXPECT_EQ(unit.ram_word(0x8FFE), sym(program, "back"));
    unit.step();
    EXPECT_EQ(unit.m().cp, 3);
    EXPECT_EQ(unit.m().pc, sym(program, "back"));
    EXPECT_EQ(unit.m().r[7], 0x9000);
}
