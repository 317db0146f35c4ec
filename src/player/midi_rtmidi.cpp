// MIDI input on RtMidi.
#include "player/midi.h"
#include "player/midi_funnel.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "player/library_messages.h"

namespace {

constexpr const char* kClientName = "Orvale SC55";
constexpr const char* kPortName = "Orvale SC55";
constexpr unsigned kQueueSizeLimit = 1024;  // no effect: a callback is installed

std::unique_ptr<RtMidiIn> midi_in;  // the open input, or none
MidiFunnel* midi_funnel = nullptr;  // where midi_callback appends; set before any callback
unsigned midi_in_port = 0;          // the port midi_in opened

// Our own ports (-vport), one input per back end; each feeds the queue given
// as its callback's user data.
std::vector<std::unique_ptr<RtMidiIn>> virtual_ins;

void midi_callback(double /*time_stamp*/, std::vector<unsigned char>* message, void* /*user_data*/) {
    if (message && !message->empty()) midi_funnel->push(message->data(), message->size());
}

// The queue's producers exclude each other, so several inputs may feed one
// queue at once and every message still enters it whole.
void virtual_callback(double /*time_stamp*/, std::vector<unsigned char>* message, void* user_data) {
    if (message && !message->empty())
        static_cast<MidiFunnel*>(user_data)->push(message->data(), message->size());
}

// While a virtual port is being set up, a back end's complaint (no ALSA
// sequencer, no JACK server) is kept for the one line that reports it.
void remember_error(RtMidiError::Type /*type*/, const std::string& error_text, void* user_data) {
    auto* first = static_cast<std::string*>(user_data);
    if (first->empty()) *first = error_text;
}

void midi_error_callback(RtMidiError::Type /*type*/, const std::string& error_text, void* /*user_data*/) {
    std::fprintf(stderr, "RtMidi: Error has occured: %s\n", error_text.c_str());
    std::fflush(stderr);
}

void report_failure() {
    std::fprintf(stderr,
                 "ERROR: Failed to initialize the MIDI Input.\nWARNING: Continuing without MIDI Input...\n");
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
    LibraryWarningsHidden quiet;  // the warnings of back ends that cannot start here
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

bool midi_open(MidiFunnel& queue, uint32_t midi_port) {
    if (midi_in) {
        std::printf("MIDI already running\n");
        report_failure();
        return false;
    }

    midi_funnel = &queue;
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
        midi_in_port = midi_port;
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

std::string midi_opened_port() {
    if (!midi_in) return "";
    std::string name;
    try {
        name = midi_in->getPortName(midi_in_port);
    } catch (const RtMidiError& e) {
        midi_error_callback(e.getType(), e.getMessage(), nullptr);
    }
    return std::to_string(midi_in_port) + ": " + name + " (" +
           RtMidi::getApiDisplayName(midi_in->getCurrentApi()) + ")";
}

namespace {

// The names of the ports that outputs of `api` can send to (inputs such as
// ours), as the back end shows them; empty when it cannot say.
std::vector<std::string> destination_names(RtMidi::Api api) {
    std::vector<std::string> names;
    std::string ignored;
    LibraryWarningsHidden quiet;
    try {
        RtMidiOut probe(api, "Orvale SC55 probe");
        probe.setErrorCallback(remember_error, &ignored);
        const unsigned count = probe.getPortCount();
        for (unsigned i = 0; i < count; ++i) names.push_back(probe.getPortName(i));
    } catch (const RtMidiError&) {
    }
    return names;
}

}  // namespace

int midi_open_virtual(MidiFunnel& queue, FILE* out) {
    struct Backend {
        RtMidi::Api api;
        const char* name;   // in "JACK port ..."
        const char* where;  // in "not created on ..."
    };
    const Backend backends[] = {{RtMidi::LINUX_ALSA, "ALSA sequencer", "the ALSA sequencer"},
                                {RtMidi::UNIX_JACK, "JACK", "JACK"}};
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    int created = 0;
    for (const Backend& b : backends) {
        std::string problem;
        if (std::find(compiled.begin(), compiled.end(), b.api) == compiled.end()) {
            std::fprintf(out, "MIDI input not created on %s: RtMidi is built without it\n", b.where);
            continue;
        }
        try {
            std::unique_ptr<RtMidiIn> in;
            {
                LibraryWarningsHidden quiet;
                in = std::make_unique<RtMidiIn>(b.api, kClientName, kQueueSizeLimit);
            }
            in->setErrorCallback(remember_error, &problem);
            // Counting the ports makes the JACK input connect to its server;
            // without one it complains here, and no port can be made.
            in->getPortCount();
            std::vector<std::string> before;
            if (problem.empty()) {
                before = destination_names(b.api);
                in->ignoreTypes(false, false, false);
                in->setCallback(virtual_callback, &queue);
                in->openVirtualPort(kMidiVirtualPortName);
            }
            if (problem.empty()) {
                in->setErrorCallback(midi_error_callback, nullptr);
                virtual_ins.push_back(std::move(in));
                // The name others connect to, as the back end shows it: the
                // port that was not there before. The server may have renamed
                // the client when another program has the name already.
                std::string name = std::string(kClientName) + ":" + kMidiVirtualPortName;
                for (const std::string& n : destination_names(b.api))
                    if (std::find(before.begin(), before.end(), n) == before.end() &&
                        n.find(kMidiVirtualPortName) != std::string::npos)
                        name = n;
                std::fprintf(out, "MIDI input created: %s port %s\n", b.name, name.c_str());
                ++created;
                continue;
            }
        } catch (const RtMidiError& e) {
            if (problem.empty()) problem = e.getMessage();
        }
        std::fprintf(out, "MIDI input not created on %s: %s\n", b.where, problem.c_str());
    }
    std::fflush(out);
    return created;
}

void midi_close_virtual() {
    for (auto& in : virtual_ins) {
        try {
            in->closePort();
        } catch (const RtMidiError& e) {
            midi_error_callback(e.getType(), e.getMessage(), nullptr);
        }
    }
    virtual_ins.clear();
}

void midi_list_ports(FILE* out) {
    std::unique_ptr<RtMidiIn> in;
    unsigned count = 0;
    try {
        in = create_input();
        if (in) count = in->getPortCount();
    } catch (const RtMidiError& e) {
        midi_error_callback(e.getType(), e.getMessage(), nullptr);
        count = 0;
    }
    if (count == 0) {
        std::fprintf(out, "MIDI input ports: none\n");
    } else {
        std::fprintf(out, "MIDI input ports (%s), as -p:<number> takes them:\n",
                     RtMidi::getApiDisplayName(in->getCurrentApi()).c_str());
        for (unsigned i = 0; i < count; ++i) {
            std::string name;
            try {
                name = in->getPortName(i);
            } catch (const RtMidiError&) {
                name = "?";
            }
            std::fprintf(out, "  %u: %s\n", i, name.c_str());
        }
    }
    std::fflush(out);
}
