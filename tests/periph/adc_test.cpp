// The A/D converter, the ports with special reads and the key matrix.
#include <gtest/gtest.h>

#include "unit.h"

using namespace periph_test;

namespace {

// Bus addresses, for use with u.read and u.write, where an access can have side effects. The names
// in onchip:: index the stored register bytes instead, so checks through devregs.regs see a
// register without counting as a read by the firmware.
constexpr uint16_t kAdcData = 0xFFE0, kAdcControl = 0xFFE8;
// Bits of the control register. The low three bits beside them choose the channel, so kStart | 7
// starts a single conversion of channel 7.
constexpr uint8_t kEnd = 0x80, kEndRequest = 0x40, kStart = 0x20, kScan = 0x10;

// Sets the absolute cycle count and runs one converter step. The cycles in between are not
// stepped, so a jump from 216 to 1000 is a single pass.
void clock_at(Unit& u, uint64_t cycles) {
    u.emu->mcu.cycles = cycles;
    adc_clock(*u.emu);
}

// Reads a result over the bus as two bytes, high byte first; pair 3 is 0xFFE6 and 0xFFE7. The high
// byte has its own statement because C++ does not fix the order in which the operands of | are
// evaluated.
uint16_t data_pair(Unit& u, int pair) {
    const uint8_t high = u.read(kAdcData + 2 * pair);
    return static_cast<uint16_t>(high << 8 | u.read(kAdcData + 2 * pair + 1));
}

// Fills the four result pairs with 0x55 directly in storage. No conversion value expected in these
// tests is 0x5555, so a pair that still reads 0x5555 was not written.
void mark_data(Unit& u) {
    for (int i = 0; i < 8; ++i) u.emu->devregs.regs[onchip::kAdcData + i] = 0x55;
}

TEST(Adc, SingleConversionCompletesOnTheFirstStepPast200Cycles) {
    Unit u(RomSet::SC55mk1);
    mark_data(u);
    u.write(kAdcControl, kStart | 7);
    // Passes of 12 cycles: the pass at 12 schedules the end at 212; 216 is
    // the first pass past it.
    for (uint64_t c = 12; c <= 204; c += 12) {
        clock_at(u, c);
        ASSERT_EQ(u.emu->devregs.regs[onchip::kAdcControl], kStart | 7) << c;
        ASSERT_EQ(data_pair(u, 3), 0x5555) << c;
    }
    // The due time is fixed by the pass that first sees the start bit, 12 + 200, and the later
    // passes have not moved it.
    EXPECT_EQ(u.emu->adc.adc_due, 212u);
    clock_at(u, 216);
    // Completing a single conversion clears the start bit as it sets the end flag: 0x27 becomes
    // 0x87.
    EXPECT_EQ(u.emu->devregs.regs[onchip::kAdcControl], kEnd | 7);
    EXPECT_EQ(data_pair(u, 3), 0xA800);
    EXPECT_EQ(data_pair(u, 2), 0x5555);  // only channel 7's pair
    // Zero means that nothing is scheduled.
    EXPECT_EQ(u.emu->adc.adc_due, 0u);
    EXPECT_FALSE(u.request(AdcEnd));  // not enabled
    clock_at(u, 1000);                // idle now
    EXPECT_EQ(u.emu->adc.adc_due, 0u);
}

// The comparison is strict: a conversion first seen at cycle 0 is due at 200, is still running at
// 200 and is finished at 201. It also shows that cycle 0 is a valid time to begin.
TEST(Adc, ADueTimeEqualToTheCycleCountIsNotYetDue) {
    Unit u(RomSet::SC55mk1);
    u.write(kAdcControl, kStart | kEndRequest | 7);
    clock_at(u, 0);
    EXPECT_EQ(u.emu->adc.adc_due, 200u);
    clock_at(u, 200);
    EXPECT_FALSE(u.emu->devregs.regs[onchip::kAdcControl] & kEnd);
    clock_at(u, 201);
    EXPECT_TRUE(u.emu->devregs.regs[onchip::kAdcControl] & kEnd);
    EXPECT_TRUE(u.request(AdcEnd));
}

TEST(Adc, ClearingTheStartBitCancelsTheConversion) {
    Unit u(RomSet::SC55mk2);
    mark_data(u);
    u.write(kAdcControl, kStart | kEndRequest | 7);
    clock_at(u, 12);
    clock_at(u, 100);
    u.write(kAdcControl, kEndRequest | 7);
    // 112 is still before the due time of 212, so it is the cleared start bit that resets adc_due
    // here, not a completion.
    clock_at(u, 112);
    EXPECT_EQ(u.emu->adc.adc_due, 0u);
    // Runs far past 212 to show that the cancelled conversion never delivers a result, flag or
    // request late.
    for (uint64_t c = 124; c < 2000; c += 12) clock_at(u, c);
    EXPECT_EQ(data_pair(u, 3), 0x5555);
    EXPECT_EQ(u.emu->devregs.regs[onchip::kAdcControl], kEndRequest | 7);
    EXPECT_FALSE(u.request(AdcEnd));
}

TEST(Adc, ScanConvertsItsGroupEvery200Cycles) {
    Unit u(RomSet::JV880);  // every channel but 1 reads 0xFFC0
    mark_data(u);
    u.write(kAdcControl, kStart | kScan | 6);  // channels 4, 5, 6 into pairs 0, 1, 2
    clock_at(u, 12);
    clock_at(u, 216);
    EXPECT_EQ(data_pair(u, 0), 0xFFC0);
    EXPECT_EQ(data_pair(u, 1), 0xFFC0);
    EXPECT_EQ(data_pair(u, 2), 0xFFC0);
    EXPECT_EQ(data_pair(u, 3), 0x5555);
    // Unlike a single conversion, a scan keeps its start bit set when a round ends.
    EXPECT_EQ(u.emu->devregs.regs[onchip::kAdcControl], kEnd | kStart | kScan | 6);
    // The next round counts from the pass that finished this one, 216 + 200, not from the earlier
    // due time of 212, which would give 412.
    EXPECT_EQ(u.emu->adc.adc_due, 416u);

    // Both rounds produce the same values, so the pairs must be marked again for the second round
    // to be visible.
    mark_data(u);
    clock_at(u, 408);
    EXPECT_EQ(data_pair(u, 0), 0x5555);
    clock_at(u, 420);  // the next round
    EXPECT_EQ(data_pair(u, 0), 0xFFC0);
    EXPECT_EQ(data_pair(u, 2), 0xFFC0);
    EXPECT_EQ(data_pair(u, 3), 0x5555);
    EXPECT_EQ(u.emu->adc.adc_due, 620u);
}

TEST(Adc, ScanGroupsTable) {
    struct Case {
        uint8_t channel_bits;
        uint8_t pairs_written;  // bit p: pair p written
    };
    // g = bits AND 4, n = bits AND 3: channels g .. g + n, pair = channel AND 3
    const Case cases[] = {{0, 0x1}, {1, 0x3}, {2, 0x7}, {3, 0xF}, {4, 0x1}, {5, 0x3}, {6, 0x7}, {7, 0xF}};
    // For bits 6, g is 4 and n is 2: channels 4, 5 and 6 go to pairs 0, 1 and 2, which is mask
    // 0x7. Bits 2 fill the same pairs from channels 0 to 2, so only the value in pair 1 tells the
    // two groups apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel_bits));
        Unit u(RomSet::JV880);
        mark_data(u);
        u.write(kAdcControl, kStart | kScan | c.channel_bits);
        clock_at(u, 12);
        clock_at(u, 216);
        for (int p = 0; p < 4; ++p) {
            // JV-880: channel 1 reads 0xA800 (it is in group 0 only)
            const uint16_t value = (c.channel_bits < 4 && p == 1) ? 0xA800 : 0xFFC0;
            EXPECT_EQ(data_pair(u, p), (c.pairs_written >> p) & 1 ? value : 0x5555) << p;
        }
    }
}

