// The library's C interface: ROM sets, units, MIDI with frame stamps,
// frames, LCD, panel buttons and diagnostics, over the unit of the machine
// folder (machine/unit_access.h).
#include <orvale/debug.h>
#include <orvale/sc55.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "api/unit_handle.h"
#include "machine/emulator.h"
#include "machine/rom.h"
#include "periph/bus.h"

// Model numbers are cast to RomSet and back, and index RomFileTable directly, without a
// translation step. A set added or moved on one side alone must therefore stop the build.
static_assert(int(RomSet::SC55mk2) == ORVALE_MODEL_SC55MK2 && int(RomSet::SC55st) == ORVALE_MODEL_SC55ST &&
              int(RomSet::SC55mk1) == ORVALE_MODEL_SC55MK1 && int(RomSet::CM300) == ORVALE_MODEL_CM300 &&
              int(RomSet::JV880) == ORVALE_MODEL_JV880 && int(RomSet::SCB55) == ORVALE_MODEL_SCB55 &&
              int(RomSet::RLP3237) == ORVALE_MODEL_RLP3237 && int(RomSet::SC155) == ORVALE_MODEL_SC155 &&
              int(RomSet::SC155mk2) == ORVALE_MODEL_SC155MK2 && kRomSetCount == ORVALE_MODEL_COUNT,
              "the machine's ROM sets are the library's models, in the same order");
static_assert(StampedMidi::kSize == ORVALE_MIDI_QUEUE_SIZE);

