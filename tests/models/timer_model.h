// The on-chip timers as a plain model of their rules: every tick taken one by
// one, from the register reads and writes the firmware makes. The emulator
// defers ticks that only count and takes each timer's ticks in one go; the
// timer tests hold it against this model.
#pragma once

#include <cstdint>

#include "mcu/mcu.h"

namespace models {

// Steps three 16-bit timers and one 8-bit timer one tick at a time and answers register accesses
// by index. clock() picks from the control bits which timers tick; the tick functions compare,
// count, set status flags and raise entries in request; read() and write() work on the same state
// between calls. Accesses carry no time of their own, so clock() has to be run up to the moment of
// an access before it is made.
struct ModelFrt {
    uint8_t control = 0, status = 0, status_seen = 0;
    uint16_t counter = 0, compare_a = 0, compare_b = 0, capture = 0;
};
// The flags sit one bit higher than in ModelFrt: overflow is bit 5, compare A bit 6 and compare B
// bit 7, against bits 4, 5 and 6 there.
struct ModelTimer8 {
    uint8_t control = 0, status = 0, status_seen = 0, compare_a = 0, compare_b = 0, counter = 0;
};

// The rules, tick by tick.
struct TimerModel {
    bool mk1 = false;
    ModelFrt frt[3];
    ModelTimer8 t8;
    uint8_t latch = 0;
    uint64_t ticks = 0;
    bool request[21] = {};

    uint16_t& reg16(ModelFrt& t, int r) {
        return r < 4 ? t.counter : r < 6 ? t.compare_a : r < 8 ? t.compare_b : t.capture;
    }

    // Indexes 0x10 to 0x3F pick frt[0] to frt[2] by their high digit, so 0x24 is the high byte of
    // compare_a in frt[1]; 0x50 and up is the 8-bit timer.
    uint8_t read(int index) {
        if (index >= 0x50) {
            ModelTimer8& t = t8;
            switch (index - 0x50) {
                case 0:
                    return t.control;
                case 1:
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
            // The low byte is kept at the same moment, so a tick from 0x12FF to 0x1300 between the
            // two reads still yields 0x12, 0xFF. All three timers share this one latch, for writes
            // too.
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
                    t.status = (t.status & 0xF0) | (v & 0x0F);
                    const int source[8] = {0, 0, 0, 0, 0, Timer8Overflow, Timer8CompareA, Timer8CompareB};
                    for (int f = 5; f <= 7; ++f) {
                        // A flag is cleared only by writing 0 to it after a status read saw it
                        // set. One raised since that read survives the write, so its event is not
                        // lost.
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
            // Indexed by flag bit: overflow, compare A, compare B. For n = 2 they are requests 14,
            // 12 and 13.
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
                latch = v;
            } else {
                reg16(t, r) = static_cast<uint16_t>(latch << 8 | v);
            }
        }
    }

    void tick_frt(int n) {
        ModelFrt& t = frt[n];
        const bool ma = t.counter == t.compare_a, mb = t.counter == t.compare_b, ov = t.counter == 0xFFFF;
        // The match is tested before counting, so compare_a = 3 gives 0, 1, 2, 3, 0: a period of
        // four ticks. A clear at 0xFFFF sets no overflow flag.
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
        // Tests the standing flag, not the event, so enabling an interrupt later still raises its
        // request on the next tick.
        if ((t.control & 0x10) && (t.status & 0x10)) request[6 + 4 * n] = true;
        if ((t.control & 0x20) && (t.status & 0x20)) request[4 + 4 * n] = true;
        if ((t.control & 0x40) && (t.status & 0x40)) request[5 + 4 * n] = true;
    }

    void tick_t8() {
        ModelTimer8& t = t8;
        const bool ma = t.counter == t.compare_a, mb = t.counter == t.compare_b, ov = t.counter == 0xFF;
        // Value 3 matches neither clearing case and counts freely, like 0.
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

    void clock(uint64_t cycles) {
        const uint64_t fastest = mk1 ? 4 : 2;
        const uint64_t frt_div[4] = {4, 8, 32, fastest};
        const uint64_t t8_div[8] = {0, 8, 64, 1024, 0, fastest, fastest, fastest};
        // A tick lasts two cycles and counts once begun: cycles = 5 runs ticks 0, 1 and 2.
        while (2 * ticks < cycles) {
            for (int n = 0; n < 3; ++n)
                if (ticks % frt_div[frt[n].control & 3] == 0) tick_frt(n);
            const uint64_t d = t8_div[t8.control & 7];
            if (d && ticks % d == 0) tick_t8();
            ++ticks;
        }
    }
};

}  // namespace models
