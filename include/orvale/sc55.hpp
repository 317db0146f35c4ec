// Orvale SC-55: one emulated sound module as a library (C++ interface).
//
// A thin header-only layer over the C interface (sc55.h): the same library,
// the same rules of time and threading (read them there), with RAII handles,
// std::span and std::string_view. Errors are not thrown: a call that can
// fail returns an empty handle (or false) and, when given one, fills an
// orvale::Error with the status and the message.
//
//     #include <orvale/sc55.hpp>
//
//     orvale::Error error;
//     auto unit = orvale::Unit::open("/path/to/roms", std::nullopt, &error);  // model detected
//     if (!unit) { std::fprintf(stderr, "%s\n", error.message.c_str()); return 1; }
//     std::vector<int16_t> frames(2 * unit->sample_rate());                  // one second
//     unit->render(frames.data(), unit->sample_rate() / 2);                   // let it boot
//     const uint8_t note_on[] = {0x90, 60, 100};
//     unit->post_midi(note_on, sizeof note_on);
//     unit->render(frames.data(), unit->sample_rate());
//
// Nothing here names a media, MIDI, audio-file or resampling library, and
// nothing of the machine's insides is in view.
#pragma once

#include <orvale/debug.h>
#include <orvale/sc55.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvale {

// The library's version at run time ("1.0.0"); the header's is ORVALE_VERSION_STRING.
inline const char* version() { return orvale_version(); }

// The nine models, in the order in which a ROM directory is searched. The
// values are those of the C interface's orvale_model.
enum class Model : int {
    SC55mk2 = ORVALE_MODEL_SC55MK2,
    SC55st = ORVALE_MODEL_SC55ST,
    SC55mk1 = ORVALE_MODEL_SC55MK1,
    CM300 = ORVALE_MODEL_CM300,  // CM-300 / SCC-1
    JV880 = ORVALE_MODEL_JV880,
    SCB55 = ORVALE_MODEL_SCB55,
    RLP3237 = ORVALE_MODEL_RLP3237,
    SC155 = ORVALE_MODEL_SC155,
    SC155mk2 = ORVALE_MODEL_SC155MK2,
};
inline constexpr int kModelCount = ORVALE_MODEL_COUNT;
inline constexpr int kRomSlotCount = ORVALE_ROM_SLOT_COUNT;
inline constexpr size_t kMidiQueueSize = ORVALE_MIDI_QUEUE_SIZE;

enum class Status : int {
    Ok = ORVALE_OK,
    Argument = ORVALE_ERR_ARGUMENT,
    MissingFile = ORVALE_ERR_MISSING_FILE,
    FileSize = ORVALE_ERR_FILE_SIZE,
    Memory = ORVALE_ERR_MEMORY,
};

// What went wrong: the status and the readable message (for a missing ROM
// file the line the live player prints, naming the file).
struct Error {
    Status status = Status::Ok;
    std::string message;
    explicit operator bool() const { return status != Status::Ok; }
};

namespace detail {
// Copies a C error out (when the caller wants it).
inline void take_error(const orvale_error& e, Error* error, std::string* message = nullptr) {
    if (error) *error = Error{static_cast<Status>(e.status), e.message};
    if (message) *message = e.message;
}
}  // namespace detail

// "SC-55mk2", "CM-300/SCC-1", ...
inline const char* model_name(Model model) { return orvale_model_name(int(model)); }
// "mk2", "st", "mk1", "cm300", "jv880", "scb55", "rlp3237", "sc155", "sc155mk2".
inline const char* model_key(Model model) { return orvale_model_key(int(model)); }
inline std::optional<Model> model_from_key(std::string_view key) {
    const int m = orvale_model_from_key(std::string(key).c_str());
    return m < 0 ? std::nullopt : std::optional<Model>(static_cast<Model>(m));
}
// 64000 Hz on the SC-55mk1, CM-300/SCC-1, SC-155 and JV-880; 66207 Hz on the others.
inline uint32_t model_native_rate(Model model) { return orvale_model_native_rate(int(model)); }
// The file at `slot` of a model's directory; nullptr where it has none.
inline const char* model_file_name(Model model, int slot) { return orvale_model_file_name(int(model), slot); }
// Main-MCU cycles per emulated second (the debug logs' clock).
inline uint64_t model_cycles_per_second(Model model) { return orvale_model_cycles_per_second(int(model)); }

// One ROM set's images, read, checked and descrambled; opaque, immutable and
// shareable between units and threads (held through std::shared_ptr).
class Roms {
   public:
    explicit Roms(orvale_roms* handle) : handle_(handle) {}
    ~Roms() { orvale_roms_free(handle_); }
    Roms(const Roms&) = delete;
    Roms& operator=(const Roms&) = delete;

    Model model() const { return static_cast<Model>(orvale_roms_model(handle_)); }
    // Informative lines of the loading (the JV-880's optional images not found).
    const char* info() const { return orvale_roms_info(handle_); }
    orvale_roms* handle() const { return handle_; }

   private:
    orvale_roms* handle_;
};

