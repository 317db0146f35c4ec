// The free-running timers, the 8-bit timer and their registers.
#include <gtest/gtest.h>

#include "unit.h"

using namespace periph_test;

namespace {

// Bus addresses of free-running timer n (1-3).
constexpr uint16_t frt_base(int n) { return static_cast<uint16_t>(0xFF80 + 0x10 * n); }
constexpr uint16_t kCtrl = 0, kStatus = 1, kCounter = 2, kCompareA = 4, kCompareB = 6, kCapture = 8;
// 8-bit timer.
constexpr uint16_t kT8Control = 0xFFD0, kT8Status = 0xFFD1, kT8CompareA = 0xFFD2, kT8CompareB = 0xFFD3,
                   kT8Counter = 0xFFD4;

bool same(const FreeRunningTimer& a, const FreeRunningTimer& b) {
    return a.control == b.control && a.status == b.status && a.counter == b.counter &&
           a.compare_a == b.compare_a && a.compare_b == b.compare_b && a.capture == b.capture &&
           a.status_seen == b.status_seen;
}
bool same(const Timer8& a, const Timer8& b) {
    return a.control == b.control && a.status == b.status && a.counter == b.counter &&
           a.compare_a == b.compare_a && a.compare_b == b.compare_b && a.status_seen == b.status_seen;
}

// Runs the timers up to and including the next tick on which a timer with
// the given divisor counts. The timer records are changed and read directly
// around it, hence the syncs.
void one_tick(Unit& u, uint64_t divisor = 4) {
    timer_sync(*u.emu);
    Timers& t = u.emu->timers;
    const uint64_t tick = (t.timer_ticks + divisor - 1) / divisor * divisor;
    u.emu->mcu.cycles = 2 * tick + 1;  // ticks up to `tick`: 2 * tick < cycles
    timer_clock(*u.emu);
    ASSERT_EQ(t.timer_ticks, tick + 1);
    timer_sync(*u.emu);
}

TEST(TimerRegisters, SixteenBitRegistersGoThroughTheSharedByteLatch) {
    Unit u(RomSet::SC55mk2);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const uint16_t base = frt_base(n);
        write16(u, base + kCounter, 0x1234 + n);
        write16(u, base + kCompareA, 0x5678 + n);
        write16(u, base + kCompareB, 0x9ABC + n);
        write16(u, base + kCapture, 0xDEF0 + n);
        const FreeRunningTimer& t = u.emu->timers.frt[n - 1];
        EXPECT_EQ(t.counter, 0x1234 + n);
        EXPECT_EQ(t.compare_a, 0x5678 + n);
        EXPECT_EQ(t.compare_b, 0x9ABC + n);
        EXPECT_EQ(t.capture, 0xDEF0 + n);
        EXPECT_EQ(read16(u, base + kCounter), 0x1234 + n);
        EXPECT_EQ(read16(u, base + kCompareA), 0x5678 + n);
        EXPECT_EQ(read16(u, base + kCompareB), 0x9ABC + n);
        EXPECT_EQ(read16(u, base + kCapture), 0xDEF0 + n);
    }
    EXPECT_EQ(u.take_output(), "");
}

TEST(TimerRegisters, LowByteAloneUsesWhateverTheLatchHolds) {
    Unit u(RomSet::SC55mk1);
    u.emu->timers.frt[0].counter = 0x1122;
    u.emu->timers.frt[1].counter = 0x3344;
    // Reading timer 2's high byte leaves its low byte in the latch, which
    // timer 1's low-byte read then returns.
    EXPECT_EQ(u.read(frt_base(2) + kCounter), 0x33);
    EXPECT_EQ(u.read(frt_base(1) + kCounter + 1), 0x44);
    EXPECT_EQ(u.read(frt_base(1) + kCounter + 1), 0x44);

    // A write made low byte first combines the new low byte with a stale latch.
    u.write(frt_base(3) + kCompareA, 0xAB);      // latch = 0xAB
    u.write(frt_base(1) + kCompareB + 1, 0x01);  // compare B of timer 1 = 0xAB01
    EXPECT_EQ(u.emu->timers.frt[0].compare_b, 0xAB01);
    EXPECT_EQ(u.emu->timers.frt[2].compare_a, 0x0000);  // a high-byte write alone changes nothing
    // A high-byte read also overwrites the latch for a later write.
    u.read(frt_base(1) + kCounter);  // latch = 0x22
    u.write(frt_base(2) + kCapture + 1, 0x99);
    EXPECT_EQ(u.emu->timers.frt[1].capture, 0x2299);
}

