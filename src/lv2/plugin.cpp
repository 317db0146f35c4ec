// The LV2 instrument: MIDI in on an atom port, the unit's stereo output, a gain
// in dB, the latency the rate conversion adds, the ROM set as an enumeration,
// and an atom output on which the ROM settings are reported to the host.
//
// Threads. run() (the audio thread) plays the current load and turns
// patch:Set messages and ROM set changes into work requests. The worker loads
// ROMs (through a process-wide cache, so instances share their images), makes
// an engine and hands the load to work_response(), which swaps it in on the
// audio thread and sends the old one back to the worker to be freed. The ROM
// settings themselves live with the worker side under a mutex that run()
// never takes; save() and restore() read and write them there.
//
// restore() may come at any time, also while run() plays (a preset loaded
// during playback). It builds the new load on the host's thread and leaves it
// in a one-place mailbox; run() takes it from there at the start of its next
// block and sends the old load to the worker to be freed, as it does with the
// worker's own loads. (It does not use a worker that a host may offer to
// restore(): jalv 1.6 offers one that is not running yet when it restores its
// start-up state, and crashes in it.) A restore that finds an earlier one
// still in the mailbox frees that one itself: run() never saw it.
//
// A request carries the generation it was made in; restore() starts a new one,
// so requests and loads from before it are dropped when they come back.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <orvale/sc55.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"

namespace {

using orvale_lv2::Engine;

constexpr const char* kPluginUri = "urn:orvale:sc55";
constexpr const char* kRomDirectoryUri = "urn:orvale:sc55#romDirectory";
constexpr const char* kRomSetUri = "urn:orvale:sc55#romSet";
constexpr const char* kAutoSet = "auto";

enum Port : uint32_t {
    kControl = 0,
    kOutLeft = 1,
    kOutRight = 2,
    kGain = 3,
    kLatency = 4,
    kNotify = 5,
    kRomSetPort = 6,
};

// --- ROM images shared by every instance in the process ----------------------------------

std::shared_ptr<const orvale::Roms> shared_roms(const std::string& directory,
                                                std::optional<orvale::Model> model, std::string* error) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::shared_ptr<const orvale::Roms>> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(directory, model ? int(*model) : -1);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto roms = orvale::load_roms(directory, model, error);
    if (roms) cache.emplace(key, roms);
    return roms;
}

// --- the ROM folder, looked at before it is loaded ---------------------------------------

bool optional_file(orvale::Model model, int slot) {
    return model == orvale::Model::JV880 && (slot == 4 || slot == 5);  // the expansion and card images
}

// The files of `model` that `dir` lacks, as "a, b".
std::string missing_files(const std::filesystem::path& dir, orvale::Model model, int* present) {
    std::string missing;
    *present = 0;
    for (int slot = 0; slot < orvale::kRomSlotCount; ++slot) {
        const char* name = orvale::model_file_name(model, slot);
        if (!name || optional_file(model, slot)) continue;
        std::error_code ec;
        if (std::filesystem::exists(dir / name, ec)) {
            ++*present;
        } else {
            if (!missing.empty()) missing += ", ";
            missing += name;
        }
    }
    return missing;
}

// Why `dir` cannot give a set of `model` (or, with none, of any model), in
// words that say which case it is; empty when the files are all there (the
// loader then checks what they hold).
std::string folder_problem(const std::string& dir, std::optional<orvale::Model> model) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    if (!fs::exists(st)) return "the ROM directory " + dir + " does not exist";
    if (!fs::is_directory(st)) return dir + " is not a folder (a folder holding the ROM files is wanted)";
    if (fs::directory_iterator(dir, ec) == fs::directory_iterator()) {
        if (ec) return "cannot read the ROM directory " + dir + ": " + ec.message();
        return "the ROM directory " + dir + " is empty";
    }
    int present = 0;
    if (model) {
        const std::string missing = missing_files(dir, *model, &present);
        if (missing.empty()) return "";
        return std::string("files of the ") + orvale::model_name(*model) + " missing in " + dir + ": " + missing;
    }
    // The model most of whose files are there is the one meant.
    int best = -1, best_present = 0;
    std::string best_missing;
    for (int m = 0; m < orvale::kModelCount; ++m) {
        const std::string missing = missing_files(dir, orvale::Model(m), &present);
        if (missing.empty()) return "";
        if (present > best_present) best = m, best_present = present, best_missing = missing;
    }
    if (best < 0) return "the ROM directory " + dir + " holds no ROM file of any model";
    return std::string("files of the ") + orvale::model_name(orvale::Model(best)) + " missing in " + dir + ": " +
           best_missing;
}

