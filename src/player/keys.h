// The computer keys the player binds to the unit's front-panel buttons.
//
// The SC-55-type panel: Q W E R T Y U I O P [ on the top row and A S D F G
// H J K below (the left and right arrows act as R and T); the JV-880: P,
// the arrows, Tab, Q A W E R T S D F G, and comma and period for the two
// buttons that post interrupt causes. Keys are the media library's
// scancodes (USB HID usage numbers).
#pragma once

#include <cstdint>

// The library's button index (orvale_button_find) that `scancode` drives on
// `model`, or -1 for a key that drives none.
int player_button_for_key(int model, uint16_t scancode);