namespace {

// Guards the casts to RomSet and the table lookups below; callers test it before using a model
// number as either.
bool model_ok(int model) { return model >= 0 && model < ORVALE_MODEL_COUNT; }

void clear_error(orvale_error* error) {
    if (!error) return;
    error->status = ORVALE_OK;
    error->message[0] = '\0';
}

// Returns the status it was given, so callers can write "return fail(...)" whether or not the
// caller wanted the details. vsnprintf cuts a long message to the buffer and still terminates it.
orvale_status fail(orvale_error* error, orvale_status status, const char* fmt, ...) {
    if (error) {
        error->status = status;
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(error->message, sizeof error->message, fmt, args);
        va_end(args);
    }
    return status;
}

// The loader's messages are the player's lines; the status follows from which line it is.
orvale_status fail_load(orvale_error* error, std::string message) {
    if (!message.empty() && message.back() == '\n') message.pop_back();
    // The status hangs on the loader's wording: a line containing "is missing" gives the missing
    // file status, and any other line gives the file size status. Rewording the loader's message
    // changes what callers of the C interface get back.
    const orvale_status status =
        message.find("is missing") != std::string::npos ? ORVALE_ERR_MISSING_FILE : ORVALE_ERR_FILE_SIZE;
    // Passed as an argument and not as the format, since the message may hold a percent sign, for
    // example from a file name.
    return fail(error, status, "%s", message.c_str());
}


// --- Panel buttons ---------------------------------------------------------

// A button: the held-button bit it drives (bit 8c + r is column c, row r of
// the key matrix), or the interrupt cause it posts.
struct Button {
    // orvale_button_find matches against this name, and a button's index in its table is the
    // number callers pass to orvale_unit_button. Reordering a table therefore renumbers its
    // buttons.
    const char* name;
    int8_t bit;    // -1: a cause button
    int8_t cause;  // 0: a matrix button
};

// Every model but the JV-880 (the bits the firmware's key matrix reads).
constexpr Button kSc55Buttons[] = {
    {"Key 0.0", 0, 0},  {"Key 0.3", 3, 0},  {"Key 0.4", 4, 0},  {"Key 0.5", 5, 0},  {"Key 0.6", 6, 0},
    {"Key 1.0", 8, 0},  {"Key 1.1", 9, 0},  {"Key 1.2", 10, 0}, {"Key 1.3", 11, 0}, {"Key 1.4", 12, 0},
    {"Key 1.5", 13, 0}, {"Key 1.6", 14, 0}, {"Key 2.0", 16, 0}, {"Key 2.1", 17, 0}, {"Key 2.2", 18, 0},
    {"Key 2.3", 19, 0}, {"Key 2.4", 20, 0}, {"Key 2.5", 21, 0}, {"Key 2.6", 22, 0},
};
// The JV-880 reads its matrix five rows at a time (bits 0-4, 5-9, 10-13);
// two more buttons post interrupt causes 3 and 4.
constexpr Button kJv880Buttons[] = {
    {"Key 0.0", 0, 0},  {"Key 0.1", 1, 0},  {"Key 0.2", 2, 0},  {"Key 0.3", 3, 0},  {"Key 0.4", 4, 0},
    {"Key 1.0", 5, 0},  {"Key 1.1", 6, 0},  {"Key 1.2", 7, 0},  {"Key 1.3", 8, 0},  {"Key 1.4", 9, 0},
    {"Key 2.0", 10, 0}, {"Key 2.1", 11, 0}, {"Key 2.2", 12, 0}, {"Key 2.3", 13, 0}, {"Cause 3", -1, 3},
    {"Cause 4", -1, 4},
};

// Sets count in every case: -1 with a null table for an unknown model, which orvale_button_count
// passes on as its result.
const Button* buttons_of(int model, int& count) {
    if (!model_ok(model)) {
        count = -1;
        return nullptr;
    }
    if (model == ORVALE_MODEL_JV880) {
        count = int(std::size(kJv880Buttons));
        return kJv880Buttons;
    }
    count = int(std::size(kSc55Buttons));
    return kSc55Buttons;
}

const Button* button_of(int model, int index) {
    int count;
    const Button* table = buttons_of(model, count);
    // The table test comes first, so an unknown model gives null whatever the index is.
    return table && index >= 0 && index < count ? &table[index] : nullptr;
}

// Case-insensitive, blanks around `text` ignored.
bool same_name(const char* text, const char* name) {
    while (*text == ' ' || *text == '\t') ++text;
    size_t n = std::strlen(text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    // Comparing lengths first keeps a prefix from matching: " key 1.2 " trims to 7 characters and
    // equals "Key 1.2", while "Key 1" has 5 and is refused. It also keeps the loop below inside
    // both strings.
    if (n != std::strlen(name)) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// --- Rendering with the stamped bytes -----------------------------------------

// Frames rendered at a time while due bytes wait for room in the machine's
// queue: the firmware reads the queue meanwhile, and the waiting bytes follow.
constexpr size_t kWaitChunk = 256;

// Hands the bytes due by the unit's frame count on to the machine.
void hand_on_due(orvale_unit& u) {
    MidiQueue& queue = u.unit->machine().midi;
    // The room is read before any byte is taken from the stamped queue. Bytes that do not fit stay
    // there with their stamps and are tried again on the next pass, so none is lost between the
    // two queues.
    const size_t room = midi_queue_room(queue);
    if (!room) return;
    size_t n = 0;
    // At most `room` bytes come out, gathered in the unit's own buffer so that they go to the
    // machine in one post and without an allocation.
    stamped_midi_take_due(u.midi, u.frames, room, [&](uint8_t byte) { u.handoff[n++] = byte; });
    if (n) midi_queue_post(queue, u.handoff, n);
}

// Renders in stretches that end where the next stamped byte is due, so that each byte reaches the
// machine at its own frame and not at the start of the call. From frame 0, with 1000 frames asked
// for and a byte due at 300, it renders 300, hands the byte on, then renders 700. If the machine's
// queue is full at 300, the next stretch is 256 frames, up to 556, and the byte is tried again
// there.
void render_s16(orvale_unit& u, int16_t* out, size_t frames) {
    // The base is published before the first stretch and after the last, not in between, so it
    // holds still while this call is cut into pieces.
    u.midi.base.store(u.frames, std::memory_order_release);
    const uint64_t end = u.frames + frames;
    for (;;) {
        // Runs before the end test, so bytes due exactly at the end frame are handed on by this
        // call, and a call for 0 frames still hands on what is due.
        hand_on_due(u);
        if (u.frames == end) break;
        size_t chunk = size_t(end - u.frames);
        const uint64_t next = stamped_midi_next(u.midi);
        // UINT64_MAX also takes this branch and leaves the chunk whole, as the minimum is then the
        // frames that remain.
        if (next > u.frames)
            chunk = size_t(std::min<uint64_t>(chunk, next - u.frames));
        else if (next != UINT64_MAX)
            chunk = std::min(chunk, kWaitChunk);  // due but not yet taken: the machine's queue is full
        // Copied once per stretch: a button changed by another thread during a stretch shows from
        // the next one. Relaxed order is enough because the mask is a single value that guards no
        // other data.
        u.unit->machine().buttons.bits = u.held_buttons.load(std::memory_order_relaxed);
        u.unit->render(out, chunk);
        // Two samples per frame, interleaved, while u.frames counts frames.
        out += 2 * chunk;
        u.frames += chunk;
    }
    u.midi.base.store(u.frames, std::memory_order_release);
}

}  // namespace

// The caller owns the returned handle and gives it back with orvale_roms_free. Null means that
// memory for the handle ran out; `set` is a by-value argument, so its share is then dropped on
// return.
orvale_roms* api_wrap_roms(std::shared_ptr<const orvale::inside::Roms> set, std::string info) {
    auto* roms = new (std::nothrow) orvale_roms;
    if (!roms) return nullptr;
    roms->set = std::move(set);
    roms->info = std::move(info);
    return roms;
}

// --- Version and status -----------------------------------------------------------

extern "C" {

ORVALE_API const char* orvale_version(void) { return ORVALE_VERSION_STRING; }
ORVALE_API int orvale_version_number(void) { return ORVALE_VERSION_NUMBER; }

ORVALE_API const char* orvale_status_text(orvale_status status) {
    switch (status) {
        case ORVALE_OK:
            return "ok";
        case ORVALE_ERR_ARGUMENT:
            return "bad argument";
        case ORVALE_ERR_MISSING_FILE:
            return "missing file";
        case ORVALE_ERR_FILE_SIZE:
            return "bad file size";
        case ORVALE_ERR_MEMORY:
            return "out of memory";
    }
    // Outside the switch, so that a number that is no known status still gets a text.
    return "unknown status";
}

// --- Models -----------------------------------------------------------------------

ORVALE_API const char* orvale_model_name(int model) {
    return model_ok(model) ? rom_set_name(static_cast<RomSet>(model)) : nullptr;
}
ORVALE_API const char* orvale_model_key(int model) {
    return model_ok(model) ? rom_set_key(static_cast<RomSet>(model)) : nullptr;
}
ORVALE_API int orvale_model_from_key(const char* key) {
    RomSet set;
    // A null key and an unknown key both give -1, a number that no model has.
    if (!key || !rom_set_from_key(key, set)) return -1;
    return int(set);
}
ORVALE_API uint32_t orvale_model_native_rate(int model) {
    return model_ok(model) ? model_native_rate(model_flags_for(static_cast<RomSet>(model))) : 0;
}
ORVALE_API const char* orvale_model_file_name(int model, int slot) {
    // Both indexes are checked here because the table lookup below checks neither.
    if (!model_ok(model) || slot < 0 || slot >= ORVALE_ROM_SLOT_COUNT) return nullptr;
    return RomFileTable[model][slot];
}

// --- ROM sets -----------------------------------------------------------------------

ORVALE_API orvale_status orvale_roms_load(const char* directory, int model, orvale_roms** roms,
                                          orvale_error* error) {
    clear_error(error);
    // Cleared before the arguments are checked, so after any failure the caller holds null and not
    // a stale handle.
    if (roms) *roms = nullptr;
    if (!roms || !directory) return fail(error, ORVALE_ERR_ARGUMENT, "no directory or no place for the ROM set");
    if (model != ORVALE_MODEL_DETECT && !model_ok(model))
        return fail(error, ORVALE_ERR_ARGUMENT, "unknown model %d", model);
    std::string message, info;
    // Detection is asked for by passing no model at all; a given model is passed on as it is.
    auto set = orvale::load_roms(directory, model == ORVALE_MODEL_DETECT
                                                ? std::nullopt
                                                : std::optional<orvale::Model>(static_cast<orvale::Model>(model)),
                                 &message, &info);
    if (!set) return fail_load(error, message);
    *roms = api_wrap_roms(std::move(set), std::move(info));
    // The set has loaded by now, so null here can only mean that the handle could not be
    // allocated.
    return *roms ? ORVALE_OK : fail(error, ORVALE_ERR_MEMORY, "out of memory");
}

ORVALE_API orvale_status orvale_roms_load_memory(int model, const orvale_bytes* files, size_t count,
                                                 orvale_roms** roms, orvale_error* error) {
    clear_error(error);
    if (roms) *roms = nullptr;
    if (!roms || (!files && count)) return fail(error, ORVALE_ERR_ARGUMENT, "no files or no place for the ROM set");
    // Unlike orvale_roms_load, no detection is offered here: the model decides what each slot
    // means.
    if (!model_ok(model)) return fail(error, ORVALE_ERR_ARGUMENT, "unknown model %d", model);
    std::span<const uint8_t> spans[ORVALE_ROM_SLOT_COUNT];
    // Files are matched by position. With a count of 2 only slots 0 and 1 are read and the rest
    // stay empty spans; entries past the last slot are ignored, and one without data or with size
    // 0 counts as not given.
    for (size_t slot = 0; slot < ORVALE_ROM_SLOT_COUNT && slot < count; ++slot)
        if (files[slot].data && files[slot].size) spans[slot] = {files[slot].data, files[slot].size};
    std::string message, info;
    auto set = orvale::load_roms(static_cast<orvale::Model>(model), std::span<const std::span<const uint8_t>>(spans),
                                 &message, &info);
    if (!set) return fail_load(error, message);
    *roms = api_wrap_roms(std::move(set), std::move(info));
    return *roms ? ORVALE_OK : fail(error, ORVALE_ERR_MEMORY, "out of memory");
}

ORVALE_API orvale_roms* orvale_roms_retain(orvale_roms* roms) {
    // Relaxed order is enough, since the caller already holds a reference and the handle cannot go
    // away meanwhile.
    if (roms) roms->refs.fetch_add(1, std::memory_order_relaxed);
    return roms;
}

ORVALE_API void orvale_roms_free(orvale_roms* roms) {
    // fetch_sub returns the count before the step, so 1 marks the last holder, the one that
    // deletes. The acquire and release order makes the other holders' earlier use of the handle
    // visible before it goes.
    if (roms && roms->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete roms;
}

ORVALE_API int orvale_roms_model(const orvale_roms* roms) { return roms ? int(roms->set->model()) : -1; }
// The text belongs to the handle and is valid only as long as the caller keeps a reference.
ORVALE_API const char* orvale_roms_info(const orvale_roms* roms) { return roms ? roms->info.c_str() : ""; }

// --- Units ---------------------------------------------------------------------------

ORVALE_API orvale_status orvale_unit_create(orvale_roms* roms, orvale_unit** unit, orvale_error* error) {
    clear_error(error);
    if (unit) *unit = nullptr;
    if (!unit || !roms) return fail(error, ORVALE_ERR_ARGUMENT, "no ROM set or no place for the unit");
    // Held by a unique_ptr until the end, so that the early returns below free the half-made unit.
    auto u = std::unique_ptr<orvale_unit>(new (std::nothrow) orvale_unit);
    if (!u) return fail(error, ORVALE_ERR_MEMORY, "out of memory");
    u->unit = orvale::Unit::create(roms->set);
    if (!u->unit) return fail(error, ORVALE_ERR_MEMORY, "out of memory");
    // The unit keeps its own reference, so the caller may free its handle at once. Taken after the
    // last step that can return a failure, so no error path has to give it back.
    u->roms = orvale_roms_retain(roms);
    u->unit->set_diagnostics(nullptr);  // silent until the front end asks
    u->unit->render(u->convert, 0);     // the frame sink, so that rendering allocates nothing
    *unit = u.release();
    return ORVALE_OK;
}

ORVALE_API orvale_status orvale_unit_open(const char* directory, int model, orvale_unit** unit,
                                          orvale_error* error) {
    if (unit) *unit = nullptr;
    if (!unit) return fail(error, ORVALE_ERR_ARGUMENT, "no place for the unit");
    orvale_roms* roms = nullptr;
    const orvale_status status = orvale_roms_load(directory, model, &roms, error);
    if (status != ORVALE_OK) return status;
    const orvale_status created = orvale_unit_create(roms, unit, error);
    // Drops the reference from loading. On success the count went from 1 to 2 in
    // orvale_unit_create and returns to 1, held by the unit; on failure it falls from 1 to 0 and
    // the set is freed.
    orvale_roms_free(roms);
    return created;
}

ORVALE_API void orvale_unit_destroy(orvale_unit* unit) {
    if (!unit) return;
    // Detaching comes first because it needs the machine, which goes with the unit. The handle's
    // pointer is copied out before the delete and released last, so the ROM set outlives the unit
    // made from it.
    orvale_unit_debug_detach(unit);
    orvale_roms* roms = unit->roms;
    delete unit;
    orvale_roms_free(roms);
}

ORVALE_API void orvale_unit_reset(orvale_unit* unit) {
    if (!unit) return;
    unit->unit->reset();
    unit->held_buttons.store(0, std::memory_order_relaxed);  // a fresh machine holds no button
    unit->unit->render(unit->convert, 0);
    // Bytes posted but not yet handed on are dropped. Their stamps belong to the old frame count,
    // which starts again at 0 on the next line.
    stamped_midi_clear(unit->midi);
    unit->frames = 0;
    // An attached debugger survives a reset: it is attached to the machine again with the
    // configuration it already holds.
    if (unit->debugger) debug_attach(unit->unit->machine(), *unit->debugger, unit->debugger->config);
}

ORVALE_API int orvale_unit_model(const orvale_unit* unit) { return unit ? int(unit->unit->model()) : -1; }
ORVALE_API const char* orvale_unit_name(const orvale_unit* unit) { return unit ? unit->unit->name() : nullptr; }
ORVALE_API uint32_t orvale_unit_sample_rate(const orvale_unit* unit) {
    return unit ? unit->unit->sample_rate() : 0;
}
// The pointer is borrowed: no reference is added, so a caller that wants to keep the set beyond
// the unit has to retain it.
ORVALE_API const orvale_roms* orvale_unit_roms(const orvale_unit* unit) { return unit ? unit->roms : nullptr; }

// --- MIDI in ---------------------------------------------------------------------------

ORVALE_API size_t orvale_unit_post_midi(orvale_unit* unit, const uint8_t* bytes, size_t count) {
    // Offset 0 makes this the same call as orvale_unit_post_midi_at with frame 0.
    return unit ? stamped_midi_post(unit->midi, 0, bytes, count) : 0;
}
ORVALE_API size_t orvale_unit_post_midi_at(orvale_unit* unit, uint32_t frame, const uint8_t* bytes, size_t count) {
    return unit ? stamped_midi_post(unit->midi, frame, bytes, count) : 0;
}
ORVALE_API size_t orvale_unit_midi_room(const orvale_unit* unit) {
    return unit ? stamped_midi_room(unit->midi) : 0;
}
ORVALE_API size_t orvale_unit_midi_pending(const orvale_unit* unit) {
    if (!unit) return 0;
    // Bytes pass through two queues, so both are counted: 10 still stamped and 5 already in the
    // machine's queue give 15.
    return StampedMidi::kSize - stamped_midi_room(unit->midi) + midi_queue_fill(unit->unit->machine().midi);
}

// --- Frames out ---------------------------------------------------------------------------

ORVALE_API void orvale_unit_render_s16(orvale_unit* unit, int16_t* out, size_t frames) {
    if (unit && out) render_s16(*unit, out, frames);
}

ORVALE_API void orvale_unit_render_f32(orvale_unit* unit, float* out, size_t frames) {
    if (!unit || !out) return;
    // The number of stereo frames that fit in the unit's conversion buffer: its size in samples,
    // halved.
    constexpr size_t kChunk = sizeof(orvale_unit::convert) / sizeof(int16_t) / 2;
    while (frames) {
        const size_t n = std::min(frames, kChunk);
        render_s16(*unit, unit->convert, n);
        // Dividing by 32768 maps -32768 to exactly -1.0 and 16384 to 0.5, while 32767 stays just
        // under 1.0.
        for (size_t i = 0; i < 2 * n; ++i) out[i] = float(unit->convert[i]) / 32768.0f;
        out += 2 * n;
        frames -= n;
    }
}

ORVALE_API uint64_t orvale_unit_frames_rendered(const orvale_unit* unit) { return unit ? unit->frames : 0; }

// --- LCD ---------------------------------------------------------------------------------

ORVALE_API int orvale_unit_has_text_lcd(const orvale_unit* unit) { return unit && unit->unit->has_text_lcd(); }

ORVALE_API int orvale_unit_lcd_line_count(const orvale_unit* unit) {
    return unit && unit->unit->has_text_lcd() ? int(unit->unit->lcd_text().size()) : 0;
}

ORVALE_API size_t orvale_unit_lcd_line(const orvale_unit* unit, int line, uint8_t* out, size_t size) {
    if (!unit || line < 0 || !unit->unit->has_text_lcd()) return 0;
    const std::vector<std::string> lines = unit->unit->lcd_text();
    if (size_t(line) >= lines.size()) return 0;
    const std::string& text = lines[size_t(line)];
    // Copies at most `size` bytes and adds no terminator, yet the full length is returned: a 20
    // byte line into 8 bytes copies 8 and returns 20. A null `out` can thus be used to ask for the
    // length first.
    if (out) std::memcpy(out, text.data(), std::min(size, text.size()));
    return text.size();
}

ORVALE_API int orvale_unit_lcd_width(const orvale_unit* unit) { return unit ? unit->unit->lcd_width() : 0; }
ORVALE_API int orvale_unit_lcd_height(const orvale_unit* unit) { return unit ? unit->unit->lcd_height() : 0; }

ORVALE_API orvale_status orvale_unit_lcd_picture(orvale_unit* unit, uint8_t* rgba, const uint8_t* background) {
    if (!unit || !rgba) return ORVALE_ERR_ARGUMENT;
    // Running out of memory becomes a status here, so that this exception does not cross the C
    // interface.
    try {
        unit->unit->lcd_picture(rgba, background);
    } catch (const std::bad_alloc&) {
        return ORVALE_ERR_MEMORY;
    }
    return ORVALE_OK;
}

// --- Panel buttons -------------------------------------------------------------------------

ORVALE_API int orvale_button_count(int model) {
    int count;
    buttons_of(model, count);
    return count;
}

ORVALE_API const char* orvale_button_name(int model, int button) {
    const Button* b = button_of(model, button);
    return b ? b->name : nullptr;
}

ORVALE_API int orvale_button_find(int model, const char* name) {
    int count;
    const Button* table = buttons_of(model, count);
    // A null name, an unknown model and a name without a match all give -1.
    if (!table || !name) return -1;
    for (int i = 0; i < count; ++i)
        if (same_name(name, table[i].name)) return i;
    return -1;
}

ORVALE_API int orvale_button_is_cause(int model, int button) {
    const Button* b = button_of(model, button);
    // Three answers: 1 for a button that posts a cause, 0 for a matrix button, -1 when there is no
    // such button.
    return b ? b->cause != 0 : -1;
}

ORVALE_API orvale_status orvale_unit_button(orvale_unit* unit, int button, orvale_button_action action) {
    if (!unit) return ORVALE_ERR_ARGUMENT;
    const Button* b = button_of(int(unit->unit->model()), button);
    if (!b || (action != ORVALE_BUTTON_RELEASE && action != ORVALE_BUTTON_PRESS && action != ORVALE_BUTTON_REPEAT))
        return ORVALE_ERR_ARGUMENT;
    Emulator& emu = unit->unit->machine();
    // A cause button has no held state: a press and each repeat post the interrupt cause again,
    // and a release does nothing.
    if (b->cause) {
        if (action != ORVALE_BUTTON_RELEASE) irq_cause_post(emu, b->cause);
        return ORVALE_OK;
    }
    // A matrix button stays down in the mask until it is released, so a repeat has nothing to add.
    if (action == ORVALE_BUTTON_REPEAT) return ORVALE_OK;
    // The only writer of the held set at a time: a load and a store. The
    // machine's key matrix sees it from the next stretch of rendered frames.
    const uint32_t bit = uint32_t{1} << b->bit;
    // "Key 1.2" has bit 10, so a press sets 0x400 in the mask and a release clears just that,
    // leaving other held buttons down.
    const uint32_t mask = unit->held_buttons.load(std::memory_order_relaxed);
    unit->held_buttons.store(action == ORVALE_BUTTON_PRESS ? (mask | bit) : (mask & ~bit), std::memory_order_relaxed);
    return ORVALE_OK;
}

ORVALE_API void orvale_unit_release_buttons(orvale_unit* unit) {
    // Lets go of the matrix buttons all at once; cause buttons leave nothing here to clear.
    if (unit) unit->held_buttons.store(0, std::memory_order_relaxed);
}

// --- Diagnostics -----------------------------------------------------------------------------

ORVALE_API void orvale_unit_set_diagnostics(orvale_unit* unit, orvale_diagnostic_fn fn, void* user) {
    if (unit) unit->unit->set_diagnostics(fn, user);
}

ORVALE_API void orvale_unit_set_diagnostic_stream(orvale_unit* unit, FILE* stream) {
    if (unit) unit->unit->set_diagnostics(stream);
}

}  // extern "C"
