// The main MCU's serial port, fed from MidiQueue.
#include "periph/serial.h"

#include "machine/emulator.h"

namespace {
constexpr uint8_t kTransmitEmpty = 0x80, kReceiveFull = 0x40;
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

void serial_clock(Emulator& emu) {
    SerialPort& s = emu.serial;
    const uint8_t control = emu.devregs.regs[onchip::kSerialControl];
    const uint64_t now = emu.mcu.cycles;

    // Receive: one byte per pass, only into an empty receiver; while the
    // receiver is full the bytes wait in the queue.
    if ((control & 0x10) && !(s.serial_status & kReceiveFull) && now >= s.rx_ready_at) {
        if (midi_queue_pending(emu.midi)) {
            s.received_byte = midi_queue_take(emu.midi);
            s.serial_status |= kReceiveFull;
            mcu_set_request(emu, SerialReceive, control & 0x40);
        }
    }

    // Transmit: the byte goes nowhere; the empty flag returns when due.
    if ((control & 0x20) && !(s.serial_status & kTransmitEmpty) && now >= s.tx_ready_at) {
        s.serial_status |= kTransmitEmpty;
        mcu_set_request(emu, SerialTransmit, control & 0x80);
    }
}
