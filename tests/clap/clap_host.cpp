/*
 * Loads a CLAP plugin from a shared library and drives it the way a host would, so tests can send
 * events, collect audio and read back state. A Bundle supplies the factory, an Instance creates
 * one plugin from it, and an EventList feeds each block. run() hands a block to a worker thread
 * under one mutex and condition variable and waits for it, while process() does the actual call on
 * whichever thread it is made from. The plugin calls back through static functions and captureless
 * lambdas that find their Instance in host_data.
 */
#include "clap/clap_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace orvale_clap_test {

// --- the plugin file ---------------------------------------------------------------------------

// Never unloaded, as many hosts do: libsoxr brings in libgomp, whose start-up
// allocation the leak checker would report as lost once the library is gone.
Bundle::Bundle(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        error_ = dlerror();
        return;
    }
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(handle_, "clap_entry"));
    if (!entry_) {
        error_ = "no clap_entry";
        return;
    }
    if (!clap_version_is_compatible(entry_->clap_version) || !entry_->init(path.c_str())) {
        error_ = "init failed";
        // Cleared so the destructor does not call deinit() on an entry whose init() did not
        // succeed. A missing factory, by contrast, leaves entry_ set, and deinit() still runs.
        entry_ = nullptr;
        return;
    }
    factory_ = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory_) error_ = "no plugin factory";
}

Bundle::~Bundle() {
    if (entry_) entry_->deinit();
    if (handle_) dlclose(handle_);
}

// --- events --------------------------------------------------------------------------------------

