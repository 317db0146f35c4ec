// The CLAP instrument: MIDI and CLAP notes in on one note port, the unit's
// stereo output on one audio port, a gain in dB and the ROM set as parameters,
// the ROM folder, set and gain in the saved state.
//
// Threads. The host's main thread sets things up and changes settings; the
// audio thread runs process(); a loader thread of the instance's own finds and
// loads the ROMs and boots a unit (loader_main below), so that neither of the
// host's threads ever waits for the disks or for the two seconds of emulated
// boot, except activate(), which waits for the first unit so that playing
// starts with it.
//
// Hand-over. The loader puts a ready engine in `ready`; process() takes it from
// there, at the start of a block, and puts the engine it played so far in
// `retired`, which the loader frees. Both are single atomic pointers, so the
// audio thread neither locks nor allocates nor frees. process() swaps only
// when `retired` is empty (else a block later). A newer engine made before the
// audio thread took the last one replaces it, and the loader frees the one it
// replaces: the audio thread never saw it. A load that finds no ROMs hands
// over kSilence, the mark for "no engine": the unit played so far is retired
// and the plugin is silent, as the settings it was given say.
//
// Requests. A load is asked for by counting up `requested` (settings changed
// under the loader's mutex by the main thread; a ROM set from a parameter
// event left in `pending_rom_set` by the audio thread, which only stores and
// counts, never notifies). The loader looks at the counter at least every
// 10 ms, makes one engine for the newest settings and counts `finished` up to
// the request it answered. A deactivate() starts a new era: what the loader
// made for the old one (at the old rate) is dropped, never handed over.
//
// Offline rendering waits: in the render extension's offline mode process()
// waits for a requested load to finish before it plays, so that the frames do
// not depend on how fast the loader was.
#include <orvale/sc55.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clap/clap_abi.h"
#include "clap/engine.h"
#include "kit/resampler.h"

#ifndef ORVALE_CLAP_DATA_DIR
#define ORVALE_CLAP_DATA_DIR "/usr/local/share/orvale-sc55"
#endif
#ifndef ORVALE_CLAP_VERSION
#define ORVALE_CLAP_VERSION "0.1"
#endif

using namespace orvale_clap;

namespace {

constexpr const char* kPluginId = "org.orvale.sc55";
constexpr const char* kLogPrefix = "Orvale SC-55: ";

enum ParamId : clap_id { kGainParam = 0, kRomSetParam = 1 };
constexpr double kGainMin = -60.0, kGainMax = 12.0;
constexpr int kRomSetValues = 1 + orvale::kModelCount;  // auto, then the models in their order

// --- the saved state's words -----------------------------------------------------------------

constexpr const char* kStateMagic = "orvale-sc55 clap state";
constexpr int kStateVersion = 1;

struct Settings {
    std::string folder;  // from the saved state, or the one last loaded from; empty: none
    int rom_set = 0;     // 0 auto, else 1 + the model
    double gain_db = 0.0;
};

std::string rom_set_key(int v) {
    return v <= 0 ? "auto" : orvale::model_key(orvale::Model(v - 1));
}

std::optional<int> rom_set_from_text(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (text == "auto") return 0;
    for (int m = 0; m < orvale::kModelCount; ++m) {
        std::string name = orvale::model_name(orvale::Model(m));
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (text == name || text == orvale::model_key(orvale::Model(m))) return 1 + m;
    }
    return std::nullopt;
}

double clamp_gain(double db) { return std::isfinite(db) ? std::clamp(db, kGainMin, kGainMax) : 0.0; }

// --- the DSO's own record ------------------------------------------------------------------------

std::mutex g_entry_mutex;
int g_entry_count = 0;
std::string g_plugin_path;  // of the .clap file, as the host gave it to init

// --- ROM images shared by every instance in the process ----------------------------------------

std::shared_ptr<const orvale::Roms> shared_roms(const std::string& folder, std::optional<orvale::Model> model,
                                                std::string* error) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::shared_ptr<const orvale::Roms>> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(folder, model ? int(*model) : -1);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto roms = orvale::load_roms(folder, model, error);
    if (roms) cache.emplace(key, roms);
    return roms;
}

