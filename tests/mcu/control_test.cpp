// Control registers: LDC, STC, ORC and ANDC, their codes and sizes.
#include "mcu_unit.h"

namespace {

struct Regs {
    uint16_t sr;
    uint8_t br, ep, dp, tp;
};

void set_regs(McuState& m, const Regs& r) {
    m.sr = r.sr;
    m.br = r.br;
    m.ep = r.ep;
    m.dp = r.dp;
    m.tp = r.tp;
}

void expect_regs(const McuState& m, const Regs& r, const std::string& what) {
    EXPECT_EQ(m.sr, r.sr) << what;
    EXPECT_EQ(m.br, r.br) << what;
    EXPECT_EQ(m.ep, r.ep) << what;
    EXPECT_EQ(m.dp, r.dp) << what;
    EXPECT_EQ(m.tp, r.tp) << what;
}

const Regs kStart = {0x0304, 0x10, 0x3C, 0x01, 0x00};

}  // namespace

TEST(McuControl, LoadControlRegister) {
    struct Case {
        const char* source;
        Regs after;
    };
    const Case cases[] = {
        {"LDC #0xFFFF, SR", {0x870F, 0x10, 0x3C, 0x01, 0x00}},
        {"LDC #0x0502, SR", {0x0502, 0x10, 0x3C, 0x01, 0x00}},
        {"LDC.B #0xF9, CCR", {0x0309, 0x10, 0x3C, 0x01, 0x00}},
        {"LDC.B #0x81, BR", {0x0304, 0x81, 0x3C, 0x01, 0x00}},
        {"LDC.B #0x82, EP", {0x0304, 0x10, 0x82, 0x01, 0x00}},
        {"LDC.B #0x83, DP", {0x0304, 0x10, 0x3C, 0x83, 0x00}},
        {"LDC.B #0x84, TP", {0x0304, 0x10, 0x3C, 0x01, 0x84}},
        {"LDC.W #0x1285, DP", {0x0304, 0x10, 0x3C, 0x85, 0x00}},  // word: the low byte
        {"LDC.W R1, EP", {0x0304, 0x10, 0x34, 0x01, 0x00}},
        {"LDC.B @R2, BR", {0x0304, 0xA5, 0x3C, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        McuUnit unit;
        set_regs(unit.m(), kStart);
        unit.m().r[1] = 0x1234;
        unit.m().r[2] = 0x8100;
        unit.rom().rom2[0x18100] = 0xA5;  // page 1 = DP
        unit.run_asm(c.source);
        expect_regs(unit.m(), c.after, c.source);
        EXPECT_TRUE(unit.m().skip_interrupt_check) << c.source;
        EXPECT_EQ(unit.take_output(), "") << c.source;
    }
}

TEST(McuControl, StoreControlRegister) {
    struct Case {
        const char* source;
        uint16_t r0_after;
    };
    const Case cases[] = {
        {"STC SR, R0", 0x870F},     // the reserved bits read as 0
        {"STC.B CCR, R0", 0x550F},  // low byte only
        {"STC.W BR, R0", 0x1010},   // a page register in both halves
        {"STC.W EP, R0", 0x3C3C},  {"STC.B DP, R0", 0x5501}, {"STC.B TP, R0", 0x5580},
    };
    for (const Case& c : cases) {
        McuUnit unit;
        set_regs(unit.m(), {0xFFFF, 0x10, 0x3C, 0x01, 0x80});
        unit.m().r[0] = 0x5555;
        unit.run_asm(c.source);
        EXPECT_EQ(unit.m().r[0], c.r0_after) << c.source;
        EXPECT_EQ(unit.m().sr, 0xFFFF) << c.source;  // flags unchanged
        EXPECT_FALSE(unit.m().skip_interrupt_check) << c.source;
    }
    McuUnit unit;
    unit.m().r[1] = 0x8100;
    unit.m().dp = 0x00;
    unit.m().tp = 0x77;
    unit.run_asm("STC.B TP, @R1");
    EXPECT_EQ(unit.ram(0x8100), 0x77);
    unit.run({0x04, 0x00, 0x9D});  // STC.B DP, #0: invalid instruction
    EXPECT_EQ(unit.m().pending_exception, 1);
    EXPECT_EQ(unit.take_output(), "");
}

// STC with a code it does not know prints the diagnostic and stores 0;
// LDC prints and loads nothing, but still suppresses the next check.
TEST(McuControl, UnknownCodesOfLdcAndStc) {
    struct Case {
        uint8_t ea, operation;
    };
    const Case stc_cases[] = {{0xA8, 0x99}, {0xA8, 0x9A}, {0xA8, 0x9E}, {0xA8, 0x9F},
                              {0xA0, 0x98}, {0xA0, 0x9A}, {0xA0, 0x9E}};
    for (const Case& c : stc_cases) {
        McuUnit unit;
        set_regs(unit.m(), kStart);
        unit.m().r[0] = 0x5555;
        unit.run({c.ea, c.operation});
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 2)) << int(c.operation);
        EXPECT_EQ(unit.m().r[0], (c.ea & 8) ? 0x0000 : 0x5500) << int(c.operation);
        expect_regs(unit.m(), kStart, "STC");
    }
    const Case ldc_cases[] = {{0xA8, 0x89}, {0xA8, 0x8A}, {0xA8, 0x8E}, {0xA8, 0x8F},
                              {0xA0, 0x88}, {0xA0, 0x8A}, {0xA0, 0x8E}};
    for (const Case& c : ldc_cases) {
        McuUnit unit;
        set_regs(unit.m(), kStart);
        unit.m().r[0] = 0xFFFF;
        unit.run({c.ea, c.operation});
        EXPECT_EQ(unit.take_output(), diag(0, kCodeAt + 2)) << int(c.operation);
        expect_regs(unit.m(), kStart, "LDC");
        EXPECT_TRUE(unit.m().skip_interrupt_check);
    }
}

