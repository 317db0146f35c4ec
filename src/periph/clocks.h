// The per-pass clocks of the serial port and the A/D converter, inline for
// the work loop: almost every pass they find nothing due, and that test
// costs less than the call. serial_clock and adc_clock are these same
// functions out of line.
//
// Threading: work thread only.
#pragma once

#include "machine/emulator.h"

namespace periph_clock {

constexpr uint8_t kTransmitEmpty = 0x80, kReceiveFull = 0x40;
constexpr uint8_t kAdcEnd = 0x80, kAdcEndRequest = 0x40, kAdcBusy = 0x20, kAdcScan = 0x10;
constexpr uint64_t kConversionTime = 200;  // MCU cycles

// The due conversion of adc_clock.
void adc_complete(Emulator& emu);

inline void serial(Emulator& emu) {
    SerialPort& s = emu.serial;
    const uint8_t control = emu.devregs.regs[onchip::kSerialControl];
    const uint64_t now = emu.mcu.cycles;

    // Receive: one byte per pass, only into an empty receiver; while the
    // receiver is full the bytes wait in the queue.
    if ((control & 0x10) && !(s.serial_status & kReceiveFull) && now >= s.rx_ready_at &&
        midi_queue_pending(emu.midi)) {
        s.received_byte = midi_queue_take(emu.midi);
        s.serial_status |= kReceiveFull;
        mcu_set_request(emu, SerialReceive, control & 0x40);
    }

    // Transmit: the byte goes nowhere; the empty flag returns when due.
    if ((control & 0x20) && !(s.serial_status & kTransmitEmpty) && now >= s.tx_ready_at) {
        s.serial_status |= kTransmitEmpty;
        mcu_set_request(emu, SerialTransmit, control & 0x80);
    }
}

inline void adc(Emulator& emu) {
    const uint8_t control = emu.devregs.regs[onchip::kAdcControl];
    AdcState& adc = emu.adc;
    // The usual pass: a conversion under way, not due yet (adc_due >= cycles;
    // written so that a conversion not started yet, adc_due 0, never passes).
    if ((control & kAdcBusy) && adc.adc_due > emu.mcu.cycles - 1) return;
    if (!(control & kAdcBusy)) {  // idle, or a conversion cancelled by clearing the start bit
        adc.adc_due = 0;
        return;
    }
    if (adc.adc_due == 0) {  // just started
        adc.adc_due = emu.mcu.cycles + kConversionTime;
        return;
    }
    if (adc.adc_due < emu.mcu.cycles) adc_complete(emu);
}

}  // namespace periph_clock
