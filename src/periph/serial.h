// The main MCU's serial port: MIDI bytes from the queue into the receiver.
// Serviced on the mk1 class, the JV-880 and the card class; on the sub-MCU
// class the sub-MCU's own receiver takes the MIDI bytes instead.
//
// Registers: 0x58 mode and 0x59 bit rate (storage), 0x5A serial_control
// (in OnChipRegisters: bit 4 receive enable, 5 transmit enable, 6 receive
// request enable, 7 transmit request enable), 0x5B transmit data (storage,
// the bytes go nowhere), 0x5C serial_status, 0x5D receive data.
//
// Threading: work thread only; the consumer side of MidiQueue.
#pragma once

#include <cstdint>

struct Emulator;

struct SerialPort {
    uint8_t serial_status;       // bit 7 transmit data empty, bit 6 receive data full; 0-5 storage
    uint8_t received_byte;       // the last byte taken from MidiQueue
    uint8_t serial_status_seen;  // what the most recent status read returned
    uint64_t rx_ready_at;        // MCU cycle from which the next byte may be received
    uint64_t tx_ready_at;        // MCU cycle from which the transmit-empty flag returns
};

// Once per work-loop pass, after timer_clock: hands the next queued MIDI byte
// to the receiver when it is enabled, empty and due, and completes a pending
// transmission when due.
void serial_clock(Emulator& emu);

// On-chip register 0x5C, through devreg_read/devreg_write.
uint8_t serial_status_read(Emulator& emu);
void serial_status_write(Emulator& emu, uint8_t value);