// Host frames of latency at a rate: the longest any unit's rate needs, so that
// it stays the same whatever set is loaded. Worked out once per rate.
uint32_t lag_for(uint32_t host_rate) {
    static std::mutex mutex;
    static std::map<uint32_t, uint32_t> lags;
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = lags.find(host_rate); it != lags.end()) return it->second;
    std::map<uint32_t, uint32_t> by_native;
    uint32_t lag = 0;
    for (int m = 0; m < orvale::kModelCount; ++m) {
        const uint32_t native = orvale::model_native_rate(orvale::Model(m));
        if (!by_native.count(native)) by_native[native] = orvale::kit::NativeStream::required_latency(native, host_rate);
        lag = std::max(lag, by_native[native]);
    }
    lags[host_rate] = lag;
    return lag;
}

// The places a ROM set is looked for, in order, each with the words the log names it by.
struct Place {
    std::string label, folder;  // folder empty: the place does not exist here (label says why)
};

std::vector<Place> rom_places(const std::string& state_folder) {
    std::vector<Place> places;
    places.push_back({"the saved state", state_folder});
    const char* env = std::getenv("ORVALE_SC55_ROMS");
    places.push_back({"ORVALE_SC55_ROMS", env ? env : ""});
    std::string beside;
    {
        const std::lock_guard<std::mutex> lock(g_entry_mutex);
        if (const size_t slash = g_plugin_path.rfind('/'); slash != std::string::npos)
            beside = g_plugin_path.substr(0, slash) + "/roms";
    }
    places.push_back({"the roms folder beside the plugin", beside});
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string data = xdg && *xdg ? std::string(xdg) + "/orvale-sc55"
                       : home && *home ? std::string(home) + "/.local/share/orvale-sc55"
                                       : std::string();
    places.push_back({"the user's data folder", data});
    places.push_back({"the installed data folder", ORVALE_CLAP_DATA_DIR});
    return places;
}

// --- one instance --------------------------------------------------------------------------------

struct Plugin {
    clap_plugin_t plugin{};
    const clap_host_t* host = nullptr;
    const clap_host_log_t* host_log = nullptr;
    const clap_host_thread_check_t* host_thread_check = nullptr;
    const clap_host_params_t* host_params = nullptr;
    const clap_host_latency_t* host_latency = nullptr;

    // Main thread.
    bool active = false;
    uint32_t host_rate = 0;
    uint32_t lag = 0;

    // The audio thread's.
    Engine* engine = nullptr;
    float gain_factor = 1.0f;
    double gain_applied = 0.0;

    // Shared, without locks.
    std::atomic<Engine*> ready{nullptr};  // an engine, kSilence or nothing
    std::atomic<Engine*> retired{nullptr};
    std::atomic<double> gain_db{0.0};
    std::atomic<int> rom_set{0};           // the parameter's value as the host reads it
    std::atomic<int> pending_rom_set{-1};  // from a parameter event, for the loader
    std::atomic<uint64_t> requested{0}, finished{0};
    std::atomic<bool> offline{false};

    // The loader's, under `mutex`.
    std::mutex mutex;
    std::condition_variable wake;
    Settings settings;
    uint64_t era = 0;  // counted up by deactivate()
    bool stop = false;
    std::thread loader;

