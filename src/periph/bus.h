// The main MCU's bus: memories, board registers and the address decoder.
#pragma once

#include <cstdint>

struct Emulator;

// The 128-byte on-chip register file behind 0xFF80-0xFFFF.
struct OnChipRegisters {
    uint8_t regs[128];
};

struct Board {
    uint8_t work_ram[0x8000];
    uint8_t onchip_ram[0x400];
    uint8_t page_c_ram[0x8000];  // JV-880 only
    uint8_t page_e_ram[0x8000];  // JV-880 only
    uint8_t io_select_latch;
    bool lcd_enabled = true;
    int32_t irq_cause;         // only 0-5 are ever stored
    int32_t irq_cause_enable;  // last value written to its port, shifted left by one
    bool irq_cause_line;       // last seen level of the cause-5 source
};

uint8_t mcu_read(Emulator& emu, uint32_t address);
void mcu_write(Emulator& emu, uint32_t address, uint8_t value);

void irq_cause_post(Emulator& emu, int code);
void irq_cause_level(Emulator& emu, bool active);
