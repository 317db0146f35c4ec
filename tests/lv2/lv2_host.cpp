/*
 * Plays an LV2 plugin through lilv one block at a time, all on the calling thread. Instance::run()
 * forges the events into a sequence, runs the plugin, turns what it wrote to the notify port into
 * reports, then drains the worker queues that schedule_work() and respond() fill. One UridMap
 * serves both the plugin and the host, so the type numbers in the buffers mean the same to both.
 * When instantiation fails, instance_ stays null and the methods that need it return early.
 */
#include "lv2/lv2_host.h"

#include <gtest/gtest.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvale_lv2_test {

LilvWorld* world() {
    static LilvWorld* w = [] {
        const std::string path = std::string(ORVALE_BUILD_DIR) + "/lv2:/usr/lib/lv2";
        // Must come before lilv_world_load_all(), which reads LV2_PATH; the 1 replaces a value
        // already in the environment.
        setenv("LV2_PATH", path.c_str(), 1);
        LilvWorld* created = lilv_world_new();
        lilv_world_load_all(created);
        return created;
    }();
    return w;
}

// The node is needed only for the lookup. The returned plugin belongs to the world, so callers
// must not free it.
const LilvPlugin* plugin() {
    LilvNode* uri = lilv_new_uri(world(), kPluginUri);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world()), uri);
    lilv_node_free(uri);
    if (!p) ADD_FAILURE() << kPluginUri << " not found on LV2_PATH";
    return p;
}

// The C callbacks find their way back through the handle, which holds this object's address, so
// the map must outlive every plugin given its features.
UridMap::UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*>(h)->unmap(u); };
}

LV2_URID UridMap::map(const std::string& uri) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto it = ids_.find(uri);
    if (it != ids_.end()) return it->second;
    // A deque keeps its elements in place when it grows at the end, so pointers handed out by
    // unmap() stay valid.
    uris_.push_back(uri);
    // Taken after the push, so numbering starts at 1 and 0 stays free as LV2's "no URID". The
    // third new URI gets 3 and sits at uris_[2].
    const LV2_URID id = LV2_URID(uris_.size());
    ids_.emplace(uri, id);
    return id;
}

const char* UridMap::unmap(LV2_URID urid) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

// The bytes must not be empty: run() tells MIDI from patch messages by that alone.
Event midi(uint32_t frame, std::vector<uint8_t> bytes) {
    Event e;
    e.frame = frame;
    e.midi = std::move(bytes);
    return e;
}
Event set_path(uint32_t frame, const std::string& uri, const std::string& path) {
    Event e;
    e.frame = frame;
    e.property = uri;
    e.value = path;
    e.path = true;
    return e;
}
Event set_string(uint32_t frame, const std::string& uri, const std::string& text) {
    Event e = set_path(frame, uri, text);
    e.path = false;
    return e;
}
Event get_parameter(uint32_t frame, const std::string& uri) {
    Event e;
    e.frame = frame;
    e.property = uri;
    e.get = true;
    return e;
}

Instance::Instance(double rate, bool with_log) {
    const LilvPlugin* p = plugin();
    if (!p) return;
    schedule_.handle = this;
    schedule_.schedule_work = &Instance::schedule_work;
    log_feature_.handle = this;
    log_feature_.printf = &Instance::log_printf;
    log_feature_.vprintf = &Instance::log_vprintf;
    feature_store_.push_back({LV2_URID__map, urids_.map_feature()});
    feature_store_.push_back({LV2_URID__unmap, urids_.unmap_feature()});
    feature_store_.push_back({LV2_WORKER__schedule, &schedule_});
    if (with_log) feature_store_.push_back({LV2_LOG__log, &log_feature_});
    // Pointers are taken only once the store is complete, since a later push_back could move its
    // elements. The list ends with a null pointer, as LV2 requires.
    for (const auto& f : feature_store_) features_.push_back(&f);
    features_.push_back(nullptr);

    instance_ = lilv_plugin_instantiate(p, rate, features_.data());
    if (!instance_) {
        ADD_FAILURE() << "instantiation failed at " << rate << " Hz";
        return;
    }
    // Null when the plugin has no worker interface; work() then does nothing.
    worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    atom_buffer_.resize(1 << 16);
    out_l_.resize(8192);
    out_r_.resize(8192);
    lilv_instance_connect_port(instance_, 0, atom_buffer_.data());
    lilv_instance_connect_port(instance_, 1, out_l_.data());
    lilv_instance_connect_port(instance_, 2, out_r_.data());
    lilv_instance_connect_port(instance_, 3, &gain_db);
    lilv_instance_connect_port(instance_, 4, &latency_);
    // Counted in 64-bit words, which gives the 8-byte alignment atoms need: 8192 words are 65536
    // bytes.
    notify_buffer_.resize(1 << 13);
    lilv_instance_connect_port(instance_, 5, notify_buffer_.data());
    lilv_instance_connect_port(instance_, 6, &rom_set);
    lilv_instance_activate(instance_);
}

