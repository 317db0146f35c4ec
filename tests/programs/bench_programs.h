// Programs the benchmarks run on the emulated board, shared with the tests that check
// they run cleanly (a benchmark whose program went wrong would measure something else).
//
//   kMcuLoop           main MCU: loads, stores, a compare, a branch and a call, forever
//   kDeviceFirmware    main MCU: every timer, the A/D scan and the LCD busy, then a loop
//   kSleepingFirmware  main MCU: a timer interrupt now and then, asleep in between
//   kLinkLoop          main MCU: a loop over work RAM and the sub-MCU link window
//   sub_firmware()     sub-MCU: receiver and mailbox polling, a key scan on a timer
#pragma once

#include "machine/rom.h"
#include "submcu/sm_asm.h"

namespace programs {

// A loop of the firmware's usual instructions over a record and a frame in work RAM.
inline constexpr const char* kMcuLoop = R"(
        .org 0
        .vector start
        .org 0x1000
start:  MOV:I   #0xFF00, R7         ; stack in on-chip RAM
        MOV:I   #0x8100, R4         ; a record in work RAM
        MOV:I   #0x8200, R6         ; a frame in work RAM
        CLR.W   R3
loop:   MOV:G.W @(2,R4), R0         ; load a field
        ADD:G.W R0, R1
        MOV:G.W R1, @(4,R4)         ; store a field
        MOV:F.W @(-2,R6), R2
        CMP:E   #0x10, R2
        BCC     .skip
        MOV:G.B @R4+, R5
        ADD:Q.W #-1, R4
.skip:  BSR     sub
        ADD:Q.W #1, R3
        CMP:I   #0x0100, R3
        BNE     loop
        CLR.W   R3
        BRA     loop
sub:    MOV:G.B @0x8110, R5
        AND.B   #0x0F, R5
        OR.B    R5, R2
        MOV:F.W R2, @(-2,R6)
        RTS
)";

// Every on-chip device busy: the three free-running timers and the 8-bit timer counting,
// the A/D converter scanning, the LCD controller busy after each data byte.
inline constexpr const char* kDeviceFirmware = R"(
        .org 0
        .vector start
        .org 0x1000
start:  MOV:I   #0xFF00, R7          ; stack in on-chip RAM
        MOV:G.B #0x00, @0xFF90       ; free-running timer 1: clock select 0
        MOV:G.B #0x01, @0xFFA0       ; timer 2: clock select 1
        MOV:G.B #0x02, @0xFFB0       ; timer 3: clock select 2
        MOV:G.B #0x01, @0xFFD0       ; 8-bit timer: clock select 1
        MOV:G.B #0x33, @0xFFE8       ; A/D: start, scan mode, channels 0-3
        MOV:G.B #0x38, @0xF105       ; LCD: function set, two lines
        MOV:I   #0x8100, R4
outer:  MOV:G.B R1, @0xF104          ; an LCD data byte restarts the countdown
        MOV:E   #40, R2
inner:  MOV:G.W @R4, R0
        ADD:G.W R0, R1
        MOV:G.W R1, @(2,R4)
        ADD:Q.B #-1, R2
        BNE     inner
        BRA     outer
)";

// Asleep but for a timer-1 interrupt every 300 counts of 4 cycles, the sound chip on.
inline constexpr const char* kSleepingFirmware = R"(
        .org 0
        .vector start
        .org 37 * 4
        .vector tick                 ; free-running timer 1, compare A
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:G.B #31, @0xE03D         ; sound chip: 33-slot period
        MOV:G.B #0x70, @0xFFF1       ; timer 1 at level 7
        MOV:G.B #0x01, @0xFF94       ; compare A = 0x012B: 300 counts of 4 cycles
        MOV:G.B #0x2B, @0xFF95
        MOV:G.B #0x01, @0xFF91       ; cleared on compare A
        MOV:G.B #0x20, @0xFF90       ; clock select 0, compare A request
        LDC.W   #0x0000, SR
idle:   SLEEP
        BRA     idle
tick:   MOV:G.B @0xFF91, R0
        AND.B   #0x0F, R0
        MOV:G.B R0, @0xFF91
        RTE
)";

// Main MCU: a loop over work RAM and the link window.
inline constexpr const char* kLinkLoop = R"(
        .org 0
        .vector start
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:I   #0x8100, R4
loop:   MOV:G.B @0xEC01, R0         ; shared RAM through the link
        ADD:G.W R0, R1
        MOV:G.W R1, @(2,R4)
        CMP:E   #0x10, R0
        BNE     loop
        BRA     loop
)";

// The shape of a sub-MCU program: an idle loop that polls the receiver and
// the main MCU's mailbox, passes each MIDI byte on through shared RAM and
// the interrupt output, and a timer interrupt that scans the keys.
inline void sub_firmware(RomImages& roms) {
    SmAsm a(0x1000);
    a.label("reset");
    a.op("LDX", SmAsm::Imm, 0x7F).op("TXS");
    a.ldm(0x03, 0xFD).ldm(0x40, 0xFE);  // timer: every 4 * 65 ticks
    a.ldm(0x40, 0xFF);                  // timer running, its source enabled
    a.ldm(0x04, 0xE6);                  // receiver on
    a.ldm(0x08, 0xFB);                  // timer request enabled
    a.op("LDY", SmAsm::Imm, 0x00);
    a.op("CLI");
    a.label("idle");
    a.bbs(1, 0xE9, "byte");             // a MIDI byte waiting?
    a.bbs(4, 0xFC, "mailbox");          // a message from the main MCU?
    a.op("INC", SmAsm::Zp, 0x10);
    a.branch("BNE", "idle");
    a.op("INC", SmAsm::Zp, 0x11);
    a.branch("BRA", "idle");
    a.label("byte");
    a.op("LDA", SmAsm::Zp, 0xE8);
    a.op("STA", SmAsm::AbsY, 0x0200);   // into a ring in shared RAM
    a.op("INY");
    a.op("CPY", SmAsm::Imm, 0x40);
    a.branch("BNE", "signal");
    a.op("LDY", SmAsm::Imm, 0x00);
    a.label("signal");
    a.ldm(0x80, 0xED);                  // interrupt output: cause 5
    a.ldm(0x00, 0xED);
    a.branch("BRA", "idle");
    a.label("mailbox");
    a.ldm(0xEF, 0xFC);                  // acknowledge
    a.op("LDA", SmAsm::Zp, 0xF0);
    a.op("STA", SmAsm::Zp, 0xF4);       // answer
    a.branch("BRA", "idle");
    a.label("timer");
    a.op("PHA");
    a.op("LDA", SmAsm::Zp, 0xE0);       // keys
    a.op("STA", SmAsm::Abs, 0x02B0);
    a.op("INC", SmAsm::Zp, 0x12);
    a.op("PLA");
    a.op("RTI");
    a.place(roms.sm_rom, 0x1000);
    a.vector(roms.sm_rom, 0x1FFE, "reset");
    a.vector(roms.sm_rom, 0x1FF4, "timer");  // n = 4
}

}  // namespace programs
