// The sub-MCU's memory map and the main MCU's view of the link memory.
//
// Sub-MCU addresses (bit 12 selects the ROM; the rest decode bits 0-12):
//   0x1000-0x1FFF  ROM, 4 KB (and every address with bit 12 set)
//   0x0000-0x007F  RAM, 128 bytes
//   0x00C0-0x00D7  written map of the shared RAM (read only)
//   0x00E0-0x00FF  registers
//   0x0200-0x02BF  shared RAM
#include "submcu/sm_bus.h"

namespace {

constexpr int kMapBase = 0xC0;  // link index of the written map

// Register 0xE2, bit r / 32: 1 when the sub-MCU's reads of shared byte r
// clear its written bit, 0 when the main MCU's do.
bool sub_side_clears(const LinkMemory& link, unsigned r) { return (link.bytes[0xE2] >> (r >> 5)) & 1; }

void mark_written(LinkMemory& link, unsigned r) { link.bytes[kMapBase + (r >> 3)] |= uint8_t(1u << (r & 7)); }
void clear_written(LinkMemory& link, unsigned r) { link.bytes[kMapBase + (r >> 3)] &= uint8_t(~(1u << (r & 7))); }

// The interrupt output into the main MCU's cause register (cause 5): 0xED
// bit 7 drives it, 0xEE bit 5 masks it.
void update_interrupt_output(Emulator& emu) {
    const uint8_t* regs = emu.link.bytes;
    irq_cause_level(emu, (regs[0xED] & 0x80) && !(regs[0xEE] & 0x20));
}

uint8_t register_read(Emulator& emu, uint8_t reg) {
    SubMcuState& sm = emu.sm;
    switch (reg) {
        case 0xE0: return key_matrix_scan(emu, emu.link.key_select);  // front-panel keys
        case 0xE1: return sm.e1;
        case 0xE5: return 0x05;
        case 0xE8:  // received byte; reading it frees the receiver
            sm.rx_full = false;
            return sm.rx_byte;
        case 0xE9: return uint8_t(0x05 | (sm.rx_full ? 0x02 : 0x00));  // receive status
        case 0xED: return 0x05;
        case 0xFD:
            sm_timer_sync(emu, sm.cycles);
            return sm.prescaler;
        case 0xFE:
            sm_timer_sync(emu, sm.cycles);
            return sm.timer;
        default: return emu.link.bytes[reg];
    }
}

void register_write(Emulator& emu, uint8_t reg, uint8_t value) {
    uint8_t* regs = emu.link.bytes;
    emu.sm.irq_recheck = true;
    switch (reg) {
        case 0xE0: return;  // key input, read only
        case 0xE1: emu.sm.e1 = value; return;
        case 0xED:
        case 0xEE:
            regs[reg] = value;
            update_interrupt_output(emu);
            return;
        case 0xFA:  // bits 6-0 as written; bit 7 can only be cleared
            regs[0xFA] = uint8_t((value & 0x7F) | (regs[0xFA] & value & 0x80));
            return;
        case 0xFC: regs[0xFC] &= value; return;  // interrupt requests: writes only clear
        case 0xFD:  // the timer's reload values, and its stop bit (0xFF bit 5)
        case 0xFE:
        case 0xFF:
            sm_timer_sync(emu, emu.sm.cycles);
            regs[reg] = value;
            sm_timer_sync(emu, emu.sm.cycles);
            return;
        default: regs[reg] = value; return;
    }
}

}  // namespace

uint8_t sm_read_io(Emulator& emu, uint16_t a) {
    LinkMemory& link = emu.link;
    if (a >= 0xE0 && a <= 0xFF) return register_read(emu, uint8_t(a));
    if (a >= 0x200 && a <= 0x2BF) {
        const unsigned r = a - 0x200;
        if (sub_side_clears(link, r)) clear_written(link, r);
        return link.bytes[r];
    }
    if (a >= 0xC0 && a <= 0xD7) return link.bytes[a];  // written map
    emu_printf(emu, "sm: unknown read %x\n", a);
    return 0;
}

void sm_write_io(Emulator& emu, uint16_t a, uint8_t value) {
    LinkMemory& link = emu.link;
    if (a >= 0xE0 && a <= 0xFF) {
        register_write(emu, uint8_t(a), value);
        return;
    }
    if (a >= 0x200 && a <= 0x2BF) {
        const unsigned r = a - 0x200;
        mark_written(link, r);
        link.bytes[r] = value;
        return;
    }
    // Everything else, the ROM and the written map included.
    emu_printf(emu, "sm: unknown write %x %x\n", a, value);
}

uint8_t sm_read(Emulator& emu, uint16_t address) { return sm_bus_read(emu, address); }
void sm_write(Emulator& emu, uint16_t address, uint8_t value) { sm_bus_write(emu, address, value); }

// Main-MCU link window, link index r:
//   0x00-0xBF  shared RAM        0xF5  keys (read), ignored (write)
//   0xF6       key select        0xF7  spare byte
//   0xF8-0xFB  mailboxes: reads empty 0xF4-0xF7, writes fill 0xF0-0xF3
//   0xFF       status byte 0xF9  others: unanswered
uint8_t link_read(Emulator& emu, uint8_t r) {
    LinkMemory& link = emu.link;
    if (r <= 0xBF) {
        if (!sub_side_clears(link, r)) clear_written(link, r);
        return link.bytes[r];
    }
    switch (r) {
        case 0xF5: return key_matrix_scan(emu, link.key_select);
        case 0xF6: return 0xFF;
        case 0xF7: return link.spare;
        case 0xF8:
        case 0xF9:
        case 0xFA:
        case 0xFB: {
            uint8_t& box = link.bytes[0xF4 + (r - 0xF8)];
            const uint8_t v = box;
            box = 0;
            if (r == 0xF8) {
                link.bytes[0xFC] |= 0x10;  // mailbox request for the sub-MCU
                emu.sm.irq_recheck = true;
            }
            return v;
        }
        case 0xFF: return link.bytes[0xF9];
        default:
            emu_printf(emu, "sm: unknown sys read %x\n", r);
            return 0;
    }
}

void link_write(Emulator& emu, uint8_t r, uint8_t value) {
    LinkMemory& link = emu.link;
    if (r <= 0xBF) {
        mark_written(link, r);
        link.bytes[r] = value;
        return;
    }
    switch (r) {
        case 0xF5: return;
        case 0xF6: link.key_select = value; return;
        case 0xF7: link.spare = value; return;
        case 0xF8:
        case 0xF9:
        case 0xFA:
        case 0xFB:
            link.bytes[0xF0 + (r - 0xF8)] = value;
            if (r == 0xF8) {
                link.bytes[0xFC] |= 0x10;   // mailbox request for the sub-MCU
                link.bytes[0xF9] &= 0x7F;
                emu.sm.irq_recheck = true;
            }
            return;
        case 0xFF: link.bytes[0xF9] = uint8_t((link.bytes[0xF9] & 0xE0) | (value & 0x1F)); return;
        default: emu_printf(emu, "sm: unknown sys write %x %x\n", r, value); return;
    }
}
