// Speed of the sound chip's sample period: a full load (n = 31, all 28
// voices on with filter and moving envelopes, reverb and chorus running, two
// frames per period), a period with no voice enabled, and the update call
// when no period is due.
#include <benchmark/benchmark.h>

#include <memory>

#include "machine/emulator.h"

namespace {

struct Unit {
    std::shared_ptr<RomImages> roms = std::make_shared<RomImages>();
    std::unique_ptr<Emulator> emu;

    void w(uint8_t o, uint8_t v) { pcm_write(*emu, o, v); }
    void ram1(int s, int word, uint32_t v) {
        static constexpr uint8_t kBase[6] = {0x0C, 0x2C, 0x08, 0x28, 0x04, 0x24};
        w(0x3E, static_cast<uint8_t>(s));
        w(kBase[word] + 1, static_cast<uint8_t>(v >> 16));
        w(kBase[word] + 2, static_cast<uint8_t>(v >> 8));
        w(kBase[word] + 3, static_cast<uint8_t>(v));
    }
    void ram2(int s, int word, uint16_t v) {
        const uint8_t o = static_cast<uint8_t>(word < 8 ? 0x10 + 2 * word : 0x30 + 2 * (word - 8));
        w(0x3E, static_cast<uint8_t>(s));
        w(o, static_cast<uint8_t>(v >> 8));
        w(o + 1, static_cast<uint8_t>(v));
    }
};

// A unit with 31 as the last slot, the effect processor set up as a
// firmware would (distinct delay offsets, non-zero coefficients, a moving
// chorus oscillator), two frames per period with dither and noise shaping,
// and `voices` voices playing looped waves through the filter with slowly
// moving envelopes.
std::unique_ptr<Unit> loaded_unit(int voices) {
    auto u = std::make_unique<Unit>();
    // Triangle waves: deltas of +2 and -2 in runs of 32, block shifts 7.
    for (uint32_t i = 0; i < 0x4000; i++) u->roms->waverom1[i] = 0x77;
    for (uint32_t i = 0x4000; i < 0x80000; i++) u->roms->waverom1[i] = (i & 32) ? 0xFE : 0x02;
    u->emu = emu_create(RomSet::SC55mk2, u->roms);
    emu_reset(*u->emu);
    u->emu->sink.samples.assign(16384, 0);
    u->emu->sink.size = 16384;

    u->w(0x3D, 31);
    u->w(0x3C, 0x40 | 0x80 | 0x10 | 0x05);
    for (int i = 0; i < 12; i++) u->ram2(28, i, static_cast<uint16_t>(0x100 + 0x321 * i));
    for (int i = 0; i < 10; i++) u->ram2(29, i, static_cast<uint16_t>(0x180 + 0x297 * i));
    const uint16_t coef30[] = {0x30A8, 0x2040, 0x3010, 0x3010, 0x4030, 0x0030, 0x30E0, 0x1820, 0x1820};
    for (int i = 0; i < 9; i++) u->ram2(30, i, coef30[i]);
    u->ram2(30, 10, 0xACE1);
    const uint16_t coef31[] = {0x0000, 0x2030, 0x2008, 0x2000, 0x2008, 0x2000};
    for (int i = 0; i < 6; i++) u->ram2(31, i, coef31[i]);
    u->ram2(31, 7, 0x0020 | 27);  // oscillator increment from slot 27
    u->ram1(31, 0, 0x40);
    u->ram1(31, 2, 0x10);
    u->ram1(31, 4, 0x20);

    for (int v = 0; v < voices; v++) {
        const uint32_t start = 0x8000 + 0x4000 * static_cast<uint32_t>(v);
        u->ram1(v, 4, start);
        u->ram1(v, 2, start);
        u->ram1(v, 0, start + 0xFFF);
        u->ram2(v, 0, static_cast<uint16_t>(0x2000 + 0x517 * v));
        u->ram2(v, 1, static_cast<uint16_t>(0x0C08 + 0x0101 * (v % 4)));
        u->ram2(v, 2, 0x0808);
        u->ram2(v, 3, 0xFF1F);  // linear attack
        u->ram2(v, 4, 0xC0C8);  // exponential, lower dither group
        u->ram2(v, 5, 0x80B4);  // cutoff, exponential
        u->ram2(v, 6, 0x3000);  // damping 0x30, low-pass
        u->ram2(v, 7, static_cast<uint16_t>(v | (v % 3 == 0 ? 0x40 : 0)));
    }
    const uint32_t mask = voices >= 28 ? 0x0FFFFFFF : (1u << voices) - 1;
    u->w(0x00, static_cast<uint8_t>(mask >> 24));
    u->w(0x01, static_cast<uint8_t>(mask >> 16));
    u->w(0x02, static_cast<uint8_t>(mask >> 8));
    u->w(0x03, static_cast<uint8_t>(mask));
    pcm_read(*u->emu, 0x00);
    // Past the first period and the key-on period, well into the envelopes.
    pcm_update(*u->emu, 825 * 200);
    return u;
}

void run_periods(benchmark::State& state, Unit& u) {
    Emulator& emu = *u.emu;
    for (auto _ : state) {
        pcm_update(emu, emu.pcm.time + 1);
        benchmark::DoNotOptimize(emu.pcm.mix_l);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Pcm_PeriodAllVoices(benchmark::State& state) {
    auto u = loaded_unit(28);
    run_periods(state, *u);
}
BENCHMARK(BM_Pcm_PeriodAllVoices);

void BM_Pcm_PeriodNoVoice(benchmark::State& state) {
    auto u = loaded_unit(0);
    run_periods(state, *u);
}
BENCHMARK(BM_Pcm_PeriodNoVoice);

void BM_Pcm_UpdateNotDue(benchmark::State& state) {
    auto u = loaded_unit(28);
    Emulator& emu = *u->emu;
    uint64_t now = emu.pcm.time - 600;
    for (auto _ : state) {
        benchmark::DoNotOptimize(now);
        pcm_update(emu, now);
    }
}
BENCHMARK(BM_Pcm_UpdateNotDue);

}  // namespace
