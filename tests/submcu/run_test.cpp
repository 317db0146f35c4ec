// The sub-MCU against the main MCU's clock: instruction pace, timer,
// MIDI receiver and interrupt sources.
#include <gtest/gtest.h>

#include <vector>

#include "submcu/sm_unit.h"

namespace {

// A unit whose sub-MCU spins on `BRA *` at 0x1000 with interrupts enabled.
struct SpinUnit : SmUnit {
    SpinUnit() {
        rom(0x1000, {0x80, 0xFE});
        reset();
    }
};

TEST(SubMcuRun, FiveUnitsPerMainCycleAndFortyEightPerInstruction) {
    // Counting NOPs: pc tells how many instructions ran.
    SmUnit u;
    for (uint16_t a = 0x1000; a < 0x1F00; ++a) u.rom(a, {0xEA});
    u.reset();
    Emulator& emu = *u.emu;
    emu.mcu.cycles = 12;
    sm_run(emu);
    EXPECT_EQ(emu.sm.pc, 0x1002);  // at times 0 and 48
    EXPECT_EQ(emu.sm.cycles, 96u);
    // Over many steps: ceil(5 * cycles / 48) instructions.
    for (uint64_t main_cycles : {24u, 36u, 120u, 1200u, 9600u}) {
        emu.mcu.cycles = main_cycles;
        sm_run(emu);
        const uint64_t expected = (5 * main_cycles + 47) / 48;
        EXPECT_EQ(emu.sm.pc, 0x1000 + expected) << main_cycles;
        EXPECT_EQ(emu.sm.cycles, 48 * expected);
    }
}

// Timer fires (0xFC bit 3) seen per instruction, against the rule: with both
// counters at 0 the first tick fires, then every (FD + 1) * (FE + 1) ticks.
TEST(SubMcuRun, TimerReloads) {
    struct Case { uint8_t fd, fe; };
    for (Case c : {Case{1, 2}, Case{3, 1}, Case{0, 2}, Case{2, 0}, Case{4, 4}}) {
        SCOPED_TRACE(testing::Message() << "FD=" << int(c.fd) << " FE=" << int(c.fe));
        SpinUnit u;
        u.reg(0xFD) = c.fd;
        u.reg(0xFE) = c.fe;
        const uint64_t period = uint64_t(c.fd + 1) * (c.fe + 1);
        for (uint64_t i = 1; i <= 60; ++i) {  // instruction i covers ticks 3i-2 .. 3i
            u.reg(0xFC) = 0;
            u.emu->mcu.cycles = (48 * i - 47 + 4) / 5;  // just enough for instruction i
            sm_run(*u.emu);
            ASSERT_EQ(u.emu->sm.cycles, 48 * i);
            bool fires = false;
            for (uint64_t tick = 3 * i - 2; tick <= 3 * i; ++tick) fires |= (tick - 1) % period == 0;
            EXPECT_EQ((u.reg(0xFC) & 0x08) != 0, fires) << "instruction " << i;
        }
    }
}

TEST(SubMcuRun, StoppedTimerHoldsItsCountersAndKeepsPace) {
    SpinUnit u;
    Emulator& emu = *u.emu;
    u.reg(0xFD) = 3;
    u.reg(0xFE) = 7;
    // Instruction 1, ticks 1-3: prescaler 0 -> reload 3 with the timer at 0
    // firing and reloading 7; then 2, 1.
    emu.mcu.cycles = 1;
    sm_run(emu);
    EXPECT_EQ(sm_read(emu, 0xFD), 1);
    EXPECT_EQ(sm_read(emu, 0xFE), 7);
    sm_write(emu, 0xFF, 0x20);
    u.run_main_cycles(1000);
    EXPECT_EQ(sm_read(emu, 0xFD), 1);
    EXPECT_EQ(sm_read(emu, 0xFE), 7);
    // Started again it goes on from there, three ticks per instruction and no
    // catching up: 1 -> 0, then reload 3 with the timer 7 -> 6, then 2.
    sm_write(emu, 0xFF, 0x00);
    const uint64_t before = emu.sm.cycles;
    while (emu.sm.cycles == before) u.run_main_cycles(1);
    EXPECT_EQ(emu.sm.cycles, before + 48);
    EXPECT_EQ(sm_read(emu, 0xFD), 2);
    EXPECT_EQ(sm_read(emu, 0xFE), 6);
}

TEST(SubMcuRun, TimerDoesNotCountWhileTheCoreIsStopped) {
    SmUnit u;
    u.rom(0x1000, {0x42});  // STP
    u.reset();
    // Counters and reloads 0: a running timer would fire at its first tick.
    // The stopped state is read after the instruction, so STP's own ticks
    // are not counted either.
    u.run_main_cycles(1);
    EXPECT_TRUE(u.emu->sm.stopped);
    EXPECT_EQ(u.reg(0xFC) & 0x08, 0);
    u.run_main_cycles(1000);
    EXPECT_EQ(u.reg(0xFC) & 0x08, 0);
    EXPECT_EQ(sm_read(*u.emu, 0xFD), 0);
    EXPECT_EQ(sm_read(*u.emu, 0xFE), 0);
    // An interrupt entry ends the stop: the timer counts from the entry on,
    // without making up for the stopped time. Its first tick fires.
    sm_interrupt(*u.emu, 0);
    u.reg(0xFD) = 0;
    EXPECT_EQ(u.reg(0xFC) & 0x08, 0);
    const uint64_t before = u.emu->sm.cycles;
    while (u.emu->sm.cycles == before) u.run_main_cycles(1);
    EXPECT_EQ(u.reg(0xFC) & 0x08, 0x08);
}

// The timer against the tick-by-tick rule, with the firmware changing the
// reload values and the stop bit and reading the counters at random times.
TEST(SubMcuRun, TimerMatchesTickByTickCountingUnderRandomChanges) {
    struct Reference {
        uint8_t p = 0, q = 0;
        uint64_t time = 0;
        bool fired = false;
        void run_to(uint64_t t, uint8_t fd, uint8_t fe, bool halted) {
            if (time >= t) return;
            if (halted) {
                while (time < t) time += 16;
                return;
            }
            while (time < t) {
                if (p != 0) {
                    --p;
                } else {
                    p = fd;
                    if (q != 0) {
                        --q;
                    } else {
                        fired = true;
                        q = fe;
                    }
                }
                time += 16;
            }
        }
    };
    uint32_t rng = 12345;
    auto next = [&] { return rng = rng * 1664525u + 1013904223u, rng >> 8; };
    for (int round = 0; round < 20; ++round) {
        SpinUnit u;
        Emulator& emu = *u.emu;
        Reference ref;
        uint8_t fd = 0, fe = 0, ff = 0;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t what = next() % 100;
            if (what < 4) {
                fd = uint8_t(next() % (what < 2 ? 4 : 256));
                sm_write(emu, 0xFD, fd);
            } else if (what < 8) {
                fe = uint8_t(next() % (what < 6 ? 4 : 256));
                sm_write(emu, 0xFE, fe);
            } else if (what < 10) {
                ff = (next() & 1) ? 0x20 : 0x00;
                sm_write(emu, 0xFF, ff);
            } else if (what < 15) {
                ASSERT_EQ(sm_read(emu, 0xFD), ref.p) << "step " << step;
                ASSERT_EQ(sm_read(emu, 0xFE), ref.q) << "step " << step;
            } else {
                // One or more instructions; after each, the rule runs to its end.
                const uint64_t n = 1 + next() % (what < 90 ? 3 : 400);
                for (uint64_t i = 0; i < n; ++i) {
                    const uint64_t t = emu.sm.cycles + 48;
                    emu.mcu.cycles = emu.sm.cycles / 5 + 1;  // one instruction
                    sm_run(emu);
                    ASSERT_EQ(emu.sm.cycles, t);
                    ref.run_to(t, fd, fe, ff & 0x20);
                    ASSERT_EQ((u.reg(0xFC) & 0x08) != 0, ref.fired) << "step " << step;
                    u.reg(0xFC) = 0;
                    ref.fired = false;
                }
            }
        }
    }
}

