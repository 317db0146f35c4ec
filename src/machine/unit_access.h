// The unit as the programs of this tree still drive it from inside: the
// machine's own record in view (machine()), the ROM images as RomImages, and
// the buttons under the computer keys the player binds them to. Internal:
// never installed. The library's public face is include/orvale/sc55.h (C)
// and include/orvale/sc55.hpp (C++), which a program uses instead of this.
//
// A unit runs the owner's firmware and wave-ROM dumps on the emulated
// hardware. A front end opens a unit, posts MIDI bytes into it, renders
// frames out of it and, where it likes, shows its LCD and presses its
// front-panel buttons:
//
//     #include "machine/unit_access.h"
//
//     std::string error;
//     auto unit = orvale::Unit::open("/path/to/roms", std::nullopt, &error);  // model detected
//     if (!unit) { std::fprintf(stderr, "%s\n", error.c_str()); return 1; }
//     std::vector<int16_t> frames(2 * unit->sample_rate());                  // one second
//     unit->render(frames.data(), unit->sample_rate() / 2);                   // let it boot
//     const uint8_t note_on[] = {0x90, 60, 100};
//     unit->post_midi(note_on, sizeof note_on);
//     unit->render(frames.data(), unit->sample_rate());
//
// Time inside a unit is counted in the frames it renders at its native rate
// (sample_rate()): MIDI bytes posted between two render calls reach the
// emulated serial receiver at that point of the unit's time, exactly as if
// they had arrived on a MIDI cable then. The frames are those the emulated
// sound chip outputs, whatever block sizes render() is called with.
//
// Threading: a Unit is used by one thread at a time (it may move between
// threads). Several units may run at once, each on its own thread, sharing
// one Roms. Roms is immutable and may be shared freely.
//
// Nothing here names a media, MIDI, audio-file or resampling library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Emulator;   // the emulated machine's record (src/machine/emulator.h)
struct RomImages;  // the images in memory (src/machine/rom.h)

// In a namespace of its own, so that it never meets the public C++ layer's
// classes of the same names (orvale/sc55.hpp) in one program; the programs
// that still use it name it orvale::Unit as before.
namespace orvale::inside {

// The nine models, in the order in which a ROM directory is searched.
enum class Model : int {
    SC55mk2 = 0,
    SC55st = 1,
    SC55mk1 = 2,
    CM300 = 3,  // CM-300 / SCC-1
    JV880 = 4,
    SCB55 = 5,
    RLP3237 = 6,
    SC155 = 7,
    SC155mk2 = 8,
};
inline constexpr int kModelCount = 9;

// "SC-55mk2", "CM-300/SCC-1", ...
const char* model_name(Model model);
// The short name the programs take: "mk2", "st", "mk1", "cm300", "jv880",
// "scb55", "rlp3237", "sc155", "sc155mk2".
const char* model_key(Model model);
std::optional<Model> model_from_key(std::string_view key);
// 64000 Hz on the SC-55mk1, CM-300/SCC-1, SC-155 and JV-880; 66207 Hz on the others.
uint32_t model_native_rate(Model model);
// The ROM files a model's directory holds, by slot (0 main ROM 1, 1 main
// ROM 2, 2-3 wave ROMs, 4 wave ROM 3 / sub-MCU ROM / JV-880 expansion,
// 5 JV-880 card); nullptr where the model has no such file.
const char* model_file_name(Model model, int slot);
inline constexpr int kRomSlotCount = 6;

// One ROM set's images, read, checked and descrambled; read-only and
// shareable between units and threads.
class Roms {
   public:
    Model model() const { return model_; }
    const std::shared_ptr<const RomImages>& images() const { return images_; }

    Roms(Model model, std::shared_ptr<const RomImages> images) : model_(model), images_(std::move(images)) {}