    void log(clap_log_severity severity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    bool on_main_thread(const char* what);
    void request_load();  // main thread, with `mutex` not held
    void loader_main();
    std::unique_ptr<Engine> load(const Settings& s, uint32_t rate, uint32_t lag, std::string* used);
    void drop_engines();
};

// Stands for "no engine" in Plugin::ready; never dereferenced.
char g_silence_mark;
Engine* const kSilence = reinterpret_cast<Engine*>(&g_silence_mark);

void free_engine(Engine* e) {
    if (e != kSilence) delete e;
}

Plugin* self(const clap_plugin_t* p) { return static_cast<Plugin*>(p->plugin_data); }

void Plugin::log(clap_log_severity severity, const char* fmt, ...) {
    char line[2048];
    const int n = std::snprintf(line, sizeof line, "%s", kLogPrefix);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line + n, sizeof line - size_t(n), fmt, ap);
    va_end(ap);
    if (host_log && host_log->log)
        host_log->log(host, severity, line);
    else
        std::fprintf(stderr, "%s\n", line);
}

// The host's word on the thread, where it offers one: a call on the wrong thread is logged.
bool Plugin::on_main_thread(const char* what) {
    if (!host_thread_check || !host_thread_check->is_main_thread) return true;
    if (host_thread_check->is_main_thread(host)) return true;
    log(CLAP_LOG_HOST_MISBEHAVING, "%s called off the main thread", what);
    return false;
}

void Plugin::request_load() {
    requested.fetch_add(1, std::memory_order_acq_rel);
    wake.notify_one();
}

// Finds a complete set in the places, in order, and makes an engine of it.
std::unique_ptr<Engine> Plugin::load(const Settings& s, uint32_t rate, uint32_t lag_frames, std::string* used) {
    const std::optional<orvale::Model> model =
        s.rom_set > 0 ? std::optional<orvale::Model>(orvale::Model(s.rom_set - 1)) : std::nullopt;
    std::string tried;
    for (const Place& place : rom_places(s.folder)) {
        if (!tried.empty()) tried += "; ";
        tried += place.label;
        if (place.folder.empty()) {
            tried += ": none";
            continue;
        }
        tried += " (" + place.folder + "): ";
        std::error_code ec;
        if (!std::filesystem::is_directory(place.folder, ec)) {
            tried += "no such folder";
            continue;
        }
        std::string error;
        std::shared_ptr<const orvale::Roms> roms;
        try {
            roms = shared_roms(place.folder, model, &error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!roms) {
            tried += error.empty() ? "no complete set" : error;
            continue;
        }
        std::unique_ptr<Engine> engine;
        try {
            auto unit = orvale::Unit::create(roms);
            if (unit) engine = Engine::make(std::move(unit), rate, lag_frames, &error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!engine) {
            tried += error.empty() ? "cannot make a unit of these ROMs" : error;
            continue;
        }
        log(CLAP_LOG_INFO, "%s ROMs loaded from %s (%s)", engine->unit().name(), place.folder.c_str(),
            place.label.c_str());
        *used = place.folder;
        return engine;
    }
    log(CLAP_LOG_ERROR, "silent: no complete %s%sROM set found; tried %s", model ? orvale::model_name(*model) : "",
        model ? " " : "", tried.c_str());
    return nullptr;
}

void Plugin::loader_main() {
    uint64_t answered = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait_for(lock, std::chrono::milliseconds(10), [&] {
            return stop || requested.load(std::memory_order_acquire) != answered ||
                   retired.load(std::memory_order_acquire) != nullptr;
        });
        if (Engine* old = retired.exchange(nullptr, std::memory_order_acq_rel)) {
            lock.unlock();
            delete old;
            lock.lock();
        }
        if (stop) return;
        const uint64_t wanted = requested.load(std::memory_order_acquire);
        if (wanted == answered) continue;
        if (const int set = pending_rom_set.exchange(-1); set >= 0) settings.rom_set = set;
        const Settings s = settings;
        const uint64_t era_now = era;
        const bool loading = active;
        const uint32_t rate = host_rate, lag_frames = lag;
        lock.unlock();

        std::unique_ptr<Engine> engine;
        std::string used;
        if (loading) engine = load(s, rate, lag_frames, &used);

        lock.lock();
        Engine* replaced = nullptr;
        if (loading && era == era_now) {
            if (!used.empty() && settings.folder.empty()) settings.folder = used;
            replaced = ready.exchange(engine ? engine.release() : kSilence, std::memory_order_acq_rel);
        }
        answered = wanted;
        finished.store(wanted, std::memory_order_release);
        finished.notify_all();
        lock.unlock();
        free_engine(replaced);
        engine.reset();
        lock.lock();
    }
}

// Frees every engine; only while the audio thread is not running.
void Plugin::drop_engines() {
    free_engine(ready.exchange(nullptr));
    delete retired.exchange(nullptr);
    delete std::exchange(engine, nullptr);
}

// Waits until the loader has answered every request made so far.
void wait_for_loads(Plugin* p) {
    const uint64_t wanted = p->requested.load(std::memory_order_acquire);
    for (uint64_t done = p->finished.load(std::memory_order_acquire); done < wanted;
         done = p->finished.load(std::memory_order_acquire))
        p->finished.wait(done, std::memory_order_acquire);
}

// --- plugin functions ----------------------------------------------------------------------------

bool plugin_init(const clap_plugin_t* plugin) {
    Plugin* p = self(plugin);
    const clap_host_t* h = p->host;
    auto ext = [&](const char* id) { return h->get_extension ? h->get_extension(h, id) : nullptr; };
    p->host_log = static_cast<const clap_host_log_t*>(ext(CLAP_EXT_LOG));
    p->host_thread_check = static_cast<const clap_host_thread_check_t*>(ext(CLAP_EXT_THREAD_CHECK));
    p->host_params = static_cast<const clap_host_params_t*>(ext(CLAP_EXT_PARAMS));
    p->host_latency = static_cast<const clap_host_latency_t*>(ext(CLAP_EXT_LATENCY));
    try {
        p->loader = std::thread([p] { p->loader_main(); });
    } catch (const std::exception& e) {
        p->log(CLAP_LOG_ERROR, "cannot start the loader thread: %s", e.what());
        return false;
    }
    return true;
}

void plugin_destroy(const clap_plugin_t* plugin) {
    Plugin* p = self(plugin);
    if (p->loader.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(p->mutex);
            p->stop = true;
        }
        p->wake.notify_one();
        p->loader.join();
    }
    p->drop_engines();
    delete p;
}