Instance::~Instance() {
    if (!instance_) return;
    lilv_instance_deactivate(instance_);
    // Has to run between deactivate and free, because the worker calls need a live instance
    // handle.
    work();  // engines handed back for freeing
    lilv_instance_free(instance_);
}

void Instance::run(uint32_t frames, const std::vector<Event>& events) {
    if (!instance_) return;
    // Growing a vector may move its samples, so both audio ports are connected again. Blocks of up
    // to 8192 frames keep the buffers from the constructor.
    if (out_l_.size() < frames) {
        out_l_.resize(frames);
        out_r_.resize(frames);
        lilv_instance_connect_port(instance_, 1, out_l_.data());
        lilv_instance_connect_port(instance_, 2, out_r_.data());
    }
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, urids_.map_feature());
    // Starts at the same offset as the address connected to port 0; with an offset of 4 the forge
    // has 65532 bytes left.
    lv2_atom_forge_set_buffer(&forge, atom_buffer_.data() + control_offset_,
                              atom_buffer_.size() - control_offset_);
    LV2_Atom_Forge_Frame seq;
    lv2_atom_forge_sequence_head(&forge, &seq, 0);
    for (const Event& e : events) {
        // Each event is a time stamp followed by one atom. The stamps are written in the order
        // given, hence the caller's duty to sort by frame.
        lv2_atom_forge_frame_time(&forge, e.frame);
        if (!e.midi.empty()) {
            lv2_atom_forge_atom(&forge, uint32_t(e.midi.size()), urids_.map(LV2_MIDI__MidiEvent));
            // Pads the body to 8 bytes without changing its stated size: a 3-byte message is
            // followed by 5 zero bytes.
            lv2_atom_forge_write(&forge, e.midi.data(), uint32_t(e.midi.size()));
        } else if (e.get) {
            LV2_Atom_Forge_Frame obj;
            lv2_atom_forge_object(&forge, &obj, 0, urids_.map(LV2_PATCH__Get));
            if (!e.property.empty()) {
                lv2_atom_forge_key(&forge, urids_.map(LV2_PATCH__property));
                lv2_atom_forge_urid(&forge, urids_.map(e.property));
            }
            lv2_atom_forge_pop(&forge, &obj);
        } else {
            LV2_Atom_Forge_Frame obj;
            lv2_atom_forge_object(&forge, &obj, 0, urids_.map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, urids_.map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, urids_.map(e.property));
            lv2_atom_forge_key(&forge, urids_.map(LV2_PATCH__value));
            if (e.path)
                lv2_atom_forge_path(&forge, e.value.c_str(), uint32_t(e.value.size()));
            else
                lv2_atom_forge_string(&forge, e.value.c_str(), uint32_t(e.value.size()));
            lv2_atom_forge_pop(&forge, &obj);
        }
    }
    lv2_atom_forge_pop(&forge, &seq);
    // The notify port's capacity, as hosts give it: the atom's size.
    auto* notify = reinterpret_cast<LV2_Atom*>(notify_buffer_.data());
    // Clearing the type also wipes the last block's sequence header, so read_notify() can tell if
    // the plugin wrote nothing. The size becomes 65536 - 8 = 65528.
    notify->type = 0;
    notify->size = uint32_t(notify_buffer_.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
    in_run_ = true;
    if (run_guard) run_guard(true);
    lilv_instance_run(instance_, frames);
    if (run_guard) run_guard(false);
    in_run_ = false;
    // Read before the count goes up, so reports from the first run() carry block 0.
    read_notify();
    ++blocks_;
    if (keep_output) {
        // Only the first `frames` samples belong to this block; the buffer is usually longer.
        left_.insert(left_.end(), out_l_.begin(), out_l_.begin() + frames);
        right_.insert(right_.end(), out_r_.begin(), out_r_.begin() + frames);
    }
    // Comes after run_guard(false), so the worker's loading and freeing are not watched as part of
    // the plugin's run().
    work();
}

