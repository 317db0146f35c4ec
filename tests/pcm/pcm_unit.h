// An in-memory unit for driving the sound chip through its register window.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "machine/emulator.h"
#include "pcm/test_access.h"
#include "support/test_board.h"

struct PcmUnit {
    std::shared_ptr<RomImages> roms;  // zeroed wave ROMs
    std::unique_ptr<Emulator> emu;

    explicit PcmUnit(RomSet set = RomSet::SC55mk2, int32_t ring_values = 1 << 14) {
        orvale_test::BoardSpec spec;
        spec.set = set;
        spec.rom2_mask = 0;
        spec.capture_diagnostics = false;
        spec.ring_values = ring_values;
        orvale_test::TestBoard board = orvale_test::build_board(spec);
        roms = board.images;
        emu = std::move(board.emu);
    }

    PcmChip& pcm() { return emu->pcm; }
    void write(uint8_t offset, uint8_t value) { pcm_write(*emu, offset, value); }
    uint8_t read(uint8_t offset) { return pcm_read(*emu, offset); }

    void select(int slot) { write(0x3E, static_cast<uint8_t>(slot)); }

    // Long word of a slot through its three write registers (bits 16-19,
    // 8-15, 0-7). The register block of each word, from the chip's register map.
    static uint8_t ram1_offset(int word) {
        static constexpr uint8_t kBase[6] = {0x0C, 0x2C, 0x08, 0x28, 0x04, 0x24};
        return kBase[word];
    }
    void ram1(int slot, int word, uint32_t value) {
        select(slot);
        const uint8_t o = ram1_offset(word);
        write(o + 1, static_cast<uint8_t>(value >> 16));
        write(o + 2, static_cast<uint8_t>(value >> 8));
        write(o + 3, static_cast<uint8_t>(value));
    }
    // Short word of a slot through its pair of registers (high byte first).
    static uint8_t ram2_offset(int word) {
        return static_cast<uint8_t>(word < 8 ? 0x10 + 2 * word : 0x30 + 2 * (word - 8));
    }
    void ram2(int slot, int word, uint16_t value) {
        select(slot);
        const uint8_t o = ram2_offset(word);
        write(o, static_cast<uint8_t>(value >> 8));
        write(o + 1, static_cast<uint8_t>(value));
    }
    // Reading back through the read latch.
    uint32_t read_ram1(int slot, int word) {
        select(slot);
        read(ram1_offset(word) + 1);
        return latch();
    }
    uint32_t read_ram2(int slot, int word) {
        select(slot);
        read(ram2_offset(word));
        return latch();
    }
    uint32_t latch() { return (uint32_t{read(0x39)} << 16) | (uint32_t{read(0x3A)} << 8) | read(0x3B); }

    // Stage the 28 enable bits and commit them with a read of register 0.
    void enable(uint32_t mask) {
        write(0x00, static_cast<uint8_t>(mask >> 24));
        write(0x01, static_cast<uint8_t>(mask >> 16));
        write(0x02, static_cast<uint8_t>(mask >> 8));
        write(0x03, static_cast<uint8_t>(mask));
        read(0x00);
    }

    // Run exactly `count` sample periods.
    void periods(int count = 1) {
        for (int i = 0; i < count; i++) pcm_update(*emu, emu->pcm.time + 1);
    }

    // Frames written to the ring so far (from index 0 up to write_pos).
    std::vector<std::pair<int16_t, int16_t>> frames() const {
        std::vector<std::pair<int16_t, int16_t>> out;
        const int32_t wp = emu->sink.write_pos;
        for (int32_t i = 0; i + 1 < wp; i += 2)
            out.emplace_back(emu->sink.samples[i], emu->sink.samples[i + 1]);
        return out;
    }
    void clear_frames() {
        std::fill(emu->sink.samples.begin(), emu->sink.samples.end(), 0);
        emu->sink.write_pos = 0;
    }
};