// The receiver, with the test playing the firmware: it reads 0xE8 whenever
// a byte waits. Records the sub-MCU time of each arrival.
std::vector<uint64_t> arrivals(SpinUnit& u, size_t count, uint64_t read_delay_units = 0) {
    Emulator& emu = *u.emu;
    std::vector<uint64_t> times;
    uint64_t arrived_at = 0;
    while (times.size() < count && emu.mcu.cycles < 1000000) {
        u.run_main_cycles(1);
        if (emu.sm.rx_full && arrived_at == 0) {
            arrived_at = emu.sm.cycles;
            times.push_back(arrived_at);
        }
        if (emu.sm.rx_full && emu.sm.cycles >= arrived_at + read_delay_units) {
            sm_read(emu, 0xE8);
            arrived_at = 0;
        }
    }
    return times;
}

TEST(SubMcuRun, ReceiverPace) {
    SpinUnit u;
    const uint8_t msg[] = {0x90, 0x3C, 0x7F, 0x80};
    midi_queue_push(u.emu->midi, msg, sizeof msg);
    u.reg(0xE6) = 0x04;
    // First byte at the end of the first instruction; then 12048 units after
    // the start of the instruction that took the previous one.
    const std::vector<uint64_t> t = arrivals(u, 4);
    EXPECT_EQ(t, (std::vector<uint64_t>{48, 48 + 12000, 48 + 24000, 48 + 36000}));
    EXPECT_EQ(u.emu->sm.rx_byte, 0x80);
}

