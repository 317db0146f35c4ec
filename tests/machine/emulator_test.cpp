/*
 * Compares the has_sub_mcu and mk1 flags that model_flags_for gives for a RomSet with a table in
 * which no set has both, and JV880, SCB55 and RLP3237 have neither.
 */
#include <gtest/gtest.h>

#include "machine/emulator.h"

TEST(ModelFlags, SubMcuOnlyOnTheSecondGenerationBoards) {
    struct Case { RomSet set; bool has_sub_mcu; bool mk1; };
    const Case cases[] = {
        {RomSet::SC55mk2, true, false}, {RomSet::SC55st, true, false},  {RomSet::SC55mk1, false, true},
        {RomSet::CM300, false, true},   {RomSet::JV880, false, false},  {RomSet::SCB55, false, false},
        {RomSet::RLP3237, false, false}, {RomSet::SC155, false, true},  {RomSet::SC155mk2, true, false},
    };
    for (const Case& c : cases) {
        ModelFlags f = model_flags_for(c.set);
        EXPECT_EQ(f.has_sub_mcu, c.has_sub_mcu) << static_cast<int>(c.set);
        EXPECT_EQ(f.mk1, c.mk1) << static_cast<int>(c.set);
    }
}
