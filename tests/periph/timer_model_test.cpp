// The timers against a plain model of their rules that runs every tick one
// by one, under random firmware activity. The emulator defers ticks that
// only count and takes each timer's ticks in one go; neither may show: not in
// a register read, not in the state, not in when a request is raised.
#include <gtest/gtest.h>

#include <random>

#include "unit.h"

using namespace periph_test;

namespace {

// Registers and flags of one 16-bit timer. The fields are changed only by bus writes, status reads
// and ticks, and status_seen holds the flags that a status read has returned and that have not
// been cleared since.
struct ModelFrt {
    uint8_t control = 0, status = 0, status_seen = 0;
    uint16_t counter = 0, compare_a = 0, compare_b = 0, capture = 0;
};
struct ModelTimer8 {
    uint8_t control = 0, status = 0, status_seen = 0, compare_a = 0, compare_b = 0, counter = 0;
};

// The rules, tick by tick.
struct Model {
    bool mk1 = false;
    ModelFrt frt[3];
    ModelTimer8 t8;
    // One latch serves all three 16-bit timers, so a high-byte access to one changes what a
    // low-byte access to another returns or stores.
    uint8_t latch = 0;
    // Ticks run so far, which is also the number of the next tick to run.
    uint64_t ticks = 0;
    bool request[21] = {};

    // Maps either byte of a pair to its register, so 4 and 5 both give compare A. Callers pass 2
    // to 9 only.
    uint16_t& reg16(ModelFrt& t, int r) {
        return r < 4 ? t.counter : r < 6 ? t.compare_a : r < 8 ? t.compare_b : t.capture;
    }

    // The index is the offset from 0xFF80: 0x10, 0x20 and 0x30 start the 16-bit timers and 0x50
    // starts the 8-bit one. Other ranges must not be passed, as they would index outside frt.
    uint8_t read(int index) {
        if (index >= 0x50) {
            ModelTimer8& t = t8;
            switch (index - 0x50) {
                case 0:
                    return t.control;
                case 1:
                    // Only flags set at this moment become clearable; one that rises later needs
                    // another read.
                    t.status_seen |= t.status & 0xE0;
                    return t.status;
                case 2:
                    return t.compare_a;
                case 3:
                    return t.compare_b;
                default:
                    return t.counter;
            }
        }
        ModelFrt& t = frt[(index >> 4) - 1];
        const int r = index & 15;
        if (r == 0) return t.control;
        if (r == 1) {
            t.status_seen |= t.status & 0xF0;
            return t.status;
        }
        if (r >= 10) return 0xFF;
        if (r % 2 == 0) {
            // The low byte is saved together with the high-byte read, so the pair stays consistent
            // if the counter moves in between: 0x12FF reads as 0x12 then 0xFF even if it has
            // become 0x1300.
            latch = reg16(t, r) & 0xFF;
            return reg16(t, r) >> 8;
        }
        return latch;
    }

    void write(int index, uint8_t v) {
        if (index >= 0x50) {
            ModelTimer8& t = t8;
            switch (index - 0x50) {
                case 0:
                    t.control = v;
                    break;
                case 1: {
                    // Only the low four bits are stored. Writing 1 to a flag cannot set it: 0xFF
                    // written over 0x00 leaves 0x0F.
                    t.status = (t.status & 0xF0) | (v & 0x0F);
                    const int source[8] = {0, 0, 0, 0, 0, Timer8Overflow, Timer8CompareA, Timer8CompareB};
                    for (int f = 5; f <= 7; ++f) {
                        // A flag clears only if it is written 0 after a read returned it.
                        // Forgetting the read here means the next occurrence needs a fresh one.
                        // The request falls too, whatever the enable bits say.
                        if (!(v >> f & 1) && (t.status_seen >> f & 1)) {
                            t.status &= ~(1 << f);
                            t.status_seen &= ~(1 << f);
                            request[source[f]] = false;
                        }
                    }
                    break;
                }
                case 2:
                    t.compare_a = v;
                    break;
                case 3:
                    t.compare_b = v;
                    break;
                default:
                    t.counter = v;
                    break;
            }
            return;
        }
        const int n = (index >> 4) - 1;
        ModelFrt& t = frt[n];
        const int r = index & 15;
        if (r == 0) {
            t.control = v;
        } else if (r == 1) {
            t.status = (t.status & 0xF0) | (v & 0x0F);
            // Indexed by flag bit: overflow is bit 4, compare A bit 5 and compare B bit 6. For the
            // second timer (n = 1) these give sources 10, 8 and 9.
            const int source[7] = {0, 0, 0, 0, 6 + 4 * n, 4 + 4 * n, 5 + 4 * n};
            for (int f = 4; f <= 6; ++f) {
                if (!(v >> f & 1) && (t.status_seen >> f & 1)) {
                    t.status &= ~(1 << f);
                    t.status_seen &= ~(1 << f);
                    request[source[f]] = false;
                }
            }
        } else if (r < 10) {
            if (r % 2 == 0) {
                // The high byte waits in the latch and the register changes only with the low
                // byte, all 16 bits at once: 0x12 then 0x34 stores 0x1234.
                latch = v;
            } else {
                reg16(t, r) = static_cast<uint16_t>(latch << 8 | v);
            }
        }
    }