LilvState* Instance::save_state(const std::string& dir) {
    if (!instance_) return nullptr;
    // Without a callback to fetch port values, the state holds only what the plugin itself saves.
    // `dir` is passed as the save directory.
    return lilv_state_new_from_instance(plugin(), instance_, urids_.map_feature(), nullptr, nullptr, nullptr,
                                        dir.c_str(), nullptr, nullptr,
                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
}

void Instance::restore_state(const LilvState* state) {
    // Work the plugin schedules during the restore stays queued until the next run() or the
    // destructor.
    if (instance_ && state) lilv_state_restore(state, instance_, nullptr, nullptr, 0, features_.data());
}

void Instance::read_notify() {
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_buffer_.data());
    if (seq->atom.type != urids_.map(LV2_ATOM__Sequence)) {
        ADD_FAILURE() << "the notify port holds no sequence after run()";
        return;
    }
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
        if (ev->body.type != urids_.map(LV2_ATOM__Object)) continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (obj->body.otype != urids_.map(LV2_PATCH__Set)) continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // Leaves a pointer null when its key is absent, so a message lacking either part still
        // yields a report with empty fields.
        lv2_atom_object_get(obj, urids_.map(LV2_PATCH__property), &property, urids_.map(LV2_PATCH__value),
                            &value, 0);
        Report r;
        r.block = blocks_;
        if (property && property->type == urids_.map(LV2_ATOM__URID)) {
            const char* uri = urids_.unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            r.property = uri ? uri : "";
        }
        if (value) {
            const char* type = urids_.unmap(value->type);
            r.type = type ? type : "";
            const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
            // A string atom's size counts its terminating zero: "mk1" has size 4 and gives 3
            // characters. The size also bounds the scan if no zero is there.
            r.value.assign(text, strnlen(text, value->size));
        }
        reports_.push_back(r);
    }
}

void Instance::misalign_control() {
    // Kept for later blocks, since run() forges at this offset too.
    control_offset_ = 4;
    if (instance_) lilv_instance_connect_port(instance_, 0, atom_buffer_.data() + control_offset_);
}

void Instance::load(const std::string& directory) {
    // run() ends by draining the worker, so the request and its response are handled before load()
    // returns. The extra block still counts in blocks_run() and its reports are kept.
    run(1, {set_path(0, kRomDirectoryUri, directory)});
    clear_output();
}

// Works every request, then delivers the responses (whose own requests, the
// engines to free, are worked in turn).
void Instance::work() {
    while (worker_ && (!requests_.empty() || !responses_.empty())) {
        // Moved out before the calls, because a response may schedule new work and so append to
        // requests_ during the loop. The outer loop picks that up in its next round.
        auto requests = std::move(requests_);
        requests_.clear();
        for (const auto& r : requests)
            worker_->work(lilv_instance_get_handle(instance_), &Instance::respond, this, uint32_t(r.size()),
                          r.data());
        auto responses = std::move(responses_);
        responses_.clear();
        for (const auto& r : responses)
            worker_->work_response(lilv_instance_get_handle(instance_), uint32_t(r.size()), r.data());
        if (worker_->end_run) worker_->end_run(lilv_instance_get_handle(instance_));
    }
}

LV2_Worker_Status Instance::schedule_work(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    auto* self = static_cast<Instance*>(h);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Scheduling can also happen outside run(), for instance from a response; the guard is then
    // already off and must not be switched on.
    const bool guarded = self->in_run_ && self->run_guard;
    if (guarded) self->run_guard(false);
    // Copied, because the plugin's data need only last for this call.
    self->requests_.emplace_back(bytes, bytes + size);
    if (guarded) self->run_guard(true);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Instance::respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* self = static_cast<Instance*>(h);
    const auto* bytes = static_cast<const uint8_t*>(data);
    self->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

int Instance::log_printf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = log_vprintf(h, type, fmt, ap);
    va_end(ap);
    return n;
}

int Instance::log_vprintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap) {
    auto* self = static_cast<Instance*>(h);
    char line[2048];
    // Cuts the text at 2047 characters, while n is still the full length, as printf reports it.
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    const std::lock_guard<std::mutex> lock(self->log_mutex_);
    // Takes the UridMap's own lock while log_mutex_ is held. UridMap never takes log_mutex_, so
    // the two cannot deadlock.
    const char* kind = self->urids_.unmap(type);
    self->log_.push_back(std::string(kind ? kind : "?") + " " + line);
    return n;
}

std::vector<std::string> Instance::log() const {
    const std::lock_guard<std::mutex> lock(log_mutex_);
    // A copy, so that the caller can read it after the lock is gone while other threads go on
    // logging.
    return log_;
}

std::string Instance::log_text() const {
    const std::lock_guard<std::mutex> lock(log_mutex_);
    std::string text;
    // No separator is added; line breaks are those the plugin wrote.
    for (const auto& l : log_) text += l;
    return text;
}

}  // namespace orvale_lv2_test