// --- loads and work requests ---------------------------------------------------------------

struct Settings {
    std::string directory;
    std::string rom_set = kAutoSet;
};

// What one load made: the settings it answers (shown to the host) and the
// engine, or none (silence) when the ROMs could not be loaded.
struct Loaded {
    Settings settings;
    uint64_t generation = 0;
    std::unique_ptr<Engine> engine;
};

enum class Work : uint32_t { SetDirectory, SetRomSet, Free };

struct Request {
    Work kind;
    uint32_t size;  // bytes of the value that follows (SetDirectory, SetRomSet)
    uint64_t generation;
    Loaded* loaded;  // Free
};
constexpr size_t kMaxValue = 4096;

struct Response {
    Loaded* loaded;
};

struct Plugin {
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger{};
    LV2_Atom_Forge forge{};

    struct {
        LV2_URID atom_path, atom_string, atom_urid, atom_object, atom_blank, atom_resource, atom_sequence;
        LV2_URID midi_event, patch_set, patch_get, patch_property, patch_value;
        LV2_URID rom_directory, rom_set;
    } uris{};

    const LV2_Atom_Sequence* control = nullptr;
    float* out[2] = {nullptr, nullptr};
    const float* gain = nullptr;
    float* latency = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    const float* rom_set_port = nullptr;

    uint32_t host_rate = 0;
    uint32_t lag = 0;  // host frames; the same whatever unit is loaded
    float gain_db = 0.0f, gain_factor = 1.0f;
    int rom_set_choice = -1;  // the ROM set port's value last seen; -1 before the first block

    Loaded* current = nullptr;             // the audio thread's
    std::atomic<Loaded*> restored{nullptr};  // restore()'s mailbox to run()
    bool report_due = false;               // the audio thread's: send the settings to the host

    // Atom buffers are 64-bit aligned by the LV2 rules, but some hosts (jalv
    // 1.6) hand over the control port's sequence 4 bytes off: it is read from a
    // copy here then. Sequences longer than this are cut at an event.
    std::vector<uint64_t> aligned_control = std::vector<uint64_t>(1 << 14);

    std::atomic<uint64_t> generation{0};
    std::mutex settings_mutex;  // the worker side's, never the audio thread's
    Settings settings;
    bool load_tried = false;  // under settings_mutex
};

// The longest lag of any unit rate at this host rate.
uint32_t lag_for(uint32_t host_rate) {
    std::map<uint32_t, uint32_t> lags;  // by native rate
    for (int m = 0; m < orvale::kModelCount; ++m) {
        const uint32_t native = orvale::model_native_rate(orvale::Model(m));
        if (!lags.count(native)) lags[native] = orvale::kit::NativeStream::required_latency(native, host_rate);
    }
    uint32_t lag = 0;
    for (const auto& [native, l] : lags) lag = std::max(lag, l);
    return lag;
}

// A file given where the ROM folder is wanted (a file chooser's answer) stands
// for the folder that holds it.
std::string folder_of(const std::string& path) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_regular_file(path, ec))
        return std::filesystem::path(path).parent_path().string();
    return path;
}

