// The 8-bit sub-MCU of the SC-55mk2, SC-55st and SC-155mk2 (740-family
// encoding): it scans the front-panel keys, receives MIDI and hands both to
// the main MCU through the memory the two share (LinkMemory).
//
// Map of the folder:
//   core.cpp    registers, addressing modes, the 256-entry handler table,
//               sm_execute, sm_interrupt, sm_reset
//   memory.cpp  the sub-MCU bus (RAM, registers, shared RAM, written map) and
//               the main MCU's link window
//   run.cpp     sm_run: the sub-MCU stepped against the main MCU, its timer,
//               its MIDI receiver and its interrupt sources
//
// Threading: everything here runs on the work thread. The receiver consumes
// emu.midi as the queue's single consumer; the keys come from emu.buttons.
#pragma once

#include <cstdint>

struct Emulator;

// Status register bits.
enum : uint8_t {
    kSmFlagC = 0x01,  // carry
    kSmFlagZ = 0x02,  // zero
    kSmFlagI = 0x04,  // interrupt disable
    kSmFlagD = 0x08,  // no effect on any instruction
    kSmFlagB = 0x10,  // no effect on any instruction
    kSmFlagT = 0x20,  // memory-accumulator mode: LDA, ORA, AND work on mem[x]
    kSmFlagV = 0x40,  // no effect on any instruction
    kSmFlagN = 0x80,  // negative
};

struct SubMcuState {
    // The core; sm_reset clears these.
    uint16_t pc;
    uint8_t a, x, y;
    uint8_t s;        // stack pointer: the stack byte is at address s, growing down
    uint8_t ps;       // status, kSmFlag* bits
    bool stopped;     // set by STP; no instruction is fetched until an interrupt entry
    uint64_t cycles;  // sub-MCU time: 5 units per main-MCU cycle, 48 per instruction

    // Memory and peripherals; zero from power-on, untouched by sm_reset.
    uint8_t ram[128];      // 0x00-0x7F
    uint8_t e1;            // register 0xE1, kept apart from the link memory
    uint8_t rx_byte;       // the received MIDI byte (register 0xE8)
    bool rx_full;          // a received byte waits to be read
    uint64_t rx_ready_at;  // earliest sub-MCU time for the next received byte
    uint8_t prescaler;     // timer prescaler down-counter (reads of 0xFD)
    uint8_t timer;         // timer down-counter (reads of 0xFE)
    uint64_t timer_time;   // sub-MCU time up to which the timer has run, in steps of 16
    // The timer is brought up to date only where that can be seen: when it
    // fires, when the firmware reads its counters or changes what drives it
    // (0xFD, 0xFE, 0xFF, STP, interrupt entry). timer_due is the time of the
    // next tick that fires (never, while the timer is halted); 0 at power-on,
    // so the first instruction brings it up to date.
    uint64_t timer_due;
    // Set whenever an interrupt source may have come to qualify: a register
    // write by the sub-MCU, a timer fire, a received byte, the main MCU's
    // mailbox accesses, CLI and RTI. The sources are checked only then (and
    // while I is 0), which gives the same result as checking them before
    // every instruction.
    bool irq_recheck;
    // Idle core (stopped, or on a branch to itself) with nothing to take:
    // every step that ends at or before idle_until changes nothing but time,
    // as long as the core is still where it was planned (idle_pc,
    // idle_stopped; this also catches tests that move it directly). Set by
    // sm_run when it finds the core so. The interrupt check, the timer and
    // the receiver are tested again whenever it is used, so it is only an
    // upper bound and may outlive its plan harmlessly.
    uint64_t idle_until;
    uint16_t idle_pc;
    bool idle_stopped;
};

// The 256 bytes shared with the main MCU:
//   0x00-0xBF  shared RAM (sub-MCU 0x200-0x2BF, main MCU link index 0x00-0xBF)
//   0xC0-0xD7  written map: bit (r & 7) of byte 0xC0 + r / 8 is set by a write
//              of shared byte r and cleared by a read from the side that
//              register 0xE2 names for that 32-byte block
//   0xE0-0xFF  the sub-MCU's registers 0xE0-0xFF (0xE1 lives in SubMcuState)
struct LinkMemory {
    uint8_t bytes[256];
    uint8_t key_select;  // key-matrix column select, written by the main MCU at link index 0xF6
    uint8_t spare;       // written and read back by the main MCU at link index 0xF7
};

// Core (core.cpp).
void sm_reset(Emulator& emu);             // registers 0, pc from the vector at 0x1FFE
void sm_execute(Emulator& emu);           // one instruction at pc
void sm_interrupt(Emulator& emu, int n);  // interrupt entry through vector 0x1FEC + 2n, n = 0-8

// The sub-MCU's bus (memory.cpp).
uint8_t sm_read(Emulator& emu, uint16_t address);
void sm_write(Emulator& emu, uint16_t address, uint8_t value);

// The main MCU's link window, link index 0x00-0xFF (memory.cpp). Also
// answers on the JV-880, where nothing runs behind it.
uint8_t link_read(Emulator& emu, uint8_t index);
void link_write(Emulator& emu, uint8_t index, uint8_t value);

// Sub-MCU time: five units per main-MCU cycle, 48 per instruction.
constexpr uint64_t kSmUnitsPerMainCycle = 5;
constexpr uint64_t kSmUnitsPerInstruction = 48;

// What sm_run's last quick return found, for the work loop's inline test
// (sm_run_pass, submcu/sm_pass.h): while the core stays where it was planned
// (idle_pc, idle_stopped) and the main MCU raises no mailbox request
// (irq_recheck), every step that ends at or before `until` only moves time
// on, unless a MIDI byte is pending and the step ends at or past `rx_from`.
// Cleared (until = 0) whenever the core runs steps, and by sm_reset. Kept in
// the Emulator apart from SubMcuState: it is a cache of the work loop, not
// part of the core's state.
struct SmQuietPlan {
    uint64_t until;
    uint64_t rx_from;
};

// Runs the sub-MCU up to five units per elapsed main-MCU cycle (run.cpp).
// Called once per work-loop pass on the sub-MCU boards (through sm_run_pass).
void sm_run(Emulator& emu);
// The highest limit (five units per main-MCU cycle) up to which sm_run, called
// any number of times with rising limits, would only move sm.cycles on to the
// first step end at or past the limit: the core is idle with nothing to take,
// its timer fires and its receiver takes no byte before. sm.cycles when
// nothing can be skipped. Depends on nothing that an idle run changes, so it
// holds until the main MCU or a new MIDI byte changes something.
uint64_t sm_quiet_limit(const Emulator& emu);
// What those runs do, at once, for a limit up to sm_quiet_limit: sm.cycles
// moves on to the first step end at or past five units per main-MCU cycle.
// A MIDI byte that came in the meantime is left for the next sm_run.
void sm_skip_quiet(Emulator& emu);
// The same run, calling hook.before and hook.after around every instruction
// (not while stopped; sm.cycles is the instruction's start time). For the
// debugger's traced pass; the plain run above stays as it is.
struct SmStepHook {
    void (*before)(Emulator& emu, void* context);
    void (*after)(Emulator& emu, void* context);
    void* context;
};
void sm_run_hooked(Emulator& emu, const SmStepHook& hook);
