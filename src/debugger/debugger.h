// Watching the machine run: an instruction trace of the main MCU (and of the sub-MCU), a log
// of the writes into a range of the main MCU's address space, and a log of the LCD's text.
//
//     DebugConfig c;  c.trace = fopen(...);  c.trace_from = 2.0;  c.trace_for = 0.5;
//     Debugger dbg;
//     if (const char* e = debug_attach(emu, dbg, c)) ...;   // emu.debug = &dbg
//     ... run passes: the front ends call debug_work_pass(emu) instead of work_pass(emu)
//         while emu.debug is set ...
//     debug_finish(dbg);                                      // flushes the logs
//
// The traced pass is a copy of the plain pass (one body, machine/work_body.h) that runs the
// hooked main-MCU step and sub-MCU run; nothing of the plain pass changes, and none of this
// changes what the machine does: the hooks only read. Memory is read for the trace, the watch
// and the instruction bytes without touching devices (debug_memory).
//
// The watch sees every write into its range, with the instruction that made it: memory, board
// and on-chip registers and the sound chip's register window alike. The range's blocks leave
// the bus's fast map while it is on, so that their writes reach the decoder, which tells the
// watch; nothing is checked on the fast path. For memory the old value is the byte before the
// write; for a register, the value last written to it while watching ("--" before that). The
// one exception is the MCU's on-chip RAM, answered on the fast path itself: there the watch
// compares the bytes after every instruction, so it sees the writes that change a byte (the
// pushes of an exception entry count to the instruction after it).
//
// Time: emulated seconds are main-MCU cycles at the unit's clock (debug_cycles_per_second).
//
// Output lines (all numbers hexadecimal except the cycle count and the time):
//   main   "<cycles> <cp>:<pc> <bytes> <instruction> R0=.. R7=.. SR=.... NZVC BR=.. EP=.. DP=.. TP=.."
//          (registers and flags after the instruction; a flag shown as '-' is clear)
//   sub    "<cycles> sub <pc> <bytes> <instruction> A=.. X=.. Y=.. S=.. PS=.. NVTBDIZC"
//   watch  "<cycles> <cp>:<pc> write <address> <old> -> <new>" (cycles and pc of the instruction)
//   LCD    "<seconds> |<line 1>|<line 2>|"  (bytes outside 0x20-0x7E as \xNN, trailing blanks cut)
//
// Threading: everything runs on the thread that owns the Emulator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dis/dis.h"

struct Emulator;
struct ModelFlags;

struct DebugConfig {
    FILE* trace = nullptr;     // instruction trace; null: none
    bool trace_sub = false;    // also the sub-MCU's instructions (sub-MCU models)
    double trace_from = 0;     // seconds: the window opens here ...
    double trace_for = -1;     // ... and lasts this long (< 0: to the end)
    int64_t trace_pc = -1;     // >= 0: the window opens at the first instruction at this
                               // cp:pc (page << 16 | offset) from trace_from on
    bool watch = false;        // log the writes into [watch_first, watch_last]
    uint32_t watch_first = 0;  // 24-bit bus addresses
    uint32_t watch_last = 0;
    FILE* watch_out = nullptr;  // where the watch lines go (the trace, if null and tracing; else stderr)
    FILE* lcd_log = nullptr;    // the LCD's text each time it changes
};

// Parses "ADDR" or "ADDR-ADDR" (C-style numbers, 24-bit). False on a malformed range.
bool debug_parse_range(const std::string& text, uint32_t& first, uint32_t& last);

// Main-MCU cycles per emulated second: 23.2 million on the mk1 class, 20 million on the
// JV-880, 24 million on the others (a 725- or 625-cycle sample period giving two frames of the
// unit's native rate).
uint64_t debug_cycles_per_second(const ModelFlags& flags);

// The byte behind a main-MCU bus address where it is memory (ROMs and RAMs), else nullptr.
const uint8_t* debug_memory(const Emulator& emu, uint32_t address);
// The same for the sub-MCU's address space (its ROM and RAM).
const uint8_t* debug_sub_memory(const Emulator& emu, uint16_t address);

struct Debugger {
    DebugConfig config;
    uint64_t from_cycle = 0, until_cycle = UINT64_MAX;
    bool window_open = false;  // set once trace_pc has been reached (or at once without it)
    bool window_done = false;
    // The instruction being traced, captured before it runs.
    uint32_t insn_address = 0;
    uint64_t insn_cycle = 0;
    uint8_t insn_bytes[8] = {};
    int insn_count = 0;
    // Watch: the bytes of the range as last seen, and where they live.
    std::vector<const uint8_t*> watch_memory;  // on-chip RAM addresses of the range, compared
    std::vector<uint8_t> watch_shadow;
    std::vector<uint32_t> watch_addresses;      // ... and their bus addresses
    std::vector<int16_t> watch_written;         // registers of the range: last value written, -1 none
    // LCD log.
    uint8_t lcd_shadow[80] = {};
    bool lcd_seen = false;
    // Decoded instructions by address (checked against the bytes before use).
    std::unique_ptr<orvale_dis::Insn[]> cache;
    std::unique_ptr<orvale_dis::Insn[]> sub_cache;
    uint64_t cycles_per_second = 24000000;
};

// Checks and installs the configuration, sets emu.debug. Returns nullptr, or a message.
const char* debug_attach(Emulator& emu, Debugger& dbg, const DebugConfig& config);
// One work-loop pass with the hooks of emu.debug (which must be set).
void debug_work_pass(Emulator& emu);
// Flushes the outputs (the files stay open: they belong to whoever opened them).
void debug_finish(Debugger& dbg);