// Loads the settings' ROMs and makes an engine; nullptr with a reason when that fails.
std::unique_ptr<Engine> make_engine(Plugin& p, const Settings& s, std::string* error) {
    std::optional<orvale::Model> model;
    if (!s.rom_set.empty() && s.rom_set != kAutoSet) {
        model = orvale::model_from_key(s.rom_set);
        if (!model) {
            *error = "unknown ROM set \"" + s.rom_set + "\"";
            return nullptr;
        }
    }
    try {
        if (std::string problem = folder_problem(s.directory, model); !problem.empty()) {
            *error = std::move(problem);
            return nullptr;
        }
        auto roms = shared_roms(s.directory, model, error);
        if (!roms) return nullptr;
        auto unit = orvale::Unit::create(roms);
        if (!unit) {
            *error = "cannot make a unit of these ROMs";
            return nullptr;
        }
        return Engine::make(std::move(unit), p.host_rate, p.lag, error);
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
}

// A load of `s` (never nullptr); logs what became of it.
Loaded* load(Plugin& p, const Settings& s, uint64_t generation) {
    auto loaded = std::make_unique<Loaded>();
    loaded->settings = s;
    loaded->generation = generation;
    if (s.directory.empty()) {
        // Not a fault: a new instance, or a ROM set chosen before the folder.
        lv2_log_note(&p.logger, "Orvale SC-55: silent: no ROM directory is set\n");
        return loaded.release();
    }
    std::string error;
    loaded->engine = make_engine(p, s, &error);
    if (loaded->engine)
        lv2_log_note(&p.logger, "Orvale SC-55: %s ROMs loaded from %s\n", loaded->engine->unit().name(),
                     s.directory.c_str());
    else
        lv2_log_error(&p.logger, "Orvale SC-55: silent: %s\n", error.c_str());
    return loaded.release();
}

// Hands a load to the worker to be freed; frees it here only when the
// worker cannot take the request.
void discard(Plugin& p, Loaded* loaded) {
    if (!loaded) return;
    Request r{Work::Free, 0, 0, loaded};
    if (p.schedule->schedule_work(p.schedule->handle, sizeof r, &r) != LV2_WORKER_SUCCESS) delete loaded;
}

// On the audio thread: `loaded` becomes the current load.
void swap_in(Plugin& p, Loaded* loaded) {
    discard(p, std::exchange(p.current, loaded));
    p.report_due = true;
}

// --- LV2 descriptor functions -------------------------------------------------------------

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    auto p = std::make_unique<Plugin>();
    LV2_Log_Log* log = nullptr;
    const char* missing = lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &p->map,
                                             true, LV2_WORKER__schedule, &p->schedule, true, nullptr);
    lv2_log_logger_init(&p->logger, p->map, log);
    if (missing) {
        lv2_log_error(&p->logger, "Orvale SC-55: the host lacks the feature %s\n", missing);
        return nullptr;
    }
    if (!(rate >= 8000 && rate <= 768000)) {
        lv2_log_error(&p->logger, "Orvale SC-55: cannot run at %g Hz\n", rate);
        return nullptr;
    }
    auto& u = p->uris;
    LV2_URID_Map* m = p->map;
    u.atom_path = m->map(m->handle, LV2_ATOM__Path);
    u.atom_string = m->map(m->handle, LV2_ATOM__String);
    u.atom_urid = m->map(m->handle, LV2_ATOM__URID);
    u.atom_object = m->map(m->handle, LV2_ATOM__Object);
    u.atom_blank = m->map(m->handle, LV2_ATOM__Blank);
    u.atom_resource = m->map(m->handle, LV2_ATOM__Resource);
    u.atom_sequence = m->map(m->handle, LV2_ATOM__Sequence);
    u.midi_event = m->map(m->handle, LV2_MIDI__MidiEvent);
    u.patch_set = m->map(m->handle, LV2_PATCH__Set);
    u.patch_get = m->map(m->handle, LV2_PATCH__Get);
    u.patch_property = m->map(m->handle, LV2_PATCH__property);
    u.patch_value = m->map(m->handle, LV2_PATCH__value);
    u.rom_directory = m->map(m->handle, kRomDirectoryUri);
    u.rom_set = m->map(m->handle, kRomSetUri);
    lv2_atom_forge_init(&p->forge, p->map);
    p->host_rate = uint32_t(std::lround(rate));
    p->lag = lag_for(p->host_rate);
    return p.release();
}

void connect_port(LV2_Handle h, uint32_t port, void* data) {
    auto* p = static_cast<Plugin*>(h);
    switch (port) {
        case kControl:
            p->control = static_cast<const LV2_Atom_Sequence*>(data);
            break;
        case kOutLeft:
            p->out[0] = static_cast<float*>(data);
            break;
        case kOutRight:
            p->out[1] = static_cast<float*>(data);
            break;
        case kGain:
            p->gain = static_cast<const float*>(data);
            break;
        case kLatency:
            p->latency = static_cast<float*>(data);
            break;
        case kNotify:
            p->notify = static_cast<LV2_Atom_Sequence*>(data);
            break;
        case kRomSetPort:
            p->rom_set_port = static_cast<const float*>(data);
            break;
        default:
            break;
    }
}

