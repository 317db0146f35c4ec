// The player's key map against the machine's own bindings: each key drives
// the button of the key-matrix bit the machine binds it to, named by the
// library as "Key <column>.<row>".
#include <gtest/gtest.h>
#include <orvale/sc55.h>

#include <string>

#include "machine/buttons.h"
#include "player/keys.h"

namespace {

// The library's name of matrix bit `bit`: 8 bits a column on the SC-55-type
// panel; on the JV-880 five rows a column (bits 0-4, 5-9, 10-13).
std::string matrix_name(int model, int bit) {
    const int rows = model == ORVALE_MODEL_JV880 ? 5 : 8;
    return "Key " + std::to_string(bit / rows) + "." + std::to_string(bit % rows);
}

TEST(PlayerKeys, EveryBoundKeyDrivesTheBitTheMachineBindsItTo) {
    struct Table {
        int model;
        const KeyBinding* keys;
        size_t count;
    };
    const Table tables[] = {{ORVALE_MODEL_SC55MK2, sc55_key_map, std::size(sc55_key_map)},
                            {ORVALE_MODEL_SC55MK1, sc55_key_map, std::size(sc55_key_map)},
                            {ORVALE_MODEL_JV880, jv880_key_map, std::size(jv880_key_map)}};
    for (const Table& t : tables) {
        for (size_t i = 0; i < t.count; ++i) {
            const int button = player_button_for_key(t.model, t.keys[i].scancode);
            ASSERT_GE(button, 0) << "model " << t.model << ", scancode " << t.keys[i].scancode;
            EXPECT_EQ(orvale_button_name(t.model, button), matrix_name(t.model, t.keys[i].bit))
                << "model " << t.model << ", scancode " << t.keys[i].scancode;
            EXPECT_EQ(orvale_button_is_cause(t.model, button), 0);
        }
    }
}

TEST(PlayerKeys, CommaAndPeriodAreTheJv880sCauseButtonsAndOtherKeysNothing) {
    const int comma = player_button_for_key(ORVALE_MODEL_JV880, kScancodeComma);
    const int period = player_button_for_key(ORVALE_MODEL_JV880, kScancodePeriod);
    ASSERT_GE(comma, 0);
    ASSERT_GE(period, 0);
    EXPECT_STREQ(orvale_button_name(ORVALE_MODEL_JV880, comma), "Cause 3");
    EXPECT_STREQ(orvale_button_name(ORVALE_MODEL_JV880, period), "Cause 4");
    EXPECT_EQ(orvale_button_is_cause(ORVALE_MODEL_JV880, comma), 1);
    // Not on the SC-55-type panel, and keys bound to nothing: Z (29), space (44), Tab on the SC-55.
    for (uint16_t key : {kScancodeComma, kScancodePeriod, uint16_t(29), uint16_t(44), uint16_t(43)})
        EXPECT_EQ(player_button_for_key(ORVALE_MODEL_SC55MK2, key), -1) << key;
    EXPECT_EQ(player_button_for_key(ORVALE_MODEL_JV880, 29), -1);
}

}  // namespace
