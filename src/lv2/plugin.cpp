// The LV2 instrument: MIDI in on an atom port, the unit's stereo output, a gain
// in dB and the latency the rate conversion adds.
//
// Threads. run() (the audio thread) plays the current engine and turns
// patch:Set messages into work requests. The worker loads ROMs (through a
// process-wide cache, so instances share their images), makes an engine and
// hands it to work_response(), which swaps it in on the audio thread and sends
// the old one back to the worker to be freed. The ROM settings themselves live
// with the worker side under a mutex that run() never takes; save() and
// restore() read and write them there. restore() is never called while run()
// is, so it loads and swaps in directly, on the host's thread. (It does not use
// a worker that a host may offer to restore(): jalv 1.6 offers one that is not
// running yet when it restores its start-up state, and crashes in it.)
//
// A request carries the generation it was made in; restore() starts a new one,
// so requests and engines from before it are dropped when they come back.
#include <lv2/atom/atom.h>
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
#include "machine/unit_access.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

enum Port : uint32_t { kControl = 0, kOutLeft = 1, kOutRight = 2, kGain = 3, kLatency = 4 };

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

// --- work requests -----------------------------------------------------------------------

enum class Work : uint32_t { SetDirectory, SetRomSet, Free };

struct Request {
    Work kind;
    uint32_t size;  // bytes of the value that follows (SetDirectory, SetRomSet)
    uint64_t generation;
    Engine* engine;  // Free
};
constexpr size_t kMaxValue = 4096;

struct Response {
    uint64_t generation;
    Engine* engine;  // nullptr: no usable ROMs, silence
};

struct Settings {
    std::string directory;
    std::string rom_set = kAutoSet;
};

struct Plugin {
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger{};

    struct {
        LV2_URID atom_path, atom_string, atom_urid, atom_object, atom_blank, atom_resource;
        LV2_URID midi_event, patch_set, patch_property, patch_value;
        LV2_URID rom_directory, rom_set;
    } uris{};

    const LV2_Atom_Sequence* control = nullptr;
    float* out[2] = {nullptr, nullptr};
    const float* gain = nullptr;
    float* latency = nullptr;

    uint32_t host_rate = 0;
    uint32_t lag = 0;  // host frames; the same whatever unit is loaded
    float gain_db = 0.0f, gain_factor = 1.0f;

    Engine* engine = nullptr;  // the audio thread's; swapped in by work_response and restore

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
        if (!lags.count(native)) lags[native] = orvale_lv2::resampler_lag(native, host_rate);
    }
    uint32_t lag = 0;
    for (const auto& [native, l] : lags) lag = std::max(lag, l);
    return lag;
}

// Loads the settings' ROMs and makes an engine; nullptr with a reason when that fails.
std::unique_ptr<Engine> make_engine(Plugin& p, const Settings& s, std::string* error) {
    if (s.directory.empty()) {
        *error = "no ROM directory is set";
        return nullptr;
    }
    std::optional<orvale::Model> model;
    if (!s.rom_set.empty() && s.rom_set != kAutoSet) {
        model = orvale::model_from_key(s.rom_set);
        if (!model) {
            *error = "unknown ROM set \"" + s.rom_set + "\"";
            return nullptr;
        }
    }
    try {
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

std::unique_ptr<Engine> load(Plugin& p, const Settings& s, uint64_t generation) {
    std::string error;
    auto engine = make_engine(p, s, &error);
    if (engine) {
        engine->generation = generation;
        lv2_log_note(&p.logger, "Orvale SC-55: %s ROMs loaded from %s\n", engine->unit().name(),
                     s.directory.c_str());
    } else {
        if (!s.directory.empty()) error += " (ROM directory " + s.directory + ")";
        lv2_log_error(&p.logger, "Orvale SC-55: silent: %s\n", error.c_str());
    }
    return engine;
}

// Hands an engine to the worker to be freed; frees it here only when the
// worker cannot take the request.
void discard(Plugin& p, Engine* engine) {
    if (!engine) return;
    Request r{Work::Free, 0, 0, engine};
    if (p.schedule->schedule_work(p.schedule->handle, sizeof r, &r) != LV2_WORKER_SUCCESS) delete engine;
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
    u.midi_event = m->map(m->handle, LV2_MIDI__MidiEvent);
    u.patch_set = m->map(m->handle, LV2_PATCH__Set);
    u.patch_property = m->map(m->handle, LV2_PATCH__property);
    u.patch_value = m->map(m->handle, LV2_PATCH__value);
    u.rom_directory = m->map(m->handle, kRomDirectoryUri);
    u.rom_set = m->map(m->handle, kRomSetUri);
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
    const size_t size = strnlen(text, value->size);
    if (size > kMaxValue) return;
    alignas(Request) uint8_t buffer[sizeof(Request) + kMaxValue];
    Request r{kind, uint32_t(size), p->generation.load(std::memory_order_acquire), nullptr};
    std::memcpy(buffer, &r, sizeof r);
    std::memcpy(buffer + sizeof r, text, size);
    p->schedule->schedule_work(p->schedule->handle, uint32_t(sizeof r + size), buffer);
}

void run(LV2_Handle h, uint32_t frames) {
    auto* p = static_cast<Plugin*>(h);
    if (p->latency) *p->latency = float(p->lag);
    if (p->gain && *p->gain != p->gain_db) {
        p->gain_db = *p->gain;
        p->gain_factor =
            std::isfinite(p->gain_db) ? std::pow(10.0f, std::clamp(p->gain_db, -60.0f, 12.0f) / 20.0f) : 1.0f;
    }
    Engine* e = p->engine;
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
                if (obj->body.otype == p->uris.patch_set) set_parameter(p, obj);
            }
        }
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
    delete p->engine;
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
        delete r.engine;
        return LV2_WORKER_SUCCESS;
    }
    if (size != sizeof r + r.size) return LV2_WORKER_ERR_UNKNOWN;
    const std::string value(static_cast<const char*>(data) + sizeof r, r.size);
    Settings s;
    {
        const std::lock_guard<std::mutex> lock(p->settings_mutex);
        if (r.generation != p->generation.load()) return LV2_WORKER_SUCCESS;  // restore() came between
        (r.kind == Work::SetDirectory ? p->settings.directory : p->settings.rom_set) = value;
        p->load_tried = true;
        s = p->settings;
    }
    Response response{r.generation, load(*p, s, r.generation).release()};
    if (respond(handle, sizeof response, &response) != LV2_WORKER_SUCCESS) delete response.engine;
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status work_response(LV2_Handle h, uint32_t size, const void* data) {
    auto* p = static_cast<Plugin*>(h);
    Response r;
    if (size != sizeof r) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&r, data, sizeof r);
    if (r.generation != p->generation.load(std::memory_order_acquire)) {
        discard(*p, r.engine);
        return LV2_WORKER_SUCCESS;
    }
    discard(*p, std::exchange(p->engine, r.engine));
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
        s.directory = absolute ? absolute : stored;
        if (absolute) {
            if (fp)
                fp->free_path(fp->handle, absolute);
            else
                std::free(absolute);
        }
    }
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
    auto engine = load(*p, s, generation);
    delete std::exchange(p->engine, engine.release());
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

// (LV2_SYMBOL_EXPORT carries the extern "C".)
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
