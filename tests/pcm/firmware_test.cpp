// End to end: firmware of our own programs one voice through the register
// window and sleeps; the work loop runs the machine and the frames reach the
// frame sink with the wave's period and levels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/emulator.h"
#include "machine/work.h"
#include "asm/asm.h"

namespace {

// Voice 0 on a 16-sample one-way loop at 0x1000-0x100F, one sample per
// period, left and right level 64, both amplitude ramps straight to 0x4000,
// a transparent filter (coefficients 0, high-pass output); n = 0.
constexpr const char* kFirmware = R"(
        .org 0
        .vector start
        .org 0x1000
pcm     = 0xE000
start:  MOV:G.B #0x00, @(pcm + 0x3D)    ; last slot 0
        MOV:G.B #0x00, @(pcm + 0x3E)    ; select slot 0
        MOV:G.B #0x00, @(pcm + 0x05)    ; address 0x01000
        MOV:G.B #0x10, @(pcm + 0x06)
        MOV:G.B #0x00, @(pcm + 0x07)
        MOV:G.B #0x00, @(pcm + 0x09)    ; loop start 0x01000
        MOV:G.B #0x10, @(pcm + 0x0A)
        MOV:G.B #0x00, @(pcm + 0x0B)
        MOV:G.B #0x00, @(pcm + 0x0D)    ; loop end 0x0100F
        MOV:G.B #0x10, @(pcm + 0x0E)
        MOV:G.B #0x0F, @(pcm + 0x0F)
        MOV:G.B #0x40, @(pcm + 0x10)    ; pitch 0x4000
        MOV:G.B #0x00, @(pcm + 0x11)
        MOV:G.B #0x40, @(pcm + 0x12)    ; levels: left 64, right 64
        MOV:G.B #0x40, @(pcm + 0x13)
        MOV:G.B #0x80, @(pcm + 0x16)    ; amplitude ramp 0x80BA
        MOV:G.B #0xBA, @(pcm + 0x17)
        MOV:G.B #0x80, @(pcm + 0x18)    ; second amplitude ramp 0x80BA
        MOV:G.B #0xBA, @(pcm + 0x19)
        MOV:G.B #0x00, @(pcm + 0x1C)    ; high-pass output
        MOV:G.B #0x02, @(pcm + 0x1D)
        MOV:G.B #0x00, @(pcm + 0x1E)    ; pitch from slot 0, one-way, bank 0
        MOV:G.B #0x00, @(pcm + 0x1F)
        MOV:G.B #0x01, @(pcm + 0x03)    ; enable voice 0
        MOV:G.B @pcm, R0                ; commit
.idle:  SLEEP
        BRA     .idle
)";

}  // namespace

TEST(PcmFirmware, OneVoiceOnAKnownWaveReachesTheRing) {
    auto roms = std::make_shared<RomImages>();
    roms->rom2_mask = 0x7FFFF;
    orvale_asm::AsmResult program = orvale_asm::assemble(kFirmware);
    ASSERT_TRUE(program.ok()) << program.error_text();
    orvale_asm::place_rom1(program, roms->rom1);
    // A square wave as deltas: +64 at sample 0, -64 at sample 8; block shift 10.
    const int a = 64;
    roms->waverom1[0x1000] = static_cast<uint8_t>(a);
    roms->waverom1[0x1008] = static_cast<uint8_t>(-a);
    roms->waverom1[0x0080] = 0xAA;
    auto emu = emu_create(RomSet::SCB55, roms);  // no sub-MCU to feed
    std::FILE* out = std::tmpfile();
    emu->out = out;
    emu_reset(*emu);
    emu->sink.samples.assign(8192, 0);
    emu->sink.size = 8192;
    while (emu->sink.write_pos < 4000) work_pass(*emu);
    EXPECT_TRUE(emu->mcu.sleeping);
    if (std::ftell(out) != 0) {
        std::rewind(out);
        char line[200] = {0};
        std::fgets(line, sizeof line, out);
        ADD_FAILURE() << "diagnostics: " << line;
    }
    std::fclose(out);
    // One frame per period of (0 + 2) x 25 cycles.
    EXPECT_EQ(emu->pcm.time, 50u * 2000);

    // The output at sample position p: the accumulated value before p plus
    // the interpolation terms of p and p + 1 (index 0: 3385/4096 and
    // 710/4096 of their deltas, each s x w / 4 rounded down), shifted right
    // by 3 into the frame.
    auto term = [](int s, int w) { return (s * w) >> 2; };
    std::vector<int> level(16);
    for (int p = 0; p < 16; p++) {
        const int before = (p >= 1 && p <= 8) ? 1024 * a : 0;
        const int here = p == 0 ? a : (p == 8 ? -a : 0);
        const int next = p == 15 ? a : (p == 7 ? -a : 0);  // the loop end steps to the start
        level[p] = (before + term(here, 3385) + term(next, 710)) >> 3;
    }
    const std::vector<int16_t>& s = emu->sink.samples;
    int first = 0;
    while (first < 2000 && s[2 * first] == 0) first++;
    ASSERT_LT(first, 100) << "the voice starts within the first periods";
    EXPECT_EQ(s[2 * first], level[0]);
    for (int f = first; f < 2000; f++) {
        const int p = (f - first) % 16;
        ASSERT_EQ(s[2 * f], level[p]) << "frame " << f;
        ASSERT_EQ(s[2 * f + 1], level[p]) << "frame " << f;
    }
    EXPECT_EQ(level[1], 8192);
    EXPECT_EQ(level[9], 0);
}
