// The heavy SC-55mk2 set of the benchmarks: a main firmware whose MCU never
// sleeps (a loop over work RAM with a timer interrupt), a sub-MCU that runs
// its timer interrupt behind an idle self-loop, and a sound chip that plays
// 28 looped voices through the filter with moving envelopes at 31 slots,
// with reverb and chorus, two frames per period. Both programs are ours: the
// main firmware is assembled with tools/asm and programs the sound chip
// itself, the sub-MCU program is built with SmAsm.
#pragma once

#include <cstdio>
#include <string>

#include "machine/rom.h"
#include "submcu/sm_asm.h"

namespace bench::heavy {

// ---- the main firmware --------------------------------------------------------

// The firmware's sound-chip set-up: one store per register byte, as a
// firmware programs the chip through its window at 0xE000.
struct ChipProgram {
    std::string text;
    void w(uint8_t offset, uint8_t value) {
        char line[64];
        std::snprintf(line, sizeof line, "        MOV:G.B #0x%02X, @0x%04X\n", value, 0xE000 + offset);
        text += line;
    }
    void ram1(int slot, int word, uint32_t v) {
        static constexpr uint8_t kBase[6] = {0x0C, 0x2C, 0x08, 0x28, 0x04, 0x24};
        w(0x3E, static_cast<uint8_t>(slot));
        w(kBase[word] + 1, static_cast<uint8_t>(v >> 16));
        w(kBase[word] + 2, static_cast<uint8_t>(v >> 8));
        w(kBase[word] + 3, static_cast<uint8_t>(v));
    }
    void ram2(int slot, int word, uint16_t v) {
        const uint8_t o = static_cast<uint8_t>(word < 8 ? 0x10 + 2 * word : 0x30 + 2 * (word - 8));
        w(0x3E, static_cast<uint8_t>(slot));
        w(o, static_cast<uint8_t>(v >> 8));
        w(o + 1, static_cast<uint8_t>(v));
    }
};

// 31 slots, two frames per period with dither and noise shaping, the effect
// processor with distinct delays and a moving chorus oscillator, 28 voices
// on looped waves through the filter with slowly moving envelopes, and the
// voice-enable mask committed by a read of the window.
inline std::string chip_setup() {
    ChipProgram c;
    c.w(0x3D, 31);
    c.w(0x3C, 0x40 | 0x80 | 0x10 | 0x05);
    for (int i = 0; i < 12; i++) c.ram2(28, i, static_cast<uint16_t>(0x100 + 0x321 * i));
    for (int i = 0; i < 10; i++) c.ram2(29, i, static_cast<uint16_t>(0x180 + 0x297 * i));
    const uint16_t coef30[] = {0x30A8, 0x2040, 0x3010, 0x3010, 0x4030, 0x0030, 0x30E0, 0x1820, 0x1820};
    for (int i = 0; i < 9; i++) c.ram2(30, i, coef30[i]);
    c.ram2(30, 10, 0xACE1);
    const uint16_t coef31[] = {0x0000, 0x2030, 0x2008, 0x2000, 0x2008, 0x2000};
    for (int i = 0; i < 6; i++) c.ram2(31, i, coef31[i]);
    c.ram2(31, 7, 0x0020 | 27);
    c.ram1(31, 0, 0x40);
    c.ram1(31, 2, 0x10);
    c.ram1(31, 4, 0x20);
    for (int v = 0; v < 28; v++) {
        const uint32_t start = 0x8000 + 0x4000 * static_cast<uint32_t>(v);
        c.ram1(v, 4, start);
        c.ram1(v, 2, start);
        c.ram1(v, 0, start + 0xFFF);
        c.ram2(v, 0, static_cast<uint16_t>(0x2000 + 0x517 * v));
        c.ram2(v, 1, static_cast<uint16_t>(0x0C08 + 0x0101 * (v % 4)));
        c.ram2(v, 2, 0x0808);
        c.ram2(v, 3, 0xFF1F);
        c.ram2(v, 4, 0xC0C8);
        c.ram2(v, 5, 0x80B4);
        c.ram2(v, 6, 0x3000);
        c.ram2(v, 7, static_cast<uint16_t>(v | (v % 3 == 0 ? 0x40 : 0)));
    }
    c.w(0x00, 0x0F);
    c.w(0x01, 0xFF);
    c.w(0x02, 0xFF);
    c.w(0x03, 0xFF);
    c.text += "        MOV:G.B @0xE000, R0\n";  // the read commits the enables
    return c.text;
}

inline std::string main_firmware() {
    return std::string(R"(
        .org 0
        .vector start
        .org 37*4                    ; free-running timer 1, compare A
        .vector frt1
        .org 0x1000
start:  MOV:I   #0xFF00, R7          ; stack in on-chip RAM
)") + chip_setup() +
           R"(
        MOV:G.B #0x30, @0xFFF1       ; timer 1 at level 3
        MOV:G.B #0x01, @0xFF94       ; compare A = 0x0180: an interrupt every 384 ticks
        MOV:G.B #0x80, @0xFF95
        MOV:G.B #0x01, @0xFF91       ; clear on compare A
        MOV:G.B #0x20, @0xFF90       ; compare-A request enabled, clock select 0
        MOV:G.B #0x33, @0xFFE8       ; A/D: scan channels 0-3
        LDC.W   #0x0000, SR          ; mask 0
        MOV:I   #0x8100, R4          ; a record in work RAM
        MOV:I   #0x8200, R6          ; a frame in work RAM
        CLR.W   R3
loop:   MOV:G.W @(2,R4), R0
        ADD:G.W R0, R1
        MOV:G.W R1, @(4,R4)
        MOV:F.W @(-2,R6), R2
        CMP:E   #0x10, R2
        BCC     .skip
        MOV:G.B @R4+, R5
        ADD:Q.W #-1, R4
.skip:  BSR     sub
        MOV:G.B @0xEC10, R5          ; shared RAM through the link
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
frt1:   MOV:G.B @0xFF91, R0          ; status read, then the flag written 0
        MOV:G.B #0x01, @0xFF91
        ADD:Q.W #1, @0x8300
        RTE
)";
}

