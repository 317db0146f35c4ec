// Any register contents, slot configuration and wave data: the chip runs
// without undefined behaviour or out-of-range access (run under the
// sanitizer build), and the ring position stays a valid frame index.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pcm_unit.h"

TEST(PcmRobustness, RandomRegistersAndWaveDataForThousandsOfPeriods) {
    struct Case {
        RomSet set;
        int32_t ring;
    };
    const Case cases[] = {
        {RomSet::SC55mk1, 4096}, {RomSet::SC55mk2, 2}, {RomSet::JV880, 1000}, {RomSet::SCB55, 0}};
    std::mt19937 rng(20240607);
    auto byte = [&] { return static_cast<uint8_t>(rng()); };
    for (const Case& c : cases) {
        PcmUnit u(c.set, c.ring);
        RomImages& r = *u.roms;
        for (auto* image : {r.waverom1, r.waverom2, r.waverom_card}) {
            for (size_t i = 0; i < 0x200000; i += 4) {
                const uint32_t x = rng();
                std::memcpy(image + i, &x, 4);
            }
        }
        for (size_t i = 0; i < sizeof r.waverom3; i++) r.waverom3[i] = byte();
        for (size_t i = 0; i < sizeof r.waverom_exp; i += 997) r.waverom_exp[i] = byte();
        // Every slot word through the window, then the chip's own state at random.
        for (int s = 0; s < 32; s++) {
            for (int w = 0; w < 6; w++) u.ram1(s, w, rng());
            for (int w = 0; w < 12; w++) u.ram2(s, w, static_cast<uint16_t>(rng()));
        }
        for (auto& w : u.pcm().effect_ram) w = static_cast<uint16_t>(rng());
        for (auto& slot : u.pcm().ram1)
            for (auto& w : slot) w = rng();  // includes 32-bit filter states
        u.enable(rng());
        uint64_t now = 0;
        for (int step = 0; step < 20000; step++) {
            const int writes = static_cast<int>(rng() % 4);
            for (int i = 0; i < writes; i++) u.write(byte() & 0x3F, byte());
            if (rng() % 8 == 0) u.read(byte() & 0x3F);
            now += 12 * (1 + rng() % 100);
            pcm_update(*u.emu, now);
            const int32_t wp = u.emu->sink.write_pos;
            ASSERT_EQ(wp % 2, 0);
            ASSERT_TRUE(c.ring < 2 ? wp == 0 : (wp >= 0 && wp < c.ring));
        }
        EXPECT_GE(u.pcm().time, now);
    }
}