// Loads a ROM set from a directory: `model`, or when empty the first model
// whose files are all there (SC-55mk2 when none is). nullptr on failure.
// Informative lines are appended to *info.
inline std::shared_ptr<const Roms> load_roms(const std::string& directory, std::optional<Model> model,
                                             Error* error, std::string* info = nullptr) {
    orvale_error e;
    orvale_roms* roms = nullptr;
    if (orvale_roms_load(directory.c_str(), model ? int(*model) : ORVALE_MODEL_DETECT, &roms, &e) != ORVALE_OK) {
        detail::take_error(e, error);
        return nullptr;
    }
    if (error) *error = Error{};
    auto set = std::make_shared<const Roms>(roms);
    if (info) *info += set->info();
    return set;
}
// The same with the message alone, as the programs print it.
inline std::shared_ptr<const Roms> load_roms(const std::string& directory, std::optional<Model> model,
                                             std::string* error = nullptr, std::string* info = nullptr) {
    Error e;
    auto roms = load_roms(directory, model, &e, info);
    if (!roms && error) *error = e.message;
    return roms;
}

// The same from files in memory: files[slot] holds the bytes of the file
// model_file_name(model, slot) names (an empty span is a missing file).
inline std::shared_ptr<const Roms> load_roms(Model model, std::span<const std::span<const uint8_t>> files,
                                             Error* error, std::string* info = nullptr) {
    std::vector<orvale_bytes> bytes(files.size());
    for (size_t i = 0; i < files.size(); ++i) bytes[i] = orvale_bytes{files[i].data(), files[i].size()};
    orvale_error e;
    orvale_roms* roms = nullptr;
    if (orvale_roms_load_memory(int(model), bytes.data(), bytes.size(), &roms, &e) != ORVALE_OK) {
        detail::take_error(e, error);
        return nullptr;
    }
    if (error) *error = Error{};
    auto set = std::make_shared<const Roms>(roms);
    if (info) *info += set->info();
    return set;
}
inline std::shared_ptr<const Roms> load_roms(Model model, std::span<const std::span<const uint8_t>> files,
                                             std::string* error = nullptr, std::string* info = nullptr) {
    Error e;
    auto roms = load_roms(model, files, &e, info);
    if (!roms && error) *error = e.message;
    return roms;
}

// The front-panel buttons of a model, numbered from 0 (see sc55.h for the names).
inline int button_count(Model model) { return orvale_button_count(int(model)); }
inline const char* button_name(Model model, int button) { return orvale_button_name(int(model), button); }
// -1 when the model has no button of that name (case does not matter).
inline int button_find(Model model, std::string_view name) {
    return orvale_button_find(int(model), std::string(name).c_str());
}
inline bool button_is_cause(Model model, int button) { return orvale_button_is_cause(int(model), button) == 1; }
inline std::vector<std::string> button_names(Model model) {
    std::vector<std::string> names;
    for (int i = 0; i < button_count(model); ++i) names.emplace_back(button_name(model, i));
    return names;
}

// What to watch while a unit runs (orvale/debug.h), with the defaults of "nothing".
struct DebugConfig : orvale_debug_config {
    DebugConfig() : orvale_debug_config() { orvale_debug_config_init(this); }
};
// "ADDR" or "ADDR-ADDR"; false on a malformed range.
inline bool debug_parse_range(std::string_view text, uint32_t& first, uint32_t& last) {
    return orvale_debug_parse_range(std::string(text).c_str(), &first, &last) == 1;
}

class Unit {
   public:
    using DiagnosticFn = orvale_diagnostic_fn;

    // A unit of the set's model, reset and ready to run; nullptr on failure.
    static std::unique_ptr<Unit> create(std::shared_ptr<const Roms> roms, Error* error = nullptr) {
        orvale_error e;
        orvale_unit* unit = nullptr;
        if (orvale_unit_create(roms ? roms->handle() : nullptr, &unit, &e) != ORVALE_OK) {
            detail::take_error(e, error);
            return nullptr;
        }
        return std::unique_ptr<Unit>(new Unit(unit, std::move(roms)));
    }
    // load_roms(directory, model), then create.
    static std::unique_ptr<Unit> open(const std::string& directory, std::optional<Model> model, Error* error) {
        auto roms = load_roms(directory, model, error);
        return roms ? create(std::move(roms), error) : nullptr;
    }
    static std::unique_ptr<Unit> open(const std::string& directory, std::optional<Model> model,
                                      std::string* error = nullptr) {
        Error e;
        auto unit = open(directory, model, &e);
        if (!unit && error) *error = e.message;
        return unit;
    }

    // A view of a unit that its maker keeps (one made through the C interface):
    // the calls go to it, and the view does not destroy it. The unit must
    // outlive the view.
    static std::unique_ptr<Unit> borrow(orvale_unit* unit) {
        if (!unit) return nullptr;
        orvale_roms* roms = orvale_roms_retain(const_cast<orvale_roms*>(orvale_unit_roms(unit)));
        std::unique_ptr<Unit> view(new Unit(unit, std::make_shared<const Roms>(roms)));
        view->owned_ = false;
        return view;
    }

