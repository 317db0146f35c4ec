// Random bytes as firmware on every board class: the core must neither
// crash nor reach outside any array (run it in the sanitizer build), and
// every fault of the emulated program is reported and passed over.
#include <cstring>
#include <random>

#include "mcu_unit.h"

namespace {

// The machine's own reports: the core's line, the bus's, and the link
// window's (the sub-MCU's system registers answer there).
bool is_diagnostic(const char* line) {
    unsigned a, b;
    char rest;
    for (const char* one : {"Unknown read %x%c", "sm: unknown sys read %x%c"})
        if (std::sscanf(line, one, &a, &rest) == 2 && rest == '\n') return true;
    for (const char* two : {"Unknown write %x %x%c", "sm: unknown sys write %x %x%c"})
        if (std::sscanf(line, two, &a, &b, &rest) == 3 && rest == '\n') return true;
    // "%.2x %.4x\n"
    return std::strlen(line) == 8 && std::sscanf(line, "%2x %4x%c", &a, &b, &rest) == 3 && rest == '\n' &&
           line[2] == ' ';
}

}  // namespace

TEST(McuRandomFirmware, EveryBoardClassKeepsRunning) {
    const RomSet sets[] = {RomSet::SC55mk2, RomSet::SC55mk1, RomSet::JV880, RomSet::SCB55};
    constexpr int kSteps = 1'500'000;
    for (RomSet set : sets) {
        std::mt19937 random(1234 + static_cast<int>(set));
        McuUnit unit(set);
        for (uint8_t& b : unit.rom().rom1) b = static_cast<uint8_t>(random());
        for (uint8_t& b : unit.rom().rom2) b = static_cast<uint8_t>(random());
        unit.rom().rom2_mask = 0x7FFFF;
        emu_reset(unit.emu());

        int unsupported = 0, lines = 0;
        for (int i = 0; i < kSteps; i++) {
            mcu_step(unit.emu());
            // Random code soon settles into a loop or sleeps with the mask at 7.
            // To cover many byte sequences the core is moved now and then to a
            // random place in ROM with random registers, or woken by the
            // non-maskable request; the maskable requests come and go.
            if (i % 2000 == 0) {
                McuState& m = unit.m();
                static constexpr uint8_t kRomPages[] = {0, 1, 2, 3, 4, 8, 9, 14, 15};
                m.cp = kRomPages[random() % 9];
                m.pc = static_cast<uint16_t>(m.cp == 0 ? random() % 0x8000 : random());
                for (uint16_t& r : m.r) r = static_cast<uint16_t>(random());
                m.sr = static_cast<uint16_t>(random());
                m.dp = static_cast<uint8_t>(random());
                m.ep = static_cast<uint8_t>(random());
                m.tp = static_cast<uint8_t>(random());
                m.br = static_cast<uint8_t>(random());
                m.sleeping = false;
            }
            if (i % 4096 == 1000) mcu_set_request(unit.emu(), Nmi, true);
            if (i % 1000 == 0) {
                int source = static_cast<int>(random() % kInterruptSourceCount);
                if (source != Nmi) mcu_set_request(unit.emu(), source, random() & 1);
            }
            if (i % 100000 == 99999) {  // check and drop what was printed so far
                std::string text = unit.take_output();
                size_t start = 0;
                while (start < text.size()) {
                    size_t end = text.find('\n', start);
                    ASSERT_NE(end, std::string::npos);
                    std::string line = text.substr(start, end + 1 - start);
                    ASSERT_TRUE(is_diagnostic(line.c_str())) << "set " << int(set) << ": " << line;
                    lines++;
                    if (line.size() == 8) unsupported++;
                    start = end + 1;
                }
            }
        }
        EXPECT_EQ(unit.m().cycles, uint64_t{12} * kSteps) << int(set);
        EXPECT_GT(unsupported, 0) << int(set) << " lines " << lines;
        EXPECT_GT(lines, unsupported) << int(set);
        const McuState& m = unit.m();
        EXPECT_GE(m.pending_exception, -1);
        EXPECT_LE(m.pending_exception, 2);
    }
}
