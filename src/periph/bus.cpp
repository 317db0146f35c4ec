#include "app/emulator.h"

uint8_t mcu_read(Emulator&, uint32_t) { return 0xFF; }
void mcu_write(Emulator&, uint32_t, uint8_t) {}
void irq_cause_post(Emulator&, int) {}
void irq_cause_level(Emulator&, bool) {}