// ---- the sub-MCU program -------------------------------------------------------

// Idle in a self-loop; the timer interrupt reads the keys into shared RAM.
inline void sub_firmware(RomImages& roms) {
    SmAsm a(0x1000);
    a.label("reset");
    a.op("LDX", SmAsm::Imm, 0x7F).op("TXS");
    a.ldm(0x03, 0xFD).ldm(0x40, 0xFE);  // timer: every 4 * 65 ticks
    a.ldm(0x40, 0xFF);                  // timer running, its source enabled
    a.ldm(0x08, 0xFB);                  // timer request enabled
    a.op("CLI");
    a.label("idle");
    a.branch("BRA", "idle");
    a.label("timer");
    a.op("PHA");
    a.op("LDA", SmAsm::Zp, 0xE0);  // keys
    a.op("STA", SmAsm::Abs, 0x0210);
    a.op("INC", SmAsm::Zp, 0x12);
    a.op("PLA");
    a.op("RTI");
    a.place(roms.sm_rom, 0x1000);
    a.vector(roms.sm_rom, 0x1FFE, "reset");
    a.vector(roms.sm_rom, 0x1FF4, "timer");  // n = 4
}

// Both programs, and triangle waves in the wave ROM: deltas of +2 and -2 in
// runs of 32, block shifts 7.
inline void heavy_images(RomImages& roms) {
    sub_firmware(roms);
    for (uint32_t i = 0; i < 0x4000; i++) roms.waverom1[i] = 0x77;
    for (uint32_t i = 0x4000; i < 0x80000; i++) roms.waverom1[i] = (i & 32) ? 0xFE : 0x02;
}

}  // namespace bench::heavy
