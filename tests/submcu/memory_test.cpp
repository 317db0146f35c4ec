// The sub-MCU's memory map, its registers, the written map and the main
// MCU's link window.
#include <gtest/gtest.h>

#include "submcu/sm_unit.h"

namespace {

std::string line(const char* fmt, unsigned a, unsigned b = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

TEST(SubMcuMemory, ReadMap) {
    SmUnit u;
    u.roms->sm_rom[0x000] = 0xA1;
    u.roms->sm_rom[0xFFE] = 0xB2;
    u.emu->sm.ram[0x00] = 0xC3;
    u.emu->sm.ram[0x7F] = 0xD4;
    u.emu->link.bytes[0x00] = 0xE5;
    u.emu->link.bytes[0xBF] = 0xF6;
    u.emu->link.bytes[0xC0] = 0x17;  // written map
    u.emu->link.bytes[0xD7] = 0x28;
    struct Case { uint16_t address; uint8_t value; const char* printed; };
    const Case cases[] = {
        {0x1000, 0xA1, ""}, {0x1FFE, 0xB2, ""},
        {0x3FFE, 0xB2, ""},                    // bit 12 set: ROM 0xFFE
        {0xF000, 0xA1, ""},
        {0x0000, 0xC3, ""}, {0x007F, 0xD4, ""},
        {0x2000, 0xC3, ""},                    // bits 0-12 decode: RAM 0x00
        {0x0200, 0xE5, ""}, {0x02BF, 0xF6, ""},
        {0x00C0, 0x17, ""}, {0x00D7, 0x28, ""},
        {0x0080, 0x00, "sm: unknown read 80\n"}, {0x00BF, 0x00, "sm: unknown read bf\n"},
        {0x00D8, 0x00, "sm: unknown read d8\n"}, {0x0100, 0x00, "sm: unknown read 100\n"},
        {0x01FF, 0x00, "sm: unknown read 1ff\n"}, {0x02C0, 0x00, "sm: unknown read 2c0\n"},
        {0x0FFF, 0x00, "sm: unknown read fff\n"}, {0x22C0, 0x00, "sm: unknown read 2c0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(sm_read(*u.emu, c.address), c.value);
        EXPECT_EQ(u.output(), c.printed);
    }
}

TEST(SubMcuMemory, WriteMap) {
    SmUnit u;
    Emulator& emu = *u.emu;
    sm_write(emu, 0x0010, 0x11);
    EXPECT_EQ(emu.sm.ram[0x10], 0x11);
    sm_write(emu, 0x2011, 0x12);  // bits 0-12 decode
    EXPECT_EQ(emu.sm.ram[0x11], 0x12);
    sm_write(emu, 0x0205, 0x13);
    EXPECT_EQ(emu.link.bytes[0x05], 0x13);
    EXPECT_EQ(emu.link.bytes[0xC0], 0x20);  // written bit 5
    sm_write(emu, 0x02BF, 0x14);
    EXPECT_EQ(emu.link.bytes[0xD7], 0x80);  // written bit of byte 0xBF
    EXPECT_EQ(u.output(), "");

    struct Case { uint16_t address; const char* printed; };
    const Case unmapped[] = {
        {0x3FFE, "sm: unknown write 1ffe 5a\n"},  // ROM
        {0x1000, "sm: unknown write 1000 5a\n"},
        {0x00C0, "sm: unknown write c0 5a\n"},     // the written map is read only
        {0x0080, "sm: unknown write 80 5a\n"},
        {0x0100, "sm: unknown write 100 5a\n"},
        {0x02C0, "sm: unknown write 2c0 5a\n"},
    };
    for (const Case& c : unmapped) {
        sm_write(emu, c.address, 0x5A);
        EXPECT_EQ(u.output(), c.printed);
    }
    EXPECT_EQ(emu.link.bytes[0xC0], 0x20);
    EXPECT_EQ(u.roms->sm_rom[0xFFE], 0x00);
}

TEST(SubMcuMemory, RegisterTable) {
    SmUnit u;
    Emulator& emu = *u.emu;
    // Plain storage.
    for (uint8_t r : {0xE2, 0xE3, 0xE6, 0xEA, 0xEF, 0xF0, 0xF3, 0xF4, 0xF7, 0xF9, 0xFB, 0xFF}) {
        sm_write(emu, r, 0xA5);
        EXPECT_EQ(sm_read(emu, r), 0xA5) << std::hex << int(r);
    }
    // Constant reads; the writes are stored where the link can see them.
    sm_write(emu, 0xE5, 0xFF);
    sm_write(emu, 0xED, 0x7F);
    EXPECT_EQ(sm_read(emu, 0xE5), 0x05);
    EXPECT_EQ(sm_read(emu, 0xED), 0x05);
    EXPECT_EQ(emu.link.bytes[0xE5], 0xFF);
    EXPECT_EQ(emu.link.bytes[0xED], 0x7F);
    // 0xE1 lives apart from the link memory.
    sm_write(emu, 0xE1, 0x3C);
    EXPECT_EQ(sm_read(emu, 0xE1), 0x3C);
    EXPECT_EQ(emu.link.bytes[0xE1], 0x00);
    // 0xE8: writes are stored, reads return the received byte and free the receiver.
    emu.sm.rx_byte = 0x90;
    emu.sm.rx_full = true;
    sm_write(emu, 0xE8, 0x11);
    EXPECT_EQ(emu.link.bytes[0xE8], 0x11);
    EXPECT_EQ(sm_read(emu, 0xE9), 0x07);
    EXPECT_EQ(sm_read(emu, 0xE8), 0x90);
    EXPECT_FALSE(emu.sm.rx_full);
    EXPECT_EQ(sm_read(emu, 0xE9), 0x05);
    // 0xFA: bit 7 can only be cleared.
    emu.link.bytes[0xFA] = 0x00;
    sm_write(emu, 0xFA, 0xC0);
    EXPECT_EQ(sm_read(emu, 0xFA), 0x40);
    emu.link.bytes[0xFA] = 0x80;
    sm_write(emu, 0xFA, 0xC5);
    EXPECT_EQ(sm_read(emu, 0xFA), 0xC5);
    sm_write(emu, 0xFA, 0x3F);
    EXPECT_EQ(sm_read(emu, 0xFA), 0x3F);
    // 0xFC: writes only clear.
    emu.link.bytes[0xFC] = 0xFF;
    sm_write(emu, 0xFC, 0x0F);
    EXPECT_EQ(sm_read(emu, 0xFC), 0x0F);
    sm_write(emu, 0xFC, 0xF3);
    EXPECT_EQ(sm_read(emu, 0xFC), 0x03);
    // 0xFD / 0xFE: reads give the counters, writes the reload values.
    emu.sm.prescaler = 0x12;
    emu.sm.timer = 0x34;
    sm_write(emu, 0xFD, 0x56);
    sm_write(emu, 0xFE, 0x78);
    EXPECT_EQ(sm_read(emu, 0xFD), 0x12);
    EXPECT_EQ(sm_read(emu, 0xFE), 0x34);
    EXPECT_EQ(emu.link.bytes[0xFD], 0x56);
    EXPECT_EQ(emu.link.bytes[0xFE], 0x78);
    // 0xE0 is the key input; writes do nothing.
    sm_write(emu, 0xE0, 0x12);
    EXPECT_EQ(emu.link.bytes[0xE0], 0x00);
    EXPECT_EQ(u.output(), "");
}

TEST(SubMcuMemory, WrittenMapFollowsRegisterE2) {
    SmUnit u;
    Emulator& emu = *u.emu;
    // 0xE2 = 0: the main MCU's reads clear the bit, the sub-MCU's leave it.
    sm_write(emu, 0x205, 0x5A);
    EXPECT_EQ(sm_read(emu, 0xC0), 0x20);
    EXPECT_EQ(sm_read(emu, 0x205), 0x5A);
    EXPECT_EQ(sm_read(emu, 0xC0), 0x20);
    EXPECT_EQ(link_read(emu, 0x05), 0x5A);
    EXPECT_EQ(sm_read(emu, 0xC0), 0x00);

    // 0xE2 = 1: for bytes 0-31 the sub-MCU's reads clear it.
    sm_write(emu, 0xE2, 0x01);
    sm_write(emu, 0x205, 0x5B);
    EXPECT_EQ(link_read(emu, 0x05), 0x5B);
    EXPECT_EQ(sm_read(emu, 0xC0), 0x20);
    EXPECT_EQ(sm_read(emu, 0x205), 0x5B);
    EXPECT_EQ(sm_read(emu, 0xC0), 0x00);

    // The main MCU's writes set the bit just the same: 0x03 -> bit 3.
    link_write(emu, 0x03, 0x77);
    EXPECT_EQ(sm_read(emu, 0xC0), 0x08);
    EXPECT_EQ(sm_read(emu, 0x203), 0x77);

    // Each 0xE2 bit k governs bytes 32k .. 32k + 31.
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        sm_write(emu, 0xE2, uint8_t(1 << k));
        for (int r : {32 * k, 32 * k + 31, (32 * k + 32) % 192}) {
            const bool sub_clears = r / 32 == k;
            link_write(emu, uint8_t(r), 1);
            const uint16_t map = uint16_t(0xC0 + r / 8);
            const uint8_t mask = uint8_t(1 << (r % 8));
            link_read(emu, uint8_t(r));
            EXPECT_EQ((sm_read(emu, map) & mask) != 0, sub_clears) << r;
            sm_read(emu, uint16_t(0x200 + r));
            EXPECT_EQ(sm_read(emu, map) & mask, 0) << r;
            if (!sub_clears) {
                // Not the sub-MCU's block: its read left the bit set until the main MCU read.
                link_write(emu, uint8_t(r), 1);
                sm_read(emu, uint16_t(0x200 + r));
                EXPECT_NE(sm_read(emu, map) & mask, 0) << r;
                link_read(emu, uint8_t(r));
            }
        }
    }
}

TEST(SubMcuLink, ReadTable) {
    SmUnit u;
    Emulator& emu = *u.emu;
    emu.link.bytes[0x10] = 0x42;
    emu.link.bytes[0xF9] = 0x9C;
    emu.link.spare = 0x33;
    EXPECT_EQ(link_read(emu, 0x10), 0x42);
    EXPECT_EQ(link_read(emu, 0xF6), 0xFF);
    EXPECT_EQ(link_read(emu, 0xF7), 0x33);
    EXPECT_EQ(link_read(emu, 0xFF), 0x9C);
    EXPECT_EQ(u.output(), "");

    // Mailbox to the main MCU: each read empties the byte; 0xF8 raises request bit 4.
    for (int i = 0; i < 4; ++i) emu.link.bytes[0xF4 + i] = uint8_t(0xA0 + i);
    for (int i = 3; i >= 1; --i) {
        EXPECT_EQ(link_read(emu, uint8_t(0xF8 + i)), 0xA0 + i);
        EXPECT_EQ(emu.link.bytes[0xF4 + i], 0);
        EXPECT_EQ(emu.link.bytes[0xFC], 0x00);
    }
    EXPECT_EQ(link_read(emu, 0xF8), 0xA0);
    EXPECT_EQ(emu.link.bytes[0xF4], 0);
    EXPECT_EQ(emu.link.bytes[0xFC], 0x10);
    EXPECT_EQ(link_read(emu, 0xF8), 0x00);

    struct Case { uint8_t r; const char* printed; };
    const Case unanswered[] = {{0xC0, "sm: unknown sys read c0\n"}, {0xE9, "sm: unknown sys read e9\n"},
                               {0xF4, "sm: unknown sys read f4\n"}, {0xFC, "sm: unknown sys read fc\n"},
                               {0xFE, "sm: unknown sys read fe\n"}};
    for (const Case& c : unanswered) {
        EXPECT_EQ(link_read(emu, c.r), 0);
        EXPECT_EQ(u.output(), c.printed);
    }
}

TEST(SubMcuLink, WriteTable) {
    SmUnit u;
    Emulator& emu = *u.emu;
    link_write(emu, 0xBF, 0x12);
    EXPECT_EQ(emu.link.bytes[0xBF], 0x12);
    EXPECT_EQ(emu.link.bytes[0xD7], 0x80);
    link_write(emu, 0xF6, 0xFD);
    EXPECT_EQ(emu.link.key_select, 0xFD);
    link_write(emu, 0xF7, 0x44);
    EXPECT_EQ(emu.link.spare, 0x44);
    EXPECT_EQ(link_read(emu, 0xF7), 0x44);
    link_write(emu, 0xF5, 0x99);  // ignored

    // Mailbox from the main MCU.
    emu.link.bytes[0xF9] = 0x80;
    link_write(emu, 0xF9, 0xAB);
    EXPECT_EQ(emu.link.bytes[0xF1], 0xAB);
    EXPECT_EQ(emu.link.bytes[0xFC], 0x00);
    EXPECT_EQ(emu.link.bytes[0xF9], 0x80);
    link_write(emu, 0xF8, 0x12);
    EXPECT_EQ(emu.link.bytes[0xF0], 0x12);
    EXPECT_EQ(emu.link.bytes[0xFC], 0x10);
    EXPECT_EQ(emu.link.bytes[0xF9], 0x00);
    link_write(emu, 0xFB, 0x34);
    EXPECT_EQ(emu.link.bytes[0xF3], 0x34);

    // Status byte: the main MCU owns bits 4-0 only.
    emu.link.bytes[0xF9] = 0xE0;
    link_write(emu, 0xFF, 0x15);
    EXPECT_EQ(emu.link.bytes[0xF9], 0xF5);
    link_write(emu, 0xFF, 0xEA);
    EXPECT_EQ(emu.link.bytes[0xF9], 0xEA);
    EXPECT_EQ(u.output(), "");

    const uint8_t before_e0 = emu.link.bytes[0xE0];
    for (uint8_t r : {0xC0, 0xE0, 0xF4, 0xFC, 0xFE}) {
        link_write(emu, r, 0x5A);
        EXPECT_EQ(u.output(), line("sm: unknown sys write %x %x\n", r, 0x5A));
    }
    EXPECT_EQ(emu.link.bytes[0xE0], before_e0);
    EXPECT_EQ(emu.link.bytes[0xC0], 0x00);
}

}  // namespace

namespace {

// Register 0xED bit 7 drives the sub-MCU's interrupt output, 0xEE bit 5
// masks it; the main MCU sees it as cause 5, posted on each rising edge.
TEST(SubMcuLink, InterruptOutputPostsCauseFiveOnRisingEdges) {
    SmUnit u;
    u.reset();
    Emulator& emu = *u.emu;
    mcu_write(emu, 0xE402, 0x10);  // cause-register enables: bit 5
    auto cause = [&] { return mcu_read(emu, 0xE402); };  // read and clear

    sm_write(emu, 0xED, 0x80);
    EXPECT_TRUE(mcu_request_active(emu.mcu, External1));
    EXPECT_EQ(cause(), 5);
    EXPECT_FALSE(mcu_request_active(emu.mcu, External1));
    sm_write(emu, 0xED, 0x80);  // still high: nothing new
    EXPECT_EQ(cause(), 0);
    sm_write(emu, 0xED, 0x00);
    sm_write(emu, 0xED, 0x80);
    EXPECT_EQ(cause(), 5);

    // Masked by 0xEE bit 5; unmasking is an edge too.
    sm_write(emu, 0xED, 0x00);
    sm_write(emu, 0xEE, 0x20);
    sm_write(emu, 0xED, 0x80);
    EXPECT_EQ(cause(), 0);
    sm_write(emu, 0xEE, 0x00);
    EXPECT_EQ(cause(), 5);
    EXPECT_EQ(sm_read(emu, 0xED), 0x05);  // reads never show it

    // With cause 5 disabled in the cause register the edge is lost.
    sm_write(emu, 0xED, 0x00);
    mcu_write(emu, 0xE402, 0x00);
    sm_write(emu, 0xED, 0x80);
    EXPECT_EQ(cause(), 0);
    EXPECT_EQ(u.output(), "");
}

// Keys: the main MCU selects the column at link 0xF6; both sides read the
// matrix (0 bits are held keys in the selected columns).
TEST(SubMcuLink, BothSidesReadTheKeyMatrix) {
    SmUnit u;
    Emulator& emu = *u.emu;
    emu.buttons.bits = 0x00000100;  // column 1, row 0
    link_write(emu, 0xF6, 0xFE);    // column 0
    EXPECT_EQ(sm_read(emu, 0xE0), 0xFF);
    EXPECT_EQ(link_read(emu, 0xF5), 0xFF);
    link_write(emu, 0xF6, 0xFD);    // column 1
    EXPECT_EQ(sm_read(emu, 0xE0), 0xFE);
    EXPECT_EQ(link_read(emu, 0xF5), 0xFE);
    EXPECT_EQ(link_read(emu, 0xF6), 0xFF);
}

}  // namespace
