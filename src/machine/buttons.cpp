/*
 * Maps a scancode through the model's table to mask bits that key events set or clear, and
 * separately to a JV-880 interrupt cause passed to irq_cause_post.
 */
#include "machine/buttons.h"

#include "machine/emulator.h"

uint32_t buttons_bits_for_key(const ModelFlags& flags, uint16_t scancode) {
    uint32_t bits = 0;
    // Generic because the two tables are arrays of different lengths, hence different types.
    auto collect = [&](const auto& table) {
        for (const KeyBinding& k : table)
            if (k.scancode == scancode) bits |= uint32_t{1} << k.bit;
    };
    if (flags.jv880)
        collect(jv880_key_map);
    else
        collect(sc55_key_map);
    return bits;
}

void buttons_key_event(Emulator& emu, uint16_t scancode, bool down, bool repeat) {
    if (repeat) return;
    const uint32_t keys = buttons_bits_for_key(emu.flags, scancode);
    uint32_t& mask = emu.buttons.bits;
    // Scancode 80 drives bit 22, or bit 0 on the JV-880; other held bits survive.
    mask = down ? (mask | keys) : (mask & ~keys);
}

int buttons_cause_for_key(const ModelFlags& flags, uint16_t scancode) {
    if (!flags.jv880) return 0;
    if (scancode == kScancodeComma) return 3;
    if (scancode == kScancodePeriod) return 4;
    return 0;
}

bool buttons_cause_key(Emulator& emu, uint16_t scancode) {
    const int cause = buttons_cause_for_key(emu.flags, scancode);
    if (cause == 0) return false;
    irq_cause_post(emu, cause);
    return true;
}