TEST(McuControl, OrAndAndControlRegister) {
    struct Case {
        const char* source;
        Regs before, after;
    };
    const Case cases[] = {
        {"ORC #0x8000, SR", {0x0304, 0, 0, 0, 0}, {0x8304, 0, 0, 0, 0}},
        {"ORC #0x74F0, SR", {0x0304, 0, 0, 0, 0}, {0x0704, 0, 0, 0, 0}},  // reserved bits dropped
        {"ORC.B #0x83, CCR", {0x0304, 0, 0, 0, 0}, {0x0307, 0, 0, 0, 0}},
        {"ORC.B #0x03, BR", {0x030F, 0x10, 0, 0, 0}, {0x0301, 0x13, 0, 0, 0}},  // nz: N, Z, V cleared
        {"ORC.B #0x80, TP", {0x0300, 0, 0, 0, 0x01}, {0x0308, 0, 0, 0, 0x81}},
        {"ORC.W #0x8000, DP", {0x0300, 0, 0, 0x01, 0}, {0x0308, 0, 0, 0x01, 0}},  // nz on 0x8101
        {"ORC.W #0x0002, EP", {0x0300, 0, 0x00, 0, 0}, {0x0300, 0, 0x02, 0, 0}},
        {"ANDC #0xF8FF, SR", {0x8704, 0, 0, 0, 0}, {0x8004, 0, 0, 0, 0}},
        {"ANDC.B #0xFE, CCR", {0x870F, 0, 0, 0, 0}, {0x870E, 0, 0, 0, 0}},
        {"ANDC.B #0x00, DP", {0x0300, 0, 0, 0x55, 0}, {0x0304, 0, 0, 0x00, 0}},
        {"ANDC.B #0xF0, TP", {0x0309, 0, 0, 0, 0x93}, {0x0309, 0, 0, 0, 0x90}},
        {"ANDC.W #0x00F0, EP", {0x030F, 0, 0x3C, 0, 0}, {0x0301, 0, 0x30, 0, 0}},  // nz on 0x0030
        {"ANDC.W #0xFF00, BR", {0x0300, 0x3C, 0, 0, 0}, {0x0300, 0x00, 0, 0, 0}},  // nz on 0x3C00
    };
    for (const Case& c : cases) {
        McuUnit unit;
        set_regs(unit.m(), c.before);
        unit.run_asm(c.source);
        expect_regs(unit.m(), c.after, c.source);
        EXPECT_TRUE(unit.m().skip_interrupt_check) << c.source;
        EXPECT_EQ(unit.take_output(), "") << c.source;
    }
}

// ORC/ANDC with a code they do not take print the line twice; codes 2, 6
// and 7 then set N and Z from the immediate (ORC) or from 0 (ANDC).
TEST(McuControl, UnknownCodesOfOrcAndAndc) {
    struct Case {
        std::vector<uint8_t> code;
        uint16_t ccr_after;  // from V | C
    };
    const Case cases[] = {
        {{0x0C, 0x80, 0x00, 0x49}, V | C},  // ORC.W #0x8000, code 1: nothing else
        {{0x0C, 0x80, 0x00, 0x4A}, N | C},  // ORC.W, code 2: nz on 0x8000
        {{0x0C, 0x00, 0x00, 0x4E}, Z | C},  // ORC.W #0, code 6
        {{0x0C, 0x80, 0x00, 0x4F}, N | C},  // ORC.W, code 7 (TP has no word form)
        {{0x04, 0x80, 0x48}, V | C},        // ORC.B, code 0: nothing else
        {{0x04, 0x80, 0x4A}, N | C},        // ORC.B, code 2: nz (byte) on 0x80
        {{0x04, 0x00, 0x4E}, Z | C},       {{0x0C, 0xFF, 0xFF, 0x59}, V | C},  // ANDC.W, code 1
        {{0x0C, 0xFF, 0xFF, 0x5A}, Z | C},                                     // ANDC.W, code 2: nz on 0
        {{0x0C, 0xFF, 0xFF, 0x5F}, Z | C}, {{0x04, 0xFF, 0x58}, V | C},        // ANDC.B, code 0
        {{0x04, 0xFF, 0x5E}, Z | C},                                           // ANDC.B, code 6
    };
    for (const Case& c : cases) {
        McuUnit unit;
        set_regs(unit.m(), {static_cast<uint16_t>(0x0300 | V | C), 0x11, 0x22, 0x33, 0x44});
        unit.run(c.code);
        const std::string line = diag(0, kCodeAt + c.code.size());
        EXPECT_EQ(unit.take_output(), line + line) << int(c.code.back());
        expect_regs(unit.m(), {static_cast<uint16_t>(0x0300 | c.ccr_after), 0x11, 0x22, 0x33, 0x44},
                    "code " + std::to_string(c.code.back()));
        EXPECT_TRUE(unit.m().skip_interrupt_check);
    }
}