   private:
    Model model_;
    std::shared_ptr<const RomImages> images_;
};

// Loads a ROM set from a directory: `model`, or when empty the first model
// whose files are all there (SC-55mk2 when none is), as the player detects.
// On failure returns nullptr and sets *error (when given) to the line the
// player prints, without its newline, e.g. "FATAL ERROR: One of required
// data ROM files is missing: /roms/rom1.bin." Informative lines (the
// JV-880's optional images that were not found) are appended to *info.
std::shared_ptr<const Roms> load_roms(const std::string& directory, std::optional<Model> model,
                                      std::string* error = nullptr, std::string* info = nullptr);

// The same from files already in memory: files[slot] holds the bytes of the
// file model_file_name(model, slot) names, as on disk (an empty span is a
// missing file). Nothing is kept of `files` after the call.
std::shared_ptr<const Roms> load_roms(Model model, std::span<const std::span<const uint8_t>> files,
                                      std::string* error = nullptr, std::string* info = nullptr);

class Unit {
   public:
    // A unit of the set's model, reset and ready to run. With `reset` false
    // the machine is left zeroed for a front end that resets it itself
    // (emu_reset) once its own devices are up, as the live player does.
    static std::unique_ptr<Unit> create(std::shared_ptr<const Roms> roms, bool reset = true);
    // load_roms(directory, model), then create.
    static std::unique_ptr<Unit> open(const std::string& directory, std::optional<Model> model,
                                      std::string* error = nullptr);

    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    Model model() const;
    const char* name() const;      // model_name(model())
    uint32_t sample_rate() const;  // frames per second of render()'s output
    const Roms& roms() const;

    // Power-on reset of the whole machine: the emulated hardware, pending
    // MIDI bytes and frames not yet rendered are dropped.
    void reset();

    // --- MIDI in --------------------------------------------------------------
    // Takes bytes in order, as many as the unit's 8192-byte MIDI queue has
    // room for, and returns how many it took; it never overwrites bytes the
    // firmware has not read yet. Bytes not taken are for a later call, after
    // some frames have been rendered.
    size_t post_midi(const uint8_t* bytes, size_t count);
    size_t midi_room() const;  // bytes post_midi would take now

    // --- Frames out -----------------------------------------------------------
    // Runs the machine until it has output `frames` more stereo frames and
    // writes them interleaved (left, right). Floats are the 16-bit values
    // divided by 32768.
    void render(int16_t* out, size_t frames);
    void render(float* out, size_t frames);

    // --- Front panel ------------------------------------------------------------
    // Whether the model has an LCD that shows text (the SC-55-type panel of
    // the SC-55mk1, SC-55mk2, SC-155 and SC-155mk2, and the JV-880).
    bool has_text_lcd() const;
    // The characters the LCD shows, one string per line as the panel lays
    // them out (SC-55 panel: a line of 19, then three of 6; JV-880: two of
    // 24), as the controller's character codes (ASCII for letters, digits
    // and punctuation; codes below 0x10 are the firmware's own glyphs).
    // Empty without a text LCD.
    std::vector<std::string> lcd_text() const;
    // The panel picture: lcd_width() x lcd_height() pixels, rows from the
    // top, 4 bytes per pixel in memory order R, G, B, A (A = 0xFF). With a
    // `background` (the same size and format, e.g. back.data's pixels) the
    // SC-55 panel is drawn over it, else over black.
    int lcd_width() const;
    int lcd_height() const;
    void lcd_picture(uint8_t* rgba, const uint8_t* background = nullptr) const;

    // The front-panel buttons, named after the computer keys the player binds
    // them to: "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "[", "A", "S",
    // "D", "F", "G", "H", "J", "K" on the SC-55-type models; "P", "Left",
    // "Right", "Tab", "Q", "A", "W", "E", "R", "T", "S", "D", "F", "G" and the
    // two cause keys "," and "." on the JV-880. Names are not case-sensitive.
    static std::vector<std::string> button_names(Model model);
    // false for a name the model has no button of.
    bool press(std::string_view button);
    bool release(std::string_view button);

    // --- Diagnostics ------------------------------------------------------------
    // The machine's own lines ("Unknown read ...") go to standard output by
    // default. A callback gets each formatted line instead (called on the
    // rendering thread, inside render()); nullptr discards them.
    using DiagnosticFn = void (*)(void* user, const char* line);
    void set_diagnostics(DiagnosticFn fn, void* user);
    void set_diagnostics(std::FILE* stream);  // nullptr discards

    // --- Inside the machine -------------------------------------------------------
    // The emulated machine itself, for front ends that pace it on their own
    // (the live player's work thread and audio ring). Not needed otherwise.
    Emulator& machine();
    const Emulator& machine() const;

   private:
    struct State;
    explicit Unit(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace orvale::inside

namespace orvale {
using namespace orvale::inside;
}  // namespace orvale
