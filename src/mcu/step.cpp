// Interrupt arbitration, exception entry, the step and the request lines.
#include <cstring>

#include "mcu/core.h"

using namespace mcu_core;
using namespace onchip;

namespace {

// Maskable sources: vector, the on-chip register holding the priority level
// (kPriorityA-D, bus 0xFFF0-0xFFF3), the shift of its three-bit field, and
// the bit of the enable register (kInterruptEnable, bus 0xFFFC) that gates
// it (0: always enabled). Indexes 0 (NMI), 3, 7 and 11 are
// not scanned.
struct MaskableSource {
    uint8_t vector;
    uint8_t priority_reg;
    uint8_t priority_shift;
    uint8_t enable_bit;
};

// clang-format off
constexpr MaskableSource kSources[kInterruptSourceCount] = {
    /*  0 Nmi            */ {11, 0,          0, 0x00},  // fixed level 7, arbitrated separately
    /*  1 External0      */ {32, kPriorityA, 4, 0x20},
    /*  2 External1      */ {33, kPriorityA, 0, 0x40},
    /*  3 -              */ { 0, 0,          0, 0x00},
    /*  4 Frt1CompareA   */ {37, kPriorityB, 4, 0x00},
    /*  5 Frt1CompareB   */ {38, kPriorityB, 4, 0x00},
    /*  6 Frt1Overflow   */ {39, kPriorityB, 4, 0x00},
    /*  7 -              */ { 0, 0,          0, 0x00},
    /*  8 Frt2CompareA   */ {41, kPriorityB, 0, 0x00},
    /*  9 Frt2CompareB   */ {42, kPriorityB, 0, 0x00},
    /* 10 Frt2Overflow   */ {43, kPriorityB, 0, 0x00},
    /* 11 -              */ { 0, 0,          0, 0x00},
    /* 12 Frt3CompareA   */ {45, kPriorityC, 4, 0x00},
    /* 13 Frt3CompareB   */ {46, kPriorityC, 4, 0x00},
    /* 14 Frt3Overflow   */ {47, kPriorityC, 4, 0x00},
    /* 15 Timer8CompareA */ {48, kPriorityC, 0, 0x00},
    /* 16 Timer8CompareB */ {49, kPriorityC, 0, 0x00},
    /* 17 Timer8Overflow */ {50, kPriorityC, 0, 0x00},
    /* 18 AdcEnd         */ {56, kPriorityD, 0, 0x00},
    /* 19 SerialReceive  */ {53, kPriorityD, 4, 0x00},
    /* 20 SerialTransmit */ {54, kPriorityD, 4, 0x00},
};
// clang-format on

// The request bits the maskable scan looks at: 1, 2, 4-6, 8-10, 12-20.
constexpr uint32_t kMaskableBits = 0x1FFFFF & ~((1u << Nmi) | (1u << 3) | (1u << 7) | (1u << 11));

constexpr uint8_t kExceptionVector[3] = {8, 2, 9};  // by pending_exception code

// The four priority registers as one word, in memory order.
inline uint32_t priorities(const Emulator& emu) {
    uint32_t value;
    std::memcpy(&value, &emu.devregs.regs[kPriorityA], sizeof value);
    return value;
}

// Whether what the maskable scan depends on is as when it last found nothing.
inline bool scan_would_find_nothing(const Emulator& emu) {
    const McuState& m = emu.mcu;
    return ((m.request_bits ^ m.idle_requests) | ((m.sr ^ m.idle_sr) & kSrMask) |
            (priorities(emu) ^ m.idle_priorities) |
            ((emu.devregs.regs[kInterruptEnable] ^ m.idle_enable) & 0x60u)) == 0;
}

}  // namespace

