// MIDI input on RtMidi.
#include <rtmidi/RtMidi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "player/midi.h"
#include "machine/midi_queue.h"

namespace {

constexpr const char* kClientName = "Orvale SC55";
constexpr const char* kPortName = "Orvale SC55";
constexpr unsigned kQueueSizeLimit = 1024;  // no effect: a callback is installed

std::unique_ptr<RtMidiIn> midi_in;  // the open input, or none
MidiQueue* midi_queue = nullptr;    // where midi_callback appends; set before any callback

void midi_callback(double /*time_stamp*/, std::vector<unsigned char>* message, void* /*user_data*/) {
    if (message && !message->empty()) midi_queue_push(*midi_queue, message->data(), message->size());
}

void midi_error_callback(RtMidiError::Type /*type*/, const std::string& error_text, void* /*user_data*/) {
    std::fprintf(stderr, "RtMidi: Error has occured: %s\n", error_text.c_str());
    std::fflush(stderr);
}

void report_failure() {
    std::fprintf(stderr, "ERROR: Failed to initialize the MIDI Input.\nWARNING: Continuing without MIDI Input...\n");
    std::fflush(stderr);
}

// RtMidi left to choose its back end tries ALSA first and throws from its
// constructor when the ALSA sequencer cannot be opened, without going on to
// JACK. So try every compiled back end in the library's order and take the
// first that starts and has input ports; when none has ports, the first that
// started (its port count is then 0 and midi_open takes the no-input path).
// The error callback goes in right after construction, so that what a back
// end reports while it is probed arrives as our error line rather than as an
// exception.
std::unique_ptr<RtMidiIn> create_input() {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    std::unique_ptr<RtMidiIn> first_started;
    for (RtMidi::Api api : apis) {
        if (api == RtMidi::RTMIDI_DUMMY) continue;
        try {
            auto in = std::make_unique<RtMidiIn>(api, kClientName, kQueueSizeLimit);
            in->setErrorCallback(midi_error_callback, nullptr);
            if (in->getPortCount() > 0) return in;
            if (!first_started) first_started = std::move(in);
        } catch (const RtMidiError&) {
            // This back end cannot start here (RtMidi has printed why); try the next.
        }
    }
    return first_started;
}

}  // namespace

bool midi_open(MidiQueue& queue, uint32_t midi_port) {
    if (midi_in) {
        std::printf("MIDI already running\n");
        report_failure();
        return false;
    }

    midi_queue = &queue;
    unsigned count = 0;
    try {
        midi_in = create_input();
        if (midi_in) {
            midi_in->ignoreTypes(false, false, false);
            midi_in->setCallback(midi_callback, nullptr);
            count = midi_in->getPortCount();
        }
    } catch (const RtMidiError& e) {
        midi_error_callback(e.getType(), e.getMessage(), nullptr);
        count = 0;
    }

    if (count == 0) {
        std::printf("No midi input\n");
        midi_in.reset();
        report_failure();
        return false;
    }

    if (midi_port >= count) {
        std::printf("Out of range midi port is requested. Defaulting to port 0\n");
        midi_port = 0;
    }

    // A port that fails to open is reported through the error callback only;
    // the input still counts as open and the program runs on.
    try {
        midi_in->openPort(midi_port, kPortName);
    } catch (const RtMidiError& e) {
        midi_error_callback(e.getType(), e.getMessage(), nullptr);
    }
    return true;
}

void midi_close() {
    if (!midi_in) return;
    try {
        midi_in->closePort();
    } catch (const RtMidiError& e) {
        midi_error_callback(e.getType(), e.getMessage(), nullptr);
    }
    midi_in.reset();
}
