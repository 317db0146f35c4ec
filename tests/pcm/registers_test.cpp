// The register window: slot-word access, the shared write latch, the read
// latch, voice-enable staging, status, and the wave-ROM bank decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "pcm_unit.h"

TEST(PcmRegisters, Ram1WordsAreReachedThroughTheirRegisterBlocks) {
    // Each block of three registers stores one long word of the selected slot.
    struct Case {
        uint8_t first;
        int word;
    };
    const Case cases[] = {{0x05, 4}, {0x09, 2}, {0x0D, 0}, {0x25, 5}, {0x29, 3}, {0x2D, 1}};
    for (const Case& c : cases) {
        PcmUnit u;
        u.select(7);
        u.write(c.first, 0x0A);
        u.write(c.first + 1, 0xBC);
        u.write(c.first + 2, 0xDE);
        EXPECT_EQ(u.pcm().ram1[7][c.word], 0xABCDEu) << std::hex << int(c.first);
        for (int w = 0; w < 8; w++) {
            if (w == c.word) continue;
            EXPECT_EQ(u.pcm().ram1[7][w], 0u) << std::hex << int(c.first) << " word " << w;
        }
        // The register just below each block (offset bits 0-1 = 0) is ignored.
        u.write(c.first - 1, 0x55);
        EXPECT_EQ(u.pcm().ram1[7][c.word], 0xABCDEu);
        // Only the low four bits of the top byte are kept.
        u.write(c.first, 0xF3);
        u.write(c.first + 2, 0xDE);
        EXPECT_EQ(u.pcm().ram1[7][c.word], 0x3BCDEu);
    }
}

TEST(PcmRegisters, Ram2WordsAreReachedThroughTheirRegisterPairs) {
    for (int word = 0; word < 12; word++) {
        PcmUnit u;
        u.select(30);
        const uint8_t hi = static_cast<uint8_t>(word < 8 ? 0x10 + 2 * word : 0x30 + 2 * (word - 8));
        u.write(hi, 0x12);
        EXPECT_EQ(u.pcm().ram2[30][word], 0u) << "the high byte alone stores nothing";
        u.write(hi + 1, 0x34);
        EXPECT_EQ(u.pcm().ram2[30][word], 0x1234u) << word;
        for (int w = 0; w < 16; w++) {
            if (w == word) continue;
            EXPECT_EQ(u.pcm().ram2[30][w], 0u) << word << " touched " << w;
        }
    }
}

TEST(PcmRegisters, OneWriteLatchIsSharedByBothRams) {
    PcmUnit u;
    u.select(3);
    u.write(0x0D, 0x0A);
    u.write(0x0E, 0xBC);
    u.write(0x0F, 0xDE);
    EXPECT_EQ(u.pcm().ram1[3][slot::kLoopEnd], 0xABCDEu);
    // Only the low byte rewritten: the latch still holds the rest.
    u.write(0x0F, 0x11);
    EXPECT_EQ(u.pcm().ram1[3][slot::kLoopEnd], 0xABC11u);
    // A ram2 high byte followed by a ram1 low byte: bits 8-15 come from the
    // ram2 write, bits 16-19 from the last bits-16-19 write.
    u.write(0x12, 0x34);
    u.write(0x07, 0x56);
    EXPECT_EQ(u.pcm().ram1[3][slot::kAddress], 0xA3456u);
    // And a ram2 low byte takes bits 8-15 from a ram1 middle byte.
    u.write(0x2E, 0x77);
    u.write(0x13, 0x88);
    EXPECT_EQ(u.pcm().ram2[3][slot::kMixLevels], 0x7788u);
    // The selected slot decides where the store lands; nothing clears the latch.
    u.select(9);
    u.write(0x0B, 0x99);
    EXPECT_EQ(u.pcm().ram1[9][slot::kLoopStart], 0xA7799u);
}

