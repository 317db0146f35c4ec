// A main-MCU test unit in memory: ROM 1 holds the code under test, the
// machine's diagnostics go to a temporary file the test can read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "machine/emulator.h"
#include "asm/asm.h"
#include "support/test_board.h"

// Condition-code bits, for expected values.
constexpr uint16_t N = 8, Z = 4, V = 2, C = 1;

constexpr uint16_t kCodeAt = 0x1000;  // where load() puts an instruction
constexpr uint16_t kRam = 0x8000;     // work RAM in page 0 on every board

class McuUnit {
   public:
    explicit McuUnit(RomSet set = RomSet::SC55mk2) {
        orvale_test::BoardSpec spec;
        spec.set = set;
        spec.fill = [](RomImages& rom) {
            // Reset vector: code page 0, PC = kCodeAt.
            rom.rom1[1] = 0x00;
            rom.rom1[2] = kCodeAt >> 8;
            rom.rom1[3] = kCodeAt & 0xFF;
        };
        orvale_test::TestBoard board = orvale_test::build_board(spec);
        roms_ = board.images;
        emu_ = std::move(board.emu);
        out_ = board.release_diagnostics();
    }
    ~McuUnit() { std::fclose(out_); }
    McuUnit(const McuUnit&) = delete;
    McuUnit& operator=(const McuUnit&) = delete;

    Emulator& emu() { return *emu_; }
    McuState& m() { return emu_->mcu; }
    RomImages& rom() { return *roms_; }

    // Puts bytes into ROM 1 at `at` (page 0).
    void put_rom(uint16_t at, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i++) roms_->rom1[(at + i) & 0x7FFF] = bytes[i];
    }
    // Puts one instruction at kCodeAt and points CP:PC at it.
    void load(const std::vector<uint8_t>& code) {
        put_rom(kCodeAt, code);
        m().cp = 0;
        m().pc = kCodeAt;
    }
    // One instruction: load it and run one step with nothing pending.
    void run(const std::vector<uint8_t>& code) {
        load(code);
        mcu_step(*emu_);
    }
    // Assembles `source` at kCodeAt in ROM 1 and points CP:PC at it.
    void load_asm(const std::string& source) {
        orvale_asm::AsmResult program = orvale_asm::assemble(".org 0x1000\n" + source);
        if (!program.ok()) ADD_FAILURE() << program.error_text() << "in: " << source;
        orvale_asm::place_rom1(program, roms_->rom1);
        m().cp = 0;
        m().pc = kCodeAt;
    }
    // One instruction written in assembly: load it and run one step.
    void run_asm(const std::string& source) {
        load_asm(source);
        mcu_step(*emu_);
    }
    // A whole program (with its own .org and .vector lines) in a blank ROM 1
    // and ROM 2, then the start-up reset. Returns the symbols.
    orvale_asm::AsmResult boot(const std::string& source) {
        std::fill(std::begin(roms_->rom1), std::end(roms_->rom1), 0);
        std::fill(std::begin(roms_->rom2), std::end(roms_->rom2), 0);
        orvale_asm::AsmResult program = orvale_asm::assemble(source);
        if (!program.ok()) ADD_FAILURE() << program.error_text();
        orvale_asm::place_rom1(program, roms_->rom1);
        orvale_asm::place_rom2(program, roms_->rom2, emu_->flags.jv880);
        emu_reset(*emu_);
        return program;
    }
    void step(int count = 1) {
        for (int i = 0; i < count; i++) mcu_step(*emu_);
    }

    uint8_t ram(uint16_t offset) const { return emu_->board.work_ram[offset & 0x7FFF]; }
    uint16_t ram_word(uint16_t offset) const {
        return static_cast<uint16_t>(ram(offset) << 8 | ram(offset + 1));
    }
    void set_ram(uint16_t offset, uint8_t value) { emu_->board.work_ram[offset & 0x7FFF] = value; }
    void set_ram_word(uint16_t offset, uint16_t value) {
        set_ram(offset, static_cast<uint8_t>(value >> 8));
        set_ram(offset + 1, static_cast<uint8_t>(value));
    }

    uint16_t ccr() const { return emu_->mcu.sr & 0x0F; }
    void set_ccr(uint16_t flags) { emu_->mcu.sr = static_cast<uint16_t>((emu_->mcu.sr & 0xFFF0) | flags); }

    // Everything printed since the last call.
    std::string take_output() {
        std::fflush(out_);
        std::string text;
        std::fseek(out_, read_pos_, SEEK_SET);
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, out_)) > 0) text.append(buffer, n);
        read_pos_ = std::ftell(out_);
        std::fseek(out_, 0, SEEK_END);
        return text;
    }

   private:
    std::shared_ptr<RomImages> roms_;
    std::unique_ptr<Emulator> emu_;
    FILE* out_;
    long read_pos_ = 0;
};

// The diagnostic line of the core for CP:PC.
inline std::string diag(uint8_t cp, uint16_t pc) {
    char line[16];
    std::snprintf(line, sizeof line, "%.2x %.4x\n", cp, pc);
    return line;
}

// The general-operand register opcode: Rn at byte (0xA0+n) or word (0xA8+n) size.
inline uint8_t reg_ea(int n, bool word) { return static_cast<uint8_t>((word ? 0xA8 : 0xA0) | n); }
