// One emulated unit: every hardware record of the machine in one context.
//
// All emulation functions take the context first (`mcu_step(emu)`,
// `pcm_write(emu, offset, value)`), so several units can live in one process.
// The read-only ROM images may be shared between units.
//
// Threading: an Emulator belongs to the thread that runs its work loop. The
// frame sink and the button mask are that thread's alone; the only field
// touched from other threads is the MIDI queue's producer side (its record
// documents the rule). A live front end reads the LCD and posts the JV-880's
// front-panel causes only while it holds the machine between renders.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "lcd/lcd.h"
#include "machine/buttons.h"
#include "machine/frame_sink.h"
#include "machine/midi_queue.h"
#include "machine/rom.h"
#include "mcu/mcu.h"
#include "pcm/pcm.h"
#include "periph/adc.h"
#include "periph/bus.h"
#include "periph/serial.h"
#include "periph/timer.h"
#include "submcu/submcu.h"

struct Debugger;

struct Emulator {
    // Configuration, fixed once the ROM set is chosen.
    RomSet rom_set = RomSet::SC55mk2;
    ModelFlags flags;
    std::shared_ptr<const RomImages> roms;  // read-only, may be shared

    // Main MCU core.
    McuState mcu;
    Operand operand;  // the general operand of the instruction being executed

    // Board memories and registers, on-chip peripherals.
    Board board;
    OnChipRegisters devregs;
    Timers timers;
    SerialPort serial;
    AdcState adc;

    // Sub-MCU and the memory it shares with the main MCU.
    SubMcuState sm;
    LinkMemory link;
    SmQuietPlan sm_quiet{};  // the work loop's cache of sm_run's quick return

    // Sound chip.
    PcmChip pcm;

    // Front panel.
    LcdController lcd;
    ButtonMask buttons;

    // Links to the host: sound frames out, MIDI bytes in.
    FrameSink sink;
    MidiQueue midi;

    // Where the machine's own diagnostics go ("Unknown read ...", ...): to
    // `diag_fn` when it is set (one formatted line per call), else to `out`
    // (nullptr: discarded).
    FILE* out = stdout;
    void (*diag_fn)(void* user, const char* text) = nullptr;
    void* diag_user = nullptr;

    // Trace, watch and LCD log (debugger/debugger.h); null when none is on. The
    // front ends run debug_work_pass instead of work_pass while it is set.
    Debugger* debug = nullptr;
};

inline void pcm_update(Emulator& emu, uint64_t now) {
    if (emu.pcm.time < now) pcm_run_due_periods(emu, now);
}

// A new, zeroed unit with the given configuration and images. The caller
// resets it with emu_reset before the first pass.
std::unique_ptr<Emulator> emu_create(RomSet set, std::shared_ptr<const RomImages> roms);

// Start-up reset of the whole machine: main MCU with its on-chip register
// reset values, sub-MCU, sound chip.
void emu_reset(Emulator& emu);

// printf-style output of the machine's own diagnostics (see Emulator::out).
void emu_printf(Emulator& emu, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