TEST(TimerRegisters, UnusedIndexesReadFFAndIgnoreWrites) {
    Unit u(RomSet::SC55mk2);
    const Timers before = u.emu->timers;
    for (int n = 1; n <= 3; ++n) {
        for (int r = 10; r <= 15; ++r) {
            u.write(frt_base(n) + r, 0x12);
            EXPECT_EQ(u.read(frt_base(n) + r), 0xFF) << n << " " << r;
        }
    }
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(same(before.frt[n], u.emu->timers.frt[n])) << n;
    EXPECT_EQ(before.timer_byte_latch, u.emu->timers.timer_byte_latch);
    // The timers do not live in the plain register file.
    write16(u, frt_base(1) + kCompareA, 0x4321);
    EXPECT_EQ(u.emu->devregs.regs[onchip::kFrt1 + onchip::kFrtCompareAHigh], 0);
    EXPECT_EQ(u.emu->devregs.regs[onchip::kFrt1 + onchip::kFrtCompareALow], 0);
}

TEST(TimerRegisters, ControlAndEightBitRegistersArePlain) {
    Unit u(RomSet::SC55mk2);
    u.write(frt_base(2) + kCtrl, 0xA7);
    EXPECT_EQ(u.emu->timers.frt[1].control, 0xA7);
    EXPECT_EQ(u.read(frt_base(2) + kCtrl), 0xA7);
    u.write(kT8Control, 0x9A);
    u.write(kT8CompareA, 0x11);
    u.write(kT8CompareB, 0x22);
    u.write(kT8Counter, 0x33);
    const Timer8& t = u.emu->timers.timer8;
    EXPECT_EQ(t.control, 0x9A);
    EXPECT_EQ(t.compare_a, 0x11);
    EXPECT_EQ(t.compare_b, 0x22);
    EXPECT_EQ(t.counter, 0x33);
    EXPECT_EQ(u.read(kT8Control), 0x9A);
    EXPECT_EQ(u.read(kT8CompareA), 0x11);
    EXPECT_EQ(u.read(kT8CompareB), 0x22);
    EXPECT_EQ(u.read(kT8Counter), 0x33);
}

// ---------------------------------------------------------------------------
// Counter ticks.

constexpr uint8_t kOvf = 0x10, kCmfA = 0x20, kCmfB = 0x40;

TEST(FreeRunningTimer, TickTable) {
    struct Case {
        bool clear_on_a;
        uint16_t counter, compare_a, compare_b;
        uint16_t counter_after;
        uint8_t flags_after;
    };
    const Case cases[] = {
        {true, 0xFFFF, 0xFFFF, 0x0000, 0x0000, kCmfA},           // clearing wins over the overflow
        {false, 0xFFFF, 0xFFFF, 0x0000, 0x0000, kCmfA | kOvf},   // counts through, both flags
        {true, 0x1234, 0x1234, 0x1234, 0x0000, kCmfA | kCmfB},   // both compares, cleared
        {true, 0x1234, 0x0100, 0x1234, 0x1235, kCmfB},           // compare B never clears
        {false, 0x1234, 0x1234, 0x1234, 0x1235, kCmfA | kCmfB},  // no clearing
        {false, 0x0010, 0x0000, 0x0000, 0x0011, 0},
        {true, 0xFFFF, 0x0001, 0x0002, 0x0000, kOvf},
        {false, 0x0000, 0x0000, 0xFFFF, 0x0001, kCmfA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "counter " << c.counter << " A " << c.compare_a
                                        << " B " << c.compare_b << " clear " << c.clear_on_a);
        for (int n = 0; n < 3; ++n) {
            Unit u(RomSet::SC55mk2);
            FreeRunningTimer& t = u.emu->timers.frt[n];
            t.status = c.clear_on_a ? 0x01 : 0x00;
            t.counter = c.counter;
            t.compare_a = c.compare_a;
            t.compare_b = c.compare_b;
            one_tick(u);
            EXPECT_EQ(t.counter, c.counter_after) << n;
            EXPECT_EQ(t.status & 0xF0, c.flags_after) << n;
            EXPECT_EQ(t.status & 0x0F, c.clear_on_a ? 0x01 : 0x00) << n;
        }
    }
}

