// The main MCU's memory map per board: which memory or port answers each
// address, what an unanswered access prints, and the board registers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unit.h"

using namespace periph_test;

namespace {

// What answers a read, and at which index of that memory.
enum class From { Rom1, Rom2, WorkRam, PageC, PageE, Onchip, Value, Unmapped, Pcm };

// One expected read on one board. For Unmapped and Pcm rows the index plays no part, so the tables
// leave it 0.
struct ReadCase {
    RomSet set;
    // May carry bits above the 20-bit address space: 0x1F1234 is expected to read the same byte as
    // 0xF1234.
    uint32_t address;
    From from;
    uint32_t index;  // index into the memory; the value for From::Value
};

// Turns a row into the byte the memory should hold at that index. It leans on the same byte
// functions that describe the ROM images and the RAM patterns, and each RAM passes its own salt
// constant, so the result depends on the memory as well as on the index.
uint8_t expected_byte(const ReadCase& c) {
    switch (c.from) {
        case From::Rom1:
            return rom1_byte(c.index);
        case From::Rom2:
            return rom2_byte(c.index);
        case From::WorkRam:
            return ram_byte(c.index, kWorkSalt);
        case From::PageC:
            return ram_byte(c.index, kPageCSalt);
        case From::PageE:
            return ram_byte(c.index, kPageESalt);
        case From::Onchip:
            return ram_byte(c.index, kOnchipSalt);
        case From::Value:
            return static_cast<uint8_t>(c.index);
        case From::Unmapped:
            return 0xFF;
        case From::Pcm:
            return 0;  // not checked: the sound chip's own business
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return 0;
}

// Builds a new Unit for every row, so a latch, request or RAM byte touched by one read cannot
// colour the next. The ROM images are passed in, which lets the same checks run with either ROM 2
// size.
void check_reads(const std::vector<ReadCase>& cases, std::shared_ptr<const RomImages> roms) {
    for (const ReadCase& c : cases) {
        Unit u(c.set, roms);
        // Must come before the read: the RAM rows compare against this pattern, not against the
        // contents after reset.
        u.pattern_rams();
        const uint8_t got = u.read(c.address);
        // Taking the output also empties it, so this holds just what the single read above
        // printed.
        const std::string out = u.take_output();
        SCOPED_TRACE(testing::Message() << rom_set_name(c.set) << " read 0x" << std::hex << c.address);
        if (c.from == From::Unmapped) {
            char line[64];
            // The read message carries the 16-bit offset. The Unmapped rows all lie in page 0, so
            // the mask drops nothing from them: 0x0E040 prints "Unknown read e040".
            std::snprintf(line, sizeof line, "Unknown read %x\n", c.address & 0xFFFF);
            EXPECT_EQ(out, line);
        } else {
            // This is what separates a From::Value row of 0xFF from an Unmapped one. Both return
            // 0xFF, but the gaps in pages 1-15 answer silently while the gaps in page 0 print a
            // line.
            EXPECT_EQ(out, "");
        }
        // For the sound chip only the silence is checked, which still shows that the address was
        // decoded to something.
        if (c.from != From::Pcm) {
            EXPECT_EQ(got, expected_byte(c));
        }
    }
}

constexpr RomSet kMk1 = RomSet::SC55mk1, kMk2 = RomSet::SC55mk2, kCard = RomSet::SCB55, kJv = RomSet::JV880;

// The rows probe the edges of each range and one address inside each page. Work RAM repeats every
// 0x8000 bytes in its pages, so mk1 0x59234 gives 0x9234 & 0x7FFF = 0x1234. Page 0 shows just its
// first 0x6000 bytes, because 0x0E000 and up belongs to ports. On-chip RAM starts at 0xFB80, so
// 0xFC00 is index 0x080. The upper ROM 2 pages continue where page 3 stops: mk1 page 8 reads from
// 0x40000 and page E from 0x60000.
TEST(BusMap, ReadsOfEveryBoardWithA512KRom2) {
    check_reads(
        {
            // mk1 class, page 0
            {kMk1, 0x00000, From::Rom1, 0x0000},
            {kMk1, 0x07FFF, From::Rom1, 0x7FFF},
            {kMk1, 0x08000, From::WorkRam, 0x0000},
            {kMk1, 0x0DFFF, From::WorkRam, 0x5FFF},
            {kMk1, 0x0E000, From::Pcm, 0},
            {kMk1, 0x0E03F, From::Pcm, 0},
            {kMk1, 0x0E040, From::Unmapped, 0},  // the sound chip is not repeated on this board
            {kMk1, 0x0EFFF, From::Unmapped, 0},
            {kMk1, 0x0F104, From::Unmapped, 0},  // LCD ports are write-only
            {kMk1, 0x0F105, From::Unmapped, 0},
            {kMk1, 0x0F107, From::Unmapped, 0},
            {kMk1, 0x0F100, From::Unmapped, 0},
            {kMk1, 0x0E401, From::Unmapped, 0},
            {kMk1, 0x0EC12, From::Unmapped, 0},
            {kMk1, 0x0FB7F, From::Unmapped, 0},
            {kMk1, 0x0FB80, From::Onchip, 0x000},
            {kMk1, 0x0FF7F, From::Onchip, 0x3FF},
            // mk1 class, pages 1-15
            {kMk1, 0x10000, From::Rom2, 0x10000},
            {kMk1, 0x3FFFF, From::Rom2, 0x3FFFF},
            {kMk1, 0x40000, From::Rom2, 0x00000},
            {kMk1, 0x4FFFF, From::Rom2, 0x0FFFF},
            {kMk1, 0x51234, From::WorkRam, 0x1234},
            {kMk1, 0x59234, From::WorkRam, 0x1234},
            {kMk1, 0x60000, From::Value, 0x00},
            {kMk1, 0x7FFFF, From::Value, 0x00},
            {kMk1, 0x80123, From::Rom2, 0x40123},
            {kMk1, 0x9ABCD, From::Rom2, 0x5ABCD},
            {kMk1, 0xA1234, From::Value, 0xFF},
            {kMk1, 0xB1234, From::Value, 0xFF},
            {kMk1, 0xC1234, From::Value, 0xFF},
            {kMk1, 0xD1234, From::Value, 0xFF},
            {kMk1, 0xE1234, From::Rom2, 0x61234},
            {kMk1, 0xF1234, From::Rom2, 0x71234},
            {kMk1, 0x1F1234, From::Rom2, 0x71234},  // bits above 19 are ignored
            {kMk1, 0x100010, From::Rom1, 0x0010},
            // sub-MCU class, page 0
            {kMk2, 0x00000, From::Rom1, 0x0000},
            {kMk2, 0x0C000, From::WorkRam, 0x4000},
            {kMk2, 0x0E000, From::Pcm, 0},
            {kMk2, 0x0E3FF, From::Pcm, 0},
            {kMk2, 0x0E400, From::Unmapped, 0},
            {kMk2, 0x0E401, From::Unmapped, 0},
            {kMk2, 0x0E404, From::Unmapped, 0},
            {kMk2, 0x0E405, From::Unmapped, 0},
            {kMk2, 0x0E7FF, From::Unmapped, 0},
            {kMk2, 0x0E800, From::Unmapped, 0},
            {kMk2, 0x0F000, From::Unmapped, 0},
            {kMk2, 0x0F0F7, From::Unmapped, 0},
            {kMk2, 0x0F106, From::Unmapped, 0},
            {kMk2, 0x0FB7F, From::Unmapped, 0},
            {kMk2, 0x0FC00, From::Onchip, 0x080},
            // sub-MCU class, pages 1-15
            {kMk2, 0x10123, From::Rom2, 0x10123},
            {kMk2, 0x40000, From::Rom2, 0x00000},
            {kMk2, 0x51234, From::Value, 0xFF},
            {kMk2, 0x61234, From::Value, 0x00},
            {kMk2, 0x90123, From::Rom2, 0x50123},
            {kMk2, 0xA1234, From::WorkRam, 0x1234},
            {kMk2, 0xB1234, From::WorkRam, 0x1234},
            {kMk2, 0x09234, From::WorkRam, 0x1234},
            {kMk2, 0xC1234, From::Value, 0xFF},
            {kMk2, 0xD1234, From::Value, 0xFF},
            {kMk2, 0xE0000, From::Rom2, 0x60000},
            {kMk2, 0xFFFFF, From::Rom2, 0x7FFFF},
            // card class: the same board without the link window
            {kCard, 0x0E000, From::Pcm, 0},
            {kCard, 0x0EC12, From::Unmapped, 0},
            {kCard, 0x0EFFF, From::Unmapped, 0},
            {kCard, 0xA0001, From::WorkRam, 0x0001},
            {kCard, 0x51234, From::Value, 0xFF},
            {kCard, 0x80000, From::Rom2, 0x40000},
            // JV-880, page 0
            {kJv, 0x06197, From::Rom1, 0x6197},
            {kJv, 0x0D000, From::WorkRam, 0x5000},
            {kJv, 0x0E000, From::Unmapped, 0},
            {kJv, 0x0EBFF, From::Unmapped, 0},
            {kJv, 0x0F000, From::Pcm, 0},
            {kJv, 0x0F3FF, From::Pcm, 0},
            {kJv, 0x0F400, From::Unmapped, 0},
            {kJv, 0x0F401, From::Unmapped, 0},
            {kJv, 0x0F404, From::Unmapped, 0},
            {kJv, 0x0F7FF, From::Unmapped, 0},
            {kJv, 0x0F800, From::Unmapped, 0},
            {kJv, 0x0FB7F, From::Unmapped, 0},
            {kJv, 0x0FB80, From::Onchip, 0x000},
            // JV-880, pages 1-15
            {kJv, 0x20000, From::Rom2, 0x20000},
            {kJv, 0x4ABCD, From::Rom2, 0x0ABCD},
            {kJv, 0x51234, From::Value, 0xFF},
            {kJv, 0x70000, From::Value, 0x00},
            {kJv, 0x80123, From::Value, 0xFF},
            {kJv, 0x90123, From::Value, 0xFF},
            {kJv, 0xA1234, From::WorkRam, 0x1234},
            {kJv, 0xB9234, From::WorkRam, 0x1234},
            {kJv, 0xC1234, From::PageC, 0x1234},
            {kJv, 0xD9234, From::PageC, 0x1234},
            {kJv, 0xE1234, From::PageE, 0x1234},
            {kJv, 0xF9234, From::PageE, 0x1234},
        },
        roms_512k());
}

// With half the ROM the index wraps at 0x40000. Address 0x9ABCD would be index 0x5ABCD in the
// larger ROM and becomes 0x5ABCD & 0x3FFFF = 0x1ABCD here. The JV-880 row at 0x90123 stays 0xFF
// because that board does not show ROM 2 in this page at either size.
TEST(BusMap, A256KRom2RepeatsInTheUpperPages) {
    check_reads(
        {
            {kMk2, 0x90123, From::Rom2, 0x10123},
            {kMk2, 0x80123, From::Rom2, 0x00123},
            {kMk2, 0xE0123, From::Rom2, 0x20123},
            {kMk2, 0xF0123, From::Rom2, 0x30123},
            {kMk2, 0x3FFFF, From::Rom2, 0x3FFFF},
            {kMk1, 0x9ABCD, From::Rom2, 0x1ABCD},
            {kMk1, 0xFFFFF, From::Rom2, 0x3FFFF},
            {kCard, 0xE0000, From::Rom2, 0x20000},
            {kJv, 0x90123, From::Value, 0xFF},
            {kJv, 0x10123, From::Rom2, 0x10123},
        },
        roms_256k());
}

// What a write reaches.
enum class To { WorkRam, PageC, PageE, Onchip, Unmapped, Nothing };

// One expected write on one board. Unmapped and Nothing both leave the board unchanged; they
// differ in that Unmapped prints a line and Nothing is accepted silently. The index matters for
// the four RAM targets only.
struct WriteCase {
    RomSet set;
    uint32_t address;
    To to;
    uint32_t index;
};

// Copies of everything a write could change on the board.
struct Snapshot {
    Board board;
    OnChipRegisters devregs;
    // Copies by value, so the snapshot keeps the old contents while the emulator goes on changing.
    explicit Snapshot(const Emulator& emu) : board(emu.board), devregs(emu.devregs) {}
};

// Each row compares the whole board and register file before and after one write, so a byte
// landing in the wrong memory fails as surely as one that is lost. Several pages are readable but
// not writable: on the mk2, 0xB1234 reads work RAM, yet a write there is reported and dropped. The
// JV-880 rows around 0x06196 mark a small range inside the ROM area that swallows writes without a
// message, bounded by 0x06195 and 0x0619A, which do report.
TEST(BusMap, WritesOfEveryBoard) {
    const std::vector<WriteCase> cases = {
        // mk1 class
        {kMk1, 0x00000, To::Unmapped, 0},
        {kMk1, 0x07FFF, To::Unmapped, 0},
        {kMk1, 0x08000, To::WorkRam, 0x0000},
        {kMk1, 0x0DFFF, To::WorkRam, 0x5FFF},
        {kMk1, 0x0E000, To::Nothing, 0},  // sound chip
        {kMk1, 0x0E040, To::Unmapped, 0},
        {kMk1, 0x0E401, To::Unmapped, 0},
        {kMk1, 0x0F100, To::Unmapped, 0},
        {kMk1, 0x0F106, To::Unmapped, 0},
        {kMk1, 0x0FB80, To::Onchip, 0x000},
        {kMk1, 0x0FF7F, To::Onchip, 0x3FF},
        {kMk1, 0x10000, To::Unmapped, 0},
        {kMk1, 0x41234, To::Unmapped, 0},
        {kMk1, 0x51234, To::WorkRam, 0x1234},
        {kMk1, 0x5F234, To::WorkRam, 0x7234},
        {kMk1, 0x61234, To::Unmapped, 0},
        {kMk1, 0xA1234, To::Unmapped, 0},
        {kMk1, 0xC1234, To::Unmapped, 0},
        // sub-MCU class
        {kMk2, 0x06196, To::Unmapped, 0},
        {kMk2, 0x0A000, To::WorkRam, 0x2000},
        {kMk2, 0x0E000, To::Nothing, 0},
        {kMk2, 0x0E3FF, To::Nothing, 0},
        {kMk2, 0x0E400, To::Unmapped, 0},
        {kMk2, 0x0E403, To::Unmapped, 0},
        {kMk2, 0x0E800, To::Unmapped, 0},
        {kMk2, 0x0F000, To::Unmapped, 0},
        {kMk2, 0x0F104, To::Unmapped, 0},
        {kMk2, 0x0FF7F, To::Onchip, 0x3FF},
        {kMk2, 0x51234, To::Unmapped, 0},
        {kMk2, 0xA1234, To::WorkRam, 0x1234},
        {kMk2, 0xB1234, To::Unmapped, 0},
        {kMk2, 0xC1234, To::Unmapped, 0},
        {kMk2, 0xE1234, To::Unmapped, 0},
        // card class
        {kCard, 0x0EC12, To::Unmapped, 0},
        {kCard, 0xA1234, To::WorkRam, 0x1234},
        // JV-880
        {kJv, 0x06195, To::Unmapped, 0},
        {kJv, 0x06196, To::Nothing, 0},
        {kJv, 0x06197, To::Nothing, 0},
        {kJv, 0x06199, To::Nothing, 0},
        {kJv, 0x0619A, To::Unmapped, 0},
        {kJv, 0x16197, To::Unmapped, 0},
        {kJv, 0x0E000, To::Unmapped, 0},
        {kJv, 0x0F000, To::Nothing, 0},
        {kJv, 0x0F3FF, To::Nothing, 0},
        {kJv, 0x0F403, To::Unmapped, 0},
        {kJv, 0x0F800, To::Unmapped, 0},
        {kJv, 0x51234, To::Unmapped, 0},
        {kJv, 0xA1234, To::WorkRam, 0x1234},
        {kJv, 0xB1234, To::Unmapped, 0},
        {kJv, 0xC1234, To::PageC, 0x1234},
        {kJv, 0xDC234, To::Unmapped, 0},
        {kJv, 0xE9234, To::PageE, 0x1234},
        {kJv, 0xF1234, To::Unmapped, 0},
    };
    for (const WriteCase& c : cases) {
        Unit u(c.set);
        u.pattern_rams();
        // Taken after the pattern fill, otherwise the fill itself would count as a change made by
        // the write.
        const Snapshot before(*u.emu);
        const uint8_t value = 0x00;  // the patterns are never 0x00
        u.write(c.address, value);
        const std::string out = u.take_output();
        SCOPED_TRACE(testing::Message() << rom_set_name(c.set) << " write 0x" << std::hex << c.address);

        // Starts from the old state and patches at most one byte, so every other byte of the board
        // is required to stay as it was.
        Snapshot expected = before;
        switch (c.to) {
            case To::WorkRam:
                expected.board.work_ram[c.index] = value;
                break;
            case To::PageC:
                expected.board.page_c_ram[c.index] = value;
                break;
            case To::PageE:
                expected.board.page_e_ram[c.index] = value;
                break;
            case To::Onchip:
                expected.board.onchip_ram[c.index] = value;
                break;
            // Neither case changes the expected state. The output check further down tells them
            // apart.
            case To::Unmapped:
            case To::Nothing:
                break;
        }
        const Snapshot after(*u.emu);
        // A byte comparison covers all fields of the board, including ones this test does not
        // name, such as the latch and the stored interrupt cause.
        EXPECT_EQ(std::memcmp(&after.board, &expected.board, sizeof after.board), 0);
        EXPECT_EQ(std::memcmp(&after.devregs, &expected.devregs, sizeof after.devregs), 0);
        if (c.to == To::Unmapped) {
            // page 0 reports the 16-bit offset, the other pages the 20-bit address
            const uint32_t shown = (c.address & 0xF0000) ? c.address & 0xFFFFF : c.address & 0xFFFF;
            char line[64];
            // Numbers print without leading zeros: the row at 0x41234 gives "Unknown write 41234
            // 0" and the one at 0x07FFF gives "Unknown write 7fff 0".
            std::snprintf(line, sizeof line, "Unknown write %x %x\n", shown, value);
            EXPECT_EQ(out, line);
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

// Uses non-zero bytes, which the table above cannot do, to show that the message carries the
// written value. Both lines collect in order until the output is taken.
TEST(BusMap, UnmappedWriteReportsAddressAndByte) {
    Unit u(kMk2);
    u.write(0xB1234, 0x5A);
    u.write(0x00123, 0x07);
    EXPECT_EQ(u.take_output(), "Unknown write b1234 5a\nUnknown write 123 7\n");
}

// Writes through one alias and reads through the others, which proves shared storage rather than
// equal patterns. Page 0 shows the RAM from 0x8000, so index 0x1234 appears at 0x09234.
TEST(BusMap, WorkRamIsOneMemoryUnderEveryAlias) {
    Unit mk2(kMk2);
    mk2.write(0xA1234, 0x42);
    EXPECT_EQ(mk2.emu->board.work_ram[0x1234], 0x42);
    EXPECT_EQ(mk2.read(0xB1234), 0x42);
    EXPECT_EQ(mk2.read(0x09234), 0x42);
    mk2.write(0x09234, 0x43);
    EXPECT_EQ(mk2.read(0xA1234), 0x43);

    Unit mk1(kMk1);
    mk1.write(0x51234, 0x44);
    EXPECT_EQ(mk1.read(0x09234), 0x44);
    EXPECT_EQ(mk1.read(0x59234), 0x44);
    // Page A is work RAM on the mk2 but a silent 0xFF on the mk1, so the two boards cannot share
    // one page table.
    EXPECT_EQ(mk1.read(0xA1234), 0xFF);
    EXPECT_EQ(mk1.take_output(), "");
}

TEST(BusMap, Page0Rom1AndPage4Rom2Differ) {
    Unit u(kMk2);
    EXPECT_EQ(u.read(0x00000), rom1_byte(0));
    EXPECT_EQ(u.read(0x40000), rom2_byte(0));
    // Guards the two reads above: if both ROMs began with the same byte, those checks would pass
    // even with the ROMs swapped.
    ASSERT_NE(rom1_byte(0), rom2_byte(0));
}

// Walks the control bit through enabled, disabled and enabled again. While disabled, the range
// behaves like any other page 0 gap: reads give 0xFF and a message, writes give a message and are
// dropped.
TEST(BusMap, OnchipRamAnswersOnlyWhileEnabled) {
    for (RomSet set : {kMk1, kMk2, kCard, kJv}) {
        SCOPED_TRACE(rom_set_name(set));
        Unit u(set);
        u.pattern_rams();
        // The reset enables it.
        EXPECT_EQ(u.emu->devregs.regs[onchip::kRamControl], 0x80);
        // 0xFC00 - 0xFB80 = 0x80, the index used for direct access in the rest of the test.
        EXPECT_EQ(u.read(0xFC00), ram_byte(0x80, kOnchipSalt));
        EXPECT_EQ(u.take_output(), "");

        u.write(0xFFF9, 0x7F);  // bit 7 clear: disabled
        EXPECT_EQ(u.read(0xFC00), 0xFF);
        EXPECT_EQ(u.take_output(), "Unknown read fc00\n");
        u.write(0xFC00, 0x11);
        EXPECT_EQ(u.take_output(), "Unknown write fc00 11\n");
        // The dropped write must not reach the array behind the disabled window, and the old
        // contents must survive.
        EXPECT_EQ(u.emu->board.onchip_ram[0x80], ram_byte(0x80, kOnchipSalt));
        // The register file itself still answers.
        EXPECT_EQ(u.read(0xFFF9), 0x7F);
        EXPECT_EQ(u.take_output(), "");

        // The enable has to come before the write; the same write of 0x11 was refused a moment
        // ago.
        u.write(0xFFF9, 0x80);
        u.write(0xFC00, 0x11);
        EXPECT_EQ(u.read(0xFC00), 0x11);
        EXPECT_EQ(u.emu->board.onchip_ram[0x80], 0x11);
        EXPECT_EQ(u.take_output(), "");
    }
}

TEST(BusMap, OnchipRegistersArePlainStorageAtTheirBusAddresses) {
    Unit u(kJv);
    u.write(0xFFF1, 0x35);  // an interrupt priority register
    EXPECT_EQ(u.emu->devregs.regs[onchip::kPriorityB], 0x35);
    EXPECT_EQ(u.read(0xFFF1), 0x35);
    // Set directly rather than through the bus, so the read path is checked on its own and not
    // just against the write path.
    u.emu->devregs.regs[onchip::kInterruptEnable] = 0x60;
    EXPECT_EQ(u.read(0xFFFC), 0x60);
    EXPECT_EQ(u.take_output(), "");
}

// The write goes to one copy of the window and is read back through others: 0xEC12, 0xED12 and
// 0xEF12 share the low byte 0x12.
TEST(BusMap, LinkWindowAnswersWhereTheBoardHasIt) {
    for (RomSet set : {kMk2, RomSet::SC55st, RomSet::SC155mk2, kJv}) {
        SCOPED_TRACE(rom_set_name(set));
        Unit u(set);
        u.write(0xEC12, 0x5A);
        EXPECT_EQ(u.read(0xED12), 0x5A);  // the window repeats every 256 bytes
        EXPECT_EQ(u.read(0xEF12), 0x5A);
        EXPECT_EQ(u.take_output(), "");
    }
    // Without the window the same addresses are ordinary gaps, so both the write and the read are
    // reported, in that order, and nothing is stored.
    for (RomSet set : {kCard, RomSet::RLP3237}) {
        SCOPED_TRACE(rom_set_name(set));
        Unit u(set);
        u.write(0xEC12, 0x5A);
        EXPECT_EQ(u.read(0xEC12), 0xFF);
        EXPECT_EQ(u.take_output(), "Unknown write ec12 5a\nUnknown read ec12\n");
    }
}

// ---------------------------------------------------------------------------
// Board registers.

TEST(BoardRegisters, Mk1ColumnLatchIsTheLowAddressByte) {
    // The latch and lcd_enabled members are the state expected after a single access on a new
    // Unit.
    struct Case {
        RomSet set;
        bool write;
        uint16_t offset;
        uint32_t buttons;
        uint8_t latch;
        bool lcd_enabled;
        uint8_t result;  // reads only
    };
    // A clear bit in the latch selects a column, and a held button pulls its row bit low in the
    // answer. Button bits run eight to a column, so 1 << 24 is column 3, row 0. Latch 0xF7 has bit
    // 3 clear, which selects column 3 and gives 0xFE. Latch 0xFE selects column 0, where buttons
    // 0x0C hold rows 2 and 3, giving 0xF3. Bit 3 also sets the LCD enable, so 0xF7 turns it off
    // and 0xFE leaves it on.
    const Case cases[] = {
        // reads latch the address byte; the SC-55mk1 and SC-155 also take bit 3 as the LCD enable
        // and answer with the key matrix
        {RomSet::SC55mk1, false, 0xF0F7, 0, 0xF7, false, 0xFF},
        {RomSet::SC55mk1, false, 0xF0F7, 1u << 24, 0xF7, false, 0xFE},  // column 3, row 0 held
        {RomSet::SC55mk1, false, 0xF0FE, 1u << 24, 0xFE, true, 0xFF},   // column 3 not selected
        {RomSet::SC55mk1, false, 0xF0FE, 0x0000000C, 0xFE, true, 0xF3},
        {RomSet::SC155, false, 0xF0F7, 1u << 25, 0xF7, false, 0xFD},
        {RomSet::SC155, false, 0xF008, 0, 0x08, true, 0xFF},
        // the CM-300/SCC-1 has no panel: the latch changes, the LCD enable does not
        {RomSet::CM300, false, 0xF0F7, 0xFFFFFFFF, 0xF7, true, 0xFF},
        // writes latch the address byte and take bit 3 as the LCD enable on all three
        {RomSet::SC55mk1, true, 0xF0F7, 0, 0xF7, false, 0},
        {RomSet::CM300, true, 0xF0F7, 0, 0xF7, false, 0},
        {RomSet::SC155, true, 0xF00C, 0, 0x0C, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << rom_set_name(c.set) << (c.write ? " write " : " read ") << std::hex << c.offset);
        Unit u(c.set);
        // Buttons must be in place before the access, because the read itself returns the matrix.
        u.emu->buttons.bits = c.buttons;
        if (c.write) {
            u.write(c.offset, 0x5A);  // the value is ignored
        } else {
            EXPECT_EQ(u.read(c.offset), c.result);
        }
        EXPECT_EQ(u.emu->board.io_select_latch, c.latch);
        EXPECT_EQ(u.emu->board.lcd_enabled, c.lcd_enabled);
        EXPECT_EQ(u.take_output(), "");
    }
}

// The value 0x34 differs from the low address byte 0x07, so the check tells the two sources apart.
// Bit 3 of 0x34 is clear, yet the LCD stays enabled: this port changes the latch alone.
TEST(BoardRegisters, Mk1LatchPortTakesTheValue) {
    Unit u(kMk1);
    u.write(0xF107, 0x34);
    EXPECT_EQ(u.emu->board.io_select_latch, 0x34);
    EXPECT_TRUE(u.emu->board.lcd_enabled);
    EXPECT_EQ(u.take_output(), "");
}

// The whole byte goes to the latch, and bit 0 set switches the LCD off. 0xFB has bit 0 set and
// disables it; 0xF6 has bit 0 clear and enables it again. This is the opposite sense, and another
// bit, from the mk1 class.
TEST(BoardRegisters, LatchAndLcdEnablePortOfTheSecondGenerationBoards) {
    struct Case {
        RomSet set;
        uint16_t port;
    };
    for (const Case c : {Case{kMk2, 0xE401}, Case{kCard, 0xE401}, Case{kJv, 0xF401}}) {
        SCOPED_TRACE(rom_set_name(c.set));
        Unit u(c.set);
        EXPECT_TRUE(u.emu->board.lcd_enabled);
        u.write(c.port, 0x01);
        EXPECT_FALSE(u.emu->board.lcd_enabled);
        EXPECT_EQ(u.emu->board.io_select_latch, 0x01);
        u.write(c.port, 0x00);
        EXPECT_TRUE(u.emu->board.lcd_enabled);
        u.write(c.port, 0xFB);
        EXPECT_FALSE(u.emu->board.lcd_enabled);
        EXPECT_EQ(u.emu->board.io_select_latch, 0xFB);
        u.write(c.port, 0xF6);
        EXPECT_TRUE(u.emu->board.lcd_enabled);
        EXPECT_EQ(u.emu->board.io_select_latch, 0xF6);
        EXPECT_EQ(u.take_output(), "");
    }
}

TEST(BoardRegisters, OnlyTheMk1LcdPortsRestartTheLcdCountdown) {
    struct Case {
        RomSet set;
        uint16_t port;
        uint32_t countdown;
    };
    // The CM-300 row shows that the countdown follows the mk1 class as a whole, including the
    // board without a panel. On the other boards it stays 0.
    const Case cases[] = {
        {kMk1, 0xF104, 500}, {kMk1, 0xF105, 500}, {RomSet::CM300, 0xF104, 500},
        {kMk2, 0xE404, 0},   {kMk2, 0xE405, 0},   {kCard, 0xE404, 0},
        {kJv, 0xF404, 0},    {kJv, 0xF405, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << rom_set_name(c.set) << " " << std::hex << c.port);
        Unit u(c.set);
        u.write(c.port, 0x01);
        EXPECT_EQ(u.emu->lcd.lcd_countdown, c.countdown);
        EXPECT_EQ(u.take_output(), "");  // answered by the LCD controller
    }
    // A later port write starts the count again.
    Unit u(kMk1);
    // A small non-zero start shows that the port write reloads the full count rather than acting
    // only when the count has run out.
    u.emu->lcd.lcd_countdown = 3;
    u.write(0xF105, 0x38);
    EXPECT_EQ(u.emu->lcd.lcd_countdown, 500u);
}

// ---------------------------------------------------------------------------
// Interrupt-cause register.

struct CauseBoard {
    RomSet set;
    uint16_t port;
    // The request line this board raises for a stored cause: External0 on the JV-880, External1 on
    // the others.
    int line;
};
const CauseBoard kCauseBoards[] = {
    {kMk1, 0xF106, External1},
    {kMk2, 0xE402, External1},
    {kCard, 0xE402, External1},
    {kJv, 0xF402, External0},
};

// Reading the port is the acknowledgement: it returns the code, sets the stored cause to 0 and
// drops the line. A second read therefore returns 0, so a handler has to keep the value from its
// first read.
TEST(IrqCause, ReadReturnsTheCauseAndClearsItAndItsLine) {
    for (const CauseBoard& b : kCauseBoards) {
        SCOPED_TRACE(rom_set_name(b.set));
        Unit u(b.set);
        // The mk1 class starts with its causes enabled, so it needs no write here. On the others
        // the cause would be ignored without it.
        if (!u.emu->flags.mk1) u.write(b.port, 0x10);  // enable cause 5 (bit 4 of the port)
        irq_cause_level(*u.emu, true);
        EXPECT_EQ(u.emu->board.irq_cause, 5);
        EXPECT_TRUE(u.request(b.line));
        // The other external line must stay low, or a board wired to the wrong line would still
        // pass.
        EXPECT_FALSE(u.request(b.line == External0 ? External1 : External0));
        EXPECT_EQ(u.read(b.port), 5);
        EXPECT_FALSE(u.request(b.line));
        EXPECT_EQ(u.read(b.port), 0);
        EXPECT_EQ(u.take_output(), "");
    }
}

// The shift makes bit n of the stored mask stand for cause n: 0x15 << 1 = 0x2A, and port bit 4
// enables cause 5. The mask needs more than eight bits, since 0xFF becomes 0x1FE.
TEST(IrqCause, EnablePortHoldsTheValueShiftedLeft) {
    Unit mk2(kMk2);
    mk2.write(0xE402, 0x15);
    EXPECT_EQ(mk2.emu->board.irq_cause_enable, 0x2A);
    mk2.write(0xE402, 0xFF);
    EXPECT_EQ(mk2.emu->board.irq_cause_enable, 0x1FE);
    Unit jv(kJv);
    jv.write(0xF402, 0x04);
    EXPECT_EQ(jv.emu->board.irq_cause_enable, 0x08);
    // Before the firmware writes the port only the mk1 class has causes enabled.
    EXPECT_EQ(Unit(kCard).emu->board.irq_cause_enable, 0);
    EXPECT_EQ(Unit(kMk1).emu->board.irq_cause_enable, 0xFF);
}

// A post stores its code if bit (1 << code) is set in the mask, then drives the line high when the
// stored cause is non-zero, whether or not this post changed it. With mask 0x18, codes 3 and 4 are
// both enabled and the later one wins; causes are not queued. Mask 0xFD lacks just bit 1, so code
// 1 is ignored.
TEST(IrqCause, PostStoresEnabledCodesAndDrivesTheLineFromTheStoredCause) {
    struct Case {
        int32_t enable;
        int32_t before;
        int code;
        int32_t after;
        bool line;
    };
    const Case cases[] = {
        {0x02, 0, 1, 1, true},   // enabled
        {0x00, 0, 1, 0, false},  // not enabled, nothing stored: line 0
        {0xFD, 0, 1, 0, false},  // every bit but its own
        {0x00, 4, 1, 4, true},   // not enabled: the stored cause stays and keeps the line up
        {0x18, 3, 4, 4, true},   // a new code overwrites the old one
        {0x18, 4, 3, 3, true},  {0xFF, 0, 5, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "enable " << std::hex << c.enable << " before " << c.before << " code " << c.code);
        Unit u(kMk2);
        // Written straight to the board because the port shifts its value, and a mask such as 0xFD
        // with bit 0 set cannot be produced that way.
        u.emu->board.irq_cause_enable = c.enable;
        u.emu->board.irq_cause = c.before;
        mcu_set_request(*u.emu, External1, !c.line);  // the opposite, so that the post must drive it
        irq_cause_post(*u.emu, c.code);
        EXPECT_EQ(u.emu->board.irq_cause, c.after);
        EXPECT_EQ(u.request(External1), c.line);
    }
}

// No enable write comes first: the mask of 0xFF this class starts with already contains bit 1.
TEST(IrqCause, Mk1LcdCauseIsAlwaysEnabled) {
    Unit u(RomSet::SC155);
    irq_cause_post(*u.emu, 1);
    EXPECT_TRUE(u.request(External1));
    EXPECT_EQ(u.read(0xF106), 1);
    EXPECT_FALSE(u.request(External1));
}

// The emulator remembers the last level, and only a change from low to high posts. The reads
// between the steps clear the stored cause, so a repeated post would be visible.
TEST(IrqCause, Cause5IsPostedOncePerRisingEdge) {
    Unit u(kMk2);
    u.write(0xE402, 0x10);
    irq_cause_level(*u.emu, true);
    EXPECT_EQ(u.read(0xE402), 5);
    irq_cause_level(*u.emu, true);  // still high: no new post
    EXPECT_EQ(u.emu->board.irq_cause, 0);
    EXPECT_FALSE(u.request(External1));
    // The level has to be reported low before the next high can count as an edge.
    irq_cause_level(*u.emu, false);
    EXPECT_EQ(u.emu->board.irq_cause, 0);
    irq_cause_level(*u.emu, true);  // the next rising edge posts again
    EXPECT_EQ(u.emu->board.irq_cause, 5);
    EXPECT_TRUE(u.request(External1));
}

// The level is remembered even while the cause is disabled, so enabling it later does not bring
// the missed edge back.
TEST(IrqCause, Cause5NeedsItsEnableAndLeavesOtherCausesAlone) {
    Unit u(kJv);
    irq_cause_level(*u.emu, true);  // not enabled: the edge is used up
    EXPECT_EQ(u.emu->board.irq_cause, 0);
    EXPECT_FALSE(u.request(External0));
    u.write(0xF402, 0x10);
    irq_cause_level(*u.emu, true);  // no edge: still high
    EXPECT_EQ(u.emu->board.irq_cause, 0);

    // 0x04 is stored as 0x08, which enables cause 3 and at the same time turns cause 5 off again,
    // because each port write replaces the whole mask.
    u.write(0xF402, 0x04);  // cause 3 only
    irq_cause_post(*u.emu, 3);
    irq_cause_level(*u.emu, false);  // a falling level keeps the stored cause and its line
    EXPECT_EQ(u.emu->board.irq_cause, 3);
    EXPECT_TRUE(u.request(External0));
}

}  // namespace

// The fast path's map of plain memory against the decoder it stands for, on
// every board and both ROM 2 sizes: every mapped block reads what the decoder
// reads, and the decoder's read of it has no side effect (prints nothing,
// changes no board state); every block mapped for writes is where the
// decoder's write lands, silently.
TEST(BusFastPath, MapAnswersAsTheDecoderOnEveryBoard) {
    for (RomSet set : {kMk1, RomSet::CM300, RomSet::SC155, kMk2, kCard, kJv, RomSet::SC155mk2}) {
        for (const auto& roms : {roms_512k(), roms_256k()}) {
            Unit u(set, roms);
            SCOPED_TRACE(rom_set_name(set));
            u.pattern_rams();
            // A block is 256 bytes, so an address is block << 8 plus the offset within it. The
            // entries are pointers into memory, and a null one means the access must go through
            // the decoder.
            const BusMap& map = u.emu->board.map;
            uint32_t mapped = 0;
            for (uint32_t block = 0; block < BusMap::kBlocks; ++block) {
                if (!map.read[block]) continue;
                ++mapped;
                // Taken anew for each block, so a failure names the block whose decoded reads
                // changed the board.
                const Snapshot before(*u.emu);
                for (uint32_t i = 0; i < 256; ++i) {
                    const uint32_t address = block << 8 | i;
                    ASSERT_EQ(map.read[block][i], mcu_read_decode(*u.emu, address)) << std::hex << address;
                }
                ASSERT_EQ(u.take_output(), "") << std::hex << (block << 8);
                ASSERT_EQ(std::memcmp(&before.board, &u.emu->board, sizeof before.board), 0)
                    << std::hex << (block << 8);
            }
            // That is 3840 + 224 = 4064 blocks. Pages that read as a constant 0x00 or 0xFF are
            // counted too, so they need readable backing. The top of page 0 stays out: it holds
            // the ports, whose reads can have effects, and the on-chip RAM, which can be disabled.
            EXPECT_EQ(mapped, 15u * 256 + 0xE0);  // page 0 below 0xE000, and pages 1-15 whole
            // Runs after the read scan because these writes alter the RAM.
            for (uint32_t block = 0; block < BusMap::kBlocks; ++block) {
                if (!map.write[block]) continue;
                // First, middle and last byte of the block, enough to catch a wrong base pointer.
                for (uint32_t i : {0u, 0x5Au, 0xFFu}) {
                    const uint32_t address = block << 8 | i;
                    // Derived from the current byte, so the value always differs from what is
                    // there, even when an aliased block has already been written: 0x00 becomes
                    // 0xA5. A write that goes astray cannot pass unnoticed.
                    const uint8_t value = static_cast<uint8_t>(map.write[block][i] ^ 0xA5);
                    mcu_write_decode(*u.emu, address, value);
                    ASSERT_EQ(map.write[block][i], value) << std::hex << address;
                    // Also requires that a block mapped for writes is mapped for reads, and that
                    // both pointers reach the same storage.
                    ASSERT_EQ(map.read[block][i], value) << std::hex << address;  // written RAM reads back
                }
            }
            EXPECT_EQ(u.take_output(), "");
        }
    }
}