namespace {

// Copies an event into whole 64-bit words, rounding its size up: a 20-byte struct takes (20 + 7) /
// 8 = 3 words. This lets events of different types share one container and still be read through
// their common header.
template <class T>
std::vector<uint64_t> record(const T& ev) {
    std::vector<uint64_t> storage((sizeof(T) + 7) / 8);
    std::memcpy(storage.data(), &ev, sizeof(T));
    return storage;
}

clap_event_header_t header(uint32_t size, uint32_t time, uint16_t type) {
    return clap_event_header_t{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

}  // namespace

void EventList::midi(uint32_t time, std::vector<uint8_t> bytes) {
    if (!bytes.empty() && bytes[0] == 0xF0) {
        clap_event_midi_sysex_t ev{};
        ev.header = header(sizeof ev, time, CLAP_EVENT_MIDI_SYSEX);
        sysex_.push_back(std::move(bytes));
        // The event points into the byte vector owned by sysex_. Growth of the outer vector moves
        // the inner ones without moving their heap bytes, so earlier pointers hold until clear().
        ev.buffer = sysex_.back().data();
        ev.size = uint32_t(sysex_.back().size());
        events_.push_back(record(ev));
        return;
    }
    clap_event_midi_t ev{};
    ev.header = header(sizeof ev, time, CLAP_EVENT_MIDI);
    // Short messages keep zeros in the unused bytes, so C0 05 becomes C0 05 00; anything past the
    // third byte is dropped.
    std::copy_n(bytes.begin(), std::min<size_t>(3, bytes.size()), ev.data);
    events_.push_back(record(ev));
}

void EventList::note(uint16_t type, uint32_t time, int16_t channel, int16_t key, double velocity) {
    clap_event_note_t ev{};
    ev.header = header(sizeof ev, time, type);
    // In CLAP, -1 means that no particular note id is given.
    ev.note_id = -1;
    ev.port_index = 0;
    ev.channel = channel;
    ev.key = key;
    ev.velocity = velocity;
    events_.push_back(record(ev));
}

void EventList::param(uint32_t time, clap_id id, double value) {
    clap_event_param_value_t ev{};
    ev.header = header(sizeof ev, time, CLAP_EVENT_PARAM_VALUE);
    ev.param_id = id;
    ev.note_id = -1;
    // With -1 in every address field, the value applies to the parameter as a whole, not to one
    // note, key, channel or port.
    ev.port_index = ev.channel = ev.key = -1;
    ev.value = value;
    events_.push_back(record(ev));
}

// Refilled on each call so that ctx refers to this object; the result is usable only while this
// list lives. Events come out in the order they were added, with no sorting, so callers must add
// them by ascending time as CLAP expects.
const clap_input_events_t* EventList::list() const {
    list_.ctx = const_cast<EventList*>(this);
    list_.size = [](const clap_input_events_t* l) {
        return uint32_t(static_cast<const EventList*>(l->ctx)->events_.size());
    };
    list_.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
        const auto& ev = static_cast<const EventList*>(l->ctx)->events_;
        return i < ev.size() ? reinterpret_cast<const clap_event_header_t*>(ev[i].data()) : nullptr;
    };
    return &list_;
}

// --- the host ------------------------------------------------------------------------------------

const void* Instance::get_extension(const clap_host_t* host, const char* id) {
    auto* self = static_cast<Instance*>(host->host_data);
    // Each switched-off option makes its extension look unsupported by the host; latency has no
    // switch.
    if (!std::strcmp(id, CLAP_EXT_LOG) && self->options_.log) return &self->log_ext_;
    if (!std::strcmp(id, CLAP_EXT_THREAD_CHECK) && self->options_.thread_check) return &self->thread_check_ext_;
    if (!std::strcmp(id, CLAP_EXT_PARAMS) && self->options_.params) return &self->params_ext_;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &self->latency_ext_;
    return nullptr;
}

// The constructing thread becomes the main thread for the thread-check extension. The host struct
// is filled before create_plugin(), as the plugin may query it from then on. Any failure is
// reported to the test and leaves plugin_ null and no worker started, so check ok() before using
// the rest.
Instance::Instance(Bundle& bundle, HostOptions options) : options_(options), main_thread_(std::this_thread::get_id()) {
    host_.clap_version = CLAP_VERSION;
    host_.host_data = this;
    host_.name = "orvale test host";
    host_.vendor = "";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = get_extension;
    host_.request_restart = [](const clap_host_t*) {};
    host_.request_process = [](const clap_host_t*) {};
    host_.request_callback = [](const clap_host_t*) {};
    log_ext_.log = [](const clap_host_t* h, clap_log_severity, const char* msg) {
        auto* self = static_cast<Instance*>(h->host_data);
        const std::lock_guard<std::mutex> lock(self->log_mutex_);
        self->log_.push_back(msg);
    };
    thread_check_ext_.is_main_thread = [](const clap_host_t* h) {
        return std::this_thread::get_id() == static_cast<Instance*>(h->host_data)->main_thread_;
    };
    thread_check_ext_.is_audio_thread = [](const clap_host_t* h) {
        return std::this_thread::get_id() == static_cast<Instance*>(h->host_data)->audio_thread_.load();
    };
    params_ext_.rescan = [](const clap_host_t* h, uint32_t) { ++static_cast<Instance*>(h->host_data)->param_rescans_; };
    params_ext_.clear = [](const clap_host_t*, clap_id, uint32_t) {};
    params_ext_.request_flush = [](const clap_host_t*) {};
    latency_ext_.changed = [](const clap_host_t*) {};

    if (!bundle.ok()) {
        ADD_FAILURE() << "plugin file: " << bundle.error();
        return;
    }
    plugin_ = bundle.factory()->create_plugin(bundle.factory(), &host_, "org.orvale.sc55");
    if (!plugin_) {
        ADD_FAILURE() << "create_plugin failed";
        return;
    }
    if (!plugin_->init(plugin_)) {
        ADD_FAILURE() << "plugin init failed";
        plugin_->destroy(plugin_);
        plugin_ = nullptr;
        return;
    }
    audio_ = std::thread([this] { audio_main(); });
}

Instance::~Instance() {
    if (audio_.joinable()) {
        {
            // Setting the flag under the mutex keeps the worker from missing the wake-up between
            // testing its condition and going to sleep.
            const std::lock_guard<std::mutex> lock(job_mutex_);
            quit_ = true;
        }
        job_cv_.notify_all();
        audio_.join();
    }
    if (plugin_) {
        // Runs after the join, so no block can be in progress while the plugin is stopped and
        // destroyed.
        deactivate();
        plugin_->destroy(plugin_);
    }
}

bool Instance::activate(double rate, uint32_t max_frames) {
    active_ = plugin_->activate(plugin_, rate, 1, max_frames);
    if (active_) plugin_->start_processing(plugin_);
    return active_;
}

void Instance::deactivate() {
    // Makes a repeated call, or one after a failed activate(), do nothing; the destructor relies
    // on this.
    if (!active_) return;
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    active_ = false;
}

uint32_t Instance::latency() const {
    const auto* l = extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    return l ? l->get(plugin_) : 0;
}

clap_process_status Instance::process(uint32_t frames, const EventList& events, float* left, float* right) {
    // Whichever thread calls becomes the audio thread for the thread check, be it the worker or a
    // test's own.
    audio_thread_.store(std::this_thread::get_id());
    float* channels[2] = {left, right};
    clap_audio_buffer_t out{};
    out.data32 = channels;
    out.channel_count = 2;
    clap_output_events_t out_events{};
    // Accepts and discards whatever the plugin sends out.
    out_events.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
    clap_process_t p{};
    p.steady_time = steady_;
    p.frames_count = frames;
    p.audio_outputs = &out;
    p.audio_outputs_count = 1;
    p.in_events = events.list();
    p.out_events = &out_events;
    // The guard encloses the plugin call alone, leaving the setup above outside it.
    if (process_guard) process_guard(true);
    const clap_process_status status = plugin_->process(plugin_, &p);
    if (process_guard) process_guard(false);
    // Sample position of the next block: after two blocks of 256 frames it stands at 512.
    steady_ += frames;
    return status;
}

// Holds the mutex except while waiting, so run() cannot continue until the block is finished and
// job_done_ is set.
void Instance::audio_main() {
    std::unique_lock<std::mutex> lock(job_mutex_);
    for (;;) {
        job_cv_.wait(lock, [&] { return job_ready_ || quit_; });
        if (quit_) return;
        job_ready_ = false;
        // The buffers only grow, and do so before process(), outside the guarded stretch.
        if (out_l_.size() < job_frames_) out_l_.resize(job_frames_), out_r_.resize(job_frames_);
        job_status_ = process(job_frames_, *job_events_, out_l_.data(), out_r_.data());
        job_done_ = true;
        job_cv_.notify_all();
    }
}

// Passes the events by pointer, which is enough because the call blocks until the worker is done;
// even a temporary list outlives the block.
clap_process_status Instance::run(uint32_t frames, const EventList& events) {
    std::unique_lock<std::mutex> lock(job_mutex_);
    job_frames_ = frames;
    job_events_ = &events;
    job_ready_ = true;
    job_done_ = false;
    // Both directions share one condition variable, each side with its own predicate, hence
    // notify_all().
    job_cv_.notify_all();
    job_cv_.wait(lock, [&] { return job_done_; });
    if (keep_output) {
        // Takes just this block's frames, since the buffers may be longer: after a 512-frame
        // block, a 128-frame one appends the first 128 samples.
        left_.insert(left_.end(), out_l_.begin(), out_l_.begin() + frames);
        right_.insert(right_.end(), out_r_.begin(), out_r_.begin() + frames);
    }
    return job_status_;
}

void Instance::flush(const EventList& events) {
    clap_output_events_t out{};
    out.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
    extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->flush(plugin_, events.list(), &out);
}

double Instance::value(clap_id id) const {
    // Stays as the result if the plugin writes no value, a number far outside any ordinary
    // parameter range.
    double v = -1e300;
    extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->get_value(plugin_, id, &v);
    return v;
}

namespace {
// Backs both directions: saving appends to bytes, loading reads from position at, and piece caps
// each transfer.
struct Stream {
    std::string bytes;
    size_t at = 0, piece = 1;
};
}  // namespace

std::string Instance::save_state(size_t piece) const {
    Stream s;
    s.piece = piece;
    clap_ostream_t out{&s, [](const clap_ostream_t* o, const void* buffer, uint64_t size) -> int64_t {
                           auto* st = static_cast<Stream*>(o->ctx);
                           // Short writes force the plugin to loop: with a piece of 7, a 20-byte
                           // write is taken as 7, 7 and 6.
                           const size_t n = std::min<size_t>(size_t(size), st->piece);
                           st->bytes.append(static_cast<const char*>(buffer), n);
                           return int64_t(n);
                       }};
    const bool ok = extension<clap_plugin_state_t>(CLAP_EXT_STATE)->save(plugin_, &out);
    EXPECT_TRUE(ok);
    return s.bytes;
}

bool Instance::load_state(const std::string& bytes, size_t piece) {
    Stream s;
    s.bytes = bytes;
    s.piece = piece;
    clap_istream_t in{&s, [](const clap_istream_t* i, void* buffer, uint64_t size) -> int64_t {
                          auto* st = static_cast<Stream*>(i->ctx);
                          // The remaining length is the third limit, so 12 bytes with a piece of 5
                          // arrive as 5, 5, 2 and then 0, which signals the end of the stream.
                          const size_t n = std::min({size_t(size), st->piece, st->bytes.size() - st->at});
                          std::memcpy(buffer, st->bytes.data() + st->at, n);
                          st->at += n;
                          return int64_t(n);
                      }};
    // The plugin's verdict goes to the caller without an expectation, unlike in save_state(), so a
    // test can check for a refused state.
    return extension<clap_plugin_state_t>(CLAP_EXT_STATE)->load(plugin_, &in);
}

// Returns a copy made under the lock, because the plugin may log from another thread meanwhile.
std::vector<std::string> Instance::log() const {
    const std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
}

std::string Instance::log_text() const {
    std::string text;
    for (const std::string& line : log()) text += line + "\n";
    return text;
}

}  // namespace orvale_clap_test
