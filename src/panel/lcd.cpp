/*
 * Defines both LCD entry points as no-ops that leave the Emulator untouched.
 */
#include "app/emulator.h"

void lcd_write(Emulator&, bool, uint8_t) {}
void lcd_countdown_step(Emulator&) {}