TEST(FreeRunningTimer, EnabledFlagsRaiseTheirRequestsOnEveryTick) {
    struct Case {
        uint8_t control;  // request enables
        uint8_t flags;    // flags standing before the tick (no new ones arise)
        bool overflow, compare_a, compare_b;
    };
    const Case cases[] = {
        {0x70, 0x00, false, false, false},          {0x70, kOvf, true, false, false},
        {0x70, kCmfA, false, true, false},          {0x70, kCmfB, false, false, true},
        {0x10, kCmfA | kCmfB, false, false, false}, {0x60, kOvf | kCmfA | kCmfB, false, true, true},
        {0x8F, 0x70, false, false, false},  // other control bits enable nothing
    };
    const int sources[3][3] = {{Frt1Overflow, Frt1CompareA, Frt1CompareB},
                               {Frt2Overflow, Frt2CompareA, Frt2CompareB},
                               {Frt3Overflow, Frt3CompareA, Frt3CompareB}};
    for (const Case& c : cases) {
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(testing::Message() << std::hex << "control " << int(c.control) << " flags "
                                            << int(c.flags) << " timer " << n + 1);
            Unit u(RomSet::SC55mk2);
            FreeRunningTimer& t = u.emu->timers.frt[n];
            t.control = c.control & 0xFC;  // clock select 0
            t.status = c.flags;
            t.counter = 0x100;
            t.compare_a = t.compare_b = 0x8000;
            one_tick(u);
            EXPECT_EQ(u.request(sources[n][0]), c.overflow);
            EXPECT_EQ(u.request(sources[n][1]), c.compare_a);
            EXPECT_EQ(u.request(sources[n][2]), c.compare_b);
            // No other request moves.
            int raised = 0;
            for (int s = 0; s < 21; ++s) raised += u.request(s);
            EXPECT_EQ(raised, c.overflow + c.compare_a + c.compare_b);
        }
    }
}

TEST(FreeRunningTimer, FlagLeftSetRaisesItsRequestAgain) {
    Unit u(RomSet::SC55mk2);
    FreeRunningTimer& t = u.emu->timers.frt[1];
    t.control = 0x20;
    t.counter = t.compare_a = 0x10;
    t.compare_b = 0x8000;
    one_tick(u);
    EXPECT_TRUE(u.request(Frt2CompareA));
    mcu_set_request(*u.emu, Frt2CompareA, false);
    one_tick(u);  // no match now, the flag stands
    EXPECT_TRUE(u.request(Frt2CompareA));
}

TEST(FreeRunningTimer, StatusFlagClearsOnlyAfterAReadReturnedIt) {
    Unit u(RomSet::SC55mk2);
    FreeRunningTimer& t = u.emu->timers.frt[2];
    const uint16_t status = frt_base(3) + kStatus;
    t.control = 0x10;
    t.counter = 0xFFFF;
    t.compare_a = t.compare_b = 0x1000;
    one_tick(u);  // overflow
    ASSERT_EQ(t.status, kOvf);
    ASSERT_TRUE(u.request(Frt3Overflow));

    u.write(status, 0x00);  // not seen yet: stays
    EXPECT_EQ(t.status, kOvf);
    EXPECT_TRUE(u.request(Frt3Overflow));

    EXPECT_EQ(u.read(status), kOvf);
    u.write(status, kOvf);  // writing 1 keeps it
    EXPECT_EQ(t.status, kOvf);
    EXPECT_TRUE(u.request(Frt3Overflow));
    u.write(status, 0x00);  // acknowledged
    EXPECT_EQ(t.status, 0x00);
    EXPECT_FALSE(u.request(Frt3Overflow));

    // The acknowledgement used up the read: the next overflow needs a new one.
    t.counter = 0xFFFF;
    one_tick(u);
    u.write(status, 0x00);
    EXPECT_EQ(t.status, kOvf);
    EXPECT_TRUE(u.request(Frt3Overflow));
}

