// Interrupt arbitration, exception entry, the step and the request lines.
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

// Everything the maskable scan depends on, in one word: the priority
// registers (bits 32-63), the two external enables (bits 29-30), the mask
// (bits 24-26) and the request bits (bits 0-20).
inline uint64_t scan_key(const Emulator& emu) {
    const uint8_t* regs = emu.devregs.regs;
    const uint32_t priorities = uint32_t{regs[kPriorityA]} << 24 | uint32_t{regs[kPriorityB]} << 16 |
                                uint32_t{regs[kPriorityC]} << 8 | regs[kPriorityD];
    return uint64_t{priorities} << 32 | uint64_t{regs[kInterruptEnable] & 0x60u} << 24 |
           uint64_t(emu.mcu.sr & kSrMask) << 16 | emu.mcu.request_bits;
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

void mcu_service_interrupts(Emulator& emu) {
    McuState& m = emu.mcu;

    if (m.trap_bits) {  // the lowest TRAPA number first
        int k = __builtin_ctz(m.trap_bits);
        m.trap_request[k] = 0;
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
    m.idle_scan_key = scan_key(emu);  // nothing qualifies until something in the key changes
}

void mcu_step(Emulator& emu) {
    McuState& m = emu.mcu;
    if (m.skip_interrupt_check)
        m.skip_interrupt_check = false;
    else if (m.trap_bits != 0 || m.pending_exception >= 0 ||
             (m.request_bits != 0 && scan_key(emu) != m.idle_scan_key))
        mcu_service_interrupts(emu);  // otherwise it would do nothing
    if (!m.sleeping) {
        execute(emu);
        if (m.sr & kSrTrace) m.pending_exception = kTrace;
    }
    m.cycles += 12;
}

void mcu_set_request(Emulator& emu, int source, bool active) {
    McuState& m = emu.mcu;
    m.request[source] = active ? 1 : 0;
    if (active)
        m.request_bits |= 1u << source;
    else
        m.request_bits &= ~(1u << source);
}
