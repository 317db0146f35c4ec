// Speed of one full redraw of the LCD window's frame buffer, per layout.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "machine/emulator.h"
#include "lcd/picture.h"

namespace {

// Set-up stays before the timed loop, so an iteration costs one lcd_render_frame call plus the two
// compiler barriers.
void run_render(benchmark::State& state, RomSet set, bool lcd_enabled) {
    auto roms = std::make_shared<RomImages>();
    auto emu = emu_create(set, roms);
    LcdPicture w;
    lcd_window_configure(w, emu->flags);
    // The added low byte repeats every 256 pixels and can carry: i = 0xE0 gives 0x00202100.
    for (int i = 0; i < kBackgroundWidth * kBackgroundHeight; ++i) w.background[i] = 0x00202020u + (i & 0xFF);
    // 80 different character codes, 0x20 to 0x6F.
    for (int i = 0; i < 80; ++i) emu->lcd.ddram[i] = static_cast<uint8_t>(0x20 + i);
    // Products above 255 wrap in the cast: i = 52 gives 260, stored as 4.
    for (int i = 0; i < 64; ++i) emu->lcd.cgram[i] = static_cast<uint8_t>(i * 5);
    emu->lcd.cursor_on = 1;
    emu->lcd.ddram_address = 0x45;
    emu->board.lcd_enabled = lcd_enabled;
    for (auto _ : state) {
        lcd_render_frame(w, *emu);
        // Together with the clobber below, this makes the pixel stores count as observed, so the
        // compiler cannot drop them.
        benchmark::DoNotOptimize(w.frame[0]);
        benchmark::ClobberMemory();
    }
}

void BM_Lcd_RenderSc55(benchmark::State& state) { run_render(state, RomSet::SC55mk2, true); }
void BM_Lcd_RenderSc55Off(benchmark::State& state) { run_render(state, RomSet::SC55mk2, false); }
void BM_Lcd_RenderJv880(benchmark::State& state) { run_render(state, RomSet::JV880, true); }

}  // namespace

BENCHMARK(BM_Lcd_RenderSc55)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lcd_RenderSc55Off)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lcd_RenderJv880)->Unit(benchmark::kMicrosecond);