TEST(FreeRunningTimer, StatusReadRemembersOnlyTheFlagsItReturned) {
    Unit u(RomSet::SC55mk2);
    FreeRunningTimer& t = u.emu->timers.frt[0];
    const uint16_t status = frt_base(1) + kStatus;
    t.control = 0x70;
    t.status = kCmfA;
    EXPECT_EQ(u.read(status), kCmfA);
    t.status |= kCmfB;  // set after the read
    mcu_set_request(*u.emu, Frt1CompareA, true);
    mcu_set_request(*u.emu, Frt1CompareB, true);
    u.write(status, 0x00);
    EXPECT_EQ(t.status, kCmfB);
    EXPECT_FALSE(u.request(Frt1CompareA));
    EXPECT_TRUE(u.request(Frt1CompareB));
}

TEST(FreeRunningTimer, StatusWriteChangesOnlyTheLowBits) {
    Unit u(RomSet::SC55mk2);
    FreeRunningTimer& t = u.emu->timers.frt[0];
    const uint16_t status = frt_base(1) + kStatus;
    t.status = 0x50;
    u.write(status, 0x0F);
    EXPECT_EQ(t.status, 0x5F);
    u.write(status, 0xF2);  // flags written 1 are never set; bit 7 never either
    EXPECT_EQ(t.status, 0x52);
    EXPECT_EQ(u.read(status), 0x52);
}

// ---------------------------------------------------------------------------
// 8-bit timer.

constexpr uint8_t kT8Ovf = 0x20, kT8CmfA = 0x40, kT8CmfB = 0x80;

TEST(Timer8, TickTable) {
    struct Case {
        int clear_select;
        uint8_t counter, compare_a, compare_b;
        uint8_t counter_after;
        uint8_t flags_after;
    };
    const Case cases[] = {
        {1, 0x40, 0x40, 0x40, 0x00, kT8CmfA | kT8CmfB},  // clear on A, B matches too
        {1, 0xFF, 0xFF, 0x00, 0x00, kT8CmfA},            // clearing wins over the overflow
        {1, 0x40, 0x10, 0x40, 0x41, kT8CmfB},            // B does not clear with select 1
        {2, 0x20, 0x20, 0x20, 0x00, kT8CmfA | kT8CmfB},  // clear on B, A matches too
        {2, 0x20, 0x20, 0x30, 0x21, kT8CmfA},            // A does not clear with select 2
        {2, 0xFF, 0x00, 0xFF, 0x00, kT8CmfB},
        {0, 0xFF, 0x00, 0x00, 0x00, kT8Ovf},
        {0, 0x10, 0x10, 0x10, 0x11, kT8CmfA | kT8CmfB},
        {3, 0xFF, 0xFF, 0x01, 0x00, kT8Ovf | kT8CmfA},  // select 3 never clears
        {3, 0x10, 0x10, 0x10, 0x11, kT8CmfA | kT8CmfB},
        {3, 0x7F, 0x00, 0x00, 0x80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "select " << c.clear_select << " counter " << int(c.counter) << " A "
                     << int(c.compare_a) << " B " << int(c.compare_b));
        Unit u(RomSet::SC55mk2);
        Timer8& t = u.emu->timers.timer8;
        t.control = static_cast<uint8_t>(c.clear_select << 3 | 1);  // clock select 1
        t.counter = c.counter;
        t.compare_a = c.compare_a;
        t.compare_b = c.compare_b;
        one_tick(u, 8);
        EXPECT_EQ(t.counter, c.counter_after);
        EXPECT_EQ(t.status, c.flags_after);
    }
}

