// Command-line settings of the live player and their parser.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/midi_queue.h"
#include "machine/rom.h"


struct Options {
    uint32_t midi_port = 0;     // -p:
    int32_t audio_device = -1;  // -a:, -1: the system's default device
    int32_t page_size = 512;    // -ab:, audio page size, in 16-bit values
    int32_t page_count = 32;    // -ab:
    RomSet rom_set = RomSet::SC55mk2;
    bool autodetect = true;  // cleared by every ROM-set option
    ResetMode reset_mode = ResetMode::None;
    std::string rom_dir;  // -romdir:, the directory of the ROM files and back.data; empty: the base-path search

    // The live player's MIDI ports, lists and song playback.
    bool midi_port_given = false;  // a -p: option was given (with -vport only that port is opened besides)
    bool virtual_port = false;     // -vport: a MIDI input port of our own that others connect to
    bool list_midi = false;        // -listmidi: print the MIDI input ports, exit 0
    bool list_audio = false;       // -listaudio: print the audio output devices, exit 0
    std::string play_path;         // -play:, a Standard MIDI File played through the unit; empty: none
    bool loop = false;             // -loop: the song starts again at its end
    bool verbose = false;          // -verbose: the sound and MIDI libraries' own messages on standard error
};

// Applies argv[1] .. argv[argc - 1] to `opts`, one argument after another;
// later arguments override earlier ones and unknown arguments are ignored.
// Returns true as soon as a help option (-h, -help, --help) is met: the
// caller then prints the usage text and ends with 0, doing nothing else.
// Pure: prints nothing, touches nothing but `opts`.
bool options_parse(int argc, const char* const* argv, Options& opts);

// Watching the machine run (debugger/debugger.h): -trace:FILE (a line per
// main-MCU instruction), -watch:ADDR[-ADDR] (the writes into a main-MCU
// address range), -lcdlog:FILE (the LCD's text each time it changes). Empty:
// off. Kept apart from Options, and out of the usage text, so that neither
// changes; options_parse ignores these arguments like any unknown one.
struct DebugOptions {
    std::string trace_path;
    std::string watch_range;
    std::string lcd_log_path;
    bool any() const { return !trace_path.empty() || !watch_range.empty() || !lcd_log_path.empty(); }
};

// Picks those three out of argv[1] .. argv[argc - 1]; the last of each wins.
// Pure, like options_parse.
void options_parse_debug(int argc, const char* const* argv, DebugOptions& opts);

// The decimal integer at the start of `text`: optional leading white space
// and sign, then digits up to the first non-digit; no digits gives 0.
// Values beyond the 32-bit range are clamped to it.
int32_t options_parse_int(const char* text);

// The usage text, exactly as the program prints it.
std::string options_usage_text();
void options_print_usage(FILE* out);
