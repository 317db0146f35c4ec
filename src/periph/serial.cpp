#include "app/emulator.h"

void serial_clock(Emulator&) {}
