// The sub-MCU stepped against the main MCU, with its timer, MIDI receiver and
// interrupt sources.
//
// Time: five sub-MCU units per main-MCU cycle, 48 units per instruction; the
// timer counts every 16 units; a received byte is due 12048 units after the
// start of the instruction that took the previous one.
#include <algorithm>

#include "submcu/sm_bus.h"

namespace {

constexpr uint64_t kUnitsPerMainCycle = kSmUnitsPerMainCycle;
constexpr uint64_t kUnitsPerInstruction = kSmUnitsPerInstruction;
constexpr uint64_t kUnitsPerTimerTick = 16;
constexpr uint64_t kUnitsPerReceivedByte = 12048;

// Request bits of register 0xFC (enables in 0xFB, same bit).
constexpr uint8_t kRequestTimer = 0x08;
constexpr uint8_t kRequestReceive = 0x40;

inline bool bit(uint8_t v, int i) { return (v >> i) & 1; }

// The first interrupt source, in priority order, whose condition holds; its
// request bit is cleared. Returns the vector number n, or -1.
//
//   order  condition                                 n  vector
//   1      0xE6 b3, 0xFB b7, 0xFC b7                 8  0x1FFC
//   2      0xEA b3, 0xFB b6, 0xFC b6  (receive)      7  0x1FFA
//   3      0xEE b3, 0xFB b5, 0xFC b5                 6  0x1FF8
//   4      0xFF b7, 0xFB b4, 0xFC b4  (mailbox)      5  0x1FF6
//   5      0xFF b6, 0xFB b3, 0xFC b3  (timer)        4  0x1FF4
//   6      0xFA b7 and b6                            3  0x1FF2  (clears 0xFA b7)
//   7      0xE6 b4 = 0, 0xFB b2, 0xFC b2             2  0x1FF0
//   8      0xEA b4 = 0, 0xFB b1, 0xFC b1             1  0x1FEE
//   9      0xEE b4 = 0, 0xFB b0, 0xFC b0             0  0x1FEC
int take_interrupt_source(uint8_t* regs) {
    const uint8_t requested = regs[0xFB] & regs[0xFC];
    const bool fa_request = (regs[0xFA] & 0xC0) == 0xC0;
    if (!requested && !fa_request) return -1;

    const uint8_t e6 = regs[0xE6], ea = regs[0xEA], ee = regs[0xEE], ff = regs[0xFF];
    int n = -1;
    int clear_bit = -1;
    if (bit(requested, 7) && bit(e6, 3))
        n = 8, clear_bit = 7;
    else if (bit(requested, 6) && bit(ea, 3))
        n = 7, clear_bit = 6;
    else if (bit(requested, 5) && bit(ee, 3))
        n = 6, clear_bit = 5;
    else if (bit(requested, 4) && bit(ff, 7))
        n = 5, clear_bit = 4;
    else if (bit(requested, 3) && bit(ff, 6))
        n = 4, clear_bit = 3;
    else if (fa_request) {
        regs[0xFA] &= 0x7F;
        return 3;
    } else if (bit(requested, 2) && !bit(e6, 4))
        n = 2, clear_bit = 2;
    else if (bit(requested, 1) && !bit(ea, 4))
        n = 1, clear_bit = 1;
    else if (bit(requested, 0) && !bit(ee, 4))
        n = 0, clear_bit = 0;
    if (n >= 0) regs[0xFC] &= uint8_t(~(1u << clear_bit));
    return n;
}

}  // namespace

