// The heavy case, end to end through work_pass: an SC-55mk2 whose main MCU
// never sleeps (a loop over work RAM with a timer interrupt), whose sub-MCU
// runs its timer interrupt behind an idle self-loop, and whose sound chip
// plays 28 looped voices through the filter with moving envelopes at 31
// slots, with reverb and chorus, two frames per period. Both programs are
// ours: the main firmware is assembled with tools/asm and programs the sound
// chip itself, the sub-MCU program is built with SmAsm.
//
// Counters: x_realtime = emulated seconds (frames written / 66207 Hz) per
// second of wall time; instr_per_emulated_s = host instructions per emulated
// second, where the host lets us count them (perf_event_open; left out where
// that is not supported, e.g. in most virtual machines).
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "firmware_unit.h"
#include "machine/emulator.h"
#include "machine/work.h"
#include "heavy_set.h"

namespace {

constexpr double kFrameRate = 66207.0;

// Host instruction counter of this thread; -1 where unsupported.
class InstructionCounter {
   public:
    InstructionCounter() {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void start() {
        if (fd_ < 0) return;
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    // Instructions since start(); -1 when the counter is missing or failed.
    long long stop() {
        if (fd_ < 0) return -1;
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long count = 0;
        if (read(fd_, &count, sizeof count) != sizeof count) return -1;
        return count;
    }

   private:
    int fd_ = -1;
};

void BM_Heavy_Mk2AllBusy(benchmark::State& state) {
    std::string error;
    const std::string source = bench::heavy::main_firmware();
    auto emu = bench::firmware_unit(RomSet::SC55mk2, source.c_str(), 0x7FFFF, error, bench::heavy::heavy_images);
    if (!emu) return state.SkipWithError(error.c_str());
    emu->sink.samples.assign(16384, 0);
    emu->sink.size = 16384;
    for (int i = 0; i < 300000; i++) work_pass(*emu);  // set-up done, well into the envelopes
    if (std::ftell(emu->out) != 0 || emu->mcu.pending_exception != -1 || emu->mcu.sleeping ||
        emu->board.work_ram[0x301] == 0 || emu->sm.ram[0x12] == 0 || emu->pcm.enable_commit != 0x0FFFFFFF)
        return state.SkipWithError("the heavy case does not run as intended");

    InstructionCounter counter;
    long long instructions = 0;
    double frames = 0;
    bool counted = counter.ok();
    for (auto _ : state) {
        const int32_t before = emu->sink.write_pos;
        counter.start();
        for (int i = 0; i < 10000; i++) work_pass(*emu);
        const long long n = counter.stop();
        if (n < 0) counted = false;
        instructions += n;
        const int32_t after = emu->sink.write_pos;
        frames += double((after - before + emu->sink.size) % emu->sink.size) / 2.0;
        emu->sink.read_pos = after;  // keep the sink looking drained
    }
    const double emulated = frames / kFrameRate;
    state.counters["x_realtime"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
    if (counted && emulated > 0) state.counters["instr_per_emulated_s"] = double(instructions) / emulated;
    state.SetItemsProcessed(state.iterations() * 10000);
    std::fclose(emu->out);
}
BENCHMARK(BM_Heavy_Mk2AllBusy)->Unit(benchmark::kMillisecond);

}  // namespace
