// The live path's cost next to the offline pass's: the same unit runs once
// through the live pacing (a work thread that fills the sample ring, an audio
// consumer that drains it block by block at the audio rate, in real time) and
// once flat out through Unit::render, for the same emulated time.
//
// Counters: cpu_per_emulated_s = seconds of CPU (the whole process: the work
// thread and the consumer) per emulated second; work_cpu_per_emulated_s = the
// same of the work thread alone (the live cases; the consumer stands for the
// audio device's thread); wakeups_per_emulated_s =
// voluntary context switches of the process per emulated second (the live
// cases: the work thread's sleeps and the consumer's); frames = emulated
// frames. The live cases take as long as their sound plays (3 s each).
// BM_OfflineBursts_Heavy renders through Unit::render on one thread, a block
// of 128 frames each 128 frames' time, sleeping in between: the offline pass
// run at the pace of sound, without the live path's ring or second thread.
// BM_LiveUnpaced_Heavy drains the ring as fast as it can (a device whose clock
// never waits): the work thread never sleeps there, so it measures what the
// live path adds to each frame, apart from what running in short bursts
// costs (caches and cores that other programs used meanwhile).
// BM_LiveSimulated_* run the live path against a simulated clock (see
// live_simulated) for a repeatable instruction count; with the Offline cases
// under callgrind:
//   valgrind --tool=callgrind --separate-threads=yes orvale-bench --benchmark_filter=LiveSimulated_Heavy
//   valgrind --tool=callgrind --toggle-collect='*offline_pass*' orvale-bench --benchmark_filter=Offline_Heavy
// (the Offline cases run 3 iterations: divide by 3).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <orvale/live.hpp>
#include <orvale/sc55.h>

#include "api/unit_handle.h"
#include "heavy_set.h"
#include "host/rom_files.h"
#include "kit/smf.h"
#include "kit/song_feed.h"
#include "machine/emulator.h"
#include "machine/rom.h"
#include "asm/asm.h"

namespace {

constexpr double kLiveSeconds = 3.0;
constexpr int32_t kPageSize = 512;  // the player's defaults: blocks of 128 frames, 64 of them in the ring
constexpr int32_t kPageCount = 32;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long voluntary_switches() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw;
}

// ---- the units --------------------------------------------------------------

using UnitPtr = std::unique_ptr<orvale_unit, void (*)(orvale_unit*)>;
UnitPtr no_unit() { return UnitPtr(nullptr, orvale_unit_destroy); }
Emulator& machine(orvale_unit* unit) { return unit->unit->machine(); }

// The heavy SC-55mk2 set, reset and run well into its envelopes. Its images
// are made in memory, so the library's handle is put together here.
UnitPtr heavy_unit(std::string& error) {
    auto roms = std::make_shared<RomImages>();
    roms->rom2_mask = 0x7FFFF;
    const orvale_asm::AsmResult program = orvale_asm::assemble(bench::heavy::main_firmware().c_str());
    if (!program.ok()) {
        error = program.error_text();
        return no_unit();
    }
    orvale_asm::place_rom1(program, roms->rom1);
    bench::heavy::heavy_images(*roms);
    auto* set = new orvale_roms;
    set->set = std::make_shared<orvale::inside::Roms>(orvale::inside::Model::SC55mk2, roms);
    UnitPtr unit(new orvale_unit, orvale_unit_destroy);
    unit->roms = set;
    unit->unit = orvale::inside::Unit::create(set->set);
    unit->unit->set_diagnostics(nullptr);
    std::vector<int16_t> warm(2 * 9000);
    orvale_unit_render_s16(unit.get(), warm.data(), 9000);  // the set-up done, as the work-pass benchmark starts
    const Emulator& emu = machine(unit.get());
    if (emu.mcu.sleeping || emu.board.work_ram[0x301] == 0 || emu.pcm.enable_commit != 0x0FFFFFFF) {
        error = "the heavy case does not run as intended";
        return no_unit();
    }
    return unit;
}

const std::string kDemoDir = std::string(ORVALE_BUILD_DIR) + "/demo";

UnitPtr demo_unit(std::string& error) {
    orvale_unit* unit = nullptr;
    orvale_error e;
    if (orvale_unit_open((kDemoDir + "/roms").c_str(), ORVALE_MODEL_SC55MK1, &unit, &e) != ORVALE_OK) {
        error = e.message;
        return no_unit();
    }
    return UnitPtr(unit, orvale_unit_destroy);
}

// The demo song from its first frame, as -play: feeds it; none for the heavy set.
struct Song {
    SmfSong smf;
    std::unique_ptr<SongFeed> feed;
};

