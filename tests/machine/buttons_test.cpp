// The keyboard as the unit's buttons: which key drives which ButtonMask bit
// on each model, and how presses, releases and auto-repeat change the mask.
#include <gtest/gtest.h>

#include <string>

#include "machine/emulator.h"

namespace {

// Feeds scancodes to the button code and compares the state it leaves behind, on emulators built
// from an empty RomImages. Two paths are covered: buttons_key_event edits the mask in
// buttons.bits, while buttons_cause_key works on the board's irq_cause and the MCU's External0
// request. The lookups buttons_bits_for_key and buttons_cause_for_key need only model flags, so
// they are checked without an emulator.
enum : uint16_t {
    kQ = 20,
    kR = 21,
    kT = 23,
    kP = 19,
    kTab = 43,
    kLeft = 80,
    kRight = 79,
    kZ = 29,
    kComma = 54,
    kPeriod = 55
};

TEST(Buttons, KeyEventsSetAndClearTheirBits) {
    struct Event {
        uint16_t key;
        bool down;
        bool repeat;
    };
    struct Case {
        std::string name;
        RomSet set;
        // Mask before the first event; a non-zero start shows which bits the events must leave
        // alone.
        uint32_t start;
        std::vector<Event> events;
        // The whole mask after the last event, not just the bit of the key: 0x00F00000 with Q
        // pressed must give 0x00F00001.
        uint32_t want;
    };
    // clang-format off
    const Case cases[] = {
        {"Q press", RomSet::SC55mk2, 0, {{kQ, true, false}}, 1u << 0},
        {"Q press and release", RomSet::SC55mk2, 0, {{kQ, true, false}, {kQ, false, false}}, 0},
        {"auto-repeated Q changes nothing", RomSet::SC55mk2, 0, {{kQ, true, true}}, 0},
        {"auto-repeated release changes nothing", RomSet::SC55mk2, 1u << 0, {{kQ, false, true}}, 1u << 0},
        {"left arrow on an SC-55", RomSet::SC55mk1, 0, {{kLeft, true, false}}, 1u << 22},
        {"left arrow on the JV-880", RomSet::JV880, 0, {{kLeft, true, false}}, 1u << 0},
        {"right arrow duplicates T", RomSet::SC55mk2, 0, {{kRight, true, false}, {kT, true, false}}, 1u << 14},
        {"R and left arrow share a bit: one release clears it", RomSet::SC55mk2, 0,
         {{kR, true, false}, {kLeft, true, false}, {kLeft, false, false}}, 0},
        {"other bits are kept", RomSet::SC55mk2, 0x00F00000, {{kQ, true, false}}, 0x00F00001},
        {"unmapped key", RomSet::SC55mk2, 0x5, {{kZ, true, false}, {kZ, false, false}}, 0x5},
        {"Tab is a JV-880 key only", RomSet::SC55mk2, 0, {{kTab, true, false}}, 0},
        {"Tab on the JV-880", RomSet::JV880, 0, {{kTab, true, false}}, 1u << 4},
        {"P on the JV-880", RomSet::JV880, 0, {{kP, true, false}}, 1u << 9},
        {"P on the SC-55st", RomSet::SC55st, 0, {{kP, true, false}}, 1u << 20},
        {"comma is no button", RomSet::JV880, 0, {{kComma, true, false}, {kPeriod, true, false}}, 0},
    };
    // clang-format on
    auto roms = std::make_shared<RomImages>();
    for (const Case& c : cases) {
        auto emu = emu_create(c.set, roms);
        emu->buttons.bits = c.start;
        // Order matters, because the mask keeps no count of the keys holding a bit: R and left
        // arrow both set bit 22, and releasing the arrow clears it though R is still down.
        for (const Event& e : c.events) buttons_key_event(*emu, e.key, e.down, e.repeat);
        EXPECT_EQ(emu->buttons.bits, c.want) << c.name;
    }
}

TEST(Buttons, EveryTableKeyDrivesExactlyOneBitAndTheTablesCoverTheirMatrices) {
    // SC-55: 19 distinct buttons (two arrows duplicate R and T); JV-880: 14 buttons, bits 0-13.
    uint32_t sc55 = 0, jv = 0;
    // OR-ing folds keys that share a bit into one, so the popcount below counts distinct buttons
    // rather than table rows.
    for (const KeyBinding& k : sc55_key_map)
        sc55 |= buttons_bits_for_key(model_flags_for(RomSet::SC55mk2), k.scancode);
    for (const KeyBinding& k : jv880_key_map)
        jv |= buttons_bits_for_key(model_flags_for(RomSet::JV880), k.scancode);
    EXPECT_EQ(__builtin_popcount(sc55), 19);
    // An exact match, stricter than a popcount of 14: a button moved from bit 13 to bit 14 would
    // fail.
    EXPECT_EQ(jv, 0x3FFFu);
}

TEST(Buttons, CauseKeysExistOnlyOnTheJv880) {
    struct Case {
        RomSet set;
        uint16_t key;
        // 0 means that the key has no cause on this model.
        int cause;
    };
    const Case cases[] = {{RomSet::JV880, kComma, 3},
                          {RomSet::JV880, kPeriod, 4},
                          {RomSet::JV880, kQ, 0},
                          {RomSet::SC55mk2, kComma, 0},
                          {RomSet::SC55mk1, kPeriod, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(buttons_cause_for_key(model_flags_for(c.set), c.key), c.cause)
            << int(c.set) << " " << c.key;
}

TEST(Buttons, Jv880CauseKeysPostThroughTheCauseRegister) {
    struct Case {
        std::string name;
        int32_t enable;  // irq_cause_enable as stored (port value shifted left by one)
        int32_t cause_before;
        uint16_t key;
        // A disabled cause leaves the register as it was: with only bit 4 enabled, comma (cause 3)
        // keeps a pending 5, and External0 is still requested because the register is non-zero.
        int32_t cause_after;
        bool external0;
    };
    // clang-format off
    const Case cases[] = {
        {"comma with bit 3 enabled", 1 << 3, 0, kComma, 3, true},
        {"period with bit 4 enabled", 1 << 4, 0, kPeriod, 4, true},
        {"comma disabled, nothing pending", 1 << 4, 0, kComma, 0, false},
        {"comma disabled, a cause pending", 1 << 4, 5, kComma, 5, true},
        {"comma overwrites a pending cause", 0xFF, 4, kComma, 3, true},
        {"other keys post nothing", 0xFF, 0, kQ, 0, false},
    };
    // clang-format on
    auto roms = std::make_shared<RomImages>();
    for (const Case& c : cases) {
        auto emu = emu_create(RomSet::JV880, roms);
        emu_reset(*emu);
        // Written after the reset and straight into the fields, so the External0 request checked
        // below has to come from the key call.
        emu->board.irq_cause_enable = c.enable;
        emu->board.irq_cause = c.cause_before;
        // The result tells whether the key is a cause key, not whether a cause was posted: comma
        // returns true even while cause 3 is disabled.
        EXPECT_EQ(buttons_cause_key(*emu, c.key), c.key == kComma || c.key == kPeriod) << c.name;
        EXPECT_EQ(emu->board.irq_cause, c.cause_after) << c.name;
        EXPECT_EQ(mcu_request_active(emu->mcu, External0), c.external0) << c.name;
        EXPECT_FALSE(mcu_request_active(emu->mcu, External1)) << c.name;
    }
    // On the other models comma and period are plain keys with no cause.
    auto emu = emu_create(RomSet::SC55mk2, roms);
    emu_reset(*emu);
    // Bits 3 and 4 are both enabled here, so the refusal comes from the model and not from a
    // masked cause.
    emu->board.irq_cause_enable = 0xFF;
    EXPECT_FALSE(buttons_cause_key(*emu, kComma));
    EXPECT_EQ(emu->board.irq_cause, 0);
}

}  // namespace