void activate(LV2_Handle h) {
    auto* p = static_cast<Plugin*>(h);
    const std::lock_guard<std::mutex> lock(p->settings_mutex);
    if (!p->load_tried && p->settings.directory.empty())
        lv2_log_note(&p->logger, "Orvale SC-55: silent until a ROM directory is chosen\n");
}

// Schedules a change of one setting (the worker loads it).
void request(Plugin* p, Work kind, const char* text, size_t size) {
    if (size > kMaxValue) return;
    alignas(Request) uint8_t buffer[sizeof(Request) + kMaxValue];
    Request r{kind, uint32_t(size), p->generation.load(std::memory_order_acquire), nullptr};
    std::memcpy(buffer, &r, sizeof r);
    std::memcpy(buffer + sizeof r, text, size);
    p->schedule->schedule_work(p->schedule->handle, uint32_t(sizeof r + size), buffer);
}

// A patch:Set of one of our parameters, as a work request.
void set_parameter(Plugin* p, const LV2_Atom_Object* obj) {
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(obj, p->uris.patch_property, &property, p->uris.patch_value, &value, 0);
    if (!property || property->type != p->uris.atom_urid || !value) return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    Work kind;
    if (key == p->uris.rom_directory &&
        (value->type == p->uris.atom_path || value->type == p->uris.atom_string))
        kind = Work::SetDirectory;
    else if (key == p->uris.rom_set && value->type == p->uris.atom_string)
        kind = Work::SetRomSet;
    else
        return;
    const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    request(p, kind, text, strnlen(text, value->size));
}

// The ROM set port: 0 auto, 1 + n the model n. A change is a request; the
// first block's value is one only when it is not auto, so that a project
// saved with the ROM set as text (and the port at its default) keeps its set.
void follow_rom_set_port(Plugin* p) {
    if (!p->rom_set_port || !std::isfinite(*p->rom_set_port)) return;
    const int choice = int(std::lround(std::clamp(*p->rom_set_port, 0.0f, float(orvale::kModelCount))));
    const int before = std::exchange(p->rom_set_choice, choice);
    if (choice == before || (before < 0 && choice == 0)) return;
    const char* key = choice == 0 ? kAutoSet : orvale::model_key(orvale::Model(choice - 1));
    request(p, Work::SetRomSet, key, std::strlen(key));
}

// Writes a patch:Set of `property` with the current load's value to the
// notify sequence being forged.
void report(Plugin* p, LV2_URID property) {
    static const Settings kNothingYet;  // before the first load: no folder, auto
    const Settings& s = p->current ? p->current->settings : kNothingYet;
    LV2_Atom_Forge* f = &p->forge;
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_frame_time(f, 0)) return;
    if (!lv2_atom_forge_object(f, &frame, 0, p->uris.patch_set)) return;
    lv2_atom_forge_key(f, p->uris.patch_property);
    lv2_atom_forge_urid(f, property);
    lv2_atom_forge_key(f, p->uris.patch_value);
    if (property == p->uris.rom_directory)
        lv2_atom_forge_path(f, s.directory.c_str(), uint32_t(s.directory.size()));
    else
        lv2_atom_forge_string(f, s.rom_set.c_str(), uint32_t(s.rom_set.size()));
    lv2_atom_forge_pop(f, &frame);
}