void mcu_enter_exception(Emulator& emu, int vector, int level) {
    McuState& m = emu.mcu;
    const uint16_t base = static_cast<uint16_t>(vector * 4);
    bus_read(emu, base);  // byte 0 is read and ignored
    uint8_t page = bus_read(emu, base + 1);
    uint16_t high = bus_read(emu, base + 2);
    uint16_t target = static_cast<uint16_t>((high << 8) | bus_read(emu, base + 3));
    push_word(emu, m.pc);
    push_word(emu, m.cp);
    push_word(emu, m.sr);
    if (level < 0)
        m.sr &= 0x7FFF;
    else
        m.sr = static_cast<uint16_t>((m.sr & 0x78FF) | (level << 8));
    m.sleeping = false;
    m.pc = target;
    m.cp = page;
}

// Out of line: the step calls it only when something may be taken.
[[gnu::noinline]] void mcu_service_interrupts(Emulator& emu) {
    McuState& m = emu.mcu;

    if (m.trap_bits) {  // the lowest TRAPA number first
        int k = __builtin_ctz(m.trap_bits);
        m.trap_bits = static_cast<uint16_t>(m.trap_bits & ~(1u << k));
        mcu_enter_exception(emu, 16 + k, -1);
        return;
    }

    if (m.pending_exception >= 0) {
        // An address error raised by this entry's own pushes is lost here.
        mcu_enter_exception(emu, kExceptionVector[m.pending_exception], -1);
        m.pending_exception = kNoException;
        return;
    }

    if (m.request_bits & (1u << Nmi)) {
        // Our choice: the non-maskable request is taken once per raising (like
        // the edge-triggered pin) instead of being re-entered at every step.
        mcu_set_request(emu, Nmi, false);
        mcu_enter_exception(emu, kSources[Nmi].vector, 7);
        return;
    }

    // Maskable requests in index order; the first one above the mask wins,
    // even when a later one has a higher level.
    const int mask = (m.sr >> 8) & 7;
    const uint8_t* regs = emu.devregs.regs;
    for (uint32_t bits = m.request_bits & kMaskableBits; bits; bits &= bits - 1) {
        const MaskableSource& s = kSources[__builtin_ctz(bits)];
        if (s.enable_bit && !(regs[onchip::kInterruptEnable] & s.enable_bit)) continue;
        int level = (regs[s.priority_reg] >> s.priority_shift) & 7;
        if (level > mask) {
            mcu_enter_exception(emu, s.vector, level);
            return;
        }
    }
    // Nothing qualifies until one of these changes.
    m.idle_requests = m.request_bits;
    m.idle_sr = m.sr;
    m.idle_priorities = priorities(emu);
    m.idle_enable = regs[kInterruptEnable];
}

namespace {

// The step, once plain and once telling a hook about the instruction it runs.
template <bool kHooked>
inline void step(Emulator& emu, const McuStepHook* hook) {
    McuState& m = emu.mcu;
    if (m.skip_interrupt_check)
        m.skip_interrupt_check = false;
    else if (m.trap_bits != 0 || m.pending_exception >= 0 ||
             (m.request_bits != 0 && !scan_would_find_nothing(emu)))
        mcu_service_interrupts(emu);  // otherwise it would do nothing
    if (!m.sleeping) {
        if constexpr (kHooked) hook->before(emu, hook->context);
        execute(emu);
        if (m.sr & kSrTrace) m.pending_exception = kTrace;
        if constexpr (kHooked) hook->after(emu, hook->context);
    }
    m.cycles += 12;
}

}  // namespace

void mcu_step(Emulator& emu) { step<false>(emu, nullptr); }

bool mcu_step_only_counts(const Emulator& emu) {
    const McuState& m = emu.mcu;
    return m.sleeping && !m.skip_interrupt_check && m.trap_bits == 0 && m.pending_exception < 0 &&
           (m.request_bits == 0 || scan_would_find_nothing(emu));
}

void mcu_step_hooked(Emulator& emu, const McuStepHook& hook) { step<true>(emu, &hook); }

void mcu_set_request(Emulator& emu, int source, bool active) {
    McuState& m = emu.mcu;
    if (active)
        m.request_bits |= 1u << source;
    else
        m.request_bits &= ~(1u << source);
}
