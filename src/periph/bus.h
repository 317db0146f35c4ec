// The main MCU's bus: memories, board registers and the address decoder.
//
// Every byte the main core reads or writes goes through mcu_read/mcu_write.
// The decode depends on the board, which the model flags select:
//   mk1 class       SC-55mk1, CM-300/SCC-1, SC-155            (flags.mk1)
//   JV-880                                                     (flags.jv880)
//   card class      SCB-55, RLP-3237                           (flags.scb55)
//   sub-MCU class   SC-55mk2, SC-55st, SC-155mk2               (none of the above)
// The card and sub-MCU classes share one board layout; only the sub-MCU class
// answers the link window.
//
// Threading: work thread only, except lcd_enabled (read by the window thread
// under work_mutex) and irq_cause_post for the JV-880 front-panel causes
// (called by the window thread under work_mutex).
#pragma once

#include <cstdint>

#include "periph/onchip.h"

struct Emulator;

// Host memory behind the bus by 256-byte block of the 20-bit address (block
// = address bits 8-19): the first byte of the block where the block is plain
// memory for that direction (ROM, RAM and the blocks that read a constant;
// RAM only for writes), nullptr where the decoder has to answer (ports,
// registers, the sound chip, the link, the on-chip RAM with its enable, and
// everything that reports an unanswered access). Built by bus_map_build from
// the model flags; the answers are the decoder's own.
struct BusMap {
    static constexpr uint32_t kBlocks = 4096;
    const uint8_t* read[kBlocks];
    uint8_t* write[kBlocks];
};

struct Board {
    uint8_t work_ram[0x8000];    // the board's static RAM
    uint8_t onchip_ram[0x400];   // the MCU's internal RAM at 0xFB80-0xFF7F
    uint8_t page_c_ram[0x8000];  // JV-880 only, pages 12-13
    uint8_t page_e_ram[0x8000];  // JV-880 only, pages 14-15
    uint8_t io_select_latch;     // key-matrix columns, source of A/D channel 7
    bool lcd_enabled = true;     // LCD picture drawn; read by the window thread under work_mutex
    int32_t irq_cause;           // interrupt-cause register; only 0-5 are ever stored
    int32_t irq_cause_enable;    // last value written to its port, shifted left by one (mk1: 0xFF)
    bool irq_cause_line;         // last seen level of the cause-5 source
    BusMap map;                  // plain memory for the fast path of mcu_read/mcu_write
    // Told of every write that reaches the decoder, before it is made; set only
    // while a watch is on (whose blocks then leave the map), else nullptr.
    void (*write_watch)(Emulator& emu, uint32_t address, uint8_t value) = nullptr;
};

// One byte at page * 0x10000 + offset: bits 16-19 are the page, bits 0-15 the
// offset, higher bits are ignored. Unanswered accesses print "Unknown read
// %x\n" / "Unknown write %x %x\n" through emu_printf and the emulation goes on.
uint8_t mcu_read(Emulator& emu, uint32_t address);
void mcu_write(Emulator& emu, uint32_t address, uint8_t value);

// The same accesses through the board's decoder alone, without the map (the
// slow path of mcu_read/mcu_write; tests hold the map against it).
uint8_t mcu_read_decode(Emulator& emu, uint32_t address);
void mcu_write_decode(Emulator& emu, uint32_t address, uint8_t value);

// Fills Board::map for the model flags and ROM images of `emu`. Part of the
// main MCU's reset (mcu_reset), before its first bus access; a unit without
// a map (all nullptr) still decodes every access correctly, only slower.
void bus_map_build(Emulator& emu);

// Interrupt-cause register. Posts a cause code (1, 3, 4 or 5) if its enable
// bit is set; the driven request line (External0 on the JV-880, External1
// elsewhere) then follows whether a cause is stored.
void irq_cause_post(Emulator& emu, int code);
// Level input of cause 5: posts 5 on a rising edge while bit 5 is enabled.
void irq_cause_level(Emulator& emu, bool active);
