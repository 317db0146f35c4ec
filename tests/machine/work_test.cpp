// The work-loop pass, the window's redraw and the library's render and MIDI
// calls allocate nothing: a counting global operator new watches a few
// hundred thousand passes of firmware that keeps every on-chip device busy,
// redraws of every layout, and a unit rendering and taking MIDI.
#include "machine/work.h"

#include <gtest/gtest.h>
#include "machine/unit_access.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

#include "asm/asm.h"
#include "lcd/picture.h"
#include "machine/emulator.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// Every form of the global allocation functions is replaced, all on malloc
// and free, so that each pair matches whichever form a library uses. GCC
// cannot see that across the replaced operators and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
void* counted_alloc(std::size_t size, std::size_t align) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
#ifdef _WIN32
    // Windows has no aligned_alloc; its aligned blocks have a free of their own.
    if (align != 0) return _aligned_malloc(size, align);
    return std::malloc(size);
#else
    if (align <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(align, (size + align - 1) / align * align);
#endif
}
// Frees what the aligned forms of new gave.
void counted_aligned_free(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}
void* counted_alloc_or_throw(std::size_t size, std::size_t align) {
    if (void* p = counted_alloc(size, align)) return p;
    throw std::bad_alloc();
}
}  // namespace
void* operator new(std::size_t n) { return counted_alloc_or_throw(n, 0); }
void* operator new[](std::size_t n) { return counted_alloc_or_throw(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
    return counted_alloc_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted_alloc_or_throw(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_aligned_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_aligned_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { counted_aligned_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { counted_aligned_free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr const char* kBusyFirmware = R"(
        .org 0
        .vector start
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:G.B #0x01, @0xFFD0       ; 8-bit timer running
        MOV:G.B #0x33, @0xFFE8       ; A/D scanning channels 0-3
        MOV:G.B #0x01, @0xF105       ; LCD clear
loop:   MOV:G.B R1, @0xF104          ; LCD data: countdown restarts
        ADD:Q.W #1, R1
        BRA     loop
)";

TEST(NoAllocation, WorkPassesAndRedrawsAllocateNothing) {
    auto roms = std::make_shared<RomImages>();
    roms->rom2_mask = 0x3FFFF;
    const orvale_asm::AsmResult program = orvale_asm::assemble(kBusyFirmware);
    ASSERT_TRUE(program.ok()) << program.error_text();
    orvale_asm::place_rom1(program, roms->rom1);
    for (RomSet set : {RomSet::SC55mk1, RomSet::SC55mk2, RomSet::JV880}) {
        auto emu = emu_create(set, roms);
        emu->out = std::tmpfile();
        emu_reset(*emu);
        ASSERT_TRUE(frame_sink_alloc(emu->sink, 16384));
        LcdPicture w;
        lcd_window_configure(w, emu->flags);

        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < 300000; ++i) {
            work_align_write_pos(*emu);
            work_pass(*emu);
        }
        for (int i = 0; i < 20; ++i) {
            emu->board.lcd_enabled = i % 3 != 0;
            lcd_render_frame(w, *emu);
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0) << static_cast<int>(set);
        std::fclose(emu->out);
    }
}

TEST(NoAllocation, RenderingAndPostingMidiAllocateNothing) {
    auto roms = std::make_shared<RomImages>();
    roms->rom2_mask = 0x3FFFF;
    const orvale_asm::AsmResult program = orvale_asm::assemble(kBusyFirmware);
    ASSERT_TRUE(program.ok()) << program.error_text();
    orvale_asm::place_rom1(program, roms->rom1);
    auto unit = orvale::Unit::create(std::make_shared<orvale::Roms>(orvale::Model::SC55mk1, roms));
    unit->set_diagnostics(nullptr, nullptr);
    std::vector<int16_t> frames(2 * 4096);
    std::vector<float> floats(2 * 4096);
    unit->render(frames.data(), 1);  // the first call sets up the unit's sink
    const uint8_t note[] = {0x90, 60, 100};

    g_allocations = 0;
    g_counting = true;
    for (size_t block : {1, 7, 300, 4096}) {
        unit->post_midi(note, sizeof note);
        unit->render(frames.data(), block);
        unit->render(floats.data(), block);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace
