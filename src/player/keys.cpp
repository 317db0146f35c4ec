/*
 * Turns a scancode into a button index in two steps: a linear search of the model's table finds a
 * button name, and orvale_button_find resolves that name for the same model.
 */
#include "player/keys.h"

#include <orvale/sc55.h>

#include <iterator>

namespace {

struct KeyButton {
    uint16_t scancode;
    const char* button;  // the library's name: "Key <column>.<row>" of the key matrix, or "Cause <n>"
};

constexpr KeyButton kSc55Keys[] = {
    {20, "Key 0.0"}, {26, "Key 0.6"}, {8, "Key 0.5"},  {21, "Key 2.6"}, {23, "Key 1.6"}, {28, "Key 0.3"},
    {24, "Key 0.4"}, {12, "Key 2.0"}, {18, "Key 2.1"}, {19, "Key 2.4"}, {47, "Key 2.5"},  // Q .. [
    {4, "Key 1.0"},  {22, "Key 1.1"}, {7, "Key 1.4"},  {9, "Key 1.5"},  {10, "Key 2.2"}, {11, "Key 2.3"},
    {13, "Key 1.2"}, {14, "Key 1.3"},                                                      // A .. K
    {80, "Key 2.6"}, {79, "Key 1.6"},  // the arrows: R and T
};

constexpr KeyButton kJv880Keys[] = {
    {19, "Key 1.4"}, {80, "Key 0.0"}, {79, "Key 0.1"}, {43, "Key 0.4"}, {20, "Key 0.2"}, {4, "Key 2.0"},
    {26, "Key 2.1"}, {8, "Key 2.2"},  {21, "Key 2.3"}, {23, "Key 1.3"}, {22, "Key 0.3"}, {7, "Key 1.0"},
    {9, "Key 1.1"},  {10, "Key 1.2"}, {54, "Cause 3"}, {55, "Cause 4"},
};

}  // namespace

// Any model other than ORVALE_MODEL_JV880 uses the SC-55 table. Both ends must be picked by the
// same test, or the loop would run from one array towards another. Scancode 80, for example, gives
// "Key 2.6" from the SC-55 table and "Key 0.0" from the JV-880 one.
int player_button_for_key(int model, uint16_t scancode) {
    const KeyButton* begin = model == ORVALE_MODEL_JV880 ? std::begin(kJv880Keys) : std::begin(kSc55Keys);
    const KeyButton* end = model == ORVALE_MODEL_JV880 ? std::end(kJv880Keys) : std::end(kSc55Keys);
    for (const KeyButton* k = begin; k != end; ++k)
        if (k->scancode == scancode) return orvale_button_find(model, k->button);
    return -1;
}