void run(LV2_Handle h, uint32_t frames) {
    auto* p = static_cast<Plugin*>(h);
    if (Loaded* r = p->restored.exchange(nullptr, std::memory_order_acq_rel)) {
        if (r->generation == p->generation.load(std::memory_order_acquire))
            swap_in(*p, r);
        else
            discard(*p, r);
    }
    if (p->latency) *p->latency = float(p->lag);
    if (p->gain && *p->gain != p->gain_db) {
        p->gain_db = *p->gain;
        p->gain_factor =
            std::isfinite(p->gain_db) ? std::pow(10.0f, std::clamp(p->gain_db, -60.0f, 12.0f) / 20.0f) : 1.0f;
    }
    follow_rom_set_port(p);

    // The notify sequence: the host gives its capacity as the atom's size.
    bool notifying = false;
    LV2_Atom_Forge_Frame notify_frame;
    if (p->notify) {
        const uint32_t capacity = p->notify->atom.size;
        lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), capacity);
        notifying = lv2_atom_forge_sequence_head(&p->forge, &notify_frame, 0) != 0;
        if (!notifying && capacity >= sizeof(LV2_Atom_Sequence)) {
            p->notify->atom.type = p->uris.atom_sequence;
            p->notify->atom.size = sizeof(LV2_Atom_Sequence_Body);
        }
    }
    bool get_directory = false, get_rom_set = false;

    Engine* e = p->current ? p->current->engine.get() : nullptr;
    const LV2_Atom_Sequence* control = p->control;
    if (control && reinterpret_cast<uintptr_t>(control) % 8 != 0) {
        LV2_Atom_Sequence head;
        std::memcpy(&head, control, sizeof head);
        const size_t room = p->aligned_control.size() * sizeof(uint64_t);
        size_t size = sizeof(LV2_Atom) + head.atom.size;
        if (size > room) {
            // Whole events only: the first events that fit.
            size = sizeof head;
            for (uint32_t at = 0;
                 sizeof head + at + sizeof(LV2_Atom_Event) <= sizeof(LV2_Atom) + head.atom.size;) {
                LV2_Atom_Event ev;
                std::memcpy(&ev, reinterpret_cast<const uint8_t*>(control) + sizeof head + at, sizeof ev);
                const uint32_t next = at + uint32_t(lv2_atom_pad_size(sizeof ev + ev.body.size));
                if (sizeof head + next > room) break;
                at = next;
                size = sizeof head + at;
            }
        }
        auto* copy = reinterpret_cast<LV2_Atom_Sequence*>(p->aligned_control.data());
        std::memcpy(copy, control, size);
        copy->atom.size = uint32_t(size - sizeof(LV2_Atom));
        control = copy;
    }
    if (control) {
        LV2_ATOM_SEQUENCE_FOREACH(control, ev) {
            if (ev->body.type == p->uris.midi_event) {
                if (e) {
                    const int64_t t = std::clamp<int64_t>(ev->time.frames, 0, frames ? frames - 1 : 0);
                    e->push_event(uint32_t(t), static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)),
                                  ev->body.size);
                }
            } else if (ev->body.type == p->uris.atom_object || ev->body.type == p->uris.atom_blank ||
                       ev->body.type == p->uris.atom_resource) {
                const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                if (obj->body.otype == p->uris.patch_set) {
                    set_parameter(p, obj);
                } else if (obj->body.otype == p->uris.patch_get) {
                    // One property, or with none all of them.
                    const LV2_Atom* property = nullptr;
                    lv2_atom_object_get(obj, p->uris.patch_property, &property, 0);
                    const LV2_URID key = property && property->type == p->uris.atom_urid
                                             ? reinterpret_cast<const LV2_Atom_URID*>(property)->body
                                             : 0;
                    get_directory |= key == 0 || key == p->uris.rom_directory;
                    get_rom_set |= key == 0 || key == p->uris.rom_set;
                }
            }
        }
    }
    if (notifying) {
        if (p->report_due || get_directory) report(p, p->uris.rom_directory);
        if (p->report_due || get_rom_set) report(p, p->uris.rom_set);
        p->report_due = false;
        lv2_atom_forge_pop(&p->forge, &notify_frame);
    }
    if (!p->out[0] || !p->out[1]) return;
    if (e) {
        e->produce(p->out[0], p->out[1], frames, p->gain_factor);
    } else {
        std::fill(p->out[0], p->out[0] + frames, 0.0f);
        std::fill(p->out[1], p->out[1] + frames, 0.0f);
    }
}

void cleanup(LV2_Handle h) {
    auto* p = static_cast<Plugin*>(h);
    delete p->current;
    delete p->restored.exchange(nullptr);
    delete p;
}

