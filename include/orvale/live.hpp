// Orvale SC-55 live use in C++: orvale/live.h with RAII.
//
//     auto live = orvale::LiveRunner::create(unit->handle(), 512, 32);
//     live->start();
//     ... the device's callback: live->pull(out, frames * 2);
//     { orvale::LiveRunner::Access a(*live); unit->lcd_text(); }
//     live->stop();
#pragma once

#include <orvale/live.h>

#include <memory>
#include <string>

namespace orvale {

class LiveRunner {
   public:
    using Geometry = orvale_live_sizes;
    using FeedFn = orvale_live_feed_fn;

    static bool geometry(int32_t page_size, int32_t page_count, Geometry& out) {
        return orvale_live_sizes_for(page_size, page_count, &out) == 1;
    }
    // nullptr when the sizes are refused or the ring cannot be had.
    static std::unique_ptr<LiveRunner> create(orvale_unit* unit, int32_t page_size, int32_t page_count) {
        orvale_live* live = nullptr;
        if (orvale_live_create(unit, page_size, page_count, &live, nullptr) != ORVALE_OK) return nullptr;
        return std::unique_ptr<LiveRunner>(new LiveRunner(live));
    }
    ~LiveRunner() { orvale_live_destroy(live_); }
    LiveRunner(const LiveRunner&) = delete;
    LiveRunner& operator=(const LiveRunner&) = delete;

    Geometry sizes() const { return orvale_live_get_sizes(live_); }
    int32_t block_frames() const { return sizes().block_frames; }
    void set_feed(FeedFn fn, void* user) { orvale_live_set_feed(live_, fn, user); }
    bool start(std::string* error = nullptr) {
        orvale_error e;
        if (orvale_live_start(live_, &e) == ORVALE_OK) return true;
        if (error) *error = e.message;
        return false;
    }
    void stop() { orvale_live_stop(live_); }
    void pull(int16_t* out, size_t count) { orvale_live_pull(live_, out, count); }
    uint64_t frames() const { return orvale_live_frames(live_); }
    void lock() { orvale_live_lock(live_); }
    void unlock() { orvale_live_unlock(live_); }

    // The machine held for the scope's length.
    class Access {
       public:
        explicit Access(LiveRunner& live) : live_(live) { live_.lock(); }
        ~Access() { live_.unlock(); }
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

       private:
        LiveRunner& live_;
    };

    orvale_live* handle() const { return live_; }

   private:
    explicit LiveRunner(orvale_live* live) : live_(live) {}
    orvale_live* live_;
};

}  // namespace orvale
