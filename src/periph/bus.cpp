// The main MCU's address decoder, one read and one write function per board.
#include "periph/bus.h"

#include <array>

#include "machine/emulator.h"

namespace {

// ---------------------------------------------------------------------------
// Pieces shared by every board.

// Unanswered page-0 read: reported with the 16-bit offset, reads 0xFF.
uint8_t unmapped_read(Emulator& emu, uint16_t offset) {
    emu_printf(emu, "Unknown read %x\n", offset);
    return 0xFF;
}

// Unanswered write: page 0 reports the 16-bit offset, other pages the
// 20-bit address.
void unmapped_write(Emulator& emu, uint32_t address, uint8_t value) {
    emu_printf(emu, "Unknown write %x %x\n", address & 0xFFFFF, value);
}

// ROM 2 sits in pages 1-4, 8-9 and 14-15. Address bit 19 selects the upper
// 256 KB, bits 0-17 the byte within it (bit 18 only tells page 4 from page 0);
// a 256 KB image repeats in the upper half through rom2_mask.
uint8_t rom2_read(const Emulator& emu, uint32_t address, bool jv880) {
    uint32_t offset = address & 0x3FFFF;
    if ((address & 0x80000) && !jv880) offset += 0x40000;
    return emu.roms->rom2[offset & emu.roms->rom2_mask];
}

bool onchip_ram_enabled(const Emulator& emu) { return emu.devregs.regs[onchip::kRamControl] & 0x80; }

// The top of page 0 is the same on every board: the MCU's internal RAM at
// 0xFB80-0xFF7F (while enabled) and its register file at 0xFF80-0xFFFF.
uint8_t onchip_read(Emulator& emu, uint16_t offset) {
    if (offset >= 0xFF80) return devreg_read(emu, offset & 0x7F);
    if (!onchip_ram_enabled(emu)) return unmapped_read(emu, offset);
    return emu.board.onchip_ram[offset - 0xFB80];
}

void onchip_write(Emulator& emu, uint16_t offset, uint8_t value) {
    if (offset >= 0xFF80) {
        devreg_write(emu, offset & 0x7F, value);
    } else if (onchip_ram_enabled(emu)) {
        emu.board.onchip_ram[offset - 0xFB80] = value;
    } else {
        unmapped_write(emu, offset, value);
    }
}

// The request line the cause register drives.
int irq_cause_source(const Emulator& emu) { return emu.flags.jv880 ? External0 : External1; }

// Interrupt-cause register read: returns the stored cause and clears it along
// with its request line.
uint8_t irq_cause_read(Emulator& emu) {
    const uint8_t value = static_cast<uint8_t>(emu.board.irq_cause & 0xFF);
    emu.board.irq_cause = 0;
    mcu_set_request(emu, irq_cause_source(emu), false);
    return value;
}

// 0xE401 / 0xF401: column select; bit 0 blanks the LCD.
void select_latch_write(Emulator& emu, uint8_t value) {
    emu.board.io_select_latch = value;
    emu.board.lcd_enabled = !(value & 0x01);
}

// ---------------------------------------------------------------------------
// mk1 class: SC-55mk1, CM-300/SCC-1, SC-155.

uint8_t read_mk1(Emulator& emu, uint32_t address) {
    const uint16_t offset = address & 0xFFFF;
    const uint32_t page = (address >> 16) & 0xF;
    if (page == 0) {
        if (offset < 0x8000) return emu.roms->rom1[offset];               // ROM 1
        if (offset < 0xE000) return emu.board.work_ram[offset & 0x7FFF];  // work RAM
        if (offset < 0xE040) return pcm_read(emu, offset & 0x3F);         // sound chip, not repeated
        if (offset >= 0xFB80) return onchip_read(emu, offset);            // internal RAM, registers
        if ((offset & 0xFF00) == 0xF000) {  // 0xF000-0xF0FF: the low address byte is latched
            emu.board.io_select_latch = offset & 0xFF;
            if (emu.flags.cm300) return 0xFF;  // no front panel
            emu.board.lcd_enabled = offset & 0x08;
            return key_matrix_scan(emu, offset & 0xFF);
        }
        if (offset == 0xF106) return irq_cause_read(emu);  // interrupt cause
        return unmapped_read(emu, offset);                 // incl. the write-only ports 0xF104/5/7
    }
    // clang-format off
    switch (page) {
        case 1: case 2: case 3: case 4:                     // ROM 2, 0x10000-0x3FFFF, 0x00000-0x0FFFF
        case 8: case 9: case 14: case 15:                   // ROM 2, 0x40000-0x5FFFF, 0x60000-0x7FFFF
            return rom2_read(emu, address, false);
        case 5:          return emu.board.work_ram[offset & 0x7FFF];
        case 6: case 7:  return 0x00;
        default:         return 0xFF;                       // 10-13
    }
    // clang-format on
}

void write_mk1(Emulator& emu, uint32_t address, uint8_t value) {
    const uint16_t offset = address & 0xFFFF;
    const uint32_t page = (address >> 16) & 0xF;
    if (page == 5) {
        emu.board.work_ram[offset & 0x7FFF] = value;
    } else if (page != 0) {
        unmapped_write(emu, address, value);
    } else if (offset >= 0x8000 && offset < 0xE000) {  // work RAM
        emu.board.work_ram[offset & 0x7FFF] = value;
    } else if (offset >= 0xE000 && offset < 0xE040) {  // sound chip
        pcm_write(emu, offset & 0x3F, value);
    } else if (offset >= 0xFB80) {  // internal RAM, registers
        onchip_write(emu, offset, value);
    } else if ((offset & 0xFF00) == 0xF000) {  // the address byte is latched, the value ignored
        emu.board.io_select_latch = offset & 0xFF;
        emu.board.lcd_enabled = offset & 0x08;
    } else if (offset == 0xF104 || offset == 0xF105) {  // LCD data / command
        lcd_write(emu, offset == 0xF104, value);
        emu.lcd.lcd_countdown = 500;  // every port write restarts the LCD countdown
    } else if (offset == 0xF107) {
        emu.board.io_select_latch = value;
    } else {  // ROM 1, the cause register and everything else
        unmapped_write(emu, offset, value);
    }
}

// ---------------------------------------------------------------------------
// Second-generation board: the sub-MCU class (SC-55mk2, SC-55st, SC-155mk2)
// and the card class (SCB-55, RLP-3237), which lacks the sub-MCU and with it
// the link window.

uint8_t read_board2(Emulator& emu, uint32_t address) {
    const uint16_t offset = address & 0xFFFF;
    const uint32_t page = (address >> 16) & 0xF;
    if (page == 0) {
        if (offset < 0x8000) return emu.roms->rom1[offset];               // ROM 1
        if (offset < 0xE000) return emu.board.work_ram[offset & 0x7FFF];  // work RAM
        if (offset < 0xE400) return pcm_read(emu, offset & 0x3F);         // sound chip, every 64 bytes
        if (offset == 0xE402) return irq_cause_read(emu);                 // interrupt cause
        if (offset >= 0xEC00 && offset < 0xF000 && emu.flags.has_sub_mcu)
            return link_read(emu, offset & 0xFF);               // link window to the sub-MCU
        if (offset >= 0xFB80) return onchip_read(emu, offset);  // internal RAM, registers
        return unmapped_read(emu, offset);                      // incl. the write-only ports 0xE401/4/5
    }
    // clang-format off
    switch (page) {
        case 1: case 2: case 3: case 4:                     // ROM 2, 0x10000-0x3FFFF, 0x00000-0x0FFFF
        case 8: case 9: case 14: case 15:                   // ROM 2, 0x40000-0x5FFFF, 0x60000-0x7FFFF
            return rom2_read(emu, address, false);
        case 6: case 7:    return 0x00;
        case 10: case 11:  return emu.board.work_ram[offset & 0x7FFF];
        default:           return 0xFF;                     // 5, 12, 13
    }
    // clang-format on
}

void write_board2(Emulator& emu, uint32_t address, uint8_t value) {
    const uint16_t offset = address & 0xFFFF;
    const uint32_t page = (address >> 16) & 0xF;
    if (page == 10) {
        emu.board.work_ram[offset & 0x7FFF] = value;
    } else if (page != 0) {
        unmapped_write(emu, address, value);
    } else if (offset >= 0x8000 && offset < 0xE000) {  // work RAM
        emu.board.work_ram[offset & 0x7FFF] = value;
    } else if (offset >= 0xE000 && offset < 0xE400) {  // sound chip
        pcm_write(emu, offset & 0x3F, value);
    } else if (offset == 0xE401) {
        select_latch_write(emu, value);
    } else if (offset == 0xE402) {  // cause enables: port bit n - 1 enables cause n
        emu.board.irq_cause_enable = value * 2;
    } else if (offset == 0xE404 || offset == 0xE405) {  // LCD command / data
        lcd_write(emu, offset == 0xE405, value);
    } else if (offset >= 0xEC00 && offset < 0xF000 && emu.flags.has_sub_mcu) {  // link window
        link_write(emu, offset & 0xFF, value);
    } else if (offset >= 0xFB80) {  // internal RAM, registers
        onchip_write(emu, offset, value);
    } else {  // ROM 1 and everything else
        unmapped_write(emu, offset, value);
    }
}

// ---------------------------------------------------------------------------
// JV-880: the link memory without a sub-MCU behind it, the sound chip and the
// board ports moved up to 0xF000, and two more RAMs in pages 12-15.

uint8_t read_jv880(Emulator& emu, uint32_t address) {
    const uint16_t offset = address & 0xFFFF;
    const uint32_t page = (address >> 16) & 0xF;
    if (page == 0) {
        if (offset < 0x8000) return emu.roms->rom1[offset];               // ROM 1
        if (offset < 0xE000) return emu.board.work_ram[offset & 0x7FFF];  // work RAM
        if (offset < 0xEC00) return unmapped_read(emu, offset);           // nothing
        if (offset < 0xF000) return link_read(emu, offset & 0xFF);        // link memory
        if (offset < 0xF400) return pcm_read(emu, offset & 0x3F);         // sound chip, every 64 bytes
        if (offset == 0xF402) return irq_cause_read(emu);                 // interrupt cause
        if (offset >= 0xFB80) return onchip_read(emu, offset);            // internal RAM, registers
        return unmapped_read(emu, offset);  // incl. the write-only ports 0xF401/4/5
    }
    // clang-format off
    switch (page) {
        case 1: case 2: case 3: case 4:  return rom2_read(emu, address, true);  // ROM 2, 256 KB only
        case 6: case 7:                  return 0x00;
        case 10: case 11:                return emu.board.work_ram[offset & 0x7FFF];
        case 12: case 13:                return emu.board.page_c_ram[offset & 0x7FFF];
        case 14: case 15:                return emu.board.page_e_ram[offset & 0x7FFF];
        default:                         return 0xFF;                           // 5, 8, 9
    }
    // clang-format on
}

void write_jv880(Emulator& emu, uint32_t address, uint8_t value) {
    const uint16_t offset = address & 0xFFFF;
    const uint32_t page = (address >> 16) & 0xF;
    if (page == 10) {
        emu.board.work_ram[offset & 0x7FFF] = value;
    } else if (page == 12) {
        emu.board.page_c_ram[offset & 0x7FFF] = value;
    } else if (page == 14) {
        emu.board.page_e_ram[offset & 0x7FFF] = value;
    } else if (page != 0) {
        unmapped_write(emu, address, value);
    } else if (offset >= 0x6196 && offset <= 0x6199) {
        // ROM 1 bytes that take writes without a report.
    } else if (offset >= 0x8000 && offset < 0xE000) {  // work RAM
        emu.board.work_ram[offset & 0x7FFF] = value;
    } else if (offset >= 0xEC00 && offset < 0xF000) {  // link memory
        link_write(emu, offset & 0xFF, value);
    } else if (offset >= 0xF000 && offset < 0xF400) {  // sound chip
        pcm_write(emu, offset & 0x3F, value);
    } else if (offset == 0xF401) {
        select_latch_write(emu, value);
    } else if (offset == 0xF402) {  // cause enables
        emu.board.irq_cause_enable = value * 2;
    } else if (offset == 0xF404 || offset == 0xF405) {  // LCD command / data
        lcd_write(emu, offset == 0xF405, value);
    } else if (offset >= 0xFB80) {  // internal RAM, registers
        onchip_write(emu, offset, value);
    } else {  // ROM 1 and everything else
        unmapped_write(emu, offset, value);
    }
}

// ---------------------------------------------------------------------------
// The map of plain memory, block by block as the decoders above answer.

constexpr uint8_t kZeros[256] = {};
constexpr auto kOnes = [] {
    std::array<uint8_t, 256> a{};
    a.fill(0xFF);
    return a;
}();

// ROM 2 as rom2_read addresses it; a block never crosses the mask (>= 0x3FFFF).
const uint8_t* rom2_block(const Emulator& emu, uint32_t address, bool jv880) {
    uint32_t offset = address & 0x3FFFF;
    if ((address & 0x80000) && !jv880) offset += 0x40000;
    return &emu.roms->rom2[offset & emu.roms->rom2_mask];
}

// What a read of `page` (1-15) answers, per board.
const uint8_t* read_block_paged(Emulator& emu, uint32_t page, uint32_t address) {
    Board& b = emu.board;
    const uint16_t ram = address & 0x7F00;
    if (emu.flags.jv880) {
        // clang-format off
        switch (page) {
            case 1: case 2: case 3: case 4:  return rom2_block(emu, address, true);
            case 6: case 7:                  return kZeros;
            case 10: case 11:                return &b.work_ram[ram];
            case 12: case 13:                return &b.page_c_ram[ram];
            case 14: case 15:                return &b.page_e_ram[ram];
            default:                         return kOnes.data();
        }
        // clang-format on
    }
    // clang-format off
    switch (page) {
        case 1: case 2: case 3: case 4: case 8: case 9: case 14: case 15:
            return rom2_block(emu, address, false);
        case 6: case 7:
            return kZeros;
        case 5:
            return emu.flags.mk1 ? &b.work_ram[ram] : kOnes.data();
        case 10: case 11:
            return emu.flags.mk1 ? kOnes.data() : &b.work_ram[ram];
        default:
            return kOnes.data();  // 12, 13
    }
    // clang-format on
}

}  // namespace