    ~Unit() {
        if (owned_) orvale_unit_destroy(unit_);
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    Model model() const { return static_cast<Model>(orvale_unit_model(unit_)); }
    const char* name() const { return orvale_unit_name(unit_); }
    uint32_t sample_rate() const { return orvale_unit_sample_rate(unit_); }
    const Roms& roms() const { return *roms_; }
    const std::shared_ptr<const Roms>& shared_roms() const { return roms_; }

    // Power-on reset: the machine afresh, pending MIDI and frames dropped.
    void reset() { orvale_unit_reset(unit_); }

    // --- MIDI in (one producer thread may post while another renders) ------
    size_t post_midi(const uint8_t* bytes, size_t count) { return orvale_unit_post_midi(unit_, bytes, count); }
    size_t post_midi(std::span<const uint8_t> bytes) { return post_midi(bytes.data(), bytes.size()); }
    // At frame offset `frame` of the next render call.
    size_t post_midi_at(uint32_t frame, const uint8_t* bytes, size_t count) {
        return orvale_unit_post_midi_at(unit_, frame, bytes, count);
    }
    size_t post_midi_at(uint32_t frame, std::span<const uint8_t> bytes) {
        return post_midi_at(frame, bytes.data(), bytes.size());
    }
    size_t midi_room() const { return orvale_unit_midi_room(unit_); }
    // Posted bytes the serial receiver has not taken yet (rendering thread).
    size_t midi_pending() const { return orvale_unit_midi_pending(unit_); }

    // --- Frames out --------------------------------------------------------
    void render(int16_t* out, size_t frames) { orvale_unit_render_s16(unit_, out, frames); }
    void render(float* out, size_t frames) { orvale_unit_render_f32(unit_, out, frames); }
    // As many frames as the span holds pairs of values.
    void render(std::span<int16_t> out) { render(out.data(), out.size() / 2); }
    void render(std::span<float> out) { render(out.data(), out.size() / 2); }
    uint64_t frames_rendered() const { return orvale_unit_frames_rendered(unit_); }

    // --- LCD ----------------------------------------------------------------
    bool has_text_lcd() const { return orvale_unit_has_text_lcd(unit_) == 1; }
    // One string per line as the panel lays them out, as character codes.
    std::vector<std::string> lcd_text() const {
        std::vector<std::string> lines;
        const int n = orvale_unit_lcd_line_count(unit_);
        for (int i = 0; i < n; ++i) {
            uint8_t buffer[64];
            const size_t length = orvale_unit_lcd_line(unit_, i, buffer, sizeof buffer);
            lines.emplace_back(reinterpret_cast<const char*>(buffer), length < sizeof buffer ? length : sizeof buffer);
        }
        return lines;
    }
    int lcd_width() const { return orvale_unit_lcd_width(unit_); }
    int lcd_height() const { return orvale_unit_lcd_height(unit_); }
    void lcd_picture(uint8_t* rgba, const uint8_t* background = nullptr) {
        orvale_unit_lcd_picture(unit_, rgba, background);
    }

    // --- Front-panel buttons -------------------------------------------------
    static std::vector<std::string> button_names(Model model) { return orvale::button_names(model); }
    // false for a button the model has not.
    bool press(int button) { return orvale_unit_button(unit_, button, ORVALE_BUTTON_PRESS) == ORVALE_OK; }
    bool repeat(int button) { return orvale_unit_button(unit_, button, ORVALE_BUTTON_REPEAT) == ORVALE_OK; }
    bool release(int button) { return orvale_unit_button(unit_, button, ORVALE_BUTTON_RELEASE) == ORVALE_OK; }
    bool press(std::string_view name) { return press(button_find(model(), name)); }
    bool release(std::string_view name) { return release(button_find(model(), name)); }
    bool press(const char* name) { return press(std::string_view(name)); }
    bool release(const char* name) { return release(std::string_view(name)); }
    void release_buttons() { orvale_unit_release_buttons(unit_); }

    // --- Diagnostics (silent by default) -------------------------------------
    void set_diagnostics(DiagnosticFn fn, void* user) { orvale_unit_set_diagnostics(unit_, fn, user); }
    void set_diagnostics(std::FILE* stream) { orvale_unit_set_diagnostic_stream(unit_, stream); }

    // --- Debug logs (orvale/debug.h) -------------------------------------------
    bool debug_attach(const orvale_debug_config& config, Error* error = nullptr) {
        orvale_error e;
        if (orvale_unit_debug_attach(unit_, &config, &e) == ORVALE_OK) return true;
        detail::take_error(e, error);
        return false;
    }
    void debug_detach() { orvale_unit_debug_detach(unit_); }
    bool debug_attached() const { return orvale_unit_debug_attached(unit_) == 1; }

    // The C handle, for calls of the C interface.
    orvale_unit* handle() const { return unit_; }

   private:
    Unit(orvale_unit* unit, std::shared_ptr<const Roms> roms) : unit_(unit), roms_(std::move(roms)) {}
    orvale_unit* unit_;
    std::shared_ptr<const Roms> roms_;
    bool owned_ = true;
};

}  // namespace orvale
