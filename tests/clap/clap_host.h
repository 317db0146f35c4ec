// A small CLAP host for the plugin's tests: it dlopens the plugin file, offers
// the log (lines collected), thread-check, params and latency extensions (each
// can be left out), and runs process() on an audio thread of its own, block by
// block, with MIDI, SysEx, note and parameter events at frame offsets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clap/clap_abi.h"

namespace orvale_clap_test {

using namespace orvale_clap;

inline const std::string kPluginFile = ORVALE_CLAP_PLUGIN_PATH;
inline const std::string kDemoRoms = std::string(ORVALE_BUILD_DIR) + "/demo/roms";
inline constexpr uint32_t kNativeRate = 64000;  // the demo set is an SC-55mk1 set
inline constexpr clap_id kGainParam = 0, kRomSetParam = 1;

// The plugin file, loaded and its entry initialised for as long as this lives.
class Bundle {
   public:
    explicit Bundle(const std::string& path = kPluginFile);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
    bool ok() const { return factory_ != nullptr; }
    const clap_plugin_entry_t* entry() const { return entry_; }
    const clap_plugin_factory_t* factory() const { return factory_; }
    const std::string& error() const { return error_; }

   private:
    void* handle_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
    const clap_plugin_factory_t* factory_ = nullptr;
    std::string error_;
};

// The events of one block, each a record of its full size in 8-byte-aligned storage.
class EventList {
   public:
    void midi(uint32_t time, std::vector<uint8_t> bytes);  // up to 3 bytes, or SysEx from 0xF0
    void note(uint16_t type, uint32_t time, int16_t channel, int16_t key, double velocity);
    void param(uint32_t time, clap_id id, double value);
    size_t size() const { return events_.size(); }
    const clap_input_events_t* list() const;
    void clear() { events_.clear(), sysex_.clear(); }

   private:
    std::vector<std::vector<uint64_t>> events_;
    std::vector<std::vector<uint8_t>> sysex_;
    mutable clap_input_events_t list_{};
};

struct HostOptions {
    bool log = true;
    bool thread_check = true;
    bool params = true;
};

class Instance {
   public:
    explicit Instance(Bundle& bundle, HostOptions options = {});
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return plugin_ != nullptr; }
    const clap_plugin_t* plugin() const { return plugin_; }
    template <class T>
    const T* extension(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    bool activate(double rate, uint32_t max_frames = 8192);
    void deactivate();
    uint32_t latency() const;

    // One block on the audio thread; appends its frames to left() / right().
    clap_process_status run(uint32_t frames, const EventList& events = {});
    // One block on the calling thread (a test's own audio thread), into `left` / `right`.
    clap_process_status process(uint32_t frames, const EventList& events, float* left, float* right);
    // Called on the audio thread with true just before process() and false just after.
    std::function<void(bool)> process_guard;
    bool keep_output = true;
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    void clear_output() { left_.clear(), right_.clear(); }

    // Parameters outside process(), through flush.
    void flush(const EventList& events);
    double value(clap_id id) const;

    // State through streams that move at most `piece` bytes per call.
    std::string save_state(size_t piece = 7) const;
    bool load_state(const std::string& bytes, size_t piece = 5);

    std::vector<std::string> log() const;
    std::string log_text() const;
    int param_rescans() const { return param_rescans_.load(); }

   private:
    static const void* get_extension(const clap_host_t* host, const char* id);
    void audio_main();

    HostOptions options_;
    clap_host_t host_{};
    clap_host_log_t log_ext_{};
    clap_host_thread_check_t thread_check_ext_{};
    clap_host_params_t params_ext_{};
    clap_host_latency_t latency_ext_{};
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    std::thread::id main_thread_;
    std::atomic<std::thread::id> audio_thread_{};
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_;
    std::atomic<int> param_rescans_{0};

    // The audio thread and the block it is handed.
    std::thread audio_;
    std::mutex job_mutex_;
    std::condition_variable job_cv_;
    bool job_ready_ = false, job_done_ = false, quit_ = false;
    uint32_t job_frames_ = 0;
    const EventList* job_events_ = nullptr;
    clap_process_status job_status_ = 0;
    std::vector<float> out_l_, out_r_;
    std::vector<float> left_, right_;
    int64_t steady_ = 0;
};

}  // namespace orvale_clap_test