uint8_t mcu_read_decode(Emulator& emu, uint32_t address) {
    if (emu.flags.mk1) return read_mk1(emu, address);
    if (emu.flags.jv880) return read_jv880(emu, address);
    return read_board2(emu, address);
}

void mcu_write_decode(Emulator& emu, uint32_t address, uint8_t value) {
    if (emu.board.write_watch) [[unlikely]]
        emu.board.write_watch(emu, address, value);
    if (emu.flags.mk1) return write_mk1(emu, address, value);
    if (emu.flags.jv880) return write_jv880(emu, address, value);
    return write_board2(emu, address, value);
}

uint8_t mcu_read(Emulator& emu, uint32_t address) {
    const uint8_t* block = emu.board.map.read[(address >> 8) & 0xFFF];
    if (block) return block[address & 0xFF];
    return mcu_read_decode(emu, address);
}

void mcu_write(Emulator& emu, uint32_t address, uint8_t value) {
    uint8_t* block = emu.board.map.write[(address >> 8) & 0xFFF];
    if (block) {
        block[address & 0xFF] = value;
        return;
    }
    mcu_write_decode(emu, address, value);
}

void bus_map_build(Emulator& emu) {
    BusMap& map = emu.board.map;
    Board& b = emu.board;
    for (uint32_t block = 0; block < BusMap::kBlocks; ++block) {
        const uint32_t address = block << 8;
        const uint32_t page = block >> 8;
        const uint16_t offset = address & 0xFFFF;
        const uint8_t* read = nullptr;
        uint8_t* write = nullptr;
        if (page == 0) {
            // Every board: ROM 1 below 0x8000 (writes report or are ignored),
            // work RAM up to 0xE000; above it ports, the chip and the on-chip area.
            if (offset < 0x8000)
                read = &emu.roms->rom1[offset];
            else if (offset < 0xE000)
                read = write = &b.work_ram[offset & 0x7FFF];
        } else {
            read = read_block_paged(emu, page, address);
            // Writes store plainly only to work RAM (mk1: page 5; others:
            // page 10) and, on the JV-880, to pages 12 and 14.
            if (emu.flags.mk1 ? page == 5 : page == 10)
                write = &b.work_ram[offset & 0x7F00];
            else if (emu.flags.jv880 && page == 12)
                write = &b.page_c_ram[offset & 0x7F00];
            else if (emu.flags.jv880 && page == 14)
                write = &b.page_e_ram[offset & 0x7F00];
        }
        map.read[block] = read;
        map.write[block] = write;
    }
}

void irq_cause_post(Emulator& emu, int code) {
    if (code >= 0 && code < 32 && ((emu.board.irq_cause_enable >> code) & 1)) emu.board.irq_cause = code;
    mcu_set_request(emu, irq_cause_source(emu), emu.board.irq_cause != 0);
}

void irq_cause_level(Emulator& emu, bool active) {
    Board& b = emu.board;
    if (active && !b.irq_cause_line && ((b.irq_cause_enable >> 5) & 1)) b.irq_cause = 5;
    mcu_set_request(emu, irq_cause_source(emu), b.irq_cause != 0);
    b.irq_cause_line = active;
}