bool plugin_activate(const clap_plugin_t* plugin, double sample_rate, uint32_t, uint32_t) {
    Plugin* p = self(plugin);
    p->on_main_thread("activate");
    if (p->active) return false;
    if (!(sample_rate >= 8000 && sample_rate <= 768000)) {
        p->log(CLAP_LOG_ERROR, "cannot run at %g Hz", sample_rate);
        return false;
    }
    const uint32_t rate = uint32_t(std::lround(sample_rate));
    const uint32_t lag = lag_for(rate);
    const bool lag_changed = lag != p->lag;
    {
        const std::lock_guard<std::mutex> lock(p->mutex);
        p->active = true;
        p->host_rate = rate;
        p->lag = lag;
    }
    if (lag_changed && p->host_latency && p->host_latency->changed) p->host_latency->changed(p->host);
    p->request_load();
    wait_for_loads(p);
    // The first engine goes in at once; the audio thread has not started.
    if (Engine* fresh = p->ready.exchange(nullptr))
        delete std::exchange(p->engine, fresh == kSilence ? nullptr : fresh);
    p->gain_applied = p->gain_db.load();
    p->gain_factor = float(std::pow(10.0, p->gain_applied / 20.0));
    return true;
}

void plugin_deactivate(const clap_plugin_t* plugin) {
    Plugin* p = self(plugin);
    p->on_main_thread("deactivate");
    if (!p->active) return;
    {
        const std::lock_guard<std::mutex> lock(p->mutex);
        p->active = false;
        ++p->era;
    }
    p->drop_engines();
}

bool plugin_start_processing(const clap_plugin_t*) { return true; }
void plugin_stop_processing(const clap_plugin_t*) {}