TEST(PcmRegisters, ReadLatchShowsTwentyBitsOfTheRequestedWord) {
    PcmUnit u;
    u.pcm().ram1[5][slot::kLowPass] = 0xFFFF8123u;  // a chip-written negative 32-bit value
    u.pcm().ram2[5][slot::kAmpLevel] = 0xBEEF;
    u.select(5);
    EXPECT_EQ(u.read(0x29), 0);     // request: loads the latch, returns 0
    EXPECT_EQ(u.read(0x39), 0x0F);  // bits 16-19 only
    EXPECT_EQ(u.read(0x3A), 0x81);
    EXPECT_EQ(u.read(0x3B), 0x23);
    // Reads of the other registers of the block do not reload the latch.
    u.pcm().ram1[5][slot::kLowPass] = 0x12345;
    u.read(0x2A);
    u.read(0x2B);
    EXPECT_EQ(u.latch(), 0xF8123u);
    u.read(0x28);
    EXPECT_EQ(u.latch(), 0xF8123u);
    // ram2: the even register of a pair loads the latch, the odd one does not.
    u.read(0x33);
    EXPECT_EQ(u.latch(), 0xF8123u);
    u.read(0x32);
    EXPECT_EQ(u.latch(), 0x0BEEFu);
    // Reads never change the RAMs or the write latch.
    const uint32_t wl = u.pcm().write_latch;
    for (int o = 0; o < 64; o++) u.read(static_cast<uint8_t>(o));
    EXPECT_EQ(u.pcm().ram1[5][slot::kLowPass], 0x12345u);
    EXPECT_EQ(u.pcm().ram2[5][slot::kAmpLevel], 0xBEEFu);
    EXPECT_EQ(u.pcm().write_latch, wl);
}

TEST(PcmRegisters, EnableBitsAreStagedUntilARegisterZeroReadCommitsThem) {
    PcmUnit u;
    u.write(0x00, 0xFF);  // only bits 24-27 exist
    u.write(0x01, 0x12);
    u.write(0x02, 0x34);
    u.write(0x03, 0x56);
    EXPECT_EQ(u.pcm().enable_stage, 0x0F123456u);
    EXPECT_EQ(u.pcm().enable_commit, 0u);
    EXPECT_EQ(u.read(0x3C) & 0x20, 0x20) << "pending shows in the status";
    EXPECT_EQ(u.read(0x02), 0);  // any of 0x00-0x03 commits
    EXPECT_EQ(u.pcm().enable_commit, 0x0F123456u);
    EXPECT_EQ(u.read(0x3C) & 0x20, 0);
    // A later commit without a write changes nothing.
    u.pcm().enable_stage = 0;
    u.read(0x00);
    EXPECT_EQ(u.pcm().enable_commit, 0x0F123456u);
}

TEST(PcmRegisters, ConfigurationRomAndIgnoredRegisters) {
    PcmUnit u;
    u.roms->waverom1[0x012345] = 0x9A;
    u.write(0x3C, 0xC5);
    u.write(0x3D, 0xE7);
    u.write(0x3E, 0xFF);
    EXPECT_EQ(u.pcm().output_mode, 0xC5);
    EXPECT_EQ(u.pcm().slot_mode, 0xE7);
    EXPECT_EQ(u.pcm().select, 0x1F);
    u.write(0x3D, 0x00);
    u.write(0x21, 0x01);
    u.write(0x22, 0x23);
    EXPECT_EQ(u.read(0x3F), 0) << "the fetch happens on the low byte";
    u.write(0x23, 0x45);
    EXPECT_EQ(u.pcm().rom_address, 0x012345u);
    EXPECT_EQ(u.read(0x3F), 0x9A);
    // Registers that name nothing.
    const PcmChip before = u.pcm();
    for (uint8_t o : {0x20, 0x38, 0x39, 0x3A, 0x3B, 0x3F}) u.write(o, 0x5A);
    EXPECT_EQ(std::memcmp(&before, &u.pcm(), sizeof(PcmChip)), 0);
    for (uint8_t o : {0x20, 0x21, 0x22, 0x23, 0x38, 0x3D}) EXPECT_EQ(u.read(o), 0) << std::hex << int(o);
}

namespace {

// Marks every image with its own byte at a given in-image offset.
void mark_images(RomImages& r, uint32_t offset) {
    r.waverom1[offset & 0x1FFFFF] = 0x11;
    r.waverom2[offset & 0x1FFFFF] = 0x22;
    r.waverom3[offset & 0xFFFFF] = 0x33;
    r.waverom_card[offset & 0x1FFFFF] = 0xCC;
    for (int i = 0; i < 4; i++)
        r.waverom_exp[i * 0x200000 + (offset & 0x1FFFFF)] = static_cast<uint8_t>(0xE0 + i);
}

}  // namespace

