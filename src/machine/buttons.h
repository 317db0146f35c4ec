// The unit's front-panel buttons, played on the computer's keyboard.
//
// Threading: everything here runs on the thread that renders the unit. A
// front end that presses buttons from another thread keeps its own shared
// copy of the held set and hands it to ButtonMask between renders.
#pragma once

#include <cstdint>

struct Emulator;
struct ModelFlags;

// The held front-panel buttons: bit 8k + r is the key at matrix column k, row r.
struct ButtonMask {
    uint32_t bits = 0;
};

// A physical key (the media library's scancode, a USB HID usage number) and
// the ButtonMask bit it holds down.
struct KeyBinding {
    uint16_t scancode;
    uint8_t bit;
};

// Every model but the JV-880.
inline constexpr KeyBinding sc55_key_map[21] = {
    {20, 0},   // Q
    {26, 6},   // W
    {8, 5},    // E
    {21, 22},  // R
    {23, 14},  // T
    {28, 3},   // Y
    {24, 4},   // U
    {12, 16},  // I
    {18, 17},  // O
    {19, 20},  // P
    {47, 21},  // [
    {4, 8},    // A
    {22, 9},   // S
    {7, 12},   // D
    {9, 13},   // F
    {10, 18},  // G
    {11, 19},  // H
    {13, 10},  // J
    {14, 11},  // K
    {80, 22},  // left arrow, same button as R
    {79, 14},  // right arrow, same button as T
};

inline constexpr KeyBinding jv880_key_map[14] = {
    {19, 9},   // P
    {80, 0},   // left arrow
    {79, 1},   // right arrow
    {43, 4},   // Tab
    {20, 2},   // Q
    {4, 10},   // A
    {26, 11},  // W
    {8, 12},   // E
    {21, 13},  // R
    {23, 8},   // T
    {22, 3},   // S
    {7, 5},    // D
    {9, 6},    // F
    {10, 7},   // G
};

// JV-880 keys that post interrupt causes on key-down.
inline constexpr uint16_t kScancodeComma = 54;   // cause 3
inline constexpr uint16_t kScancodePeriod = 55;  // cause 4

// The mask bits a key drives on this model (several table entries may match).
uint32_t buttons_bits_for_key(const ModelFlags& flags, uint16_t scancode);

// A key-down or key-up event's effect on ButtonMask. Auto-repeated events
// change nothing; otherwise the mask is read, the key's bits set (down) or
// cleared (up), and the mask written back, also when no entry matched.
void buttons_key_event(Emulator& emu, uint16_t scancode, bool down, bool repeat);

// The interrupt cause a key-down posts: 3 or 4 for comma and period on the
// JV-880, 0 for every other key and model.
int buttons_cause_for_key(const ModelFlags& flags, uint16_t scancode);

// Posts that cause (the caller holds the work mutex). Returns whether the
// key was a cause key.
bool buttons_cause_key(Emulator& emu, uint16_t scancode);
