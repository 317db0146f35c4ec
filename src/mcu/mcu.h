// The main microcontroller: registers, flags, decoder, instructions,
// interrupts and the step.
//
// The core is a 16-bit processor with H8/500 encoding. Everything it keeps
// between instructions is McuState; the general operand of the instruction
// being decoded is Emulator::operand. Every bus access goes through mcu_read
// and mcu_write (periph/bus.h), one byte at page * 0x10000 + offset.
//
// Threading: all of this runs on the work thread only. The one exception is
// mcu_set_request, which the window thread may call while it holds the work
// mutex, that is between two steps.
//
// Files of this folder:
//   state.cpp      reset, the flag rules, fetch, push and pop
//   decode.cpp     the general operand: decoding, read and write; the first-level
//                  handlers specialised by mode and size; mcu_execute
//   rows.h         the busiest general-format operations, written once for both
//                  the general record and the specialised handlers
//   tables.cpp     the first-level (opcode) and second-level (operation byte) handler tables
//   transfer.cpp   moves, XCH, CLR, SWAP/EXTS/EXTU, LDM/STM
//   arith.cpp      ADD/SUB families, compares, NEG, MULXU, DIVXU
//   logic.cpp      AND/OR/XOR/NOT/TST, shifts and rotates
//   bits.cpp       BSET/BCLR/BNOT/BTST
//   control.cpp    LDC, STC, ORC, ANDC
//   branch.cpp     branches, jumps, calls, returns, TRAPA, SCB, SLEEP, NOP
//   step.cpp       interrupt arbitration, exception entry, the step, requests
#pragma once

#include <cstdint>

struct Emulator;

// Index into McuState::request: the vector and priority field of each source.
enum InterruptSource : int {
    Nmi = 0,
    External0 = 1,
    External1 = 2,
    Frt1CompareA = 4,
    Frt1CompareB = 5,
    Frt1Overflow = 6,
    Frt2CompareA = 8,
    Frt2CompareB = 9,
    Frt2Overflow = 10,
    Frt3CompareA = 12,
    Frt3CompareB = 13,
    Frt3Overflow = 14,
    Timer8CompareA = 15,
    Timer8CompareB = 16,
    Timer8Overflow = 17,
    AdcEnd = 18,
    SerialReceive = 19,
    SerialTransmit = 20,
};

constexpr int kInterruptSourceCount = 21;

// Status register bits.
constexpr uint16_t kSrTrace = 0x8000;
constexpr uint16_t kSrMask = 0x0700;  // interrupt mask level I2-I0
constexpr uint16_t kSrN = 0x0008;
constexpr uint16_t kSrZ = 0x0004;
constexpr uint16_t kSrV = 0x0002;
constexpr uint16_t kSrC = 0x0001;
constexpr uint16_t kSrValid = 0x870F;  // bits LDC, ORC and ANDC keep

// pending_exception codes.
constexpr int32_t kNoException = -1;
constexpr int32_t kAddressError = 0;        // vector 8
constexpr int32_t kInvalidInstruction = 1;  // vector 2
constexpr int32_t kTrace = 2;               // vector 9

