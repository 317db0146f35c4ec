// Whole-map checks of the bus decoder against a second, independent decode
// written straight from the board tables: every address of every page on
// every model, reads and writes, with the on-chip RAM enabled and disabled.
// Ports and chips with side effects are left to their own tests; here only
// what answers (or that nothing does) and what is printed.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "models/timer_model.h"
#include "unit.h"

using namespace periph_test;

namespace {

constexpr RomSet kAllSets[] = {RomSet::SC55mk2, RomSet::SC55st, RomSet::SC55mk1,
                               RomSet::CM300,   RomSet::JV880,  RomSet::SCB55,
                               RomSet::RLP3237, RomSet::SC155,  RomSet::SC155mk2};

enum class BoardClass { Mk1, Jv880, Card, SubMcu };

BoardClass board_of(RomSet set) {
    switch (set) {
        case RomSet::SC55mk1:
        case RomSet::CM300:
        case RomSet::SC155:
            return BoardClass::Mk1;
        case RomSet::JV880:
            return BoardClass::Jv880;
        case RomSet::SCB55:
        case RomSet::RLP3237:
            return BoardClass::Card;
        default:
            return BoardClass::SubMcu;
    }
}

// What answers an access.
enum class Kind { Rom1, Rom2, Work, PageC, PageE, Onchip, Value, Unmapped, Device, Dropped };
struct Target {
    Kind kind;
    uint32_t index = 0;  // index into the memory, or the value read for Kind::Value
};

uint32_t rom2_index(BoardClass board, uint32_t address, uint32_t mask) {
    uint32_t offset = address & 0x3FFFF;
    if ((address & 0x80000) && board != BoardClass::Jv880) offset += 0x40000;
    return offset & mask;
}

bool in(uint32_t x, uint32_t lo, uint32_t hi) { return x >= lo && x <= hi; }

Target page0_top(uint32_t offset, bool onchip_enabled) {
    if (offset >= 0xFF80) return {Kind::Device};
    return onchip_enabled ? Target{Kind::Onchip, offset - 0xFB80} : Target{Kind::Unmapped};
}

Target read_target(BoardClass b, uint32_t address, uint32_t mask, bool onchip_enabled) {
    const uint32_t page = (address >> 16) & 0xF, offset = address & 0xFFFF;
    const Target rom2{Kind::Rom2, rom2_index(b, address, mask)};
    const Target work{Kind::Work, offset & 0x7FFF};
    const Target ff{Kind::Value, 0xFF};
    const bool mk1 = b == BoardClass::Mk1, jv = b == BoardClass::Jv880;
    if (page != 0) {
        switch (page) {
            case 1:
            case 2:
            case 3:
            case 4:
                return rom2;
            case 5:
                return mk1 ? work : ff;
            case 6:
            case 7:
                return {Kind::Value, 0x00};
            case 8:
            case 9:
                return jv ? ff : rom2;
            case 10:
            case 11:
                return mk1 ? ff : work;
            case 12:
            case 13:
                return jv ? Target{Kind::PageC, offset & 0x7FFF} : ff;
            default:  // 14, 15
                return jv ? Target{Kind::PageE, offset & 0x7FFF} : rom2;
        }
    }
    if (offset < 0x8000) return {Kind::Rom1, offset};
    if (offset <= 0xDFFF) return work;
    if (offset >= 0xFB80) return page0_top(offset, onchip_enabled);
    switch (b) {
        case BoardClass::Mk1:
            if (in(offset, 0xE000, 0xE03F) || in(offset, 0xF000, 0xF0FF) || offset == 0xF106)
                return {Kind::Device};
            return {Kind::Unmapped};
        case BoardClass::Card:
        case BoardClass::SubMcu:
            if (in(offset, 0xE000, 0xE3FF) || offset == 0xE402) return {Kind::Device};
            if (in(offset, 0xEC00, 0xEFFF) && b == BoardClass::SubMcu) return {Kind::Device};
            return {Kind::Unmapped};
        case BoardClass::Jv880:
            if (in(offset, 0xEC00, 0xF3FF) || offset == 0xF402) return {Kind::Device};
            return {Kind::Unmapped};
    }
    return {Kind::Unmapped};
}

Target write_target(BoardClass b, uint32_t address, bool onchip_enabled) {
    const uint32_t page = (address >> 16) & 0xF, offset = address & 0xFFFF;
    const Target work{Kind::Work, offset & 0x7FFF};
    const bool mk1 = b == BoardClass::Mk1, jv = b == BoardClass::Jv880;
    if (page != 0) {
        if (page == 5 && mk1) return work;
        if (page == 10 && !mk1) return work;
        if (page == 12 && jv) return {Kind::PageC, offset & 0x7FFF};
        if (page == 14 && jv) return {Kind::PageE, offset & 0x7FFF};
        return {Kind::Unmapped};
    }
    if (offset < 0x8000)
        return (jv && in(offset, 0x6196, 0x6199)) ? Target{Kind::Dropped} : Target{Kind::Unmapped};
    if (offset <= 0xDFFF) return work;
    if (offset >= 0xFB80) return page0_top(offset, onchip_enabled);
    switch (b) {
        case BoardClass::Mk1:
            if (in(offset, 0xE000, 0xE03F) || in(offset, 0xF000, 0xF0FF) || offset == 0xF104 ||
                offset == 0xF105 || offset == 0xF107)
                return {Kind::Device};
            return {Kind::Unmapped};
        case BoardClass::Card:
        case BoardClass::SubMcu:
            if (in(offset, 0xE000, 0xE3FF) || offset == 0xE401 || offset == 0xE402 || offset == 0xE404 ||
                offset == 0xE405)
                return {Kind::Device};
            if (in(offset, 0xEC00, 0xEFFF) && b == BoardClass::SubMcu) return {Kind::Device};
            return {Kind::Unmapped};
        case BoardClass::Jv880:
            if (in(offset, 0xEC00, 0xF3FF) || offset == 0xF401 || offset == 0xF402 || offset == 0xF404 ||
                offset == 0xF405)
                return {Kind::Device};
            return {Kind::Unmapped};
    }
    return {Kind::Unmapped};
}

template <class B>
auto memory_of(B& board, Kind kind) -> decltype(&board.work_ram[0]) {
    switch (kind) {
        case Kind::Work:
            return board.work_ram;
        case Kind::PageC:
            return board.page_c_ram;
        case Kind::PageE:
            return board.page_e_ram;
        case Kind::Onchip:
            return board.onchip_ram;
        default:
            return nullptr;
    }
}

uint8_t expected_read(const Target& t) {
    switch (t.kind) {
        case Kind::Rom1:
            return rom1_byte(t.index);
        case Kind::Rom2:
            return rom2_byte(t.index);
        case Kind::Work:
            return ram_byte(t.index, kWorkSalt);
        case Kind::PageC:
            return ram_byte(t.index, kPageCSalt);
        case Kind::PageE:
            return ram_byte(t.index, kPageESalt);
        case Kind::Onchip:
            return ram_byte(t.index, kOnchipSalt);
        case Kind::Value:
            return static_cast<uint8_t>(t.index);
        default:
            return 0xFF;  // unmapped
    }
}

void append_line(std::string& s, const char* fmt, uint32_t a, uint32_t v = 0) {
    char line[64];
    std::snprintf(line, sizeof line, fmt, a, v);
    s += line;
}

// The two outputs must be the same; on a difference, names the first line
// that differs instead of printing megabytes.
void expect_same_output(const std::string& got, const std::string& want) {
    if (got == want) return;
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = (line == std::string::npos || at == 0) ? 0 : line + 1;
    ADD_FAILURE() << "output differs: got \"" << got.substr(from, 40) << "...\" expected \""
                  << want.substr(from, 40) << "...\"";
}

// Every address of the 1 MB space (and a copy with bits above 19 set, which
// must change nothing) read once.
void check_all_reads(RomSet set, std::shared_ptr<const RomImages> roms, bool onchip_enabled) {
    const BoardClass b = board_of(set);
    Unit u(set, roms);
    u.pattern_rams();
    u.emu->devregs.regs[onchip::kRamControl] = onchip_enabled ? 0x80 : 0x00;
    const uint32_t mask = roms->rom2_mask;
    for (uint32_t page = 0; page < 16; ++page) {
        std::string expected_out;
        int wrong = 0;
        for (uint32_t offset = 0; offset <= 0xFFFF; ++offset) {
            const uint32_t address = page << 16 | offset;
            const Target t = read_target(b, address, mask, onchip_enabled);
            if (t.kind == Kind::Device) continue;
            const uint32_t bus = (offset % 7 == 3) ? address | 0xFFF00000u : address;
            const uint8_t got = u.read(bus);
            if (t.kind == Kind::Unmapped && page == 0) append_line(expected_out, "Unknown read %x\n", offset);
            if (got != expected_read(t) && wrong++ < 5)
                ADD_FAILURE() << rom_set_name(set) << " onchip " << onchip_enabled << " read 0x" << std::hex
                              << address << " gave 0x" << int(got) << " expected 0x" << int(expected_read(t));
        }
        SCOPED_TRACE(testing::Message() << rom_set_name(set) << " page " << page);
        expect_same_output(u.take_output(), expected_out);
    }
}

// Every address of page 0 and a spread of every other page written once, on
// a patterned board; afterwards the RAMs must hold exactly what the
// independent decode put into its copy, and the unmapped writes must have
// printed, in order, nothing else.
void check_all_writes(RomSet set, bool onchip_enabled) {
    const BoardClass b = board_of(set);
    for (uint32_t page = 0; page < 16; ++page) {
        Unit u(set);
        u.pattern_rams();
        u.emu->devregs.regs[onchip::kRamControl] = onchip_enabled ? 0x80 : 0x00;
        ::Board expected = u.emu->board;
        const OnChipRegisters devregs_before = u.emu->devregs;
        std::string expected_out;
        const uint32_t stride = page == 0 ? 1 : 13;
        for (uint32_t offset = 0; offset <= 0xFFFF; offset += (offset >= 0xFFFF - stride ? 1 : stride)) {
            const uint32_t address = page << 16 | offset;
            const Target t = write_target(b, address, onchip_enabled);
            if (t.kind == Kind::Device) continue;
            // A value that is never the pattern byte (patterns are odd, this is even).
            const uint8_t value = static_cast<uint8_t>((offset * 0x3Bu + page * 0x52u) & 0xFE);
            u.write((offset % 5 == 1) ? address | 0x00700000u : address, value);
            if (uint8_t* mem = memory_of(expected, t.kind)) mem[t.index] = value;
            if (t.kind == Kind::Unmapped)
                append_line(expected_out, "Unknown write %x %x\n", page == 0 ? offset : address, value);
        }
        SCOPED_TRACE(testing::Message()
                     << rom_set_name(set) << " onchip " << onchip_enabled << " page " << page);
        expect_same_output(u.take_output(), expected_out);
        const ::Board& got = u.emu->board;
        for (Kind k : {Kind::Work, Kind::PageC, Kind::PageE, Kind::Onchip}) {
            const uint8_t* want = memory_of(expected, k);
            const uint8_t* have = memory_of(got, k);
            const size_t size = k == Kind::Onchip ? sizeof got.onchip_ram : sizeof got.work_ram;
            for (size_t i = 0; i < size; ++i) {
                if (have[i] != want[i]) {
                    ADD_FAILURE() << "memory " << int(k) << " index 0x" << std::hex << i << " holds 0x"
                                  << int(have[i]) << " expected 0x" << int(want[i]);
                    break;
                }
            }
        }
        EXPECT_EQ(got.io_select_latch, expected.io_select_latch);
        EXPECT_EQ(got.lcd_enabled, expected.lcd_enabled);
        EXPECT_EQ(got.irq_cause_enable, expected.irq_cause_enable);
        EXPECT_EQ(std::memcmp(&u.emu->devregs, &devregs_before, sizeof devregs_before), 0);
    }
}

TEST(BusAudit, EveryReadOfEveryModelMatchesTheBoardTables) {
    for (RomSet set : kAllSets) {
        check_all_reads(set, roms_512k(), true);
        check_all_reads(set, roms_256k(), false);
    }
}

TEST(BusAudit, EveryWriteOfEveryModelMatchesTheBoardTables) {
    for (RomSet set : kAllSets) {
        check_all_writes(set, true);
        check_all_writes(set, false);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Timers driven as the work loop drives them: 12 cycles per pass, the
// firmware's register accesses between two passes. Every expected value is
// worked tick by tick in the comments (a tick t is due in the pass whose
// cycle count first exceeds 2t; pass p covers the ticks 6(p-1) .. 6p-1).

namespace timers {

uint16_t frt(int n, int reg) { return static_cast<uint16_t>(0xFF80 + 0x10 * n + reg); }
constexpr uint16_t kT8Control = 0xFFD0, kT8CompareA = 0xFFD2, kT8CompareB = 0xFFD3,
                   kT8Counter = 0xFFD4;

// Runs the timers through pass p (cycles = 12p), one pass at a time.
void run_to_pass(Unit& u, int p) {
    while (u.emu->mcu.cycles < 12u * p) {
        u.emu->mcu.cycles += 12;
        timer_clock(*u.emu);
    }
}

}  // namespace timers

TEST(TimerAudit, CounterReadAtAnyPassShowsEveryTickSoFar) {
    using namespace timers;
    // SC-55mk2, timer 2 at clock select 1: it counts on the ticks 0, 8, 16, ...
    //   pass:     1  2  3  4  5  6  7  8  9  10
    //   ticks to: 5 11 17 23 29 35 41 47 53 59
    //   counts:   1  2  3  3  4  5  6  6  7  8
    // Timer 3 at clock select 2 counts on 0, 32: 1 through pass 5, 2 from pass 6.
    const uint16_t expected2[] = {1, 2, 3, 3, 4, 5, 6, 6, 7, 8};
    const uint16_t expected3[] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
    Unit u(RomSet::SC55mk2);
    u.write(frt(2, 0), 0x01);
    u.write(frt(3, 0), 0x02);
    write16(u, frt(2, 4), 0x8000);  // compares far away
    write16(u, frt(2, 6), 0x8000);
    write16(u, frt(3, 4), 0x8000);
    write16(u, frt(3, 6), 0x8000);
    for (int p = 1; p <= 10; ++p) {
        run_to_pass(u, p);
        // Read only now and then: deferred counting must be caught up whenever it happens.
        if (p % 3 == 1 || p == 10) {
            EXPECT_EQ(read16(u, frt(2, 2)), expected2[p - 1]) << "pass " << p;
        }
        if (p % 4 == 2 || p == 10) {
            EXPECT_EQ(read16(u, frt(3, 2)), expected3[p - 1]) << "pass " << p;
        }
    }
    // Timer 1 (clock select 0, ticks 0, 4, ..., 56) was never read: 15.
    EXPECT_EQ(read16(u, frt(1, 2)), 15);
    EXPECT_EQ(u.read(frt(2, 1)), 0x00);  // no flag on the way
}

TEST(TimerAudit, CompareWrittenWhileRunning) {
    using namespace timers;
    // SC-55mk1, timer 1: clock select 3 (ticks 0, 4, 8, ...: counting tick n at
    // t = 4n), clear on compare A, compare-A request enabled, compare A = 16.
    // Before counting tick n the counter holds n until a compare clears it.
    Unit u(RomSet::SC55mk1);
    u.write(frt(1, 0), 0x23);
    u.write(frt(1, 1), 0x01);
    write16(u, frt(1, 4), 16);
    write16(u, frt(1, 6), 0xFFFF);
    run_to_pass(u, 5);                   // ticks 0..29: counting ticks 0..7
    EXPECT_EQ(read16(u, frt(1, 2)), 8);  // counter 8
    write16(u, frt(1, 4), 10);           // compare A moved down, still ahead of the counter
    // Counting tick 10 (t = 40, pass 7) sees counter 10 = compare A.
    run_to_pass(u, 6);  // ticks ..35: counting ticks 8 and 9 -> counter 10 (not yet compared)
    EXPECT_FALSE(u.request(Frt1CompareA));
    EXPECT_EQ(u.emu->timers.frt[0].status & 0x20, 0);
    run_to_pass(u, 7);  // ticks 36..41: t = 36 counter 9 -> 10; t = 40 match: flag, counter 0
    EXPECT_TRUE(u.request(Frt1CompareA));
    EXPECT_EQ(read16(u, frt(1, 2)), 0);
    EXPECT_EQ(u.read(frt(1, 1)), 0x21);
    run_to_pass(u, 8);  // t = 44: counter 1
    EXPECT_EQ(read16(u, frt(1, 2)), 1);
    // Compare A written equal to the counter: the very next counting tick matches.
    u.write(frt(1, 1), 0x01);  // acknowledge (the read above returned the flag)
    EXPECT_FALSE(u.request(Frt1CompareA));
    write16(u, frt(1, 4), 1);
    run_to_pass(u, 9);  // t = 48: counter 1 = A -> flag, 0; t = 52: counter 0 -> 1
    EXPECT_TRUE(u.request(Frt1CompareA));
    EXPECT_EQ(read16(u, frt(1, 2)), 1);
    // Compare A written just behind the counter: no match until the counter
    // has gone all the way round (through the overflow at 0xFFFF).
    write16(u, frt(1, 4), 0);
    u.write(frt(1, 1), 0x01);  // not seen since the last acknowledge: the flag stays
    EXPECT_EQ(u.read(frt(1, 1)), 0x21);
    u.write(frt(1, 1), 0x01);  // now acknowledged
    EXPECT_EQ(u.read(frt(1, 1)), 0x01);
    run_to_pass(u, 10);  // t = 56: counter 1 -> 2
    EXPECT_EQ(read16(u, frt(1, 2)), 2);
    EXPECT_FALSE(u.request(Frt1CompareA));
}

TEST(TimerAudit, ClockSelectChangesTakeEffectFromTheNextTick) {
    using namespace timers;
    // SC-55mk2, timer 3. The divisor tests the absolute tick number, not the
    // time since the change.
    Unit u(RomSet::SC55mk2);
    write16(u, frt(3, 4), 0x8000);
    write16(u, frt(3, 6), 0x8000);
    run_to_pass(u, 3);  // select 0: ticks 0, 4, 8, 12, 16 -> 5
    u.write(frt(3, 0), 0x02);
    run_to_pass(u, 10);  // select 2 over ticks 18..59: only 32 -> 6
    EXPECT_EQ(read16(u, frt(3, 2)), 6);
    u.write(frt(3, 0), 0x03);
    run_to_pass(u, 11);  // select 3 (every 2nd tick here) over 60..65: 60, 62, 64 -> 9
    EXPECT_EQ(read16(u, frt(3, 2)), 9);
    u.write(frt(3, 0), 0x01);
    run_to_pass(u, 12);  // select 1 over 66..71: none -> 9
    EXPECT_EQ(read16(u, frt(3, 2)), 9);
    run_to_pass(u, 13);  // 72..77: 72 -> 10
    EXPECT_EQ(read16(u, frt(3, 2)), 10);

    // The 8-bit timer: stopped (select 4), then every 2nd tick (select 6),
    // then every 64th (select 2).
    u.write(kT8CompareA, 0xF0);
    u.write(kT8CompareB, 0xF0);
    u.write(kT8Control, 0x04);
    run_to_pass(u, 20);
    EXPECT_EQ(u.read(kT8Counter), 0);
    u.write(kT8Control, 0x06);
    run_to_pass(u, 21);  // ticks 120..125: 120, 122, 124 -> 3
    EXPECT_EQ(u.read(kT8Counter), 3);
    u.write(kT8Control, 0x02);
    run_to_pass(u, 22);  // 126..131: 128 -> 4
    run_to_pass(u, 32);  // 132..191: none (192 is next)
    EXPECT_EQ(u.read(kT8Counter), 4);
    run_to_pass(u, 33);  // 192..197: 192 -> 5
    EXPECT_EQ(u.read(kT8Counter), 5);
}

TEST(TimerAudit, OverflowAt0xFFFF) {
    using namespace timers;
    struct Case {
        bool clear_on_a;
        uint16_t compare_a;
        uint8_t status_after;  // after pass 2
        bool overflow_request, compare_a_request;
    };
    // SC-55mk2, timer 1 at clock select 3 (ticks 0, 2, 4, ...), counter 0xFFFA.
    // Pass 1 (ticks 0..5): FFFA -> FFFB -> FFFC -> FFFD.
    // Pass 2 (ticks 6..11): FFFD -> FFFE -> FFFF, and at t = 10 the counter is
    // 0xFFFF: overflow, counter 0 - unless compare A = 0xFFFF clears it
    // first, which sets only the compare-A flag.
    const Case cases[] = {
        {false, 0x1000, 0x10, true, false},
        {true, 0x1000, 0x11, true, false},
        {false, 0xFFFF, 0x30, true, true},
        {true, 0xFFFF, 0x21, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "clear " << c.clear_on_a << " compare A " << std::hex << c.compare_a);
        Unit u(RomSet::SC55mk2);
        u.write(frt(1, 0), 0x33);  // clock select 3, overflow and compare-A requests enabled
        u.write(frt(1, 1), c.clear_on_a ? 0x01 : 0x00);
        write16(u, frt(1, 2), 0xFFFA);
        write16(u, frt(1, 4), c.compare_a);
        write16(u, frt(1, 6), 0x1000);
        run_to_pass(u, 1);
        EXPECT_EQ(read16(u, frt(1, 2)), 0xFFFD);
        EXPECT_FALSE(u.request(Frt1Overflow));
        run_to_pass(u, 2);
        EXPECT_EQ(u.request(Frt1Overflow), c.overflow_request);
        EXPECT_EQ(u.request(Frt1CompareA), c.compare_a_request);
        EXPECT_EQ(u.read(frt(1, 1)), c.status_after);
        EXPECT_EQ(read16(u, frt(1, 2)), 0);
        run_to_pass(u, 3);  // 12, 14, 16 -> 3
        EXPECT_EQ(read16(u, frt(1, 2)), 3);
    }
}

TEST(TimerAudit, EightBitClearModes) {
    using namespace timers;
    struct Case {
        uint8_t control;  // SC-55mk1: select 5 counts on the ticks 0, 4, 8, ...
        uint8_t counter, compare_a, compare_b;
        uint8_t counter_after[3];  // after passes 1, 2, 3
        uint8_t status_after[3];
    };
    const Case cases[] = {
        // Clear on A (bits 4-3 = 1), A = 3: t=0 0->1, t=4 1->2 | t=8 2->3 | t=12 3 = A: flag A,
        // 0; t=16 0->1.
        {0x4D, 0x00, 3, 0xF0, {2, 3, 1}, {0x00, 0x00, 0x40}},
        // Clear on B (bits 4-3 = 2), A = B = 2: t=8 matches both: both flags, 0 | t=12, 16.
        {0x55, 0x00, 2, 2, {2, 0, 2}, {0x00, 0xC0, 0xC0}},
        // Clear on B, but only A matches at 2: flag A, no clearing; B = 4 matches at t=16 and clears.
        {0x55, 0x00, 2, 4, {2, 3, 0}, {0x00, 0x40, 0xC0}},
        // Clear select 3 never clears: FD at t=0 -> FE, t=4 -> FF | t=8 FF: overflow, 0 | 1, 2.
        {0x3D, 0xFD, 0x10, 0x10, {0xFF, 0x00, 0x02}, {0x00, 0x20, 0x20}},
        // Clear on A with A = 0xFF: clears at 0xFF without the overflow flag.
        {0x4D, 0xFD, 0xFF, 0x10, {0xFF, 0x00, 0x02}, {0x00, 0x40, 0x40}},
        // Clear select 0 with A = 0xFF: both flags at 0xFF, the counter wraps.
        {0x45, 0xFD, 0xFF, 0x10, {0xFF, 0x00, 0x02}, {0x00, 0x60, 0x60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "control " << int(c.control) << " counter " << int(c.counter) << " A "
                     << int(c.compare_a) << " B " << int(c.compare_b));
        Unit u(RomSet::SC55mk1);
        u.write(kT8CompareA, c.compare_a);
        u.write(kT8CompareB, c.compare_b);
        u.write(kT8Counter, c.counter);
        u.write(kT8Control, c.control);
        for (int p = 1; p <= 3; ++p) {
            run_to_pass(u, p);
            EXPECT_EQ(u.read(kT8Counter), c.counter_after[p - 1]) << "pass " << p;
            EXPECT_EQ(u.emu->timers.timer8.status, c.status_after[p - 1]) << "pass " << p;
            // Enabled requests follow the flags (the status was never acknowledged).
            const uint8_t raised = c.status_after[p - 1] & c.control & 0xE0;
            EXPECT_EQ(u.request(Timer8Overflow), (raised & 0x20) != 0) << "pass " << p;
            EXPECT_EQ(u.request(Timer8CompareA), (raised & 0x40) != 0) << "pass " << p;
            EXPECT_EQ(u.request(Timer8CompareB), (raised & 0x80) != 0) << "pass " << p;
        }
    }
}

// ---------------------------------------------------------------------------
// The timers against the tick-by-tick rules with time advancing in uneven
// steps (odd cycle counts, single cycles, long jumps), so that the deferred
// counting starts and ends at every alignment to every divisor.

namespace tick_rules {

void run(RomSet set, uint32_t seed) {
    SCOPED_TRACE(testing::Message() << rom_set_name(set) << " seed " << seed);
    Unit u(set);
    models::TimerModel m;
    m.mk1 = u.emu->flags.mk1;
    std::mt19937 rng(seed);
    const auto one_in = [&](uint32_t n) { return rng() % n == 0; };
    const int sources[] = {4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17};
    uint64_t cycles = rng() % 7;
    for (int step = 0; step < 60000; ++step) {
        // Uneven time: mostly short steps of any length, sometimes a long jump.
        cycles += one_in(200) ? rng() % 20000 : 1 + rng() % 30;
        u.emu->mcu.cycles = cycles;
        timer_clock(*u.emu);
        m.clock(cycles);
        for (int s : sources) ASSERT_EQ(u.request(s), m.request[s]) << "step " << step << " source " << s;
        const int accesses = one_in(3) ? 1 + rng() % 3 : 0;
        for (int i = 0; i < accesses; ++i) {
            const int index = one_in(4) ? 0x50 + rng() % 5 : 0x10 * (1 + rng() % 3) + rng() % 12;
            if (one_in(2)) {
                ASSERT_EQ(u.read(0xFF80 + index), m.read(index)) << "step " << step << " index " << index;
                continue;
            }
            uint8_t v = static_cast<uint8_t>(rng());
            const int r = index >= 0x50 ? index : index % 16;
            if (r == 2 || r == 4 || r == 6) v = one_in(2) ? 0xFF : v & 0x01;  // values near the ends
            if (r == 0x52 || r == 0x53 || r == 0x54) v = one_in(2) ? 0xF8 | (v & 7) : v & 0x0F;
            if (r == 1 || r == 0x51) v &= one_in(2) ? 0x0F : 0xFF;  // often an acknowledge
            u.write(0xFF80 + index, v);
            m.write(index, v);
        }
        if (one_in(300)) {  // some other agent drops a request; a standing flag raises it again
            const int s = sources[rng() % std::size(sources)];
            mcu_set_request(*u.emu, s, false);
            m.request[s] = false;
        }
    }
    timer_sync(*u.emu);
    const Timers& t = u.emu->timers;
    EXPECT_EQ(t.timer_ticks, m.ticks);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(t.frt[n].counter, m.frt[n].counter) << n;
        EXPECT_EQ(t.frt[n].status, m.frt[n].status) << n;
    }
    EXPECT_EQ(t.timer8.counter, m.t8.counter);
    EXPECT_EQ(t.timer8.status, m.t8.status);
}

}  // namespace tick_rules

TEST(TimerAudit, UnevenTimeStepsMatchTheTickByTickRules) {
    for (uint32_t seed = 11; seed <= 13; ++seed) {
        tick_rules::run(RomSet::SC55mk1, seed);
        tick_rules::run(RomSet::JV880, seed + 50);
    }
}

// Every on-chip register index outside the timers, the serial status and
// receive data, the A/D control and the three ports is plain storage on
// every model: it reads back what was written and nothing else notices.
TEST(DevregAudit, EveryIndexWithoutSideEffectsIsPlainStorage) {
    const auto special = [](int i) {
        return i == 0x00 || i == 0x0E || (i >= 0x10 && i <= 0x3F) || (i >= 0x50 && i <= 0x54) || i == 0x5C ||
               i == 0x5D || i == 0x68 || i == 0x7F;
    };
    for (RomSet set : kAllSets) {
        SCOPED_TRACE(rom_set_name(set));
        Unit u(set);
        const Timers timers_before = u.emu->timers;
        const SerialPort serial_before = u.emu->serial;
        for (int i = 0; i < 0x80; ++i) {
            if (special(i)) continue;
            const uint8_t v = static_cast<uint8_t>(0x80 | (i * 37 + 11));  // keeps 0x79 bit 7 set
            u.write(0xFF80 + i, v);
            EXPECT_EQ(u.emu->devregs.regs[i], v) << std::hex << i;
            EXPECT_EQ(u.read(0xFF80 + i), v) << std::hex << i;
        }
        const Timers& t = u.emu->timers;
        for (int n = 0; n < 3; ++n) {
            const FreeRunningTimer &a = t.frt[n], &b = timers_before.frt[n];
            EXPECT_TRUE(a.control == b.control && a.status == b.status && a.counter == b.counter &&
                        a.compare_a == b.compare_a && a.compare_b == b.compare_b && a.capture == b.capture)
                << n;
        }
        EXPECT_TRUE(t.timer8.control == timers_before.timer8.control &&
                    t.timer8.status == timers_before.timer8.status &&
                    t.timer8.counter == timers_before.timer8.counter &&
                    t.timer8.compare_a == timers_before.timer8.compare_a &&
                    t.timer8.compare_b == timers_before.timer8.compare_b);
        EXPECT_EQ(t.timer_byte_latch, timers_before.timer_byte_latch);
        const SerialPort& s = u.emu->serial;
        EXPECT_TRUE(s.serial_status == serial_before.serial_status &&
                    s.received_byte == serial_before.received_byte &&
                    s.serial_status_seen == serial_before.serial_status_seen &&
                    s.rx_ready_at == serial_before.rx_ready_at && s.tx_ready_at == serial_before.tx_ready_at);
        EXPECT_EQ(u.take_output(), "");
        // The registers with special reads store writes all the same (0x5C excepted,
        // which is the serial status itself).
        for (int i : {0x00, 0x0E, 0x5D, 0x7F}) {
            u.write(0xFF80 + i, 0x3C);
            EXPECT_EQ(u.emu->devregs.regs[i], 0x3C) << std::hex << i;
        }
        EXPECT_EQ(u.read(0xFF80), 0xFF);
        EXPECT_EQ(u.read(0xFF8E), 0xFF);  // no button held (and 0xFF on every model but the JV-880)
    }
}