    void tick_frt(int n) {
        ModelFrt& t = frt[n];
        // All three comparisons use the value before counting, so a compare value of 5 with
        // clearing gives a period of six counts, 0 to 5.
        const bool ma = t.counter == t.compare_a, mb = t.counter == t.compare_b, ov = t.counter == 0xFFFF;
        // Clearing on compare A takes precedence over overflow: at 0xFFFF with compare A also
        // 0xFFFF, the counter returns to 0 without the overflow flag.
        if ((t.status & 1) && ma) {
            t.status |= 0x20;
            if (mb) t.status |= 0x40;
            t.counter = 0;
        } else {
            if (ma) t.status |= 0x20;
            if (mb) t.status |= 0x40;
            if (ov) t.status |= 0x10;
            ++t.counter;
        }
        // Requests follow the standing flags on each count, not just new events. A request dropped
        // elsewhere therefore returns, and a newly set enable bit acts on an old flag.
        if ((t.control & 0x10) && (t.status & 0x10)) request[6 + 4 * n] = true;
        if ((t.control & 0x20) && (t.status & 0x20)) request[4 + 4 * n] = true;
        if ((t.control & 0x40) && (t.status & 0x40)) request[5 + 4 * n] = true;
    }

    void tick_t8() {
        ModelTimer8& t = t8;
        const bool ma = t.counter == t.compare_a, mb = t.counter == t.compare_b, ov = t.counter == 0xFF;
        // 1 clears on compare A and 2 on compare B; 0 and 3 let the counter run through to its
        // overflow.
        const int clear = (t.control >> 3) & 3;
        if (clear == 1 && ma) {
            t.status |= 0x40;
            if (mb) t.status |= 0x80;
            t.counter = 0;
        } else if (clear == 2 && mb) {
            t.status |= 0x80;
            if (ma) t.status |= 0x40;
            t.counter = 0;
        } else {
            if (ma) t.status |= 0x40;
            if (mb) t.status |= 0x80;
            if (ov) t.status |= 0x20;
            ++t.counter;
        }
        if ((t.control & 0x20) && (t.status & 0x20)) request[Timer8Overflow] = true;
        if ((t.control & 0x40) && (t.status & 0x40)) request[Timer8CompareA] = true;
        if ((t.control & 0x80) && (t.status & 0x80)) request[Timer8CompareB] = true;
    }

    // Takes the absolute cycle count, not a step. Tick k is due once 2 * k < cycles, so 12 runs
    // ticks 0 to 5 and a following 24 runs 6 to 11.
    void clock(uint64_t cycles) {
        const uint64_t fastest = mk1 ? 4 : 2;
        const uint64_t frt_div[4] = {4, 8, 32, fastest};
        // A zero divisor means the timer is stopped, and must be tested before the modulo.
        const uint64_t t8_div[8] = {0, 8, 64, 1024, 0, fastest, fastest, fastest};
        while (2 * ticks < cycles) {
            for (int n = 0; n < 3; ++n)
                if (ticks % frt_div[frt[n].control & 3] == 0) tick_frt(n);
            const uint64_t d = t8_div[t8.control & 7];
            if (d && ticks % d == 0) tick_t8();
            ++ticks;
        }
    }
};

constexpr int kTimerSources[] = {4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17};

void expect_same_state(Unit& u, const Model& m, int pass) {
    // Deferred counts must be brought in before the records are read directly.
    timer_sync(*u.emu);
    const Timers& t = u.emu->timers;
    ASSERT_EQ(t.timer_ticks, m.ticks) << pass;
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(t.frt[n].counter, m.frt[n].counter) << "pass " << pass << " timer " << n + 1;
        ASSERT_EQ(t.frt[n].status, m.frt[n].status) << "pass " << pass << " timer " << n + 1;
        ASSERT_EQ(t.frt[n].status_seen, m.frt[n].status_seen) << "pass " << pass << " timer " << n + 1;
    }
    ASSERT_EQ(t.timer8.counter, m.t8.counter) << pass;
    ASSERT_EQ(t.timer8.status, m.t8.status) << pass;
    ASSERT_EQ(t.timer8.status_seen, m.t8.status_seen) << pass;
}

