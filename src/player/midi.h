// The host's MIDI input: one port of the host's MIDI service, whose bytes are
// appended unchanged, message by message, to a MidiFunnel (player/midi_funnel.h).
//
// Only the live player links this (midi_rtmidi.cpp, on RtMidi); the work
// thread hands the funnel's bytes on to the unit.
//
// Threading: midi_open and midi_close are called by the main thread, once
// each, at start-up and at shutdown. Between the two, the MIDI library's
// input thread appends to the funnel (one of its producers); the funnel
// must outlive midi_close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class MidiFunnel;

// Opens input port `midi_port` (out-of-range numbers fall back to port 0)
// of the first MIDI back end that can start and has input ports, and feeds
// `queue` from it. Returns false, after printing the failure warning, when
// there is no input port at all or an input is already open; the program
// then runs on without MIDI input.
bool midi_open(MidiFunnel& queue, uint32_t midi_port);

// Closes the port and destroys the input, if one exists. No callback runs
// after it returns.
void midi_close();

// ---------------------------------------------------------------------------
// Beside the single input above: ports of our own, lists, and reports.

// The name of our own input ports, on every back end.
inline constexpr const char* kMidiVirtualPortName = "Orvale SC55";

// Creates our own input port "Orvale SC55" on the ALSA sequencer and, where a
// JACK server runs, on JACK (one input each), feeding `queue`; other programs
// connect to them. Prints one line on `out` for each back end: the port it
// created, or why it has none. Returns the number of ports created.
//
// Threading: called by the main thread, once, like midi_open (before or
// beside it). Each back end's own thread then appends to `queue`, alongside
// midi_open's input; the funnel's producers exclude each other message by
// message. The funnel must outlive midi_close_virtual.
int midi_open_virtual(MidiFunnel& queue, FILE* out = stdout);

// Closes the ports midi_open_virtual created. No callback runs after it returns.
void midi_close_virtual();

// After a successful midi_open: "<number>: <port name> (<back end>)" of the
// port it opened.
std::string midi_opened_port();

// Prints the input ports of the back end midi_open would choose, numbered as
// -p: takes them, or that there are none.
void midi_list_ports(FILE* out = stdout);
