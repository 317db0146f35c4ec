// Test firmware that echoes every MIDI byte it receives to an address nothing
// answers, so that the machine prints "Unknown write 7000 <byte>" for each,
// in order. For every board class:
//   - serial boards (mk1 class, JV-880, card class): the main MCU takes the
//     bytes from its serial-receive interrupt;
//   - sub-MCU boards: the sub-MCU takes them from its receiver, puts each in
//     shared RAM and raises its interrupt output; the main MCU, on cause 5,
//     reads the byte through the link and echoes it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "machine/rom.h"
#include "submcu/sm_asm.h"
#include "support/rom_fixture.h"

namespace echo_firmware {

// Serial boards: the receive interrupt reads the status (which sees the
// receive-full flag), the byte, then writes the flag 0 to acknowledge.
constexpr const char* kSerialMain = R"(
        .org 0
        .vector start
        .org 53 * 4
        .vector rx_isr
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:G.B #0x70, @0xFFF3      ; serial at level 7
        MOV:G.B #0x50, @0xFFDA      ; receive enable, receive request enable
        LDC.W   #0x0000, SR         ; mask 0
idle:   SLEEP
        BRA     idle
rx_isr: MOV:G.B @0xFFDC, R0         ; status
        MOV:G.B @0xFFDD, R1         ; the byte
        AND.B   #0xBF, R0
        MOV:G.B R0, @0xFFDC         ; acknowledge
        MOV:G.B R1, @0x7000
        RTE
)";

// Sub-MCU boards, main MCU: waits for cause 5 and echoes shared byte 0.
constexpr const char* kLinkMain = R"(
        .org 0
        .vector start
        .org 33 * 4
        .vector ext1
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:G.B #0x07, @0xFFF0      ; External1 at level 7
        MOV:G.B #0x40, @0xFFFC      ; External1 enabled
        MOV:G.B #0x10, @0xE402      ; cause register: cause 5 enabled
        MOV:G.B #0x01, @0xECF8      ; mailbox to the sub-MCU: ready
        LDC.W   #0x0000, SR         ; mask 0
loop:   SLEEP
        BRA     loop
ext1:   MOV:G.B @0xE402, R0         ; read and clear the cause
        CMP:E   #5, R0
        BNE     .done
        MOV:G.B @0xEC00, R1         ; the byte; the read clears its written bit
        MOV:G.B R1, @0x7000
.done:  RTE
)";

inline std::vector<uint8_t> rom1(const char* source) {
    const orvale_asm::AsmResult r = orvale_asm::assemble(source);
    if (!r.ok()) std::fprintf(stderr, "%s\n", r.error_text().c_str());
    std::vector<uint8_t> rom(0x8000, 0x00);
    orvale_asm::place_rom1(r, rom);
    return rom;
}

// Sub-MCU: waits for the main MCU's mailbox, then takes each received byte
// in its receive interrupt, puts it in shared byte 0, raises its interrupt
// output and holds it until the main MCU has read the byte.
inline std::vector<uint8_t> sub_rom() {
    SmAsm a(0x1000);
    a.label("reset");
    a.op("LDX", SmAsm::Imm, 0x7F).op("TXS");
    a.ldm(0x20, 0xFF);                         // timer stopped
    a.label("wait_main");
    a.bbc(4, 0xFC, "wait_main");               // mailbox request from the main MCU
    a.op("LDA", SmAsm::Zp, 0xF0);
    a.ldm(0xEF, 0xFC);                         // acknowledge it (writes only clear)
    a.ldm(0x04, 0xE6);                         // receiver on
    a.ldm(0x08, 0xEA);                         // receive interrupt source
    a.ldm(0x40, 0xFB);                         // receive request enabled
    a.op("CLI");
    a.label("idle");
    a.branch("BRA", "idle");
    a.label("rx");
    a.op("LDA", SmAsm::Zp, 0xE8);
    a.op("STA", SmAsm::Abs, 0x0200);           // shared byte 0
    a.ldm(0x80, 0xED);                         // interrupt output up: cause 5
    a.label("held");
    a.bbs(0, 0xC0, "held");                    // until the main MCU has read byte 0
    a.ldm(0x00, 0xED);
    a.op("RTI");

    std::vector<uint8_t> rom(0x1000, 0x00);
    const std::vector<uint8_t> code = a.bytes();
    std::copy(code.begin(), code.end(), rom.begin());
    a.vector(rom, 0x1FFE, "reset");
    a.vector(rom, 0x1FFA, "rx");  // n = 7, the receiver
    return rom;
}

// ROM 1 for the set, and the sub-MCU ROM where the set has one (else empty).
inline std::vector<uint8_t> main_rom(RomSet set) {
    return rom1(model_flags_for(set).has_sub_mcu ? kLinkMain : kSerialMain);
}

// Programs the echo firmware into a synthetic set of that model (the sub-MCU
// ROM where the board has one) and writes the set.
inline void install(orvale_test::RomSetFixture& roms, RomSet set) {
    roms.program(0, main_rom(set));
    if (model_flags_for(set).has_sub_mcu) roms.program(4, sub_rom());
    roms.write();
}

// The machine's output for these bytes.
inline std::string echo_lines(const std::vector<uint8_t>& bytes) {
    std::string s;
    char line[32];
    for (uint8_t b : bytes) {
        std::snprintf(line, sizeof line, "Unknown write 7000 %x\n", b);
        s += line;
    }
    return s;
}

}  // namespace echo_firmware