TEST(Timer8, RequestsAndAcknowledge) {
    Unit u(RomSet::SC55mk1);
    Timer8& t = u.emu->timers.timer8;
    t.control = 0xE1;  // all three requests, clock select 1
    t.counter = 0xFF;
    t.compare_a = 0xFF;
    t.compare_b = 0x10;
    one_tick(u, 8);  // compare A and overflow
    EXPECT_TRUE(u.request(Timer8CompareA));
    EXPECT_TRUE(u.request(Timer8Overflow));
    EXPECT_FALSE(u.request(Timer8CompareB));

    u.write(kT8Status, 0x00);  // not read: nothing clears
    EXPECT_EQ(t.status, kT8CmfA | kT8Ovf);
    EXPECT_EQ(u.read(kT8Status), kT8CmfA | kT8Ovf);
    u.write(kT8Status, kT8CmfA);  // clear the overflow only
    EXPECT_EQ(t.status, kT8CmfA);
    EXPECT_FALSE(u.request(Timer8Overflow));
    EXPECT_TRUE(u.request(Timer8CompareA));
    u.write(kT8Status, 0x00);
    EXPECT_EQ(t.status, 0x00);
    EXPECT_FALSE(u.request(Timer8CompareA));
}

TEST(Timer8, StatusWriteKeepsBit4AndNeverSetsFlags) {
    Unit u(RomSet::SC55mk2);
    Timer8& t = u.emu->timers.timer8;
    u.write(kT8Status, 0xFF);
    EXPECT_EQ(t.status, 0x0F);
    t.status = 0x10 | kT8CmfB;  // bit 4 as the hardware might hold it
    u.read(kT8Status);
    u.write(kT8Status, 0x05);
    EXPECT_EQ(t.status, 0x15);
}

TEST(Timer8, StoppedTimerDoesNotMove) {
    for (uint8_t select : {0, 4}) {
        Unit u(RomSet::SC55mk2);
        Timer8& t = u.emu->timers.timer8;
        t.control = static_cast<uint8_t>(0xE0 | select);
        t.counter = 0xFF;
        t.compare_a = 0xFF;
        timer_sync(*u.emu);
        u.emu->mcu.cycles = 100000;
        timer_clock(*u.emu);
        timer_sync(*u.emu);
        EXPECT_EQ(t.counter, 0xFF);
        EXPECT_EQ(t.status, 0);
        EXPECT_FALSE(u.request(Timer8Overflow));
        EXPECT_FALSE(u.request(Timer8CompareA));
    }
}

// ---------------------------------------------------------------------------
// Clocking.

TEST(TimerClock, RunsEveryTickBeforeTheCycleCount) {
    Unit u(RomSet::SC55mk2);
    u.emu->mcu.cycles = 25;
    timer_clock(*u.emu);  // ticks 0..12: 2 * 12 < 25
    EXPECT_EQ(u.emu->timers.timer_ticks, 13u);
    // clock select 0 divides by 4: ticks 0, 4, 8, 12 (read through the bus, which
    // brings deferred counting up to date)
    EXPECT_EQ(read16(u, frt_base(1) + kCounter), 4);
    timer_clock(*u.emu);  // nothing more is due
    EXPECT_EQ(u.emu->timers.timer_ticks, 13u);
    EXPECT_EQ(read16(u, frt_base(1) + kCounter), 4);
    u.emu->mcu.cycles = 26;
    timer_clock(*u.emu);
    EXPECT_EQ(u.emu->timers.timer_ticks, 13u);
    u.emu->mcu.cycles = 27;
    timer_clock(*u.emu);  // tick 13
    EXPECT_EQ(u.emu->timers.timer_ticks, 14u);
    EXPECT_EQ(read16(u, frt_base(1) + kCounter), 4);
}

