// The PCM sound generator: register window, wave-ROM decoder, ramps, voices,
// effects and output.
//
// Everything here runs on the work thread: the MCU's register accesses
// (pcm_read / pcm_write, through the bus decoder) and pcm_update, one after
// the other, never overlapping. Nothing is locked and nothing is shared with
// another thread: the output stage appends its frames to the board's sink.
//
// Map of the folder:
//   registers.cpp  pcm_reset, pcm_write, pcm_read, the wave-ROM bank decoder
//   ramp.h         the ramp generator (envelopes, cutoff, reverb feedback); ramp.cpp pcm_ramp_step
//   voice.h        the voice engine (one voice slot); voice.cpp its entry points
//   lanes.h        the arithmetic of the playing voices, several slots at a time;
//                  lanes.cpp its plain and AVX2 forms
//   effects.cpp    pcm_effects_step (reverb, chorus, chorus oscillator)
//   period.cpp     pcm_run_due_periods (pcm_update): period loop, output stage, mixing rows
//   arith.h        the chip's fixed-point operations (20-bit values, SAT, MUL, ...)
//   slot_words.h   names of the slot words and their fields (slot::kAddress, ...)
//   internal.h     the wave-ROM decoder and the effect processor's per-period form
#pragma once

#include <cstdint>

#include "pcm/slot_words.h"

struct Emulator;

// Slot words: ram1[s][i] is long word i of slot s, ram2[s][i] short word i,
// with i one of the names in slot_words.h. Voice slots are 0-27, effect
// slots 28-31. A "20-bit value" is a two's
// complement number in the low 20 bits of a word.
struct PcmChip {
    uint32_t ram1[32][8];    // MCU writes 20 bits; the chip stores some results as 32-bit values
    uint16_t ram2[32][16];   // words 12-15 are never used
    uint8_t select;          // 5 bits: slot reached by the ram1/ram2 registers
    uint32_t enable_stage;   // 28 bits, one per voice slot, as written by the MCU
    uint32_t enable_commit;  // copy of enable_stage taken by a read of registers 0x00-0x03
    bool enable_pending;     // enable_stage written since the last commit
    uint32_t write_latch;    // 20 bits, shared by every ram1 and ram2 write
    uint32_t read_latch;     // loaded by the ram1/ram2 read requests
    uint32_t rom_address;    // 24 bits: wave-ROM address for MCU reads
    uint8_t rom_data;        // byte fetched at rom_address
    uint8_t output_mode;  // register 0x3C: word format, dither, noise shaping; bit 6: two frames per period
    uint8_t slot_mode;    // register 0x3D: bits 0-4 last slot n, bit 5 bank-field position
    uint32_t irq_slot;    // slot that raised the last voice interrupt
    bool irq_pending;     // voice interrupt raised and not yet acknowledged
    bool started;         // 0 until the end of the first sample period after reset
    uint16_t delay_counter;       // 14 bits, falls by one per period; base of every work-RAM address
    uint64_t time;                // MCU cycles: when the next sample period is due
    uint16_t effect_ram[16384];   // the effect processor's delay memory (16-bit floating words)
    uint32_t mix_l, mix_r;        // 20-bit main-mix sums of the last period, played by the next
    uint32_t send_rev, send_cho;  // 20-bit effect sends of the last period, used by the next
};

// --- registers.cpp ---------------------------------------------------------

// Zero the whole chip (start-up reset).
void pcm_reset(Emulator& emu);
// One MCU write / read in the chip's 64-byte window (offset 0-63).
void pcm_write(Emulator& emu, uint8_t offset, uint8_t value);
uint8_t pcm_read(Emulator& emu, uint8_t offset);
// The wave-ROM byte at a 24-bit chip address through the model's bank decoder.
uint8_t pcm_rom_read(const Emulator& emu, uint32_t address);

// --- period.cpp ------------------------------------------------------------

// Runs every sample period due before MCU cycle `now` and appends its frames
// to emu.sink. When the sink has no storage (size < 2, no audio output) the
// frames are dropped and the chip runs on as usual. It is called after every
// MCU step, and a call with no period due costs only the comparison of `now`
// with the chip's time, so that part is inline: defined in
// machine/emulator.h, after the record whose chip time it reads.
void pcm_run_due_periods(Emulator& emu, uint64_t now);
inline void pcm_update(Emulator& emu, uint64_t now);

