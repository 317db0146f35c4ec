// Audio output: the device that plays the sample ring.
//
// audio_format_name is plain code; audio_open, audio_callback and
// audio_close live in audio_sdl.cpp and only the live player links them.
//
// Threading: audio_open and audio_close run on the main thread. From
// audio_open on, audio_callback runs on the media library's audio thread,
// concurrently with the work thread that fills the ring; it takes no lock
// and never waits (see orvale/live.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include <orvale/live.h>

struct Options;

// "U8", "S16LSB", ... for the media library's audio format codes; "UNK" for others.
const char* audio_format_name(uint16_t code);

// ---------------------------------------------------------------------------
// Live program only (audio_sdl.cpp).

// Makes `live`, the unit's live runner with its ring from the -ab: options,
// chooses and opens the output device (-a:) at the unit's rate, prints
// "Audio device", "Audio Requested" and "Audio Actual", and starts playback
// of the silent ring. On failure prints the reason and "FATAL ERROR: Failed
// to open the audio stream.\n" on standard error, leaves `live` empty and
// returns 0; the caller ends the program with exit code 2.
uint32_t audio_open(orvale_unit* unit, const Options& options, orvale_live*& live);

// The device's pull callback: len / 2 values out of the runner's ring
// (orvale_live_pull). The user-data pointer is ignored.
void audio_callback(void* userdata, uint8_t* out, int len);

// Closes the device (its callback no longer runs afterwards), then frees the
// runner and its ring. The runner's work thread must have been stopped.
void audio_close(uint32_t device, orvale_live*& live);

// Prints the output devices of the initialised audio subsystem, numbered as
// -a: takes them (-1 is the default device).
void audio_list_devices(FILE* out = stdout);
