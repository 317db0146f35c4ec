// A sub-MCU board for tests: an SC-55mk2 unit whose sub-MCU ROM the test
// fills, with the machine's diagnostics captured in a temporary file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "machine/emulator.h"
#include "submcu/sm_asm.h"
#include "support/rom_fixture.h"
#include "support/test_board.h"

struct SmUnit {
    std::shared_ptr<RomImages> roms;
    std::unique_ptr<Emulator> emu;
    FILE* out = nullptr;

    explicit SmUnit(RomSet set = RomSet::SC55mk2) {
        orvale_test::BoardSpec spec;
        spec.set = set;
        spec.rom2_mask = 0;
        spec.reset = false;  // the test fills the sub-MCU ROM, then resets
        orvale_test::TestBoard board = orvale_test::build_board(spec);
        roms = board.images;
        emu = std::move(board.emu);
        out = board.release_diagnostics();
        set_vector(0x1FFE, 0x1000);  // reset
    }
    ~SmUnit() {
        if (out) std::fclose(out);
    }
    SmUnit(const SmUnit&) = delete;
    SmUnit& operator=(const SmUnit&) = delete;

    // ROM bytes at sub-MCU address 0x1000-0x1FFF.
    void rom(uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) roms->sm_rom[address++ & 0xFFF] = b;
    }
    void set_vector(uint16_t vector_address, uint16_t target) {
        rom(vector_address, {uint8_t(target), uint8_t(target >> 8)});
    }
    void load(SmAsm& program) { program.place(roms->sm_rom, 0x1000); }

    // Resets the whole unit (main MCU, sub-MCU from its reset vector, sound chip).
    void reset() { emu_reset(*emu); }

    // What the machine printed since the last call.
    std::string output() {
        std::string text = orvale_test::read_stream(out);
        std::fclose(out);
        out = orvale_test::temporary_file();
        emu->out = out;
        return text;
    }

    // Memory contents without the side effects of a bus read: RAM, registers
    // (0xE1 excepted), written map and shared RAM.
    uint8_t peek(uint16_t a) const {
        if (a < 0x80) return emu->sm.ram[a];
        if (a >= 0x200 && a < 0x2C0) return emu->link.bytes[a - 0x200];
        return emu->link.bytes[a & 0xFF];
    }
    // Direct changes of the registers, as if the firmware had written them
    // (so the interrupt sources are looked at again).
    void poke(uint16_t a, uint8_t v) {
        emu->sm.irq_recheck = true;
        if (a < 0x80)
            emu->sm.ram[a] = v;
        else if (a >= 0x200 && a < 0x2C0)
            emu->link.bytes[a - 0x200] = v;
        else
            emu->link.bytes[a & 0xFF] = v;
    }
    uint8_t& reg(uint8_t r) {
        emu->sm.irq_recheck = true;
        return emu->link.bytes[r];
    }

    // Advances the main MCU's clock by `cycles` and lets the sub-MCU catch up.
    void run_main_cycles(uint64_t cycles) {
        emu->mcu.cycles += cycles;
        sm_run(*emu);
    }
};