// Counting ticks 0 .. ticks - 1 with divisor d gives ceil(ticks / d) counts.
uint32_t counts(uint32_t ticks, uint32_t divisor) { return divisor ? (ticks + divisor - 1) / divisor : 0; }

TEST(TimerClock, DivisorsPerClockSelectAndBoard) {
    struct Board {
        RomSet set;
        uint32_t fastest;  // ticks per count of the fastest clock select
    };
    const Board boards[] = {{RomSet::SC55mk1, 4}, {RomSet::CM300, 4},   {RomSet::SC155, 4},
                            {RomSet::SC55mk2, 2}, {RomSet::JV880, 2},   {RomSet::SCB55, 2},
                            {RomSet::SC55st, 2},  {RomSet::SC155mk2, 2}};
    constexpr uint32_t kTicks = 2000;
    for (const Board& b : boards) {
        SCOPED_TRACE(rom_set_name(b.set));
        const uint32_t frt_divisor[4] = {4, 8, 32, b.fastest};
        const uint32_t t8_divisor[8] = {0, 8, 64, 1024, 0, b.fastest, b.fastest, b.fastest};
        for (int select = 0; select < 8; ++select) {
            Unit u(b.set);
            Timers& t = u.emu->timers;
            for (int n = 0; n < 3; ++n) {
                t.frt[n].control = static_cast<uint8_t>(select & 3);
                t.frt[n].compare_a = t.frt[n].compare_b = 0xFFFF;
            }
            t.timer8.control = static_cast<uint8_t>(select);
            t.timer8.compare_a = t.timer8.compare_b = 0xFF;
            timer_sync(*u.emu);
            u.emu->mcu.cycles = 2 * kTicks;  // ticks 0 .. kTicks - 1
            timer_clock(*u.emu);
            ASSERT_EQ(t.timer_ticks, kTicks);
            timer_sync(*u.emu);
            for (int n = 0; n < 3; ++n)
                EXPECT_EQ(t.frt[n].counter, counts(kTicks, frt_divisor[select & 3])) << "select " << select;
            EXPECT_EQ(t.timer8.counter, counts(kTicks, t8_divisor[select]) % 256) << "select " << select;
        }
    }
}

TEST(TimerClock, ClockedInSmallStepsAsTheWorkLoopDoes) {
    // 12 cycles per pass: the same counts as one long call.
    Unit stepped(RomSet::SC55mk2), whole(RomSet::SC55mk2);
    for (Unit* u : {&stepped, &whole}) {
        u->emu->timers.frt[0].control = 3;
        u->emu->timers.frt[1].control = 2;
        u->emu->timers.frt[1].status = 0x01;  // clear on compare A
        u->emu->timers.frt[1].compare_a = 5;
        u->emu->timers.timer8.control = 0x0D;  // clear on A, fastest clock
        u->emu->timers.timer8.compare_a = 0x30;
        timer_sync(*u->emu);
    }
    for (int pass = 1; pass <= 5000; ++pass) {
        stepped.emu->mcu.cycles = 12u * pass;
        timer_clock(*stepped.emu);
    }
    whole.emu->mcu.cycles = 12u * 5000;
    timer_clock(*whole.emu);
    timer_sync(*stepped.emu);
    timer_sync(*whole.emu);
    EXPECT_EQ(stepped.emu->timers.timer_ticks, 30000u);
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(same(stepped.emu->timers.frt[n], whole.emu->timers.frt[n])) << n;
    EXPECT_TRUE(same(stepped.emu->timers.timer8, whole.emu->timers.timer8));
    // 30000 ticks at divisor 2: 15000 counts
    EXPECT_EQ(stepped.emu->timers.frt[0].counter, 15000);
    // divisor 32 with clearing at 5: 938 counts, cycle 0..5 of length 6
    EXPECT_EQ(stepped.emu->timers.frt[1].counter, 938 % 6);
    // divisor 2 with clearing at 0x30: cycle of length 0x31
    EXPECT_EQ(stepped.emu->timers.timer8.counter, 15000 % 0x31);
}

}  // namespace
