// The main MCU's serial port: MIDI bytes from the queue into the receiver.
#pragma once

#include <cstdint>

struct Emulator;

struct SerialPort {
    uint8_t serial_status;
};

void serial_clock(Emulator& emu);
