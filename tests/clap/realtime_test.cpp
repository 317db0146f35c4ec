// process() on the audio thread allocates nothing: every allocation of this
// program goes through the counting malloc below, and the test counts those
// made inside the plugin's process() while it plays notes, CLAP notes and
// system-exclusive messages, takes gain and ROM set changes (and with them a
// new unit handed over) and a state loaded while it plays, in blocks of every
// size, at converted rates, for a host with and without log and thread check.
//
// And eight instances share the ROM images of one folder and set: each after
// the first takes the images' size less from the heap.
//
// The sanitizer build replaces malloc itself, so there these tests are left out.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "clap/clap_host.h"
#include "support/rom_fixture.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {

thread_local bool t_counting = false;
thread_local unsigned long t_allocations = 0;

}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (t_counting) ++t_allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (t_counting) ++t_allocations;
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    if (t_counting) ++t_allocations;
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) {
    if (t_counting && p) ++t_allocations;  // freeing on the audio thread counts as well
    __libc_free(p);
}
}

namespace {

using namespace orvale_clap_test;
namespace fs = std::filesystem;

TEST(ClapRealtime, ProcessAllocatesAndFreesNothing) {
    t_counting = true;
    t_allocations = 0;
    auto* probe = new std::vector<int>(100);
    delete probe;
    t_counting = false;
    ASSERT_GE(t_allocations, 2u) << "the counting malloc is not in use";

    setenv("ORVALE_SC55_ROMS", kDemoRoms.c_str(), 1);
    orvale_test::TempDir other("orvale-clap-rt-");
    for (const auto& f : fs::directory_iterator(kDemoRoms))
        if (f.path().extension() == ".bin") fs::create_symlink(f.path(), other.file(f.path().filename().string()));
    const std::string other_state = "orvale-sc55 clap state\nversion 1\nrom_folder " + other.path() + "\n";

    Bundle bundle;
    for (bool full_host : {true, false}) {
        for (uint32_t rate : {44100u, 48000u}) {
            SCOPED_TRACE(std::to_string(rate) + (full_host ? " full host" : " bare host"));
            HostOptions options;
            options.log = options.thread_check = full_host;
            Instance inst(bundle, options);
            ASSERT_TRUE(inst.ok());
            ASSERT_TRUE(inst.activate(rate));
            inst.keep_output = false;
            unsigned long in_process = 0;
            inst.process_guard = [&](bool entering) {
                if (entering) t_allocations = 0;
                t_counting = entering;
                if (!entering) in_process += t_allocations;
            };
            const uint32_t sizes[] = {1, 7, 64, 256, 1000, 4096, 8192, 3, 512};
            const std::vector<uint8_t> sysex = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
            for (int round = 0; round < 150; ++round) {
                const uint32_t n = sizes[round % 9];
                EventList events;
                events.midi(0, {0x90, uint8_t(48 + round % 24), 100});
                events.note(CLAP_EVENT_NOTE_ON, n / 3, 1, int16_t(60 + round % 12), 0.7);
                events.midi(n / 2, {0x80, uint8_t(48 + (round + 23) % 24), 0});
                events.note(CLAP_EVENT_NOTE_OFF, n / 2, -1, -1, 0.0);
                if (round % 5 == 0) events.midi(n - 1, sysex);
                events.param(n - 1, kGainParam, -double(round % 4));
                if (round == 20) events.param(0, kRomSetParam, 3.0);  // a new unit, made by the loader
                inst.run(n, events);
                if (round == 60) {
                    ASSERT_TRUE(inst.load_state(other_state));
                }
                if (round == 20 || round == 60) std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            EXPECT_EQ(in_process, 0u);
            if (full_host) {  // the state's unit was made (the loader may still be at it on a busy machine)
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (inst.log_text().find("loaded from " + other.path()) == std::string::npos &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_NE(inst.log_text().find("loaded from " + other.path()), std::string::npos) << inst.log_text();
            }
        }
    }
}

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(ClapSharedRoms, EightInstancesTakeOneCopyOfTheImages) {
    orvale_test::TempDir dir("orvale-clap-shared-");
    size_t rom_bytes = 0;
    for (const auto& f : fs::directory_iterator(kDemoRoms)) {
        if (f.path().extension() != ".bin") continue;
        fs::copy_file(f.path(), dir.file(f.path().filename().string()));
        rom_bytes += f.file_size();
    }
    ASSERT_GT(rom_bytes, 3u << 20);
    setenv("ORVALE_SC55_ROMS", dir.path().c_str(), 1);
    Bundle bundle;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<size_t> took;
    for (int i = 0; i < 8; ++i) {
        const size_t before = heap_in_use();
        instances.push_back(std::make_unique<Instance>(bundle));
        ASSERT_TRUE(instances.back()->activate(48000));
        took.push_back(heap_in_use() - before);
    }
    for (int i = 1; i < 8; ++i) EXPECT_GE(took[0], took[i] + rom_bytes * 9 / 10) << took[0] << " then " << took[i];
}

}  // namespace

#endif
