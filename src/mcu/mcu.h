// The main microcontroller: registers, flags, decoder, instructions,
// interrupts and the step.
#pragma once

#include <cstdint>

struct Emulator;

// Index into McuState::request: the vector and priority field of each source.
enum InterruptSource : int {
    Nmi = 0,
    External0 = 1,
    External1 = 2,
    Frt1CompareA = 4,
    Frt1CompareB = 5,
    Frt1Overflow = 6,
    Frt2CompareA = 8,
    Frt2CompareB = 9,
    Frt2Overflow = 10,
    Frt3CompareA = 12,
    Frt3CompareB = 13,
    Frt3Overflow = 14,
    Timer8CompareA = 15,
    Timer8CompareB = 16,
    Timer8Overflow = 17,
    AdcEnd = 18,
    SerialReceive = 19,
    SerialTransmit = 20,
};

struct McuState {
    uint16_t r[8];
    uint16_t pc;
    uint16_t sr;
    uint8_t cp, dp, ep, tp, br;
    bool sleeping;
    bool skip_interrupt_check;
    int32_t pending_exception;  // -1 none, 0 address error, 1 invalid instruction, 2 trace
    uint8_t request[21];        // indexed by InterruptSource
    uint8_t trap_request[16];
    uint64_t cycles;            // MCU cycles since reset, 12 per step
};

enum class OperandKind : uint8_t { Register, Memory, Immediate };

struct Operand {
    OperandKind kind;
    uint8_t reg;
    bool word;
    uint8_t page;
    uint16_t offset;
    uint16_t immediate;
    bool extended;
};

void mcu_reset(Emulator& emu);
void mcu_step(Emulator& emu);
void mcu_set_request(Emulator& emu, int source, bool active);