// Feeds the same random accesses to the emulator and the model. Everything draws from one
// generator, so an added or reordered draw changes the whole sequence for a seed.
void run_random_firmware(RomSet set, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << rom_set_name(set) << " seed " << seed);
    Unit u(set);
    Model m;
    m.mk1 = u.emu->flags.mk1;
    std::mt19937 rng(seed);
    const auto chance = [&](int one_in) { return rng() % one_in == 0; };
    // Register indexes the firmware touches.
    std::vector<int> regs;
    // Offsets 10 and 11 are included although they hold no register: they read 0xFF and ignore
    // writes.
    for (int n = 1; n <= 3; ++n)
        for (int r = 0; r < 12; ++r) regs.push_back(0x10 * n + r);
    for (int r = 0x50; r <= 0x54; ++r) regs.push_back(r);

    // A value the firmware might write to a register: clock selects of every
    // kind, compare values and counters close together so that events happen.
    const auto value_for = [&](int index) -> uint8_t {
        // Offsets within a 16-bit timer stay below 16, so they cannot collide with the 0x50
        // labels.
        const int r = index >= 0x50 ? index : index & 15;
        switch (r) {
            case 0:
                // Mask 0x73 keeps the clock select and the three request enables; bit 7 is added
                // now and then to show that it has no effect.
                return static_cast<uint8_t>((rng() & 0x73) | (chance(4) ? 0x80 : 0));
            case 1:
                return static_cast<uint8_t>(chance(2) ? rng() & 0x01 : rng());
            case 0x50:
                return static_cast<uint8_t>(rng());
            case 0x51:
                return static_cast<uint8_t>(chance(2) ? rng() & 0x0F : rng());
            case 2:
            case 4:
            case 6:
                // High bytes are either 0xFF, near overflow, or 0 to 3, so counters and compare
                // values often meet.
                return static_cast<uint8_t>(chance(2) ? 0xFF : rng() & 0x03);
            default:
                return static_cast<uint8_t>(rng() & (chance(2) ? 0x3F : 0xFF));
        }
    };

    uint64_t cycles = 0;
    for (int pass = 1; pass <= 200000; ++pass) {
        // Twelve cycles are six ticks, so several counts can fall within one pass.
        cycles += 12;
        u.emu->mcu.cycles = cycles;
        timer_clock(*u.emu);
        m.clock(cycles);
        // Requests must never be late, whatever is deferred.
        for (int s : kTimerSources)
            ASSERT_EQ(u.request(s), m.request[s]) << "pass " << pass << " source " << s;

        // Firmware activity between two clocks.
        if (chance(8)) {
            const int index = regs[rng() % regs.size()];
            if (chance(2)) {
                // The read must be made on both sides, because it also changes the latch or the
                // seen flags.
                ASSERT_EQ(u.read(0xFF80 + index), m.read(index))
                    << "pass " << pass << " read " << std::hex << index;
            } else {
                const uint8_t v = value_for(index);
                u.write(0xFF80 + index, v);
                m.write(index, v);
            }
        }
        if (chance(64)) {  // an interrupt handler: status read, then acknowledge
            const int index = chance(4) ? 0x51 : 0x11 + 0x10 * (rng() % 3);
            const uint8_t status = u.read(0xFF80 + index);
            ASSERT_EQ(status, m.read(index)) << pass;
            // Writes back what was read with one of bits 4 to 7 cleared: status 0x60 with bit 5
            // chosen writes 0x40, acknowledging compare A and keeping compare B.
            const uint8_t ack = static_cast<uint8_t>(status & ~(1u << (4 + rng() % 4)));
            u.write(0xFF80 + index, ack);
            m.write(index, ack);
        }
        if (chance(500)) {  // something else clears a request: a standing flag raises it again
            const int s = kTimerSources[rng() % std::size(kTimerSources)];
            mcu_set_request(*u.emu, s, false);
            m.request[s] = false;
        }
        // Done only occasionally because the check syncs the emulator; doing so on each pass would
        // keep ticks from staying deferred for long.
        if (chance(97)) expect_same_state(u, m, pass);
    }
    expect_same_state(u, m, -1);
}

TEST(TimerModel, RandomFirmwareMatchesTickByTickRules) {
    // Both boards run because their fastest divisors differ, 2 and 4, and the offset of 100 gives
    // each its own sequences.
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        run_random_firmware(RomSet::SC55mk2, seed);
        run_random_firmware(RomSet::SC55mk1, seed + 100);
    }
}

}  // namespace