bool load_demo_song(Song& song, uint32_t rate, SongFeed::Cable cable, std::string& error) {
    if (!smf_load(kDemoDir + "/demo.mid", song.smf, error)) return false;
    song.feed = std::make_unique<SongFeed>(song.smf, rate, 0, cable);
    return true;
}

// ---- the offline pass --------------------------------------------------------

// The offline pass itself, a function of its own so that an instruction
// count can be limited to it (callgrind --toggle-collect='*offline_pass*').
[[gnu::noinline]] uint64_t offline_pass(orvale_unit* unit, SongFeed* feed, uint32_t rate, uint64_t total,
                                        bool bursts) {
    std::vector<int16_t> block(2 * 128);
    uint64_t done = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long period_ns = long(1e9 * 128.0 / rate);
    while (done < total) {
        if (bursts) {
            next.tv_nsec += period_ns;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        uint64_t n = 128;
        if (feed) {
            feed->advance(done, machine(unit).midi);
            if (feed->next_due() > done) n = std::min<uint64_t>(n, feed->next_due() - done);
            if (feed->pending()) n = 1;
        }
        orvale_unit_render_s16(unit, block.data(), n);
        done += n;
    }
    return done;
}

// `bursts`: a block at a time at the audio rate, sleeping in between (one
// thread, no ring): what the same work costs when run in real time.
void offline(benchmark::State& state, bool demo, bool bursts = false) {
    std::string error;
    for (auto _ : state) {
        state.PauseTiming();
        auto unit = demo ? demo_unit(error) : heavy_unit(error);
        Song song;
        if (unit && demo && !load_demo_song(song, orvale_unit_sample_rate(unit.get()), SongFeed::Cable::Own, error))
            unit.reset();
        if (!unit) return state.SkipWithError(error.c_str());
        const uint32_t rate = orvale_unit_sample_rate(unit.get());
        const uint64_t total = uint64_t(kLiveSeconds * rate);
        state.ResumeTiming();
        const double cpu0 = process_cpu_seconds();
        const uint64_t done = offline_pass(unit.get(), song.feed.get(), rate, total, bursts);
        const double cpu = process_cpu_seconds() - cpu0;
        const double emulated = double(done) / rate;
        state.counters["cpu_per_emulated_s"] = cpu / emulated;
        state.counters["frames"] = double(done);
    }
}

// ---- the live path ------------------------------------------------------------

// The audio device: every block's time, one block of the ring copied out and cleared.
class Consumer {
   public:
    Consumer(orvale::LiveRunner& live, uint32_t rate, bool realtime)
        : live_(live), rate_(rate), realtime_(realtime), block_(size_t(2 * live.block_frames())) {}
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_.store(false);
        thread_.join();
    }
    uint64_t blocks() const { return blocks_; }
    double cpu_seconds() const { return cpu_; }

   private:
    void run() {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long period_ns = realtime_ ? long(1e9 * double(live_.block_frames()) / rate_) : 0;
        while (running_.load()) {
            next.tv_nsec += period_ns;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            live_.pull(block_.data(), block_.size());
            ++blocks_;
        }
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        cpu_ = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    double cpu_ = 0;
    orvale::LiveRunner& live_;
    uint32_t rate_;
    bool realtime_;
    std::vector<int16_t> block_;
    std::thread thread_;
    std::atomic<bool> running_{true};
    uint64_t blocks_ = 0;
};

// -play:'s feed on the work thread: the events due go in, and the next block
// ends where the next event is due (a frame at a time while bytes wait for room).
// Without a song, nothing is posted. Either way the feed notes the work
// thread's own CPU time, which it is the only code of ours to run on.
struct LiveSong {
    SongFeed* feed;
    orvale_unit* unit;
    double work_cpu = 0;
    static uint64_t tick(void* user, uint64_t frames) {
        auto& s = *static_cast<LiveSong*>(user);
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        s.work_cpu = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        if (!s.feed) return UINT64_MAX;
        s.feed->advance(frames, machine(s.unit).midi);
        if (s.feed->pending()) return 1;
        return s.feed->next_due() > frames ? s.feed->next_due() - frames : UINT64_MAX;
    }
};

void live(benchmark::State& state, bool demo, bool realtime) {
    std::string error;
    for (auto _ : state) {
        auto unit = demo ? demo_unit(error) : heavy_unit(error);
        Song song;
        if (unit && demo && !load_demo_song(song, orvale_unit_sample_rate(unit.get()), SongFeed::Cable::Shared, error))
            unit.reset();
        if (!unit) return state.SkipWithError(error.c_str());
        const uint32_t rate = orvale_unit_sample_rate(unit.get());
        auto live = orvale::LiveRunner::create(unit.get(), kPageSize, kPageCount);
        if (!live) return state.SkipWithError("no ring");
        LiveSong feed{song.feed.get(), unit.get()};
        live->set_feed(&LiveSong::tick, &feed);
        Consumer consumer(*live, rate, realtime);
        const double cpu0 = process_cpu_seconds();
        const long switches0 = voluntary_switches();
        consumer.start();
        if (!live->start()) return state.SkipWithError("no work thread");
        std::this_thread::sleep_for(std::chrono::duration<double>(kLiveSeconds));
        live->stop();
        consumer.stop();
        const double cpu = process_cpu_seconds() - cpu0;
        const long switches = voluntary_switches() - switches0;
        const double frames = double(live->frames());
        const double emulated = frames / rate;
        state.counters["cpu_per_emulated_s"] = cpu / emulated;
        state.counters["wakeups_per_emulated_s"] = double(switches) / emulated;
        state.counters["work_cpu_per_emulated_s"] = feed.work_cpu / emulated;
        state.counters["frames"] = frames;
    }
}

// The live path against a simulated clock: the audio side takes the next
// block as soon as the work thread has filled the ring and is about to wait
// for room, with no real sleeps. The work thread then does exactly what it
// does in real time (a full ring, a block pulled, that block rendered, a
// wait), for the same emulated time as the offline pass, but the run does not
// depend on the machine's load: its instruction count repeats. Under
// callgrind --separate-threads=yes the work thread's own count (the part
// file of the thread that is not the main one) is the live path's cost.
void live_simulated(benchmark::State& state, bool demo) {
    std::string error;
    for (auto _ : state) {
        auto unit = demo ? demo_unit(error) : heavy_unit(error);
        Song song;
        if (unit && demo && !load_demo_song(song, orvale_unit_sample_rate(unit.get()), SongFeed::Cable::Shared, error))
            unit.reset();
        if (!unit) return state.SkipWithError(error.c_str());
        const uint32_t rate = orvale_unit_sample_rate(unit.get());
        auto live = orvale::LiveRunner::create(unit.get(), kPageSize, kPageCount);
        if (!live) return state.SkipWithError("no ring");
        LiveSong feed{song.feed.get(), unit.get()};
        live->set_feed(&LiveSong::tick, &feed);
        const uint64_t block_frames = uint64_t(live->block_frames());
        const uint64_t blocks = (uint64_t(kLiveSeconds * rate) + block_frames - 1) / block_frames;
        std::vector<int16_t> block(size_t(2 * block_frames));
        const double cpu0 = process_cpu_seconds();
        const long switches0 = voluntary_switches();
        if (!live->start()) return state.SkipWithError("no work thread");
        // The ring starts full of silence, so after k blocks pulled the work
        // thread has filled it again when it has rendered k blocks.
        for (uint64_t k = 1; k <= blocks; ++k) {
            live->pull(block.data(), block.size());
            while (live->frames() < k * block_frames) std::this_thread::yield();
        }
        live->stop();
        const double cpu = process_cpu_seconds() - cpu0;
        const long switches = voluntary_switches() - switches0;
        const double frames = double(live->frames());
        const double emulated = frames / rate;
        state.counters["cpu_per_emulated_s"] = cpu / emulated;
        state.counters["wakeups_per_emulated_s"] = double(switches) / emulated;
        state.counters["work_cpu_per_emulated_s"] = feed.work_cpu / emulated;
        state.counters["frames"] = frames;
    }
}

void BM_Offline_Heavy(benchmark::State& state) { offline(state, false); }
void BM_OfflineBursts_Heavy(benchmark::State& state) { offline(state, false, true); }
void BM_Live_Heavy(benchmark::State& state) { live(state, false, true); }
void BM_LiveUnpaced_Heavy(benchmark::State& state) { live(state, false, false); }
void BM_LiveSimulated_Heavy(benchmark::State& state) { live_simulated(state, false); }
void BM_Offline_DemoSong(benchmark::State& state) { offline(state, true); }
void BM_LiveSimulated_DemoSong(benchmark::State& state) { live_simulated(state, true); }
void BM_Live_DemoSong(benchmark::State& state) { live(state, true, true); }

}  // namespace

BENCHMARK(BM_Offline_Heavy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OfflineBursts_Heavy)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Live_Heavy)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LiveUnpaced_Heavy)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LiveSimulated_Heavy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Offline_DemoSong)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Live_DemoSong)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LiveSimulated_DemoSong)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
