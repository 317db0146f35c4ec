// The timers against a plain model of their rules that runs every tick one
// by one, under random firmware activity. The emulator defers ticks that
// only count and takes each timer's ticks in one go; neither may show: not in
// a register read, not in the state, not in when a request is raised.
#include <gtest/gtest.h>

#include <random>

#include "models/timer_model.h"
#include "unit.h"

using namespace periph_test;

namespace {

using models::TimerModel;

constexpr int kTimerSources[] = {4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17};

void expect_same_state(Unit& u, const TimerModel& m, int pass) {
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

void run_random_firmware(RomSet set, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << rom_set_name(set) << " seed " << seed);
    Unit u(set);
    TimerModel m;
    m.mk1 = u.emu->flags.mk1;
    std::mt19937 rng(seed);
    const auto chance = [&](int one_in) { return rng() % one_in == 0; };
    // Register indexes the firmware touches.
    std::vector<int> regs;
    for (int n = 1; n <= 3; ++n)
        for (int r = 0; r < 12; ++r) regs.push_back(0x10 * n + r);
    for (int r = 0x50; r <= 0x54; ++r) regs.push_back(r);

    // A value the firmware might write to a register: clock selects of every
    // kind, compare values and counters close together so that events happen.
    const auto value_for = [&](int index) -> uint8_t {
        const int r = index >= 0x50 ? index : index & 15;
        switch (r) {
            case 0:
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
                return static_cast<uint8_t>(chance(2) ? 0xFF : rng() & 0x03);
            default:
                return static_cast<uint8_t>(rng() & (chance(2) ? 0x3F : 0xFF));
        }
    };

    uint64_t cycles = 0;
    for (int pass = 1; pass <= 200000; ++pass) {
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
            const uint8_t ack = static_cast<uint8_t>(status & ~(1u << (4 + rng() % 4)));
            u.write(0xFF80 + index, ack);
            m.write(index, ack);
        }
        if (chance(500)) {  // something else clears a request: a standing flag raises it again
            const int s = kTimerSources[rng() % std::size(kTimerSources)];
            mcu_set_request(*u.emu, s, false);
            m.request[s] = false;
        }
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
