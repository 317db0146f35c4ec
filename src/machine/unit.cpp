// The library's unit: one Emulator whose frame sink render() drains.
#include "machine/unit_access.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "debugger/debugger.h"
#include "lcd/picture.h"
#include "machine/emulator.h"
#include "machine/work.h"

namespace orvale::inside {

namespace {

// 4096 frames: a multiple of 8 values, so aligned write positions never
// straddle its end. render() empties it before every pass, so it never fills.
constexpr int32_t kSinkSize = 8192;

// Works because Model and RomSet give each machine the same number; a change to one enum has to be
// made in the other too.
RomSet to_set(Model model) { return static_cast<RomSet>(model); }

// Button names and the computer keys (scancodes) the player binds them to.
struct NamedKey {
    const char* name;
    uint16_t scancode;
};
constexpr NamedKey kSc55Buttons[] = {
    {"Q", 20}, {"W", 26}, {"E", 8},  {"R", 21}, {"T", 23}, {"Y", 28}, {"U", 24},
    {"I", 12}, {"O", 18}, {"P", 19}, {"[", 47}, {"A", 4},  {"S", 22}, {"D", 7},
    {"F", 9},  {"G", 10}, {"H", 11}, {"J", 13}, {"K", 14},
};
constexpr NamedKey kJv880Buttons[] = {
    {"P", 19}, {"Left", 80}, {"Right", 79}, {"Tab", 43}, {"Q", 20}, {"A", 4},  {"W", 26}, {"E", 8},
    {"R", 21}, {"T", 23},    {"S", 22},     {"D", 7},    {"F", 9},  {"G", 10}, {",", 54}, {".", 55},
};

// Compares whole names without regard to case, so "left" finds "Left" but "Lef" does not. The
// unsigned char casts are needed because std::tolower is undefined for negative char values.
bool same_name(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

const char* model_name(Model model) { return rom_set_name(to_set(model)); }
const char* model_key(Model model) { return rom_set_key(to_set(model)); }

// The match is exact, case included: "mk2" is found, "MK2" gives nullopt.
std::optional<Model> model_from_key(std::string_view key) {
    RomSet set;
    if (!rom_set_from_key(std::string(key), set)) return std::nullopt;
    return static_cast<Model>(set);
}

uint32_t model_native_rate(Model model) { return ::model_native_rate(model_flags_for(to_set(model))); }

// Checks both indexes before the table is read. nullptr therefore means either an index out of
// range or a slot the model leaves empty, such as slot 4 of the SCB-55.
const char* model_file_name(Model model, int slot) {
    const int row = static_cast<int>(model);
    if (row < 0 || row >= kModelCount || slot < 0 || slot >= kRomSlotCount) return nullptr;
    return RomFileTable[row][slot];
}

struct Unit::State {
    std::shared_ptr<const Roms> roms;
    std::unique_ptr<Emulator> emu;
    int16_t convert[512];  // render(float*)'s staging, so that nothing is allocated per call
    // lcd_picture's buffers, made on its first call and kept: the frame alone is 4 MB.
    std::unique_ptr<LcdPicture> picture;
    bool picture_has_background = false;  // picture->background holds a caller's pixels
};

Unit::Unit(std::unique_ptr<State> state) : s_(std::move(state)) {}
Unit::~Unit() = default;

std::unique_ptr<Unit> Unit::create(std::shared_ptr<const Roms> roms, bool reset) {
    if (!roms || !roms->images()) return nullptr;
    auto state = std::make_unique<State>();
    state->emu = emu_create(to_set(roms->model()), roms->images());
    // Moved only now, since creating the machine still reads the model and the images through
    // roms.
    state->roms = std::move(roms);
    if (reset) emu_reset(*state->emu);
    return std::unique_ptr<Unit>(new Unit(std::move(state)));
}

std::unique_ptr<Unit> Unit::open(const std::string& directory, std::optional<Model> model,
                                 std::string* error) {
    auto roms = load_roms(directory, model, error);
    return roms ? create(std::move(roms)) : nullptr;
}

Model Unit::model() const { return s_->roms->model(); }
const char* Unit::name() const { return model_name(model()); }
uint32_t Unit::sample_rate() const { return ::model_native_rate(s_->emu->flags); }
const Roms& Unit::roms() const { return *s_->roms; }
Emulator& Unit::machine() { return *s_->emu; }
const Emulator& Unit::machine() const { return *s_->emu; }

// Builds a second machine from the same set and images and swaps it in, so no old state has to be
// cleared by hand. The diagnostics settings are copied before emu_reset, so they already apply
// during the reset. References obtained from machine() earlier dangle afterwards.
void Unit::reset() {
    Emulator& old = *s_->emu;
    auto fresh = emu_create(old.rom_set, old.roms);
    fresh->out = old.out;
    fresh->diag_fn = old.diag_fn;
    fresh->diag_user = old.diag_user;
    emu_reset(*fresh);
    s_->emu = std::move(fresh);
}

size_t Unit::post_midi(const uint8_t* bytes, size_t count) {
    if (!bytes) return 0;
    return midi_queue_post(s_->emu->midi, bytes, count);
}
size_t Unit::midi_room() const { return midi_queue_room(s_->emu->midi); }

namespace {

// Runs passes until the sink holds at least one final frame and returns how
// many values (two per frame) are final. A frame is final once it lies below
// the last multiple of 4 values: the pass's write-position alignment can take
// back a frame above it, never one below.
template <bool kTraced>
int32_t run_until_frames(Emulator& emu) {
    const FrameSink& sink = emu.sink;
    const int32_t rp = sink.read_pos;
    for (;;) {
        const int32_t ready = frame_sink_final_pos(sink);
        // The sink is circular, so ready may be numerically below rp: with rp 8188 and ready 4 the
        // result is (4 - 8188 + 8192) % 8192 = 8 values, or four frames.
        if (ready != rp) return (ready - rp + sink.size) % sink.size;
        if constexpr (kTraced) {
            work_align_write_pos(emu);
            debug_work_pass(emu);  // tracing, watching or logging the LCD: every pass
        } else {
            // One gain may not be enough: a single frame written at 0 moves the write position to
            // 2, whose last multiple of 4 is still 0, so the loop runs again.
            work_run(emu, UINT64_MAX);  // until the sink gains a value
        }
    }
}

}  // namespace

void Unit::render(int16_t* out, size_t frames) {
    Emulator& emu = *s_->emu;
    // The sink is allocated here whenever the current machine's sink does not have the expected
    // size. If that fails, the call returns with out untouched.
    if (emu.sink.size != kSinkSize && !frame_sink_alloc(emu.sink, kSinkSize)) return;
    while (frames) {
        const int32_t ready = emu.debug ? run_until_frames<true>(emu) : run_until_frames<false>(emu);
        // More may be ready than was asked for. With 3 frames wanted and 8 values ready, 6 are
        // taken and the other 2 stay in the sink for the next call.
        const size_t values = std::min<size_t>(size_t(ready), 2 * frames);
        frame_sink_take(emu.sink, out, int32_t(values));
        out += values;
        frames -= values / 2;
    }
}

void Unit::render(float* out, size_t frames) {
    // 256 frames, half of the 512 staging values; a request for 600 frames runs as 256, 256 and
    // 88.
    constexpr size_t kChunk = sizeof s_->convert / sizeof s_->convert[0] / 2;
    while (frames) {
        const size_t n = std::min(frames, kChunk);
        render(s_->convert, n);
        for (size_t i = 0; i < 2 * n; ++i) out[i] = float(s_->convert[i]) / 32768.0f;
        out += 2 * n;
        frames -= n;
    }
}

bool Unit::has_text_lcd() const { return lcd_model_has_lcd(s_->emu->flags); }

std::vector<std::string> Unit::lcd_text() const { return lcd_text_lines(s_->emu->lcd, s_->emu->flags); }

int Unit::lcd_width() const { return s_->emu->flags.jv880 ? kJv880PictureWidth : kBackgroundWidth; }
int Unit::lcd_height() const { return s_->emu->flags.jv880 ? kJv880PictureHeight : kBackgroundHeight; }

// Draws into the cached picture and then copies it out as bytes, so rgba needs room for width x
// height x 4 bytes. Though const, this changes the buffers behind s_, so two threads may not call
// it on one unit at once.
void Unit::lcd_picture(uint8_t* rgba, const uint8_t* background) const {
    if (!s_->picture) {
        s_->picture = std::make_unique<LcdPicture>();
        lcd_window_configure(*s_->picture, s_->emu->flags);
    }
    LcdPicture& picture = *s_->picture;
    uint32_t* bg = picture.background.get();
    const size_t pixels = size_t{kBackgroundWidth} * kBackgroundHeight;
    // Packs R into the lowest byte with G and B above it, and drops the caller's alpha. The JV-880
    // ignores a background.
    if (background && !s_->emu->flags.jv880) {
        for (size_t i = 0; i < pixels; ++i)
            bg[i] = uint32_t(background[4 * i]) | uint32_t(background[4 * i + 1]) << 8 |
                    uint32_t(background[4 * i + 2]) << 16;
        s_->picture_has_background = true;
    } else if (s_->picture_has_background) {
        std::fill_n(bg, pixels, 0u);  // black again, as without a background
        s_->picture_has_background = false;
    }
    if (picture.has_lcd)
        lcd_render_frame(picture, *s_->emu);
    else
        lcd_render_panel_only(picture);
    const int w = int(picture.width), h = int(picture.height);
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = picture.frame.get() + size_t(y) * kFrameStride;
        for (int x = 0; x < w; ++x, rgba += 4) {
            // Shifts fix the byte order on every host: 0x00332211 comes out as 11 22 33 FF.
            rgba[0] = uint8_t(row[x]);
            rgba[1] = uint8_t(row[x] >> 8);
            rgba[2] = uint8_t(row[x] >> 16);
            rgba[3] = 0xFF;
        }
    }
}

std::vector<std::string> Unit::button_names(Model model) {
    std::vector<std::string> names;
    if (model == Model::JV880)
        for (const NamedKey& k : kJv880Buttons) names.emplace_back(k.name);
    else
        for (const NamedKey& k : kSc55Buttons) names.emplace_back(k.name);
    return names;
}

namespace {

// Looks the name up in the model's table and passes its scancode on; an unknown name changes
// nothing. No key-up follows a press by itself, so the caller has to send the release.
bool button_event(Emulator& emu, std::string_view button, bool down) {
    auto find = [&](const auto& table) -> const NamedKey* {
        for (const NamedKey& k : table)
            if (same_name(button, k.name)) return &k;
        return nullptr;
    };
    const NamedKey* key = emu.flags.jv880 ? find(kJv880Buttons) : find(kSc55Buttons);
    if (!key) return false;
    if (down) buttons_cause_key(emu, key->scancode);  // the JV-880's cause keys
    buttons_key_event(emu, key->scancode, down, false);
    return true;
}

}  // namespace

bool Unit::press(std::string_view button) { return button_event(*s_->emu, button, true); }
bool Unit::release(std::string_view button) { return button_event(*s_->emu, button, false); }

// Without a callback the stream is dropped as well, so that lines are discarded rather than
// falling back to it. With one, out is left as it was.
void Unit::set_diagnostics(DiagnosticFn fn, void* user) {
    s_->emu->diag_fn = fn;
    s_->emu->diag_user = user;
    if (!fn) s_->emu->out = nullptr;
}

// Clears the callback, so that of the two targets only the stream remains set.
void Unit::set_diagnostics(std::FILE* stream) {
    s_->emu->diag_fn = nullptr;
    s_->emu->diag_user = nullptr;
    s_->emu->out = stream;
}

}  // namespace orvale::inside
