/*
 * Spreads a list of render jobs over worker threads while the calling thread redraws a progress
 * line. Workers claim job indices from a shared atomic counter, write results into slots sized
 * beforehand, and publish progress through per-worker atomics that the drawing loop reads. A mutex
 * and condition variable wake that loop as jobs finish, and a separate lock keeps error messages
 * and the bar from mixing on standard error. Totals are taken after the threads have joined.
 */
#include "render/render_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "render/output_file.h"

namespace {

// The progress line on standard error.
class ProgressLine {
   public:
    ProgressLine(bool shown, bool batch, size_t files, uint32_t rate)
        : shown_(shown), batch_(batch), files_(files), rate_(rate), start_(Clock::now()) {}

    void draw(const std::vector<std::unique_ptr<JobProgress>>& slots, size_t done_files, uint64_t emulated,
              bool final) {
        if (!shown_) return;
        const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
        // Frames over rate give seconds of audio: 640000 frames at rate 32000 are 20 s, so 4 s of
        // wall time shows 5.0x.
        const double speed = secs > 0 ? double(emulated) / rate_ / secs : 0;
        double fraction;
        if (batch_) {
            double partial = 0;
            for (const auto& s : slots) {
                const uint64_t t = s->total.load(), d = s->done.load();
                // A zero total marks a slot with no measurable job, which must not be divided by.
                if (t) partial += std::min(1.0, double(d) / double(t));
            }
            // With 10 files, 4 done and two halfway, this gives (4 + 1) / 10 = 0.5.
            fraction =
                files_ ? std::min(1.0, (double(done_files) + (final ? 0 : partial)) / double(files_)) : 1;
        } else {
            const uint64_t t = slots[0]->total.load(), d = slots[0]->done.load();
            fraction = t ? std::min(1.0, double(d) / double(t)) : (final ? 1 : 0);
        }
        if (final && !batch_) fraction = 1;
        const int width = 40;
        // The fraction never exceeds 1, so width - filled cannot go negative and wrap when cast to
        // size_t.
        const int filled = int(fraction * width);
        std::string bar(size_t(filled), '#');
        bar.append(size_t(width - filled), '.');
        std::lock_guard<std::mutex> lock(stderr_lock());
        if (batch_) {
            char eta[32] = "";
            // Elapsed time is extrapolated: 30 s at 0.25 leaves 30 / 0.25 - 30 = 90, shown as
            // 1:30. Tiny fractions are left out, which also avoids dividing by zero.
            if (!final && fraction > 0.01) {
                const int left = int(secs / fraction - secs + 0.5);
                std::snprintf(eta, sizeof eta, "  %d:%02d left", left / 60, left % 60);
            }
            std::fprintf(stderr, "\r[%s] %zu/%zu files  %5.1fx real time%s\033[K", bar.c_str(), done_files,
                         files_, speed, eta);
        } else {
            std::fprintf(stderr, "\r[%s] %3d%%  %5.1fx real time", bar.c_str(), int(100 * fraction), speed);
        }
        if (final) std::fputc('\n', stderr);
        set_progress_line_open(!final);
        std::fflush(stderr);
    }
    // Ends the line before another message goes to standard error (lock held by the caller).
    void interrupt_line() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

   private:
    using Clock = std::chrono::steady_clock;
    bool shown_, batch_;
    size_t files_;
    uint32_t rate_;
    Clock::time_point start_;
};

}  // namespace

PoolRun run_job_pool(const JobSettings& settings, const std::vector<JobInput>& jobs, int parallel, bool bar,
                     bool batch, uint32_t native_rate) {
    // At least one worker, so slots[0] exists even without jobs; 8 requested for 3 jobs gives 3.
    const size_t workers = std::max<size_t>(1, std::min<size_t>(size_t(parallel), jobs.size()));
    std::vector<std::unique_ptr<JobProgress>> slots;
    std::atomic<uint64_t> emulated{0};
    for (size_t i = 0; i < workers; ++i) {
        slots.push_back(std::make_unique<JobProgress>());
        slots.back()->emulated = &emulated;
    }
    PoolRun run;
    std::vector<JobResult>& results = run.results;
    // Sized before any thread starts, so workers fill distinct elements without a lock or
    // reallocation.
    results.resize(jobs.size());
    std::atomic<size_t> next{0}, done{0};
    std::mutex m;
    std::condition_variable cv;
    ProgressLine line(bar, batch, jobs.size(), native_rate);
    const auto t0 = std::chrono::steady_clock::now();
    auto work = [&](size_t slot) {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            slots[slot]->done = 0;
            slots[slot]->total = 0;
            run_job(settings, jobs[i], *slots[slot], results[i]);
            // Cleared before done is raised, so a finished file is not counted both as partial and
            // as complete.
            slots[slot]->done = 0;
            slots[slot]->total = 0;
            if (results[i].status == JobResult::Status::Failed) {
                std::lock_guard<std::mutex> lock(stderr_lock());
                line.interrupt_line();
                std::fprintf(stderr, "orvale-sc55-render: %s\n", results[i].message.c_str());
                std::fflush(stderr);
            }
            {
                // Raising done under the mutex keeps the notification from falling between the
                // waiter's test and its sleep.
                std::lock_guard<std::mutex> lock(m);
                done.fetch_add(1);
            }
            cv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) threads.emplace_back(work, i);
    std::thread first(work, 0);
    {
        std::unique_lock<std::mutex> lock(m);
        while (done.load() < jobs.size()) {
            // Drawn unlocked, so workers are not held up by terminal output; the wait's predicate
            // catches jobs finished meanwhile.
            lock.unlock();
            line.draw(slots, done.load(), emulated.load(), false);
            lock.lock();
            cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done.load() >= jobs.size(); });
        }
    }
    first.join();
    for (std::thread& t : threads) t.join();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.emulated_frames = emulated.load();
    for (const JobResult& r : results) {
        if (r.status == JobResult::Status::Ok) ++run.ok;
        if (r.status == JobResult::Status::Skipped) ++run.skipped;
        if (r.status == JobResult::Status::Failed) ++run.failed;
    }
    if (!batch && run.failed)
        set_progress_line_open(false);
    else
        line.draw(slots, done.load(), emulated.load(), true);
    return run;
}