struct McuState {
    uint16_t r[8];  // R0-R7; R7 is SP, R6 the base of MOV:F
    uint16_t pc;    // offset in the code page; wraps without touching cp
    uint16_t sr;    // T, mask I2-I0, and CCR (N Z V C) in the low byte
    uint8_t cp;     // code page: bits 16-23 of fetch addresses
    uint8_t dp;     // data page: (Rn) for R0-R3, aa:16
    uint8_t ep;     // extended page: (Rn) for R4-R5
    uint8_t tp;     // stack page: (Rn) for R6-R7, MOV:F
    uint8_t br;     // base register: high byte of aa:8 (page 0)
    bool sleeping;
    bool skip_interrupt_check;  // set by RTE, LDC, ORC, ANDC: next step takes no exception
    int32_t pending_exception;  // -1 none, 0 address error, 1 invalid instruction, 2 trace
    uint64_t cycles;  // MCU cycles since reset, 12 per step
    // The 21 interrupt request flags (bit i: InterruptSource i), written only
    // through mcu_set_request, and the 16 trap request flags (bit k: TRAPA #k),
    // set by TRAPA and cleared when taken; a step with nothing pending costs
    // one test of each.
    uint32_t request_bits;
    uint16_t trap_bits;
    // What the last maskable scan that found nothing to take looked at: the
    // request bits, SR (its mask bits count), the priority registers 0x70-0x73
    // as stored and the enable register (its bits 5 and 6 count). While they
    // are the same nothing can be taken, so the step skips the scan; any
    // change, by whatever path, brings it back. idle_requests 0: none recorded.
    uint32_t idle_requests;
    uint32_t idle_priorities;
    uint16_t idle_sr;
    uint8_t idle_enable;
    // Set by each instruction's opcode fetch, for its other fetches: the map's
    // block holding all of the instruction's bytes (plain memory, read there
    // directly), or nullptr where they go through the bus. Stale between
    // instructions; nothing reads it there.
    const uint8_t* code;
};
// Whether interrupt request `source` (an InterruptSource) is raised.
inline bool mcu_request_active(const McuState& m, int source) { return ((m.request_bits >> source) & 1u) != 0; }


enum class OperandKind : uint8_t { Register, Memory, Immediate };

// The general operand, decoded once per general-format instruction.
struct Operand {
    OperandKind kind;
    uint8_t reg;         // register number (Register kind)
    bool word;           // 16-bit operand size
    uint8_t page;        // Memory kind
    uint16_t offset;     // Memory kind
    uint16_t immediate;  // Immediate kind; an 8-bit immediate is zero-extended
    bool extended;       // the operation byte was preceded by 0x00
};

// ---- state.cpp: reset, flag rules, fetch, stack -----------------------------

// McuState part of the start-up reset: cleared state, SR = 0x0700, CP:PC
// from vector 0. (The on-chip register values are set by emu_reset.)
void mcu_reset(Emulator& emu);
// The byte at cp:pc; pc += 1 (16-bit wrap).
uint8_t mcu_fetch_byte(Emulator& emu);
// Move/logic rule: N, Z from the value at the size, V = 0, carry kept.
void mcu_flags_nz(Emulator& emu, uint16_t value, bool word);
// Subtraction rule: returns (a - b - borrow) at the size and sets NZVC.
uint16_t mcu_flags_sub(Emulator& emu, uint16_t a, uint16_t b, bool borrow, bool word);
// The "%.2x %.4x\n" diagnostic line with cp and the current pc.
void mcu_report_unsupported(Emulator& emu);

// ---- decode.cpp: the general operand and the instruction fetch ---------------

// Fetches one opcode and runs its first-level handler.
void mcu_execute(Emulator& emu);

// ---- step.cpp: interrupts, exceptions and the step --------------------------

// One step of 12 cycles: arbitration (unless suppressed once), one
// instruction unless sleeping, trace check, cycles += 12.
void mcu_step(Emulator& emu);
// Whether the next step would do nothing but add 12 to cycles: the core
// sleeps, and no trap, exception or request can be taken (as long as
// nothing else changes, every following step is the same).
bool mcu_step_only_counts(const Emulator& emu);
// The same step, calling hook.before just before the instruction runs (after
// any exception entry, so cp:pc is the instruction's address) and hook.after
// just after it; neither is called while sleeping. For the debugger's traced
// pass; the plain step above stays as it is.
struct McuStepHook {
    void (*before)(Emulator& emu, void* context);
    void (*after)(Emulator& emu, void* context);
    void* context;
};
void mcu_step_hooked(Emulator& emu, const McuStepHook& hook);
// Takes at most one trap, pending exception or interrupt.
void mcu_service_interrupts(Emulator& emu);
// Exception entry through vector `vector`; level -1 keeps the mask.
void mcu_enter_exception(Emulator& emu, int vector, int level);
// The one way devices raise (active) and clear interrupt requests. May be
// called from the window thread while it holds the work mutex.
void mcu_set_request(Emulator& emu, int source, bool active);
