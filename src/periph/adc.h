// A/D converter, ports with special reads and the front-panel key matrix.
//
// A/D registers in OnChipRegisters: 0x60-0x67 data pairs 0-3 (high byte,
// low byte), 0x68 adc_control (bit 7 conversion end, 6 end request enable,
// 5 start/busy, 4 scan mode, 2-0 channel; bit 3 storage).
//
// Threading: work thread only.
#pragma once

#include <cstdint>

struct Emulator;

struct AdcState {
    bool adc_end_seen;  // end flag as returned by the most recent read of adc_control
    uint64_t adc_due;   // MCU cycle after which the running conversion completes; 0 = none
};

// Once per work-loop pass, after the serial port or the sub-MCU: starts,
// completes or cancels a conversion.
void adc_clock(Emulator& emu);
// Stores the model's fixed analog value for channel 0-7 into data pair channel AND 3.
void adc_convert(Emulator& emu, int channel);

// On-chip register 0x68, through devreg_read/devreg_write.
uint8_t adc_control_read(Emulator& emu);
void adc_control_write(Emulator& emu, uint8_t value);

// Port reads with special values: 0x0E (the JV-880's key-matrix rows) and
// 0x7F (port data mixed with its direction register 0x7E and the input pins).
uint8_t adc_port_0e_read(Emulator& emu);
uint8_t adc_port_7f_read(Emulator& emu);

// The key-matrix value for a column-select byte: each 0 in bits 0-3 selects
// a column; held buttons read as 0 in their row bits.
uint8_t key_matrix_scan(Emulator& emu, uint8_t select);
