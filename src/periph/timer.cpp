// Free-running timers and the 8-bit timer.
#include "periph/timer.h"

#include <algorithm>

#include "machine/emulator.h"

using namespace onchip;

namespace {

// Request sources of free-running timer n (0-based): compare A, compare B,
// overflow are 4n + 4, 4n + 5, 4n + 6.
constexpr int frt_compare_a(int n) { return Frt1CompareA + 4 * n; }
constexpr int frt_compare_b(int n) { return Frt1CompareB + 4 * n; }
constexpr int frt_overflow(int n) { return Frt1Overflow + 4 * n; }

// Status flag bits.
constexpr uint8_t kFrtOverflow = 0x10, kFrtCompareA = 0x20, kFrtCompareB = 0x40;
constexpr uint8_t kT8Overflow = 0x20, kT8CompareA = 0x40, kT8CompareB = 0x80;

// Divisors in ticks, as powers of two: a timer counts on the ticks that are
// multiples of 1 << shift. Clock select 3 of the free-running timers and 5-7
// of the 8-bit timer run at the fastest rate, which is half as fast on the
// mk1 board.
constexpr int kStopped = -1;
constexpr int kFrtShift[2][4] = {
    {2, 3, 5, 1},  // other boards: 4, 8, 32, 2
    {2, 3, 5, 2},  // mk1 class:    4, 8, 32, 4
};
constexpr int kTimer8Shift[2][8] = {
    {kStopped, 3, 6, 10, kStopped, 1, 1, 1},  // other boards: -, 8, 64, 1024, -, 2, 2, 2
    {kStopped, 3, 6, 10, kStopped, 2, 2, 2},  // mk1 class:    -, 8, 64, 1024, -, 4, 4, 4
};

// Number of multiples of 1 << shift in [from, to).
uint64_t counting_ticks(uint64_t from, uint64_t to, int shift) {
    const uint64_t round = (uint64_t{1} << shift) - 1;
    return ((to + round) >> shift) - ((from + round) >> shift);
}

// ---------------------------------------------------------------------------
// Free-running timers.

uint16_t* frt_register16(FreeRunningTimer& t, int reg) {
    switch (reg) {
        case kFrtCounterHigh:
        case kFrtCounterLow:
            return &t.counter;
        case kFrtCompareAHigh:
        case kFrtCompareALow:
            return &t.compare_a;
        case kFrtCompareBHigh:
        case kFrtCompareBLow:
            return &t.compare_b;
        default:
            return &t.capture;  // kFrtCaptureHigh, kFrtCaptureLow
    }
}

// reg = index offset 0-15 within the timer's block (kFrtControl ...).
uint8_t frt_read(Timers& timers, FreeRunningTimer& t, int reg) {
    switch (reg) {
        case kFrtControl:
            return t.control;
        case kFrtStatus:
            t.status_seen |= t.status & 0xF0;
            return t.status;
        case kFrtCounterHigh:
        case kFrtCompareAHigh:
        case kFrtCompareBHigh:
        case kFrtCaptureHigh: {  // high byte: the low byte waits in the shared latch
            const uint16_t value = *frt_register16(t, reg);
            timers.timer_byte_latch = value & 0xFF;
            return value >> 8;
        }
        case kFrtCounterLow:
        case kFrtCompareALow:
        case kFrtCompareBLow:
        case kFrtCaptureLow:
            return timers.timer_byte_latch;
        default:
            return 0xFF;
    }
}

void frt_write(Emulator& emu, int n, int reg, uint8_t value) {
    Timers& timers = emu.timers;
    FreeRunningTimer& t = timers.frt[n];
    switch (reg) {
        case kFrtControl:
            t.control = value;
            return;
        case kFrtStatus: {
            // A flag clears only when written 0 after a status read returned it set.
            t.status = (t.status & 0xF0) | (value & 0x0F);
            const uint8_t clear = t.status_seen & ~value & (kFrtOverflow | kFrtCompareA | kFrtCompareB);
            t.status &= ~clear;
            t.status_seen &= ~clear;
            if (clear & kFrtOverflow) mcu_set_request(emu, frt_overflow(n), false);
            if (clear & kFrtCompareA) mcu_set_request(emu, frt_compare_a(n), false);
            if (clear & kFrtCompareB) mcu_set_request(emu, frt_compare_b(n), false);
            return;
        }
        case kFrtCounterHigh:
        case kFrtCompareAHigh:
        case kFrtCompareBHigh:
        case kFrtCaptureHigh:  // high byte: held in the shared latch
            timers.timer_byte_latch = value;
            return;
        case kFrtCounterLow:
        case kFrtCompareALow:
        case kFrtCompareBLow:
        case kFrtCaptureLow:  // low byte: the register takes the pair
            *frt_register16(t, reg) = static_cast<uint16_t>(timers.timer_byte_latch << 8 | value);
            return;
        default:
            return;
    }
}

// One counter tick: the counter and the flags. Requests are raised by frt_count.
void frt_tick(FreeRunningTimer& t) {
    const bool match_a = t.counter == t.compare_a;
    const bool match_b = t.counter == t.compare_b;
    const bool overflow = t.counter == 0xFFFF;
    if ((t.status & 0x01) && match_a) {  // clear on compare A: no overflow even from 0xFFFF
        t.status |= kFrtCompareA | (match_b ? kFrtCompareB : 0);
        t.counter = 0;
    } else {
        t.status |=
            (match_a ? kFrtCompareA : 0) | (match_b ? kFrtCompareB : 0) | (overflow ? kFrtOverflow : 0);
        t.counter = static_cast<uint16_t>(t.counter + 1);
    }
}

// Counter ticks before the counter reaches compare A, compare B or 0xFFFF:
// they do nothing but count.
uint32_t frt_quiet(const FreeRunningTimer& t) {
    return std::min(
        {uint16_t(t.compare_a - t.counter), uint16_t(t.compare_b - t.counter), uint16_t(0xFFFF - t.counter)});
}

// `count` counter ticks of a timer of either width: the quiet stretches
// before each event are skipped at once, each event tick is taken alone.
template <class Timer, uint32_t (*quiet_ticks)(const Timer&), void (*tick)(Timer&)>
void count_ticks(Timer& t, uint64_t count) {
    using Counter = decltype(t.counter);
    while (count) {
        const uint32_t quiet = quiet_ticks(t);
        if (count <= quiet) {
            t.counter = static_cast<Counter>(t.counter + count);
            break;
        }
        t.counter = static_cast<Counter>(t.counter + quiet);
        tick(t);
        count -= quiet + 1;
    }
}

void frt_count(FreeRunningTimer& t, uint64_t count) {
    count_ticks<FreeRunningTimer, frt_quiet, frt_tick>(t, count);
}

// Raises the requests of free-running timer n whose flag and enable are set.
[[gnu::noinline]] void frt_raise(Emulator& emu, int n, uint8_t raise) {
    if (raise & kFrtOverflow) mcu_set_request(emu, frt_overflow(n), true);
    if (raise & kFrtCompareA) mcu_set_request(emu, frt_compare_a(n), true);
    if (raise & kFrtCompareB) mcu_set_request(emu, frt_compare_b(n), true);
}

// ---------------------------------------------------------------------------
// 8-bit timer, registers 0x50-0x54.

// reg = the register index, kTimer8Control ... kTimer8Counter.
uint8_t timer8_read(Timer8& t, int reg) {
    switch (reg) {
        case kTimer8Control:
            return t.control;
        case kTimer8Status:
            t.status_seen |= t.status & 0xE0;
            return t.status;
        case kTimer8CompareA:
            return t.compare_a;
        case kTimer8CompareB:
            return t.compare_b;
        default:
            return t.counter;  // kTimer8Counter
    }
}

void timer8_write(Emulator& emu, int reg, uint8_t value) {
    Timer8& t = emu.timers.timer8;
    switch (reg) {
        case kTimer8Control:
            t.control = value;
            return;
        case kTimer8Status: {
            t.status = (t.status & 0xF0) | (value & 0x0F);
            const uint8_t clear = t.status_seen & ~value & (kT8Overflow | kT8CompareA | kT8CompareB);
            t.status &= ~clear;
            t.status_seen &= ~clear;
            if (clear & kT8Overflow) mcu_set_request(emu, Timer8Overflow, false);
            if (clear & kT8CompareA) mcu_set_request(emu, Timer8CompareA, false);
            if (clear & kT8CompareB) mcu_set_request(emu, Timer8CompareB, false);
            return;
        }
        case kTimer8CompareA:
            t.compare_a = value;
            return;
        case kTimer8CompareB:
            t.compare_b = value;
            return;
        default:
            t.counter = value;
            return;  // kTimer8Counter
    }
}

void timer8_tick(Timer8& t) {
    const bool match_a = t.counter == t.compare_a;
    const bool match_b = t.counter == t.compare_b;
    const bool overflow = t.counter == 0xFF;
    const int clear_select = (t.control >> 3) & 3;
    if (clear_select == 1 && match_a) {
        t.status |= kT8CompareA | (match_b ? kT8CompareB : 0);
        t.counter = 0;
    } else if (clear_select == 2 && match_b) {
        t.status |= kT8CompareB | (match_a ? kT8CompareA : 0);
        t.counter = 0;
    } else {  // clear selects 0 and 3 never clear
        t.status |= (match_a ? kT8CompareA : 0) | (match_b ? kT8CompareB : 0) | (overflow ? kT8Overflow : 0);
        t.counter = static_cast<uint8_t>(t.counter + 1);
    }
}

// As for the free-running timers, with the events at A, B and 0xFF.
uint32_t timer8_quiet(const Timer8& t) {
    return std::min(
        {uint8_t(t.compare_a - t.counter), uint8_t(t.compare_b - t.counter), uint8_t(0xFF - t.counter)});
}

void timer8_count(Timer8& t, uint64_t count) { count_ticks<Timer8, timer8_quiet, timer8_tick>(t, count); }

[[gnu::noinline]] void timer8_raise(Emulator& emu, uint8_t raise) {
    if (raise & kT8Overflow) mcu_set_request(emu, Timer8Overflow, true);
    if (raise & kT8CompareA) mcu_set_request(emu, Timer8CompareA, true);
    if (raise & kT8CompareB) mcu_set_request(emu, Timer8CompareB, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Register access.

uint8_t timer_register_read(Emulator& emu, uint8_t index) {
    timer_sync(emu);
    if (index < kFrtEnd) return frt_read(emu.timers, emu.timers.frt[(index >> 4) - 1], index & 0x0F);
    return timer8_read(emu.timers.timer8, index);
}

void timer_register_write(Emulator& emu, uint8_t index, uint8_t value) {
    timer_sync(emu);
    if (index < kFrtEnd)
        frt_write(emu, (index >> 4) - 1, index & 0x0F, value);
    else
        timer8_write(emu, index, value);
    timer_sync(emu);  // plan again with the new value
}

void timer_sync(Emulator& emu) {
    Timers& timers = emu.timers;
    const uint64_t begin = timers.counted_ticks;
    const uint64_t end = timers.timer_ticks;
    const int mk1 = emu.flags.mk1 ? 1 : 0;
    if (end > begin) {
        // The timers are independent of each other and their clock selects
        // change only through register writes, which sync first; so each
        // timer takes all its due ticks at once.
        for (int n = 0; n < 3; ++n) {
            const uint64_t count = counting_ticks(begin, end, kFrtShift[mk1][timers.frt[n].control & 3]);
            if (count == 0) continue;
            FreeRunningTimer& t = timers.frt[n];
            frt_count(t, count);
            // A flag left set keeps raising its request while enabled. Ticks
            // only ever set flags and nothing else runs in between, so raising
            // from the final status once is the same as raising after every tick.
            const uint8_t raise = t.control & t.status & (kFrtOverflow | kFrtCompareA | kFrtCompareB);
            if (raise) frt_raise(emu, n, raise);
        }
        const int shift8 = kTimer8Shift[mk1][timers.timer8.control & 7];
        const uint64_t count8 = shift8 == kStopped ? 0 : counting_ticks(begin, end, shift8);
        if (count8) {
            Timer8& t = timers.timer8;
            timer8_count(t, count8);
            const uint8_t raise = t.control & t.status & (kT8Overflow | kT8CompareA | kT8CompareB);
            if (raise) timer8_raise(emu, raise);
        }
        timers.counted_ticks = end;
    }

    // Plan: the first tick at which some timer does more than count, i.e.
    // reaches a compare value or its top, or raises a request of a flag left
    // standing. Every tick before it only counts and can wait.
    uint64_t next = UINT64_MAX;
    const auto first_tick_of_count = [&](int shift, uint64_t quiet) {
        const uint64_t round = (uint64_t{1} << shift) - 1;
        const uint64_t first = (end + round) & ~round;  // first counting tick from `end` on
        return first + (quiet << shift);
    };
    for (const FreeRunningTimer& t : timers.frt) {
        const bool standing = t.control & t.status & (kFrtOverflow | kFrtCompareA | kFrtCompareB);
        next =
            std::min(next, first_tick_of_count(kFrtShift[mk1][t.control & 3], standing ? 0 : frt_quiet(t)));
    }
    const Timer8& t8 = timers.timer8;
    const int shift8 = kTimer8Shift[mk1][t8.control & 7];
    if (shift8 != kStopped) {
        const bool standing = t8.control & t8.status & (kT8Overflow | kT8CompareA | kT8CompareB);
        next = std::min(next, first_tick_of_count(shift8, standing ? 0 : timer8_quiet(t8)));
    }
    timers.next_event_tick = next;
}

void timer_clock(Emulator& emu) {
    // One tick per two cycles: ticks timer_ticks .. end - 1 are due, end being
    // the first tick t with 2t >= cycles.
    Timers& timers = emu.timers;
    const uint64_t end = (emu.mcu.cycles + 1) / 2;
    if (end <= timers.timer_ticks) return;
    timers.timer_ticks = end;
    if (end <= timers.next_event_tick) return;  // only counting: applied when next needed
    timer_sync(emu);
}