// --- worker -------------------------------------------------------------------------------

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
    auto* p = static_cast<Plugin*>(h);
    Request r;
    if (size < sizeof r) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&r, data, sizeof r);
    if (r.kind == Work::Free) {
        delete r.loaded;
        return LV2_WORKER_SUCCESS;
    }
    if (size != sizeof r + r.size) return LV2_WORKER_ERR_UNKNOWN;
    std::string value(static_cast<const char*>(data) + sizeof r, r.size);
    if (r.kind == Work::SetDirectory) value = folder_of(value);
    Settings s;
    {
        const std::lock_guard<std::mutex> lock(p->settings_mutex);
        if (r.generation != p->generation.load()) return LV2_WORKER_SUCCESS;  // restore() came between
        (r.kind == Work::SetDirectory ? p->settings.directory : p->settings.rom_set) = value;
        p->load_tried = true;
        s = p->settings;
    }
    Response response{load(*p, s, r.generation)};
    if (respond(handle, sizeof response, &response) != LV2_WORKER_SUCCESS) delete response.loaded;
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status work_response(LV2_Handle h, uint32_t size, const void* data) {
    auto* p = static_cast<Plugin*>(h);
    Response r;
    if (size != sizeof r) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&r, data, sizeof r);
    if (r.loaded->generation != p->generation.load(std::memory_order_acquire))
        discard(*p, r.loaded);
    else
        swap_in(*p, r.loaded);
    return LV2_WORKER_SUCCESS;
}

// --- state --------------------------------------------------------------------------------

const LV2_Feature* find_feature(const LV2_Feature* const* features, const char* uri) {
    for (; features && *features; ++features)
        if (!std::strcmp((*features)->URI, uri)) return *features;
    return nullptr;
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(h);
    Settings s;
    {
        const std::lock_guard<std::mutex> lock(p->settings_mutex);
        s = p->settings;
    }
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    if (!s.directory.empty()) {
        const auto* map_path = find_feature(features, LV2_STATE__mapPath);
        const auto* free_path = find_feature(features, LV2_STATE__freePath);
        auto* mp = map_path ? static_cast<LV2_State_Map_Path*>(map_path->data) : nullptr;
        auto* fp = free_path ? static_cast<LV2_State_Free_Path*>(free_path->data) : nullptr;
        char* abstract = mp ? mp->abstract_path(mp->handle, s.directory.c_str()) : nullptr;
        const char* path = abstract ? abstract : s.directory.c_str();
        store(handle, p->uris.rom_directory, path, std::strlen(path) + 1, p->uris.atom_path, flags);
        if (abstract) {
            if (fp)
                fp->free_path(fp->handle, abstract);
            else
                std::free(abstract);
        }
    }
    store(handle, p->uris.rom_set, s.rom_set.c_str(), s.rom_set.size() + 1, p->uris.atom_string, flags);
    return LV2_STATE_SUCCESS;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t, const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(h);
    Settings s;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    if (const void* v = retrieve(handle, p->uris.rom_directory, &size, &type, &flags);
        v && size && (type == p->uris.atom_path || type == p->uris.atom_string)) {
        const std::string stored(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
        const auto* map_path = find_feature(features, LV2_STATE__mapPath);
        const auto* free_path = find_feature(features, LV2_STATE__freePath);
        auto* mp = map_path ? static_cast<LV2_State_Map_Path*>(map_path->data) : nullptr;
        auto* fp = free_path ? static_cast<LV2_State_Free_Path*>(free_path->data) : nullptr;
        char* absolute = mp ? mp->absolute_path(mp->handle, stored.c_str()) : nullptr;
        s.directory = folder_of(absolute ? absolute : stored);
        if (absolute) {
            if (fp)
                fp->free_path(fp->handle, absolute);
            else
                std::free(absolute);
        }
    }
    // The ROM set as text: how every project saves it, also those from
    // before the ROM set port.
    if (const void* v = retrieve(handle, p->uris.rom_set, &size, &type, &flags);
        v && size && type == p->uris.atom_string)
        s.rom_set.assign(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));

    uint64_t generation;
    {
        const std::lock_guard<std::mutex> lock(p->settings_mutex);
        generation = p->generation.fetch_add(1) + 1;
        p->settings = s;
        p->load_tried = true;
    }
    // Built here, on the host's thread; run() takes it in at its next block.
    Loaded* loaded = load(*p, s, generation);
    delete p->restored.exchange(loaded, std::memory_order_acq_rel);  // one run() never saw
    return LV2_STATE_SUCCESS;
}

const void* extension_data(const char* uri) {
    static const LV2_Worker_Interface worker{work, work_response, nullptr};
    static const LV2_State_Interface state{save, restore};
    if (!std::strcmp(uri, LV2_WORKER__interface)) return &worker;
    if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connect_port, activate,
                                    run,        nullptr,     cleanup,      extension_data};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