// The timer counts one tick every 16 units. Per tick: the prescaler counts
// down to 0, and at 0 reloads from 0xFD while the timer counts once; the
// timer at 0 raises its request (0xFC bit 3) and reloads from 0xFE. With
// 0xFF bit 5 set or the core in STP, its time keeps pace without counting.
//
// Here n ticks are run at once. Starting from prescaler p and timer q,
// with reloads P and Q: the first timer count comes at tick p + 1, then
// one every P + 1 ticks; the timer fires at its (q + 1)th count, then every
// Q + 1 counts. The reloads and the halt condition are constant between two
// calls (every change of them calls here first), so this is exactly the
// tick-by-tick count.
void sm_timer_sync(Emulator& emu, uint64_t target) {
    SubMcuState& sm = emu.sm;
    uint8_t* regs = emu.link.bytes;
    const bool halted = (regs[0xFF] & 0x20) || sm.stopped;
    if (sm.timer_time < target) {
        const uint64_t n = (target - sm.timer_time + kUnitsPerTimerTick - 1) / kUnitsPerTimerTick;
        sm.timer_time += n * kUnitsPerTimerTick;
        if (!halted) {
            const uint64_t p = sm.prescaler, q = sm.timer;
            const uint64_t reload_p = regs[0xFD], reload_q = regs[0xFE];
            if (n <= p) {
                sm.prescaler = uint8_t(p - n);
            } else {
                const uint64_t after_first = n - (p + 1);
                const uint64_t counts = 1 + after_first / (reload_p + 1);
                sm.prescaler = uint8_t(reload_p - after_first % (reload_p + 1));
                if (counts <= q) {
                    sm.timer = uint8_t(q - counts);
                } else {
                    const uint64_t after_fire = counts - (q + 1);
                    sm.timer = uint8_t(reload_q - after_fire % (reload_q + 1));
                    regs[0xFC] |= kRequestTimer;
                    sm.irq_recheck = true;
                }
            }
        }
    }
    // The next firing tick: p ticks to the first count, q * (P + 1) more to
    // the count that finds the timer at 0.
    sm.timer_due = halted ? UINT64_MAX
                          : sm.timer_time + kUnitsPerTimerTick * (uint64_t(sm.prescaler) +
                                                                  uint64_t(sm.timer) * (regs[0xFD] + 1u));
}

namespace {

// Whether the receiver would take a pending byte once its time has come: it is
// enabled (0xE6 bit 2) and empty.
inline bool receiver_open(const Emulator& emu) { return (emu.link.bytes[0xE6] & 0x04) && !emu.sm.rx_full; }

// Whether the plan of the last idle run still holds at time t: the core is
// where it was planned, and no interrupt may be taken (nothing to recheck,
// or I set).
inline bool still_idle(const SubMcuState& sm, uint64_t t) {
    return t < sm.idle_until && sm.pc == sm.idle_pc && sm.stopped == sm.idle_stopped &&
           (!sm.irq_recheck || (sm.ps & kSmFlagI));
}

// The first step end at or past `limit` for a core at time t below it. A
// pass's 60 units are one or two steps, so the division is left for longer
// stretches.
inline uint64_t first_step_end(uint64_t t, uint64_t limit) {
    uint64_t end = t + kUnitsPerInstruction;
    if (end < limit) {
        end += kUnitsPerInstruction;
        if (end < limit)
            end = t + (limit - t + kUnitsPerInstruction - 1) / kUnitsPerInstruction * kUnitsPerInstruction;
    }
    return end;
}

// Takes the next MIDI byte when the receiver is open and the previous byte's
// time on the line has passed. The instruction that just ran began at t - 48.
inline void receive(Emulator& emu, uint64_t t) {
    SubMcuState& sm = emu.sm;
    uint8_t* regs = emu.link.bytes;
    if (!receiver_open(emu) || t < sm.rx_ready_at) return;
    if (!midi_queue_pending(emu.midi)) return;
    sm.rx_ready_at = (t - kUnitsPerInstruction) + kUnitsPerReceivedByte;
    sm.rx_byte = midi_queue_take(emu.midi);
    regs[0xFC] |= kRequestReceive;
    sm.rx_full = true;
    sm.irq_recheck = true;
}

// Whether a step of the core changes nothing but time: it is stopped, or it
// sits on a branch to itself in ROM (BRA -2, the idle loop of a firmware that
// does its work in interrupts).
inline bool idle(const Emulator& emu) {
    const SubMcuState& sm = emu.sm;
    if (sm.stopped) return true;
    const uint16_t pc = sm.pc, next = uint16_t(pc + 1);
    if (!(pc & 0x1000) || !(next & 0x1000)) return false;
    const uint8_t* rom = emu.roms->sm_rom;
    return rom[pc & 0xFFF] == 0x80 && rom[next & 0xFFF] == 0xFE;
}

// For an idle core at time t: the end of the last step that can be skipped
// because it would do nothing, if no interrupt may be taken (nothing to
// recheck, or I set): the timer fires in none of them (it is synced after a
// step that ends past timer_due) and the receiver takes no byte in any (it
// takes one after the first step that ends at or past rx_ready_at).
inline void plan_idle(Emulator& emu, uint64_t t) {
    SubMcuState& sm = emu.sm;
    uint64_t until = sm.timer_due;
    sm.idle_pc = sm.pc;
    sm.idle_stopped = sm.stopped;
    if (receiver_open(emu) && midi_queue_pending(emu.midi))
        until = std::min(until, sm.rx_ready_at == 0 ? 0 : sm.rx_ready_at - 1);
    // Whole steps from t only.
    sm.idle_until = until < t ? 0 : t + (until - t) / kUnitsPerInstruction * kUnitsPerInstruction;
}

// The stepping loop of sm_run. An idle core first skips what it can; once
// it has executed, the next call looks again (so a busy core pays the test
// once per call, not once per step). The hooked loop, which tells a hook
// about every instruction, never skips: a trace shows every step.
template <bool kHooked>
[[gnu::noinline]] void run_steps(Emulator& emu, uint64_t t, uint64_t limit, const SmStepHook* hook) {
    SubMcuState& sm = emu.sm;
    uint8_t* regs = emu.link.bytes;
    emu.sm_quiet.until = 0;  // the steps below may change what it rests on
    if (!kHooked && (!sm.irq_recheck || (sm.ps & kSmFlagI)) && idle(emu)) {
        plan_idle(emu, t);
        if (sm.idle_until > t) {  // skipped steps leave everything as it was but time
            t = std::min(sm.idle_until, first_step_end(t, limit));
            sm.cycles = t;
        }
    }
    while (t < limit) {
        if (sm.irq_recheck && !(sm.ps & kSmFlagI)) {
            sm.irq_recheck = false;
            const int n = take_interrupt_source(regs);
            if (n >= 0) {
                sm.irq_recheck = true;
                sm_interrupt(emu, n);
            }
        }
        if (!sm.stopped) {
            if constexpr (kHooked) hook->before(emu, hook->context);
            sm_execute(emu);
            if constexpr (kHooked) hook->after(emu, hook->context);
        }
        t += kUnitsPerInstruction;
        sm.cycles = t;
        if (t > sm.timer_due) sm_timer_sync(emu, t);  // a tick before t fires
        receive(emu, t);
    }
}

}  // namespace