TEST(PcmRegisters, BankDecoderPerModel) {
    // Bank b selects the image; b comes from address bits 19-21 (slot_mode
    // bit 5 clear) or 21-23 (set).
    struct Case {
        RomSet set;
        uint8_t expected[8];
    };
    const Case cases[] = {
        {RomSet::JV880, {0x11, 0x22, 0xCC, 0xE0, 0xE1, 0xE2, 0xE3, 0x00}},
        {RomSet::SC55mk1, {0x11, 0x22, 0x33, 0, 0, 0, 0, 0}},
        {RomSet::SC55mk2, {0x11, 0x22, 0x33, 0, 0, 0, 0, 0}},
        {RomSet::SCB55, {0x11, 0x22, 0x33, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        PcmUnit u(c.set);
        const uint32_t in_image = 0x01234;
        mark_images(*u.roms, in_image);
        u.pcm().slot_mode = 0x20;
        for (uint32_t b = 0; b < 8; b++)
            EXPECT_EQ(pcm_rom_read(*u.emu, (b << 21) | in_image), c.expected[b]) << int(c.set) << " b" << b;
    }
}

TEST(PcmRegisters, BankDecoderMasksPerModel) {
    // The same address bits above 20 reach into the 2 MB images on some
    // models and are cut off on others. Bank field at bits 21-23 (slot_mode bit 5).
    struct Case {
        RomSet set;
        int bank;
        uint32_t mask;
    };
    const Case cases[] = {
        {RomSet::JV880, 0, 0x1FFFFF},  {RomSet::JV880, 1, 0x1FFFFF},   {RomSet::JV880, 2, 0x1FFFFF},
        {RomSet::JV880, 5, 0x1FFFFF},  {RomSet::SC55mk1, 0, 0xFFFFF},  {RomSet::SC55mk1, 1, 0xFFFFF},
        {RomSet::SC55mk1, 2, 0xFFFFF}, {RomSet::SC55mk2, 0, 0x1FFFFF}, {RomSet::SC55mk2, 1, 0xFFFFF},
        {RomSet::SC55mk2, 2, 0xFFFFF},
    };
    for (const Case& c : cases) {
        PcmUnit u(c.set);
        u.pcm().slot_mode = 0x20;
        RomImages& r = *u.roms;
        uint8_t* image = nullptr;
        if (c.set == RomSet::JV880) {
            uint8_t* jv[] = {r.waverom1, r.waverom2, r.waverom_card,
                             nullptr,    nullptr,    r.waverom_exp + 0x400000};
            image = jv[c.bank];
        } else {
            uint8_t* other[] = {r.waverom1, r.waverom2, r.waverom3};
            image = other[c.bank];
        }
        image[0x054321] = 0x5A;
        if (c.mask == 0x1FFFFF) image[0x154321] = 0xA5;
        const uint32_t a = (uint32_t(c.bank) << 21) | 0x154321;
        EXPECT_EQ(pcm_rom_read(*u.emu, a), c.mask == 0x1FFFFF ? 0xA5 : 0x5A)
            << int(c.set) << " bank " << c.bank;
    }
}

TEST(PcmRegisters, BankFieldPositionFollowsSlotModeBit5) {
    // 0x080000 is bank 1 with the field at bits 19-21 and bank 0 at bits 21-23.
    PcmUnit u(RomSet::SC55mk2);
    u.roms->waverom1[0x080000] = 0x10;
    u.roms->waverom2[0x080000] = 0x20;
    u.write(0x3D, 0x00);
    EXPECT_EQ(pcm_rom_read(*u.emu, 0x080000), 0x20);
    u.write(0x3D, 0x20);
    EXPECT_EQ(pcm_rom_read(*u.emu, 0x080000), 0x10);

    // With the field at bits 19-21, address bit 19 is both the bank's low bit
    // and, on the 2 MB images of the JV-880, an image address bit: 0x180000
    // is bank 3, the first expansion image at offset 0x180000.
    PcmUnit jv(RomSet::JV880);
    jv.roms->waverom_exp[0x180000] = 0x77;
    EXPECT_EQ(pcm_rom_read(*jv.emu, 0x180000), 0x77);
    jv.roms->waverom_card[0x100000] = 0x66;  // bank 2: bit 20 reaches the card image
    EXPECT_EQ(pcm_rom_read(*jv.emu, 0x100000), 0x66);
}

TEST(PcmRegisters, VoiceInterruptAcknowledgeClearsTheRequest) {
    PcmUnit u(RomSet::SC55mk2);
    u.pcm().irq_pending = true;
    u.pcm().irq_slot = 19;
    mcu_set_request(*u.emu, External0, true);
    EXPECT_EQ(u.read(0x3C), 19);
    EXPECT_TRUE(mcu_request_active(u.emu->mcu, External0)) << "reading the status alone acknowledges nothing";
    EXPECT_EQ(u.read(0x3E), 19);
    EXPECT_FALSE(u.pcm().irq_pending);
    EXPECT_FALSE(mcu_request_active(u.emu->mcu, External0));
    // Without a pending interrupt the acknowledge leaves the line alone.
    mcu_set_request(*u.emu, External0, true);
    u.read(0x3E);
    EXPECT_TRUE(mcu_request_active(u.emu->mcu, External0));
}
