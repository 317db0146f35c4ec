// The live player: orvale-sc55.
#include "app/startup.h"

int main(int argc, char** argv) {
    AppConfig config;
    if (std::optional<int> code = app_prepare(argc, argv, config)) return *code;

    // The media library, audio output, MIDI input, window, machine reset,
    // work thread and main loop follow here.
    return 0;
}
