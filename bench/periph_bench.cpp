// Costs of the bus decode and the per-pass peripheral work.
#include <benchmark/benchmark.h>

#include <memory>

#include "machine/emulator.h"

namespace {

std::unique_ptr<Emulator> make_unit(RomSet set) {
    static const std::shared_ptr<const RomImages> roms = [] {
        auto r = std::make_shared<RomImages>();
        for (uint32_t i = 0; i < sizeof r->rom2; ++i) r->rom2[i] = static_cast<uint8_t>(i * 7);
        r->rom2_mask = 0x7FFFF;
        return r;
    }();
    auto emu = emu_create(set, roms);
    emu_reset(*emu);
    return emu;
}

// What a firmware loop touches: code in ROM 1 and ROM 2, data in work RAM
// and on-chip RAM, a register now and then.
constexpr uint32_t kMix[16] = {0x01000, 0x01001, 0x0A000, 0x01002, 0x2F010, 0x2F011, 0xFC10,  0x0A002,
                               0x01003, 0xA1234, 0x01004, 0xFFF0,  0x01005, 0x0C000, 0x2F012, 0x01006};

void BM_Periph_BusRead(benchmark::State& state) {
    auto emu = make_unit(static_cast<RomSet>(state.range(0)));
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += mcu_read(*emu, kMix[i++ & 15]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Periph_BusRead)
    ->Arg(static_cast<int>(RomSet::SC55mk1))
    ->Arg(static_cast<int>(RomSet::SC55mk2))
    ->Arg(static_cast<int>(RomSet::JV880));

void BM_Periph_BusWriteRam(benchmark::State& state) {
    auto emu = make_unit(RomSet::SC55mk2);
    uint32_t i = 0;
    for (auto _ : state) {
        mcu_write(*emu, (i & 1) ? 0x0A000 + (i & 0xFF) : 0x0FC00 + (i & 0xFF), static_cast<uint8_t>(i));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Periph_BusWriteRam);

// The peripheral part of one work-loop pass (12 cycles): all four timers
// counting at their fastest with their requests enabled, the A/D converter
// scanning and the serial receiver enabled with an empty queue.
std::unique_ptr<Emulator> busy_peripherals() {
    auto emu = make_unit(RomSet::SC55mk2);
    for (int n = 1; n <= 3; ++n) {
        const uint32_t base = 0xFF80 + 0x10 * n;
        mcu_write(*emu, base, 0x73);      // fastest clock, all requests
        mcu_write(*emu, base + 1, 0x01);  // clear on compare A
        mcu_write(*emu, base + 4, 0x01);  // compare A = 0x0100 * n: a period of 256n counts
        mcu_write(*emu, base + 5, 0x00);
    }
    mcu_write(*emu, 0xFFD0, 0xED);  // 8-bit timer: fastest, clear on A, all requests
    mcu_write(*emu, 0xFFD2, 0xC8);
    mcu_write(*emu, 0xFFDA, 0x70);  // receive and transmit enabled
    mcu_write(*emu, 0xFFE8, 0x77);  // scan channels 4-7 with the end request
    return emu;
}

// As firmware does it: each raised flag is acknowledged at once.
void BM_Periph_PassDevices(benchmark::State& state) {
    auto emu = busy_peripherals();
    for (auto _ : state) {
        emu->mcu.cycles += 12;
        timer_clock(*emu);
        serial_clock(*emu);
        adc_clock(*emu);
        for (int n = 0; n < 3; ++n) {
            if (emu->timers.frt[n].status & 0x70) {
                const uint32_t status = 0xFF91 + 0x10 * n;
                mcu_write(*emu, status, mcu_read(*emu, status) & 0x0F);
            }
        }
        if (emu->timers.timer8.status & 0xE0) mcu_write(*emu, 0xFFD1, mcu_read(*emu, 0xFFD1) & 0x0F);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Periph_PassDevices);

// The worst case: every flag left standing re-raises its request on every
// counting tick.
void BM_Periph_PassDevicesFlagsStanding(benchmark::State& state) {
    auto emu = busy_peripherals();
    for (auto _ : state) {
        emu->mcu.cycles += 12;
        timer_clock(*emu);
        serial_clock(*emu);
        adc_clock(*emu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Periph_PassDevicesFlagsStanding);

}  // namespace

namespace {

// Instruction fetch: consecutive bytes of ROM 1, then of ROM 2.
void BM_Periph_BusFetch(benchmark::State& state) {
    auto emu = make_unit(static_cast<RomSet>(state.range(0)));
    const uint32_t base = static_cast<uint32_t>(state.range(1));
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += mcu_read(*emu, base + (i++ & 0x3FF));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Periph_BusFetch)
    ->Args({static_cast<int>(RomSet::SC55mk1), 0x01000})
    ->Args({static_cast<int>(RomSet::SC55mk2), 0x01000})
    ->Args({static_cast<int>(RomSet::SC55mk2), 0x21000});

}  // namespace
