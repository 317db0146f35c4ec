// The main MCU's serial port, fed from MidiQueue.
#include "periph/serial.h"

#include "machine/emulator.h"
#include "periph/clocks.h"

namespace {
using periph_clock::kReceiveFull;
using periph_clock::kTransmitEmpty;
// Once the firmware has taken a byte (or sent one) the port is busy this long.
constexpr uint64_t kBytePace = 3000;  // MCU cycles
}  // namespace

uint8_t serial_status_read(Emulator& emu) {
    emu.serial.serial_status_seen = emu.serial.serial_status;
    return emu.serial.serial_status;
}

void serial_status_write(Emulator& emu, uint8_t value) {
    SerialPort& s = emu.serial;
    // Writing 0 to a flag that the last status read returned set acknowledges it.
    if (!(value & kTransmitEmpty) && (s.serial_status_seen & kTransmitEmpty)) {
        mcu_set_request(emu, SerialTransmit, false);
        s.tx_ready_at = emu.mcu.cycles + kBytePace;
    }
    if (!(value & kReceiveFull) && (s.serial_status_seen & kReceiveFull)) {
        mcu_set_request(emu, SerialReceive, false);
        s.rx_ready_at = emu.mcu.cycles + kBytePace;
    }
    s.serial_status = value;  // all eight bits, acknowledged or not
}

void serial_clock(Emulator& emu) { periph_clock::serial(emu); }
