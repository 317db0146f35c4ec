// A unit without files for the bus and peripheral tests: patterned ROM
// images, patterned RAMs and the machine's diagnostics captured in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "machine/emulator.h"
#include "support/memory_file.h"
#include "support/test_board.h"

namespace periph_test {

// Byte patterns that differ from offset to offset (and from one memory to the
// next), so that a read from the wrong place shows.
inline uint8_t rom1_byte(uint32_t i) { return static_cast<uint8_t>((i * 0x9E3779B1u) >> 24); }
inline uint8_t rom2_byte(uint32_t i) { return static_cast<uint8_t>((i * 0x85EBCA77u + 0x1234567u) >> 23); }
inline uint8_t ram_byte(uint32_t i, uint32_t salt) {
    return static_cast<uint8_t>(((i + salt) * 0xC2B2AE3Du) >> 25 | 0x01);  // odd: never 0x00
}

// rom2_size 0x40000 or 0x80000. The whole 512 KB buffer is patterned either
// way, so reading past a 256 KB image's mask would show.
inline std::shared_ptr<RomImages> patterned_roms(uint32_t rom2_size) {
    auto roms = std::make_shared<RomImages>();
    for (uint32_t i = 0; i < sizeof roms->rom1; ++i) roms->rom1[i] = rom1_byte(i);
    for (uint32_t i = 0; i < sizeof roms->rom2; ++i) roms->rom2[i] = rom2_byte(i);
    roms->rom2_mask = rom2_size - 1;
    return roms;
}

// Shared by all tests: the images are read-only.
inline std::shared_ptr<const RomImages> roms_512k() {
    static const std::shared_ptr<const RomImages> roms = patterned_roms(0x80000);
    return roms;
}
inline std::shared_ptr<const RomImages> roms_256k() {
    static const std::shared_ptr<const RomImages> roms = patterned_roms(0x40000);
    return roms;
}

constexpr uint32_t kWorkSalt = 0x100, kPageCSalt = 0x2000, kPageESalt = 0x30000, kOnchipSalt = 0x400000;

// One reset unit whose diagnostics go to a memory buffer.
class Unit {
   public:
    explicit Unit(RomSet set, std::shared_ptr<const RomImages> roms = roms_512k()) {
        orvale_test::BoardSpec spec;
        spec.set = set;
        spec.images = std::move(roms);
        spec.capture_diagnostics = false;  // into memory, below
        emu = orvale_test::build_board(spec).emu;
        emu->out = out_.get();
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // Everything printed since the last call.
    std::string take_output() { return out_.take(); }

    // Fills the RAMs with their patterns.
    void pattern_rams() {
        Board& b = emu->board;
        for (uint32_t i = 0; i < sizeof b.work_ram; ++i) b.work_ram[i] = ram_byte(i, kWorkSalt);
        for (uint32_t i = 0; i < sizeof b.page_c_ram; ++i) b.page_c_ram[i] = ram_byte(i, kPageCSalt);
        for (uint32_t i = 0; i < sizeof b.page_e_ram; ++i) b.page_e_ram[i] = ram_byte(i, kPageESalt);
        for (uint32_t i = 0; i < sizeof b.onchip_ram; ++i) b.onchip_ram[i] = ram_byte(i, kOnchipSalt);
    }

    uint8_t read(uint32_t address) { return mcu_read(*emu, address); }
    void write(uint32_t address, uint8_t value) { mcu_write(*emu, address, value); }
    bool request(int source) const { return mcu_request_active(emu->mcu, source); }

    // Producer side of the MIDI queue, as the input thread does it.
    void queue_midi(uint8_t byte) {
        MidiQueue& q = emu->midi;
        const uint32_t w = q.write_pos.load(std::memory_order_relaxed);
        q.bytes[w].store(byte, std::memory_order_relaxed);
        q.write_pos.store((w + 1) & 0x1FFF, std::memory_order_release);
    }

    std::unique_ptr<Emulator> emu;

   private:
    orvale_test::MemoryFile out_;
};

// A 16-bit register pair as the firmware accesses it: the high byte first.
inline void write16(Unit& u, uint16_t address, uint16_t value) {
    u.write(address, value >> 8);
    u.write(address + 1, value & 0xFF);
}
inline uint16_t read16(Unit& u, uint16_t address) {
    const uint8_t high = u.read(address);
    return static_cast<uint16_t>(high << 8 | u.read(address + 1));
}

}  // namespace periph_test