void sm_run(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    const uint64_t limit = kUnitsPerMainCycle * emu.mcu.cycles;
    const uint64_t t = sm.cycles;  // no instruction changes it
    if (t >= limit) return;
    // Still idle since the last call? The main MCU may have raised the
    // mailbox (irq_recheck), and a MIDI byte may have come or the receiver
    // been emptied since: the receiver and the timer are checked against the
    // steps to skip here.
    if (still_idle(sm, t)) {
        const uint64_t end = first_step_end(t, limit);
        const bool rx_on = receiver_open(emu);
        const bool receives = end >= sm.rx_ready_at && rx_on && midi_queue_pending(emu.midi);
        if (end <= sm.idle_until && end <= sm.timer_due && !receives) {
            sm.cycles = end;
            if (!sm.irq_recheck) {  // what the next passes may test inline
                emu.sm_quiet.until = std::min(sm.idle_until, sm.timer_due);
                emu.sm_quiet.rx_from = rx_on ? sm.rx_ready_at : UINT64_MAX;
            }
            return;
        }
    }
    run_steps<false>(emu, t, limit, nullptr);
}

uint64_t sm_quiet_limit(const Emulator& emu) {
    const SubMcuState& sm = emu.sm;
    const uint64_t t = sm.cycles;
    // The test of sm_run's quick return, for every end from here on.
    if (!still_idle(sm, t)) return t;
    uint64_t last = std::min(sm.idle_until, sm.timer_due);  // the last end that may be reached
    if (receiver_open(emu) && midi_queue_pending(emu.midi)) {
        if (sm.rx_ready_at <= t) return t;
        last = std::min(last, sm.rx_ready_at - 1);  // an end at rx_ready_at receives
    }
    // The runs end on t + 48 k; a limit up to the last such end before `last` ends there.
    return last <= t ? t : t + (last - t) / kUnitsPerInstruction * kUnitsPerInstruction;
}

void sm_skip_quiet(Emulator& emu) {
    SubMcuState& sm = emu.sm;
    const uint64_t limit = kUnitsPerMainCycle * emu.mcu.cycles;
    if (sm.cycles < limit) sm.cycles = first_step_end(sm.cycles, limit);
}

void sm_run_hooked(Emulator& emu, const SmStepHook& hook) {
    const uint64_t limit = kUnitsPerMainCycle * emu.mcu.cycles;
    const uint64_t t = emu.sm.cycles;
    if (t < limit) run_steps<true>(emu, t, limit, &hook);
}