// Clearing the end flag takes two steps in order: a bus read that returns the flag set, then a
// write with that bit zero. The request falls together with the flag.
TEST(Adc, EndFlagAndRequestAcknowledge) {
    Unit u(RomSet::SC55mk1);
    u.write(kAdcControl, kStart | kEndRequest | 7);
    clock_at(u, 12);
    clock_at(u, 216);
    // Looks at the stored byte, not the bus, so that this check does not itself count as the read
    // that permits the acknowledge.
    ASSERT_EQ(u.emu->devregs.regs[onchip::kAdcControl], kEnd | kEndRequest | 7);
    ASSERT_TRUE(u.request(AdcEnd));

    u.write(kAdcControl, kEndRequest | 7);  // no read has returned the flag: stays
    EXPECT_TRUE(u.emu->devregs.regs[onchip::kAdcControl] & kEnd);
    EXPECT_TRUE(u.request(AdcEnd));
    // This bus read returns the flag set, which is what lets the same write as before clear it
    // now.
    EXPECT_EQ(u.read(kAdcControl), kEnd | kEndRequest | 7);
    u.write(kAdcControl, kEndRequest | 7);
    EXPECT_EQ(u.emu->devregs.regs[onchip::kAdcControl], kEndRequest | 7);
    EXPECT_FALSE(u.request(AdcEnd));
}

