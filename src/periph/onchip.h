// The MCU's 128-byte on-chip register file behind 0xFF80-0xFFFF, the names
// of the registers this system gives a meaning, and the dispatcher that
// routes register accesses with side effects to their devices.
//
// Threading: work thread only.
#pragma once

#include <cstdint>

struct Emulator;

// Register index = bus offset - 0xFF80. Registers with side effects are
// dispatched by devreg_read and devreg_write; every other index is plain
// storage here.
struct OnChipRegisters {
    uint8_t regs[128];
};

// Register indexes (bus address - 0xFF80).
namespace onchip {

constexpr uint8_t kPortPins = 0x00;  // 0xFF80: port pins, read all high
constexpr uint8_t kKeyRows = 0x0E;   // 0xFF8E: the JV-880's key-matrix rows

// Free-running timers 1-3: block 0x10 * n, registers at these offsets in it.
constexpr uint8_t kFrt1 = 0x10, kFrt2 = 0x20, kFrt3 = 0x30;
constexpr uint8_t kFrtControl = 0x0;
constexpr uint8_t kFrtStatus = 0x1;
constexpr uint8_t kFrtCounterHigh = 0x2, kFrtCounterLow = 0x3;
constexpr uint8_t kFrtCompareAHigh = 0x4, kFrtCompareALow = 0x5;
constexpr uint8_t kFrtCompareBHigh = 0x6, kFrtCompareBLow = 0x7;
constexpr uint8_t kFrtCaptureHigh = 0x8, kFrtCaptureLow = 0x9;
constexpr uint8_t kFrtEnd = 0x40;  // one past the last timer block

// 8-bit timer.
constexpr uint8_t kTimer8Control = 0x50;
constexpr uint8_t kTimer8Status = 0x51;
constexpr uint8_t kTimer8CompareA = 0x52;
constexpr uint8_t kTimer8CompareB = 0x53;
constexpr uint8_t kTimer8Counter = 0x54;

// Serial port.
constexpr uint8_t kSerialMode = 0x58;     // storage
constexpr uint8_t kSerialBitRate = 0x59;  // storage
constexpr uint8_t kSerialControl = 0x5A;  // bits 4 rx enable, 5 tx enable, 6 rx request, 7 tx request
constexpr uint8_t kTransmitData = 0x5B;   // storage; the bytes go nowhere
constexpr uint8_t kSerialStatus = 0x5C;   // bit 7 transmit empty, bit 6 receive full
constexpr uint8_t kReceiveData = 0x5D;

// A/D converter: data pairs 0-3 (high byte, low byte) and the control register.
constexpr uint8_t kAdcData = 0x60;  // pair p at kAdcData + 2 * p
constexpr uint8_t kAdcControl = 0x68;

// Interrupt controller: priority levels (two three-bit fields each) and the
// enable register of the two external requests.
constexpr uint8_t kPriorityA = 0x70;        // bits 6-4 External0, 2-0 External1
constexpr uint8_t kPriorityB = 0x71;        // bits 6-4 timer 1, 2-0 timer 2
constexpr uint8_t kPriorityC = 0x72;        // bits 6-4 timer 3, 2-0 8-bit timer
constexpr uint8_t kPriorityD = 0x73;        // bits 6-4 serial port, 2-0 A/D converter
constexpr uint8_t kRamControl = 0x79;       // bit 7: on-chip RAM enabled
constexpr uint8_t kInterruptEnable = 0x7C;  // bit 5 External0, bit 6 External1

// The port with a direction register.
constexpr uint8_t kPortDirection = 0x7E;
constexpr uint8_t kPortData = 0x7F;

}  // namespace onchip

// On-chip register access with side effects, index = bus offset - 0xFF80
// (0x00-0x7F): ports 0x00, 0x0E and 0x7F, the timers, the serial status and
// receive data, the A/D control register; every other index is plain storage
// in OnChipRegisters.
uint8_t devreg_read(Emulator& emu, uint8_t index);
void devreg_write(Emulator& emu, uint8_t index, uint8_t value);
