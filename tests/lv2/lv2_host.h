// A small LV2 host on lilv for the plugin's tests: it finds the bundle in the
// build tree through LV2_PATH, maps URIs, collects the plugin's log lines,
// runs its worker between blocks (requests made in one run() are worked
// after it, their responses delivered before the next), and plays blocks of
// any size with MIDI events and patch:Set messages at frame offsets.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvale_lv2_test {

inline constexpr const char* kPluginUri = "urn:orvale:sc55";
inline constexpr const char* kRomDirectoryUri = "urn:orvale:sc55#romDirectory";
inline constexpr const char* kRomSetUri = "urn:orvale:sc55#romSet";
inline const std::string kDemoRoms = std::string(ORVALE_BUILD_DIR) + "/demo/roms";
inline constexpr uint32_t kNativeRate = 64000;  // the demo set is an SC-55mk1 set

// The process's lilv world, loaded once with LV2_PATH = the build tree's
// bundle folder and the system's LV2 folder (for the core vocabulary).
LilvWorld* world();
const LilvPlugin* plugin();  // nullptr (with a test failure) when not found

class UridMap {
   public:
    UridMap();
    LV2_URID map(const std::string& uri);
    const char* unmap(LV2_URID urid) const;
    LV2_URID_Map* map_feature() { return &map_; }
    LV2_URID_Unmap* unmap_feature() { return &unmap_; }

   private:
    // Under a lock, with stable strings: the plugin maps and unmaps from
    // more than one thread.
    mutable std::mutex mutex_;
    std::map<std::string, LV2_URID> ids_;
    std::deque<std::string> uris_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

// One MIDI message or parameter change inside a block.
struct Event {
    uint32_t frame = 0;
    std::vector<uint8_t> midi;  // a MIDI message, or empty for a patch:Set
    std::string property;       // patch:Set: the parameter's URI ...
    std::string value;          // ... and its value
    bool path = false;          // the value as an atom:Path, else an atom:String
    bool get = false;           // a patch:Get of `property` (of all when it is empty)
};

// A patch:Set the plugin sent on its notify port.
struct Report {
    uint32_t block = 0;    // the run() it came in, counted from 0
    std::string property;  // URI
    std::string type;      // the value's atom type URI
    std::string value;
};
Event midi(uint32_t frame, std::vector<uint8_t> bytes);
Event set_path(uint32_t frame, const std::string& uri, const std::string& path);
Event set_string(uint32_t frame, const std::string& uri, const std::string& text);
Event get_parameter(uint32_t frame, const std::string& uri = "");

class Instance {
   public:
    // `with_log` false: the host offers no log feature (the plugin then writes to standard error).
    explicit Instance(double rate, bool with_log = true);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return instance_ != nullptr; }
    LilvInstance* lilv() { return instance_; }
    UridMap& urids() { return urids_; }
    const LV2_Feature* const* features() const { return features_.data(); }

    // One block; appends the frames to left() / right(). Events in frame order.
    void run(uint32_t frames, const std::vector<Event>& events = {});
    // Points the plugin at a ROM directory with a patch:Set in a one-frame
    // block of its own, then lets the worker load it; clears the output so far.
    void load(const std::string& directory);

    // The plugin's state as lilv saves it for a project (files, if any, in
    // `dir`); nullptr on failure. Free it with lilv_state_free.
    LilvState* save_state(const std::string& dir);
    // Restores a state through the plugin's state interface, on the calling
    // thread, as a host loads a preset; port values are left alone.
    void restore_state(const LilvState* state);

    float gain_db = 0.0f;
    float rom_set = 0.0f;  // the ROM set port: 0 auto, 1 + n the model n
    // Every patch:Set the plugin sent on its notify port, in order; and the
    // run() count, which Report::block refers to.
    const std::vector<Report>& reports() const { return reports_; }
    void clear_reports() { reports_.clear(); }
    uint32_t blocks_run() const { return blocks_; }
    // Called with true just before the plugin's run() and false just after it,
    // and around the host's own work inside it (false on entering a host
    // callback, true on leaving), so that a test can watch what run() does.
    std::function<void(bool)> run_guard;
    // Hands the control sequence over 4 bytes off the 64-bit alignment the
    // LV2 rules ask for, as jalv 1.6 does.
    void misalign_control();
    // false: run() keeps no output (left() / right() stay empty).
    bool keep_output = true;
    float latency() const { return latency_; }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    void clear_output() { left_.clear(), right_.clear(); }
    // The plugin's log lines; the plugin may log from any thread (restore() on
    // the host's), so they are kept under a lock.
    std::vector<std::string> log() const;
    std::string log_text() const;

   private:
    static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data);
    static int log_printf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...);
    static int log_vprintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap);
    void work();

    UridMap urids_;
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log log_feature_{};
    std::vector<LV2_Feature> feature_store_;
    std::vector<const LV2_Feature*> features_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    std::vector<std::vector<uint8_t>> requests_, responses_;

    void read_notify();

    std::vector<uint8_t> atom_buffer_;
    std::vector<uint64_t> notify_buffer_;
    std::vector<Report> reports_;
    uint32_t blocks_ = 0;
    std::vector<float> out_l_, out_r_;
    float latency_ = -1.0f;
    bool in_run_ = false;
    size_t control_offset_ = 0;
    std::vector<float> left_, right_;
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_;
};

}  // namespace orvale_lv2_test