TEST(Adc, WritingEndRequestEnableZeroAlwaysClearsTheRequest) {
    Unit u(RomSet::SC55mk2);
    u.write(kAdcControl, kStart | kEndRequest | 7);
    clock_at(u, 12);
    clock_at(u, 216);
    ASSERT_TRUE(u.request(AdcEnd));
    u.write(kAdcControl, 0x00);  // flag not seen: it stays, the request goes
    EXPECT_EQ(u.emu->devregs.regs[onchip::kAdcControl], kEnd);
    EXPECT_FALSE(u.request(AdcEnd));
    // Writing 1 to the end flag never sets it.
    Unit v(RomSet::SC55mk2);
    v.write(kAdcControl, 0xFF);
    // The other seven bits are stored as written; no converter step has run, so the start bit is
    // still set too.
    EXPECT_EQ(v.emu->devregs.regs[onchip::kAdcControl], 0x7F);
}

// The enable bit is zero from the start to the completing pass, so the flag is set but no request
// is raised.
TEST(Adc, RequestFollowsTheEnableAtTheStartOfTheStep) {
    Unit u(RomSet::SC55mk2);
    u.write(kAdcControl, kStart | 7);
    clock_at(u, 12);
    clock_at(u, 216);
    EXPECT_FALSE(u.request(AdcEnd));
    EXPECT_TRUE(u.emu->devregs.regs[onchip::kAdcControl] & kEnd);
}