// Every note and sound off on all channels and the controllers reset, through the unit's MIDI.
void plugin_reset(const clap_plugin_t* plugin) {
    Plugin* p = self(plugin);
    if (!p->engine) return;
    for (uint8_t ch = 0; ch < 16; ++ch)
        for (uint8_t cc : {uint8_t(120), uint8_t(123), uint8_t(121)}) {
            const uint8_t msg[3] = {uint8_t(0xB0 | ch), cc, 0};
            p->engine->push_event(0, msg, 3);
        }
}

// A parameter event, from process() or flush(); nothing here locks or allocates.
void take_param(Plugin* p, const clap_event_param_value_t& ev) {
    if (ev.param_id == kGainParam) {
        p->gain_db.store(clamp_gain(ev.value), std::memory_order_relaxed);
    } else if (ev.param_id == kRomSetParam && std::isfinite(ev.value)) {
        const int v = std::clamp(int(ev.value), 0, kRomSetValues - 1);
        if (v != p->rom_set.exchange(v)) {
            p->pending_rom_set.store(v, std::memory_order_release);
            p->requested.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

void apply_gain(Plugin* p) {
    const double db = p->gain_db.load(std::memory_order_relaxed);
    if (db != p->gain_applied) {
        p->gain_applied = db;
        p->gain_factor = float(std::pow(10.0, db / 20.0));
    }
}

// One CLAP note event as MIDI bytes to the engine; wildcards reach every channel or key.
void take_note(Plugin* p, uint32_t frame, const clap_event_note_t& ev, uint16_t type) {
    if (ev.port_index > 0) return;
    const int first = ev.channel < 0 ? 0 : ev.channel, last = ev.channel < 0 ? 15 : ev.channel;
    if (ev.channel > 15 || ev.key > 127) return;
    const int velocity = int(std::lround(std::clamp(ev.velocity, 0.0, 1.0) * 127.0));
    for (int ch = first; ch <= last; ++ch) {
        uint8_t msg[3];
        if (type == CLAP_EVENT_NOTE_ON) {
            if (ev.key < 0) return;
            msg[0] = uint8_t(0x90 | ch), msg[1] = uint8_t(ev.key), msg[2] = uint8_t(std::max(velocity, 1));
        } else if (ev.key < 0) {
            msg[0] = uint8_t(0xB0 | ch), msg[1] = type == CLAP_EVENT_NOTE_CHOKE ? 120 : 123, msg[2] = 0;
        } else {
            msg[0] = uint8_t(0x80 | ch), msg[1] = uint8_t(ev.key), msg[2] = uint8_t(velocity);
        }
        p->engine->push_event(frame, msg, 3);
    }
}

uint32_t midi_length(uint8_t status) {
    if (status < 0x80) return 0;
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            return status == 0xF2 ? 3 : (status == 0xF1 || status == 0xF3) ? 2 : 1;
        default:
            return 3;
    }
}

clap_process_status plugin_process(const clap_plugin_t* plugin, const clap_process_t* process) {
    Plugin* p = self(plugin);
    if (p->offline.load(std::memory_order_relaxed)) wait_for_loads(p);
    if (!p->retired.load(std::memory_order_acquire)) {
        if (Engine* fresh = p->ready.exchange(nullptr, std::memory_order_acq_rel)) {
            if (p->engine) p->retired.store(p->engine, std::memory_order_release);
            p->engine = fresh == kSilence ? nullptr : fresh;
        }
    }

    const uint32_t frames = process->frames_count;
    float* out[2] = {nullptr, nullptr};
    if (process->audio_outputs_count > 0 && process->audio_outputs[0].data32 &&
        process->audio_outputs[0].channel_count >= 2) {
        out[0] = process->audio_outputs[0].data32[0];
        out[1] = process->audio_outputs[0].data32[1];
        process->audio_outputs[0].constant_mask = 0;
    }

    // The block in pieces between gain changes; MIDI events go in at their frames.
    const clap_input_events_t* in = process->in_events;
    const uint32_t count = in ? in->size(in) : 0;
    uint32_t start = 0, index = 0;
    while (start < frames || index < count) {
        uint32_t end = frames;
        for (; index < count; ++index) {
            const clap_event_header_t* h = in->get(in, index);
            if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
            const uint32_t t = std::min(h->time, frames ? frames - 1 : 0);
            if (h->type == CLAP_EVENT_PARAM_VALUE) {
                const auto* ev = reinterpret_cast<const clap_event_param_value_t*>(h);
                if (ev->param_id == kGainParam && t > start) {
                    end = t;  // the gain changes here: play up to it first
                    break;
                }
                take_param(p, *ev);
                continue;
            }
            if (!p->engine) continue;
            const uint32_t at = t - std::min(t, start);
            switch (h->type) {
                case CLAP_EVENT_NOTE_ON:
                case CLAP_EVENT_NOTE_OFF:
                case CLAP_EVENT_NOTE_CHOKE:
                    take_note(p, at, *reinterpret_cast<const clap_event_note_t*>(h), h->type);
                    break;
                case CLAP_EVENT_MIDI: {
                    const auto* ev = reinterpret_cast<const clap_event_midi_t*>(h);
                    if (const uint32_t n = midi_length(ev->data[0]); n && ev->port_index == 0)
                        p->engine->push_event(at, ev->data, n);
                    break;
                }
                case CLAP_EVENT_MIDI_SYSEX: {
                    const auto* ev = reinterpret_cast<const clap_event_midi_sysex_t*>(h);
                    if (ev->buffer && ev->size && ev->port_index == 0)
                        p->engine->push_event(at, ev->buffer, ev->size);
                    break;
                }
                default:
                    break;
            }
        }
        apply_gain(p);
        const uint32_t n = end - start;
        if (out[0] && n) {
            if (p->engine) {
                p->engine->produce(out[0] + start, out[1] + start, n, p->gain_factor);
            } else {
                std::fill(out[0] + start, out[0] + end, 0.0f);
                std::fill(out[1] + start, out[1] + end, 0.0f);
            }
        }
        start = end;
        if (start >= frames && index >= count) break;
    }
    return CLAP_PROCESS_CONTINUE;
}

void plugin_on_main_thread(const clap_plugin_t*) {}

// --- extensions ------------------------------------------------------------------------------------

uint32_t audio_ports_count(const clap_plugin_t*, bool is_input) { return is_input ? 0 : 1; }
bool audio_ports_get(const clap_plugin_t*, uint32_t index, bool is_input, clap_audio_port_info_t* info) {
    if (is_input || index != 0) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::snprintf(info->name, sizeof info->name, "%s", "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}
const clap_plugin_audio_ports_t kAudioPorts = {audio_ports_count, audio_ports_get};

uint32_t note_ports_count(const clap_plugin_t*, bool is_input) { return is_input ? 1 : 0; }
bool note_ports_get(const clap_plugin_t*, uint32_t index, bool is_input, clap_note_port_info_t* info) {
    if (!is_input || index != 0) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    std::snprintf(info->name, sizeof info->name, "%s", "MIDI In");
    return true;
}
const clap_plugin_note_ports_t kNotePorts = {note_ports_count, note_ports_get};

uint32_t params_count(const clap_plugin_t*) { return 2; }
bool params_get_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
    if (index > 1) return false;
    std::memset(info, 0, sizeof *info);
    if (index == 0) {
        info->id = kGainParam;
        info->flags = CLAP_PARAM_IS_AUTOMATABLE;
        std::snprintf(info->name, sizeof info->name, "%s", "Gain");
        info->min_value = kGainMin;
        info->max_value = kGainMax;
        info->default_value = 0.0;
    } else {
        info->id = kRomSetParam;
        info->flags = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;
        std::snprintf(info->name, sizeof info->name, "%s", "ROM set");
        info->min_value = 0.0;
        info->max_value = double(kRomSetValues - 1);
        info->default_value = 0.0;
    }
    return true;
}
bool params_get_value(const clap_plugin_t* plugin, clap_id id, double* value) {
    Plugin* p = self(plugin);
    if (id == kGainParam) *value = p->gain_db.load();
    else if (id == kRomSetParam) *value = double(p->rom_set.load());
    else return false;
    return true;
}
bool params_value_to_text(const clap_plugin_t*, clap_id id, double value, char* out, uint32_t capacity) {
    if (!out || capacity == 0 || !std::isfinite(value)) return false;
    int n;
    if (id == kGainParam) {
        n = std::snprintf(out, capacity, "%.1f dB", value);
    } else if (id == kRomSetParam) {
        const int v = int(value);
        if (v < 0 || v >= kRomSetValues) return false;
        n = std::snprintf(out, capacity, "%s", v == 0 ? "auto" : orvale::model_name(orvale::Model(v - 1)));
    } else {
        return false;
    }
    return n >= 0 && uint32_t(n) < capacity;
}
bool params_text_to_value(const clap_plugin_t*, clap_id id, const char* text, double* value) {
    if (!text) return false;
    if (id == kGainParam) {
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        if (end == text || !std::isfinite(v)) return false;
        while (*end == ' ') ++end;
        if (*end && std::strcmp(end, "dB") != 0 && std::strcmp(end, "db") != 0) return false;
        *value = clamp_gain(v);
        return true;
    }
    if (id == kRomSetParam) {
        const auto v = rom_set_from_text(text);
        if (!v) return false;
        *value = double(*v);
        return true;
    }
    return false;
}
void params_flush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t*) {
    Plugin* p = self(plugin);
    const uint32_t count = in ? in->size(in) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const clap_event_header_t* h = in->get(in, i);
        if (h && h->space_id == CLAP_CORE_EVENT_SPACE_ID && h->type == CLAP_EVENT_PARAM_VALUE)
            take_param(p, *reinterpret_cast<const clap_event_param_value_t*>(h));
    }
}
const clap_plugin_params_t kParams = {params_count,         params_get_info,      params_get_value,
                                      params_value_to_text, params_text_to_value, params_flush};

// The state is text: a first line naming it, the version, then one "key value" a line.
bool state_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    Plugin* p = self(plugin);
    p->on_main_thread("state save");
    Settings s;
    {
        const std::lock_guard<std::mutex> lock(p->mutex);
        s = p->settings;
        if (const int set = p->pending_rom_set.load(); set >= 0) s.rom_set = set;
    }
    char gain[64];
    std::snprintf(gain, sizeof gain, "%.17g", p->gain_db.load());
    const std::string text = std::string(kStateMagic) + "\nversion " + std::to_string(kStateVersion) +
                             "\nrom_folder " + s.folder + "\nrom_set " + rom_set_key(s.rom_set) +
                             "\ngain_db " + gain + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const int64_t n = stream->write(stream, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool state_load(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    Plugin* p = self(plugin);
    p->on_main_thread("state load");
    std::string text;
    char buffer[4096];
    for (;;) {
        const int64_t n = stream->read(stream, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) break;
        text.append(buffer, size_t(n));
        if (text.size() > (1u << 20)) return false;
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    if (lines.size() < 2 || lines[0] != kStateMagic || lines[1].rfind("version ", 0) != 0) {
        p->log(CLAP_LOG_ERROR, "the saved state is not this plugin's");
        return false;
    }
    const int version = std::atoi(lines[1].c_str() + 8);
    if (version < 1 || version > kStateVersion) {
        p->log(CLAP_LOG_ERROR, "the saved state is of version %d, newer than this plugin's %d", version,
               kStateVersion);
        return false;
    }
    Settings s;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "rom_folder") {
            s.folder = value;
        } else if (key == "rom_set") {
            const auto v = rom_set_from_text(value);
            if (!v) p->log(CLAP_LOG_WARNING, "unknown ROM set \"%s\" in the saved state: auto", value.c_str());
            s.rom_set = v.value_or(0);
        } else if (key == "gain_db") {
            s.gain_db = clamp_gain(std::strtod(value.c_str(), nullptr));
        }
    }
    {
        const std::lock_guard<std::mutex> lock(p->mutex);
        p->settings = s;
        p->pending_rom_set.store(-1);
    }
    p->rom_set.store(s.rom_set);
    p->gain_db.store(s.gain_db);
    p->request_load();
    if (p->host_params && p->host_params->rescan) p->host_params->rescan(p->host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}
const clap_plugin_state_t kState = {state_save, state_load};

uint32_t latency_get(const clap_plugin_t* plugin) { return self(plugin)->lag; }
const clap_plugin_latency_t kLatency = {latency_get};

// The unit is a machine that keeps running: its reverb and delay ring on, and it
// may sound without new input, so the tail has no end.
uint32_t tail_get(const clap_plugin_t*) { return uint32_t(INT32_MAX); }
const clap_plugin_tail_t kTail = {tail_get};

bool render_hard_realtime(const clap_plugin_t*) { return false; }
bool render_set(const clap_plugin_t* plugin, clap_plugin_render_mode mode) {
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) return false;
    self(plugin)->offline.store(mode == CLAP_RENDER_OFFLINE);
    return true;
}
const clap_plugin_render_t kRender = {render_hard_realtime, render_set};

const void* plugin_get_extension(const clap_plugin_t*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &kAudioPorts;
    if (!std::strcmp(id, CLAP_EXT_NOTE_PORTS)) return &kNotePorts;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kParams;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &kState;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &kLatency;
    if (!std::strcmp(id, CLAP_EXT_TAIL)) return &kTail;
    if (!std::strcmp(id, CLAP_EXT_RENDER)) return &kRender;
    return nullptr;
}

// --- descriptor, factory, entry --------------------------------------------------------------------

const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                                 CLAP_PLUGIN_FEATURE_STEREO, nullptr};

