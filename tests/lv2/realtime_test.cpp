// run() on the audio thread allocates nothing: every allocation of this
// program goes through the counting malloc below, and the test counts those
// made inside the plugin's run() (the host's own work in its callbacks
// aside) while it plays notes and system-exclusive messages, changes the
// gain and takes parameter changes, in blocks of every size, converted and
// at the unit's own rate, while a state is restored, the ROM set port
// changes and the settings are reported on the notify port.
//
// And instances share the ROM images of one directory and set: a second
// instance takes the images' size less from the heap than the first.
//
// The sanitizer builds replace malloc themselves, so there these tests are left out.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "lv2/lv2_host.h"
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
}

namespace {

using namespace orvale_lv2_test;

TEST(Lv2Realtime, RunAllocatesNothing) {
    // The counter sees allocations made in other libraries (here: libstdc++'s operator new).
    // (The vector escapes through a volatile pointer: Clang drops a new and
    // delete pair that nothing else sees.)
    static std::vector<int>* volatile probe;
    t_counting = true;
    probe = new std::vector<int>(100);
    t_counting = false;
    delete probe;
    ASSERT_GT(t_allocations, 0u) << "the counting malloc is not in use";

    for (uint32_t rate : {44100u, 48000u, kNativeRate}) {
        SCOPED_TRACE(rate);
        Instance inst(rate);
        ASSERT_TRUE(inst.ok());
        inst.load(kDemoRoms);
        inst.keep_output = false;
        // A saved state to restore midway: the block after it takes the new
        // unit in and hands the old one to the worker.
        orvale_test::TempDir dir("orvale-lv2-rt-state-");
        LilvState* state = inst.save_state(dir.path());
        ASSERT_NE(state, nullptr);
        unsigned long in_run = 0;
        inst.run_guard = [&](bool entering) {
            if (entering) t_allocations = 0;
            t_counting = entering;
            if (!entering) in_run += t_allocations;
        };
        const uint32_t sizes[] = {1, 7, 64, 256, 1000, 4096, 8192, 3, 512};
        std::vector<uint8_t> sysex = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
        for (int round = 0; round < 120; ++round) {  // about four seconds
            const uint32_t n = sizes[round % 9];
            std::vector<Event> events = {midi(0, {0x90, uint8_t(48 + round % 24), 100}),
                                         midi(n / 2, {0x80, uint8_t(48 + (round + 23) % 24), 0})};
            if (round % 5 == 0) events.push_back(midi(n - 1, sysex));
            if (round == 20) events.push_back(set_string(n - 1, kRomSetUri, "mk1"));
            if (round == 40) events.push_back(get_parameter(0));
            if (round == 60) inst.restore_state(state);
            if (round == 80) inst.rom_set = 3;  // SC-55mk1 from the ROM set port
            inst.gain_db = float(round % 3) * -3.0f;
            inst.run(n, events);
        }
        EXPECT_EQ(in_run, 0u);
        EXPECT_GE(inst.reports().size(), 6u);  // the loads' and the restore's reports, the answer
        lilv_state_free(state);
    }
}

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(Lv2SharedRoms, ASecondInstanceTakesNoCopyOfTheImages) {
    // A copy of the demo set under a new name, so that no earlier instance has loaded it.
    orvale_test::TempDir dir("orvale-lv2-shared-");
    size_t rom_bytes = 0;
    for (const auto& f : std::filesystem::directory_iterator(kDemoRoms)) {
        if (f.path().extension() != ".bin") continue;
        std::filesystem::copy_file(f.path(), dir.file(f.path().filename().string()));
        rom_bytes += f.file_size();
    }
    ASSERT_GT(rom_bytes, 3u << 20);
    auto first = std::make_unique<Instance>(48000);
    ASSERT_TRUE(first->ok());
    const size_t before_first = heap_in_use();
    first->load(dir.path());
    const size_t first_took = heap_in_use() - before_first;
    auto second = std::make_unique<Instance>(48000);
    ASSERT_TRUE(second->ok());
    const size_t before_second = heap_in_use();
    second->load(dir.path());
    const size_t second_took = heap_in_use() - before_second;
    EXPECT_GE(first_took, second_took + rom_bytes * 9 / 10) << first_took << " then " << second_took;
}

}  // namespace

#endif
