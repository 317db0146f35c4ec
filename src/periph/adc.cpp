#include "app/emulator.h"

void adc_clock(Emulator&) {}
uint8_t key_matrix_scan(Emulator&, uint8_t) { return 0xFF; }
