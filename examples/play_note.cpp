// Plays one note on an emulated unit and writes the sound to a raw file.
//
//   play_note ROM_DIRECTORY OUTPUT.raw
//
// The output is interleaved stereo, signed 16-bit little-endian, at the unit's
// own rate (printed); `sox -t raw -r RATE -e signed -b 16 -c 2 OUTPUT.raw out.wav`
// turns it into a WAV file.
#include "machine/unit_access.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ROM_DIRECTORY OUTPUT.raw\n", argv[0]);
        return 2;
    }
    std::string error;
    auto unit = orvale::Unit::open(argv[1], std::nullopt, &error);  // the model is detected
    if (!unit) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const size_t rate = unit->sample_rate();
    std::vector<int16_t> frames(2 * 3 * rate);  // three seconds

    unit->render(frames.data(), rate);  // one second for the firmware to boot, not kept
    const uint8_t note_on[] = {0x90, 60, 100}, note_off[] = {0x80, 60, 0};
    unit->post_midi(note_on, sizeof note_on);
    unit->render(frames.data(), rate);  // middle C for a second...
    unit->post_midi(note_off, sizeof note_off);
    unit->render(frames.data() + 2 * rate, 2 * rate);  // ...and its release

    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(frames.data(), sizeof frames[0], frames.size(), out) != frames.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%s: %zu frames at %zu Hz from a %s\n", argv[2], frames.size() / 2, rate, unit->name());
    return 0;
}