const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION,
    kPluginId,
    "Orvale SC-55",
    "Orvale",
    "",
    "",
    "",
    ORVALE_CLAP_VERSION,
    "The SC-55 family of MIDI sound modules, emulated from your own ROM dumps",
    kFeatures,
};

uint32_t factory_count(const clap_plugin_factory_t*) { return 1; }
const clap_plugin_descriptor_t* factory_descriptor(const clap_plugin_factory_t*, uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
const clap_plugin_t* factory_create(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
    if (!host || !id || std::strcmp(id, kPluginId) != 0 || !clap_version_is_compatible(host->clap_version))
        return nullptr;
    Plugin* p = new (std::nothrow) Plugin;
    if (!p) return nullptr;
    p->host = host;
    p->plugin = clap_plugin_t{&kDescriptor,          p,
                              plugin_init,           plugin_destroy,
                              plugin_activate,       plugin_deactivate,
                              plugin_start_processing, plugin_stop_processing,
                              plugin_reset,          plugin_process,
                              plugin_get_extension,  plugin_on_main_thread};
    return &p->plugin;
}
const clap_plugin_factory_t kFactory = {factory_count, factory_descriptor, factory_create};

bool entry_init(const char* plugin_path) {
    const std::lock_guard<std::mutex> lock(g_entry_mutex);
    if (g_entry_count++ == 0) g_plugin_path = plugin_path ? plugin_path : "";
    return true;
}
void entry_deinit() {
    const std::lock_guard<std::mutex> lock(g_entry_mutex);
    if (g_entry_count > 0) --g_entry_count;
}
const void* entry_get_factory(const char* id) {
    return id && !std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) ? &kFactory : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION, entry_init, entry_deinit, entry_get_factory};