TEST(Adc, AnalogValuesPerModel) {
    struct Case {
        RomSet set;
        uint8_t latch;
        uint8_t port_data;  // on-chip register 0x7F as stored
        int channel;
        uint16_t value;
    };
    // The model decides which input matters. On SC55mk2, latch bits 3-2 pick the level of channel
    // 7: 0 gives 0xA800, 2 gives 0xFFC0, 1 and 3 give 0. On SC155 the low two bits of the stored
    // port data must both be zero for 0xA800, so 0xFC still passes.
    const Case cases[] = {
        {RomSet::CM300, 0x00, 0x00, 7, 0x0000},
        {RomSet::CM300, 0x00, 0x00, 1, 0x0000},
        {RomSet::JV880, 0x00, 0x00, 1, 0xA800},
        {RomSet::JV880, 0x00, 0x00, 0, 0xFFC0},
        {RomSet::JV880, 0x08, 0x00, 7, 0xFFC0},
        {RomSet::SC55mk1, 0x00, 0x00, 7, 0xA800},
        {RomSet::SC55mk1, 0x08, 0x03, 7, 0xA800},
        {RomSet::SC55mk1, 0x00, 0x00, 6, 0x0000},
        {RomSet::SC155, 0x00, 0x00, 7, 0xA800},
        {RomSet::SC155, 0x00, 0x01, 7, 0x0000},
        {RomSet::SC155, 0x00, 0x02, 7, 0x0000},  // stored data, not the mixed port read (0x00 here)
        {RomSet::SC155, 0x00, 0xFC, 7, 0xA800},
        {RomSet::SC155, 0x00, 0x00, 3, 0x0000},
        {RomSet::SC55mk2, 0x00, 0x00, 7, 0xA800},
        {RomSet::SC55mk2, 0x04, 0x00, 7, 0x0000},
        {RomSet::SC55mk2, 0x08, 0x00, 7, 0xFFC0},
        {RomSet::SC55mk2, 0x0C, 0x00, 7, 0x0000},
        {RomSet::SC55mk2, 0xF3, 0x00, 7, 0xA800},  // only bits 3-2 count
        {RomSet::SC55mk2, 0x08, 0x00, 3, 0x0000},
        {RomSet::SC55st, 0x08, 0x00, 7, 0xFFC0},
        {RomSet::SCB55, 0x00, 0x00, 7, 0xA800},
        {RomSet::RLP3237, 0x0C, 0x00, 7, 0x0000},
        {RomSet::RLP3237, 0x08, 0x00, 6, 0x0000},
        {RomSet::SC155mk2, 0x10, 0x00, 7, 0x0000},  // bit 4 of the latch silences every channel
        {RomSet::SC155mk2, 0x18, 0x00, 7, 0x0000},
        {RomSet::SC155mk2, 0x00, 0x00, 7, 0xA800},
        {RomSet::SC155mk2, 0x08, 0x00, 7, 0xFFC0},
        {RomSet::SC155mk2, 0x08, 0x00, 2, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << rom_set_name(c.set) << std::hex << " latch " << int(c.latch)
                                        << " port " << int(c.port_data) << " channel " << c.channel);
        Unit u(c.set);
        mark_data(u);
        // The inputs are set directly in the state, and adc_convert is called without the control
        // register or any timing, so that only the choice of value and pair is tested.
        u.emu->board.io_select_latch = c.latch;
        u.emu->devregs.regs[onchip::kPortData] = c.port_data;
        adc_convert(*u.emu, c.channel);
        EXPECT_EQ(data_pair(u, c.channel & 3), c.value);
        for (int p = 0; p < 4; ++p) {
            if (p != (c.channel & 3)) {
                EXPECT_EQ(data_pair(u, p), 0x5555) << p;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Ports.

TEST(Ports, Port00ReadsFFEverywhere) {
    // The casts rely on 0 to 8 all being valid RomSet values; a model added after them would need
    // a higher bound here.
    for (int s = 0; s <= 8; ++s) {
        Unit u(static_cast<RomSet>(s));
        u.write(0xFF80, 0x12);
        // The write does reach storage; only the read ignores it.
        EXPECT_EQ(u.emu->devregs.regs[onchip::kPortPins], 0x12);
        EXPECT_EQ(u.read(0xFF80), 0xFF) << rom_set_name(static_cast<RomSet>(s));
    }
}

TEST(Ports, Port0EIsTheJv880KeyMatrix) {
    struct Case {
        RomSet set;
        uint8_t latch;
        uint32_t buttons;
        uint8_t value;
    };
    // Buttons are active low in the result. Latch 0xFB selects buttons 0-4, 0xF7 selects 5-9 and
    // 0xEF selects 10-13. With 0xF7, 0x14 << 5 holds buttons 7 and 9, which pull bits 2 and 4 low:
    // 0xEB. The latch is matched as a whole value, so 0xF3, with two select bits low, does not
    // combine two groups.
    const Case cases[] = {
        {RomSet::JV880, 0xFB, 1u << 0, 0xFE},      {RomSet::JV880, 0xF7, 1u << 5, 0xFE},
        {RomSet::JV880, 0xEF, 1u << 10, 0xFE},     {RomSet::JV880, 0xFB, 0x0000001F, 0xE0},
        {RomSet::JV880, 0xF7, 0x000003E0, 0xE0},   {RomSet::JV880, 0xEF, 0x00003C00, 0xF0},
        {RomSet::JV880, 0xEF, 0xFFFFC3FF, 0xFF},  // no button of this group
        {RomSet::JV880, 0xFB, 1u << 5, 0xFF},      {RomSet::JV880, 0xF7, 0x00000014 << 5, 0xEB},
        {RomSet::JV880, 0x00, 0xFFFFFFFF, 0xFF},  // other latch values select nothing
        {RomSet::JV880, 0xF3, 0xFFFFFFFF, 0xFF},   {RomSet::SC55mk2, 0xFB, 0xFFFFFFFF, 0xFF},
        {RomSet::SC55mk1, 0xFB, 0xFFFFFFFF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << rom_set_name(c.set) << std::hex << " latch " << int(c.latch)
                                        << " buttons " << c.buttons);
        Unit u(c.set);
        u.emu->board.io_select_latch = c.latch;
        u.emu->buttons.bits = c.buttons;
        // A stored zero differs from every expected value, so a read that returned plain storage
        // would fail.
        u.emu->devregs.regs[onchip::kKeyRows] = 0x00;
        EXPECT_EQ(u.read(0xFF8E), c.value);
    }
}

TEST(Ports, Port7FMixesDataDirectionAndInputPins) {
    struct Case {
        RomSet set;
        uint8_t direction, data, value;
    };
    // Bits whose direction is 1 read back the written data, the others read the pins. On SC55mk2
    // only pin 1 is high: direction 0xF0 with data 0x5A gives 0x50 from the data and 0x02 from the
    // pins, so 0x52. With direction 0x02 that pin is hidden by the data bit.
    const Case cases[] = {
        {RomSet::SC55mk2, 0x00, 0xFF, 0x02},  {RomSet::SC55mk2, 0xFF, 0x5A, 0x5A},
        {RomSet::SC55mk2, 0xF0, 0x5A, 0x52},  {RomSet::SC55mk2, 0x02, 0x00, 0x00},
        {RomSet::SC55st, 0x00, 0x00, 0x02},   {RomSet::SCB55, 0x00, 0x00, 0x02},
        {RomSet::RLP3237, 0x0F, 0xA5, 0x05},  {RomSet::JV880, 0x00, 0x00, 0x02},
        {RomSet::SC155mk2, 0x00, 0xFF, 0x00}, {RomSet::SC55mk1, 0x00, 0xFF, 0x00},
        {RomSet::CM300, 0x0F, 0xFF, 0x0F},    {RomSet::SC155, 0xFF, 0x81, 0x81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << rom_set_name(c.set) << std::hex << " direction "
                                        << int(c.direction) << " data " << int(c.data));
        Unit u(c.set);
        u.write(0xFFFE, c.direction);
        u.write(0xFFFF, c.data);
        // The stored data stays whole, including the bits that the mixed read takes from the pins.
        EXPECT_EQ(u.emu->devregs.regs[onchip::kPortData], c.data);
        EXPECT_EQ(u.read(0xFFFF), c.value);
        EXPECT_EQ(u.read(0xFFFE), c.direction);
    }
}

// Each byte of the button word is one column, with column 0 lowest, and a zero in select bits 0-3
// selects a column. Pressed keys read as 0, and selected columns are ANDed. Select 0xFD with
// button 8 reads row 0 of column 1: 0xFE.
TEST(KeyMatrix, ScanTable) {
    struct Case {
        uint8_t select;
        uint32_t buttons;
        uint8_t value;
    };
    // clang-format off
    const Case cases[] = {
        {0xFE, 0x00000100, 0xFF},  // the key is in column 1
        {0xFD, 0x00000100, 0xFE},
        {0xFF, 0xFFFFFFFF, 0xFF},  // no column selected
        {0xF0, 0x00000000, 0xFF},
        {0xF0, 0x80402010, 0x0F},  // all four columns, rows 4, 5, 6, 7
        {0x0E, 0x00000001, 0xFE},  // bits 4-7 of the select do nothing
        {0x0E, 0x00000200, 0xFF},
        {0xFC, 0x00000201, 0xFC},  // columns 0 and 1 ANDed
        {0xF7, 0x81000000, 0x7E},
        {0xFB, 0x00FF0000, 0x00},
    };
    // clang-format on
    Unit u(RomSet::SC55mk2);
    // One board serves all cases, since each sets both the buttons and the select value.
    for (const Case& c : cases) {
        u.emu->buttons.bits = c.buttons;
        EXPECT_EQ(key_matrix_scan(*u.emu, c.select), c.value)
            << std::hex << "select " << int(c.select) << " buttons " << c.buttons;
    }
}

}  // namespace