TEST(SubMcuRun, ReceiverWaitsForTheFirmwareToReadE8) {
    SpinUnit u;
    const uint8_t msg[] = {0xF8, 0xFE, 0xF8};
    midi_queue_push(u.emu->midi, msg, sizeof msg);
    u.reg(0xE6) = 0x04;
    // The firmware reads each byte 30000 units (625 instructions) after it
    // arrived: the next one comes at the end of the instruction after the read.
    const std::vector<uint64_t> t = arrivals(u, 3, 30000);
    EXPECT_EQ(t, (std::vector<uint64_t>{48, 48 + 30048, 48 + 2 * 30048}));
}

TEST(SubMcuRun, ReceiverTakesNothingWhileDisabled) {
    SpinUnit u;
    const uint8_t msg[] = {0x90};
    midi_queue_push(u.emu->midi, msg, sizeof msg);
    u.run_main_cycles(10000);
    EXPECT_FALSE(u.emu->sm.rx_full);
    EXPECT_TRUE(midi_queue_pending(u.emu->midi));
    EXPECT_EQ(u.reg(0xFC) & 0x40, 0);
    u.reg(0xE6) = 0x04;
    u.run_main_cycles(10);
    EXPECT_TRUE(u.emu->sm.rx_full);
    EXPECT_EQ(u.emu->sm.rx_byte, 0x90);
    EXPECT_EQ(u.reg(0xFC) & 0x40, 0x40);
    EXPECT_FALSE(midi_queue_pending(u.emu->midi));
}

// Every source raised at once, each enabled: the handlers log their vector
// number at 0x30 + x, so the log is the order in which they were taken.
TEST(SubMcuRun, InterruptSourcesInPriorityOrder) {
    SmUnit u;
    u.rom(0x1000, {0x80, 0xFE});  // BRA *
    for (int n = 0; n <= 8; ++n) {
        const uint16_t h = uint16_t(0x1100 + 8 * n);
        u.rom(h, {0xA9, uint8_t(n), 0x95, 0x30, 0xE8, 0x40});  // LDA #n; STA $30,X; INX; RTI
        u.set_vector(uint16_t(0x1FEC + 2 * n), h);
    }
    u.reset();
    Emulator& emu = *u.emu;
    emu.sm.s = 0x7F;
    u.reg(0xE6) = 0x08;  // enables source 8, and (bit 4 = 0) source 2
    u.reg(0xEA) = 0x08;  // 7, 1
    u.reg(0xEE) = 0x08;  // 6, 0
    u.reg(0xFF) = 0xE0;  // 5 and 4; timer stopped
    u.reg(0xFB) = 0xFF;
    u.reg(0xFC) = 0xFF;
    u.reg(0xFA) = 0xC0;  // source 3
    u.run_main_cycles(1000);
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(u.peek(uint16_t(0x30 + i)), 8 - i) << i;
    EXPECT_EQ(emu.sm.x, 9);
    EXPECT_EQ(u.reg(0xFC), 0x00);
    EXPECT_EQ(u.reg(0xFA), 0x40);
    EXPECT_EQ(emu.sm.ps & kSmFlagI, 0);
    EXPECT_EQ(u.output(), "");
}

// One source at a time: the conditions that must all hold.
TEST(SubMcuRun, InterruptSourceConditions) {
    struct Reg { uint8_t r, v; };
    struct Case { const char* name; std::vector<Reg> regs; int taken; uint8_t fc_after; };
    const Case cases[] = {
        {"receive: 0xEA b3, 0xFB b6, 0xFC b6", {{0xEA, 0x08}, {0xFB, 0x40}, {0xFC, 0x40}}, 7, 0x00},
        {"receive without 0xEA b3", {{0xEA, 0x10}, {0xFB, 0x40}, {0xFC, 0x40}}, -1, 0x40},
        {"receive without its enable", {{0xEA, 0x08}, {0xFB, 0xBF}, {0xFC, 0x40}}, -1, 0x40},
        {"timer: 0xFF b6, 0xFB b3, 0xFC b3", {{0xFF, 0x60}, {0xFB, 0x08}, {0xFC, 0x08}}, 4, 0x00},
        {"timer without 0xFF b6", {{0xFF, 0xA0}, {0xFB, 0x08}, {0xFC, 0x08}}, -1, 0x08},
        {"mailbox: 0xFF b7, 0xFB b4, 0xFC b4", {{0xFF, 0xA0}, {0xFB, 0x10}, {0xFC, 0x10}}, 5, 0x00},
        {"0xE6 b3 source 8", {{0xE6, 0x18}, {0xFB, 0x80}, {0xFC, 0x80}}, 8, 0x00},
        {"0xEE b3 source 6", {{0xEE, 0x08}, {0xFB, 0x20}, {0xFC, 0x20}}, 6, 0x00},
        {"0xFA b7 and b6", {{0xFA, 0xC0}}, 3, 0x00},
        {"0xFA b7 alone", {{0xFA, 0x80}}, -1, 0x00},
        {"source 2 needs 0xE6 b4 = 0", {{0xE6, 0x10}, {0xFB, 0x04}, {0xFC, 0x04}}, -1, 0x04},
        {"source 2", {{0xFB, 0x04}, {0xFC, 0x04}}, 2, 0x00},
        {"source 1 needs 0xEA b4 = 0", {{0xEA, 0x10}, {0xFB, 0x02}, {0xFC, 0x02}}, -1, 0x02},
        {"source 1", {{0xFB, 0x02}, {0xFC, 0x02}}, 1, 0x00},
        {"source 0 needs 0xEE b4 = 0", {{0xEE, 0x10}, {0xFB, 0x01}, {0xFC, 0x01}}, -1, 0x01},
        {"source 0", {{0xFB, 0x01}, {0xFC, 0x01}}, 0, 0x00},
        {"timer beats source 2", {{0xFF, 0x60}, {0xFB, 0x0C}, {0xFC, 0x0C}}, 4, 0x04},
        {"0xFA beats source 2", {{0xFA, 0xC0}, {0xFB, 0x04}, {0xFC, 0x04}}, 3, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmUnit u;
        u.rom(0x1000, {0x80, 0xFE});
        for (int n = 0; n <= 8; ++n) u.set_vector(uint16_t(0x1FEC + 2 * n), uint16_t(0x1800 + 0x10 * n));
        for (int n = 0; n <= 8; ++n) u.rom(uint16_t(0x1800 + 0x10 * n), {0x80, 0xFE});  // handlers spin with I = 1
        u.reset();
        u.emu->sm.s = 0x7F;  // keep the pushes off the registers
        u.reg(0xFF) = 0x20;  // timer stopped unless a case says otherwise
        for (const Reg& r : c.regs) u.reg(r.r) = r.v;
        u.run_main_cycles(100);
        const uint16_t expected_pc = c.taken < 0 ? 0x1000 : uint16_t(0x1800 + 0x10 * c.taken);
        EXPECT_EQ(u.emu->sm.pc, expected_pc);
        EXPECT_EQ(u.reg(0xFC), c.fc_after);
        EXPECT_EQ((u.emu->sm.ps & kSmFlagI) != 0, c.taken >= 0);
    }
}

TEST(SubMcuRun, NoInterruptWhileIIsSet) {
    SmUnit u;
    u.rom(0x1000, {0x78, 0x80, 0xFE, 0x58, 0x80, 0xFE});  // SEI; BRA *; (CLI; BRA *)
    u.set_vector(0x1FFA, 0x1800);
    u.rom(0x1800, {0x80, 0xFE});
    u.reset();
    u.emu->sm.s = 0x7F;
    u.reg(0xFF) = 0x20;    // timer stopped
    u.run_main_cycles(1);  // SEI
    u.reg(0xEA) = 0x08;
    u.reg(0xFB) = 0x40;
    u.reg(0xFC) = 0x40;
    u.run_main_cycles(1000);
    EXPECT_EQ(u.emu->sm.pc, 0x1001);
    EXPECT_EQ(u.reg(0xFC), 0x40);
    u.emu->sm.pc = 0x1003;  // CLI
    u.run_main_cycles(100);
    EXPECT_EQ(u.emu->sm.pc, 0x1800);
    EXPECT_EQ(u.reg(0xFC), 0x00);
}

TEST(SubMcuRun, ReceivedByteWakesTheCoreFromStp) {
    SmUnit u;
    SmAsm a(0x1000);
    a.ldm(0x04, 0xE6).ldm(0x08, 0xEA).ldm(0x40, 0xFB).op("CLI").op("STP");
    a.label("after");
    a.branch("BRA", "after");
    a.label("rx");
    a.op("LDA", SmAsm::Zp, 0xE8).op("STA", SmAsm::Zp, 0x20).op("RTI");
    u.load(a);
    u.set_vector(0x1FFA, a.address_of("rx"));
    u.reset();
    u.emu->sm.s = 0x7F;
    u.run_main_cycles(100);
    EXPECT_TRUE(u.emu->sm.stopped);
    const uint8_t msg[] = {0xC1};
    midi_queue_push(u.emu->midi, msg, sizeof msg);
    u.run_main_cycles(100);
    EXPECT_FALSE(u.emu->sm.stopped);
    EXPECT_EQ(u.peek(0x20), 0xC1);
    EXPECT_FALSE(u.emu->sm.rx_full);
    EXPECT_EQ(u.output(), "");
}

}  // namespace
