// work_run against plain passes: the same firmware and set-up run once pass
// by pass, every device clocked each pass, and once through work_run, whose
// stretches of a sleeping main MCU are taken at once and whose sub-MCU quick
// returns are made inline. After every run the two machines must be the same in every
// record and in the frame sink.
//
// The firmware sleeps between interrupts; each trial programs the timers,
// the A/D converter, the serial port, the LCD countdown, the interrupt
// priorities and (mk2) the sub-MCU's timer from a random set-up list, and
// MIDI bytes arrive at random passes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "asm/asm.h"
#include "machine/emulator.h"
#include "machine/work.h"
#include "machine/work_body.h"
#include "submcu/sm_asm.h"

namespace {

// Main MCU. The set-up list at 0x6000 holds (address, value) word pairs,
// ended by address 0; the value's low byte is written. Every handler acknowledges what it serves, so
// the core goes back to sleep.
constexpr const char* kMainFirmware = R"(
        .org 0
        .vector start
        .org 33 * 4
        .vector ext1
        .org 37 * 4
        .vector frt1, frt1, frt1
        .org 41 * 4
        .vector frt2, frt2, frt2
        .org 45 * 4
        .vector frt3, frt3, frt3, t8, t8, t8
        .org 53 * 4
        .vector rx, tx
        .org 56 * 4
        .vector adc
        .org 0x1000
start:  MOV:I   #0xFF00, R7
        MOV:I   #0x6000, R2
.next:  MOV:G.W @R2+, R0
        CMP:I   #0, R0
        BEQ     .done
        MOV:G.W @R2+, R1
        MOV:G.B R1, @R0
        BRA     .next
.done:  LDC.W   #0x0000, SR
idle:   SLEEP
        ADD:Q.W #1, R5               ; wakes counted
        MOV:G.W @0xFF92, R0          ; timer 1's count (it always runs): the wake's time
        ADD.W   R0, R4               ; summed, so that a wake a pass late shows for good
        BRA     idle
frt1:   MOV:G.B @0xFF91, R0
        AND.B   #0x0F, R0
        MOV:G.B R0, @0xFF91          ; clears the flags just read
        RTE
frt2:   MOV:G.B @0xFFA1, R0
        AND.B   #0x0F, R0
        MOV:G.B R0, @0xFFA1
        RTE
frt3:   MOV:G.B @0xFFB1, R0
        AND.B   #0x0F, R0
        MOV:G.B R0, @0xFFB1
        RTE
t8:     MOV:G.B @0xFFD1, R0
        AND.B   #0x0F, R0
        MOV:G.B R0, @0xFFD1
        MOV:G.B R0, @0xECF8          ; mk2: mailbox to the sub-MCU
        RTE
adc:    MOV:G.B @0xFFE8, R0
        AND.B   #0x7F, R0
        OR.B    #0x20, R0            ; end flag cleared, the next conversion started
        MOV:G.B R0, @0xFFE8
        RTE
rx:     MOV:G.B @0xFFDC, R0
        MOV:G.B @0xFFDD, R1
        AND.B   #0xBF, R0
        MOV:G.B R0, @0xFFDC
        MOV:G.B R1, @0xF104          ; mk1: LCD data, the countdown restarts
        RTE
tx:     MOV:G.B @0xFFDC, R0
        AND.B   #0x7F, R0
        MOV:G.B R0, @0xFFDC          ; transmit empty again after its time
        RTE
ext1:   MOV:G.B @0xF106, R0          ; mk1: the cause (the countdown's 1)
        MOV:G.B @0xE402, R0          ; mk2: the cause (the sub-MCU's 5)
        MOV:G.B @0xEC00, R1          ; mk2: shared byte 0, its written bit cleared
        MOV:G.B R1, @0xECF8          ; mk2: mailbox to the sub-MCU
        RTE
)";

// Sub-MCU: timer and receiver set up from the bytes at 0x1F00, then a branch
// to itself; the timer interrupt counts and keeps the prescaler's count at
// its entry (its time, so that a late entry shows for good), the mailbox's sets the prescaler's
// reload from that count, a received byte goes to shared byte 0 and up the
// interrupt output until the main MCU has read it.
std::vector<uint8_t> sub_rom(const uint8_t params[5]) {
    SmAsm a(0x1000);
    a.label("reset");
    a.op("LDX", SmAsm::Imm, 0x7F).op("TXS");
    for (int i = 0; i < 5; ++i) {
        static constexpr uint8_t kRegs[5] = {0xFD, 0xFE, 0xFF, 0xFB, 0xE6};
        a.op("LDA", SmAsm::Abs, 0x1F00 + i).op("STA", SmAsm::Zp, kRegs[i]);
    }
    a.ldm(0x08, 0xEA);  // receive interrupt source
    a.op("CLI");
    a.label("idle");
    a.branch("BRA", "idle");
    a.label("timer");
    a.ldm(0xF7, 0xFC);  // acknowledge (writes only clear)
    a.op("INC", SmAsm::Zp, 0x10);
    // The prescaler's count at the entry (when it runs) into RAM 0x40 + count % 32.
    a.op("LDA", SmAsm::Zp, 0x10).op("AND", SmAsm::Imm, 0x1F).op("TAX");
    a.op("LDA", SmAsm::Zp, 0xFD).op("STA", SmAsm::ZpX, 0x40);
    a.op("RTI");
    a.label("mailbox");
    a.op("LDA", SmAsm::Zp, 0xF0);
    a.ldm(0xEF, 0xFC);
    a.op("LDA", SmAsm::Zp, 0x10).op("AND", SmAsm::Imm, 0x07);
    a.op("STA", SmAsm::Zp, 0xFD);  // the prescaler's reload: the running count's end moves
    a.op("RTI");
    a.label("rx");
    a.op("LDA", SmAsm::Zp, 0x10).op("AND", SmAsm::Imm, 0x0F).op("TAX");  // its time, at 0x30 + count % 16
    a.op("LDA", SmAsm::Zp, 0xFD).op("STA", SmAsm::ZpX, 0x30);
    a.op("LDA", SmAsm::Zp, 0xE8);
    a.op("STA", SmAsm::Abs, 0x0200);
    a.ldm(0x80, 0xED);  // interrupt output up: cause 5
    a.label("held");
    a.bbs(0, 0xC0, "held");
    a.ldm(0x00, 0xED);
    a.op("RTI");

    std::vector<uint8_t> rom(0x1000, 0x00);
    const std::vector<uint8_t> code = a.bytes();
    std::copy(code.begin(), code.end(), rom.begin());
    std::copy(params, params + 5, rom.begin() + 0xF00);
    a.vector(rom, 0x1FFE, "reset");
    a.vector(rom, 0x1FF4, "timer");    // n = 4
    a.vector(rom, 0x1FF6, "mailbox");  // n = 5
    a.vector(rom, 0x1FFA, "rx");       // n = 7
    return rom;
}

struct Trial {
    std::shared_ptr<RomImages> roms;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> midi;  // at pass, bytes
};

// A random set-up: which devices run, at what rates and compare values, at
// what interrupt levels (0: never taken, so requests stand while the core
// sleeps), and when MIDI bytes come.
Trial random_setup(std::mt19937& rng, RomSet set, const std::vector<uint8_t>& main_rom, uint64_t passes) {
    const ModelFlags flags = model_flags_for(set);
    auto u = [&](uint32_t n) { return uint32_t(rng() % n); };
    std::vector<uint8_t> list;
    auto put = [&](uint16_t address, uint8_t value) {
        list.insert(list.end(), {uint8_t(address >> 8), uint8_t(address), 0, value});
    };
    // Sound chip: the sample period (slots + 2) x 25 cycles, one or two frames per period.
    put(0xE03D, uint8_t(u(2) ? 31 : u(32)));
    put(0xE03C, uint8_t(u(2) ? 0x40 : 0));
    for (uint16_t p = 0xFFF1; p <= 0xFFF3; ++p) put(p, uint8_t(u(2) ? rng() & 0x77 : 0));
    // External1: the mk1's LCD countdown, the mk2's sub-MCU; on the mk2 mostly
    // served, so that the sub-MCU comes back from its receive handler.
    const bool serve_ext1 = u(4) != 0 || !flags.has_sub_mcu;
    put(0xFFF0, uint8_t(serve_ext1 ? 1 + u(7) : 0));
    put(0xFFFC, uint8_t(serve_ext1 && (flags.has_sub_mcu || u(2)) ? 0x40 : 0));
    for (uint16_t base : {0xFF90, 0xFFA0, 0xFFB0}) {
        if (u(3) == 0) continue;
        for (uint16_t r : {2, 4, 6}) {  // counter, compare A, compare B: high then low
            const uint16_t value = u(4) == 0 ? uint16_t(rng()) : uint16_t(u(3000));
            put(uint16_t(base + r), uint8_t(value >> 8));
            put(uint16_t(base + r + 1), uint8_t(value));
        }
        put(uint16_t(base + 1), uint8_t(u(2)));  // clear on compare A
        put(base, uint8_t(rng() & 0x73));        // clock select, request enables
    }
    if (u(2)) {
        put(0xFFD2, uint8_t(rng()));
        put(0xFFD3, uint8_t(rng()));
        put(0xFFD4, uint8_t(rng()));
        put(0xFFD0, uint8_t(rng()));  // clock select, clear select, request enables
    }
    if (u(2)) put(0xFFE8, uint8_t((rng() & 0x5F) | (u(3) ? 0x20 : 0)));  // A/D: mostly started
    if (!flags.has_sub_mcu) {
        // Serial enables: mostly receiving with requests, at a level that is taken.
        put(0xFFDA, uint8_t((rng() & 0xA0) | (u(4) ? 0x50 : rng() & 0x50)));
        if (u(4)) put(0xFFF3, uint8_t(0x10 * (1 + u(7)) | u(8)));
        if (u(3) == 0) put(0xFFDC, 0x00);          // transmitter busy from the start
        if (flags.mk1 && u(2)) put(0xF104, 0x41);  // LCD data: the countdown starts
    } else if (serve_ext1) {
        put(0xE402, 0x10);  // cause 5 enabled
    }
    list.insert(list.end(), {0, 0, 0, 0});

    Trial s;
    s.roms = rom_images_new();
    s.roms->rom2_mask = 0x3FFFF;
    std::copy(main_rom.begin(), main_rom.end(), s.roms->rom1);
    std::copy(list.begin(), list.end(), s.roms->rom1 + 0x6000);
    if (flags.has_sub_mcu) {
        // Mostly a timer that fires every few hundred units with its request
        // enabled, so that its interrupts come in the quiet stretches.
        // Reloads of the prescaler and the timer; timer request, halt and
        // mailbox request bits (0xFF); enables of the timer, mailbox and
        // receive requests (0xFB); the receiver (0xE6).
        const uint8_t params[5] = {
            uint8_t(u(4) ? u(8) : rng()),
            uint8_t(u(4) ? u(16) : rng()),
            uint8_t((u(4) ? 0x40 : 0) | (u(6) == 0 ? 0x20 : 0) | (u(2) ? 0x80 : 0)),
            uint8_t((u(4) ? 0x08 : 0) | (rng() & 0x10) | (u(4) ? 0x40 : 0)),
            uint8_t(u(4) ? 0x04 : 0),
        };
        const std::vector<uint8_t> sm = sub_rom(params);
        std::copy(sm.begin(), sm.end(), s.roms->sm_rom);
    }
    const uint32_t messages = u(12);
    for (uint32_t i = 0; i < messages; ++i) {
        std::vector<uint8_t> bytes(1 + u(4));
        for (uint8_t& b : bytes) b = uint8_t(rng());
        s.midi.emplace_back(uint64_t(u(uint32_t(passes))), bytes);
    }
    std::sort(s.midi.begin(), s.midi.end());
    return s;
}

std::unique_ptr<Emulator> make_unit(RomSet set, const Trial& s) {
    auto emu = emu_create(set, s.roms);
    emu->out = nullptr;
    emu_reset(*emu);
    EXPECT_TRUE(frame_sink_alloc(emu->sink, 8192));
    return emu;
}

template <class T>
bool same_bytes(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The records that differ, by name ("" when none does).
std::string differences(const Emulator& a, const Emulator& b) {
    std::string d;
    auto check = [&](bool same, const char* name) {
        if (!same) d += std::string(" ") + name;
    };
    check(same_bytes(a.mcu, b.mcu), "mcu");
    check(std::memcmp(a.board.work_ram, b.board.work_ram, sizeof a.board.work_ram) == 0 &&
              std::memcmp(a.board.onchip_ram, b.board.onchip_ram, sizeof a.board.onchip_ram) == 0 &&
              a.board.io_select_latch == b.board.io_select_latch && a.board.irq_cause == b.board.irq_cause &&
              a.board.irq_cause_enable == b.board.irq_cause_enable &&
              a.board.irq_cause_line == b.board.irq_cause_line,
          "board");
    check(same_bytes(a.devregs, b.devregs), "devregs");
    check(same_bytes(a.timers, b.timers), "timers");
    check(same_bytes(a.serial, b.serial), "serial");
    check(same_bytes(a.adc, b.adc), "adc");
    check(same_bytes(a.sm, b.sm), "sm");
    check(same_bytes(a.link, b.link), "link");
    check(same_bytes(a.pcm, b.pcm), "pcm");
    check(same_bytes(a.lcd, b.lcd), "lcd");
    check(a.sink.samples == b.sink.samples && a.sink.write_pos == b.sink.write_pos, "sink");
    check(a.midi.read_pos.load() == b.midi.read_pos.load(), "midi");
    return d;
}

struct TrialCounts {
    uint64_t runs = 0;
    uint64_t quiet_runs = 0;  // runs begun with the main MCU only counting
    uint64_t wakes = 0;       // the firmware's count of wakes (R5)
};

// The pass as the rules give it, without the work loop's shortcuts (the
// sub-MCU's inline quick return among them): every device's clock each pass.
void plain_pass(Emulator& emu) {
    work_pass_body(
        emu, [](Emulator& e) { mcu_step(e); }, [](Emulator& e) { sm_run(e); });
}

// One trial: `passes` passes both ways, compared after every run of work_run.
void run_trial(RomSet set, const Trial& s, uint64_t passes, std::mt19937& rng, TrialCounts& counts,
               const std::string& what) {
    auto plain = make_unit(set, s);
    auto skipping = make_unit(set, s);
    size_t next_midi = 0;
    uint64_t done = 0;
    while (done < passes) {
        // The bytes due by now go into both queues at the same pass.
        while (next_midi < s.midi.size() && s.midi[next_midi].first <= done) {
            const std::vector<uint8_t>& bytes = s.midi[next_midi++].second;
            midi_queue_post(plain->midi, bytes.data(), bytes.size());
            midi_queue_post(skipping->midi, bytes.data(), bytes.size());
        }
        uint64_t budget = passes - done;
        if (next_midi < s.midi.size()) budget = std::min(budget, s.midi[next_midi].first - done);
        if (rng() % 2 == 0) budget = std::min<uint64_t>(budget, 1 + rng() % 100);
        counts.quiet_runs += mcu_step_only_counts(*skipping);
        const uint64_t ran = work_run(*skipping, budget);
        ASSERT_GE(ran, 1u) << what;
        ASSERT_LE(ran, budget) << what;
        for (uint64_t i = 0; i < ran; ++i) {
            work_align_write_pos(*plain);
            plain_pass(*plain);
        }
        done += ran;
        ++counts.runs;
        const std::string d = differences(*plain, *skipping);
        ASSERT_EQ(d, "") << what << ", after " << done << " passes";
    }
    counts.wakes += skipping->mcu.r[5];
}

class WorkRunTest : public testing::TestWithParam<RomSet> {};

TEST_P(WorkRunTest, SkippingEndsWhereSinglePassesEnd) {
    const RomSet set = GetParam();
    const orvale_asm::AsmResult program = orvale_asm::assemble(kMainFirmware);
    ASSERT_TRUE(program.ok()) << program.error_text();
    std::vector<uint8_t> main_rom(0x8000, 0x00);
    orvale_asm::place_rom1(program, main_rom);

    constexpr int kTrials = 60;
    constexpr uint64_t kPasses = 60000;
    TrialCounts counts;
    for (int trial = 0; trial < kTrials; ++trial) {
        std::mt19937 rng(1000u * uint32_t(set) + uint32_t(trial));
        const Trial s = random_setup(rng, set, main_rom, kPasses);
        run_trial(set, s, kPasses, rng, counts,
                  std::string(rom_set_name(set)) + " trial " + std::to_string(trial));
        if (HasFatalFailure()) return;
    }
    // The comparison means something only if the skipping path was taken
    // often, and the firmware was woken by its devices in between.
    EXPECT_GT(counts.quiet_runs, counts.runs / 3);
    EXPECT_GT(counts.wakes, uint64_t(kTrials));
}

INSTANTIATE_TEST_SUITE_P(Boards, WorkRunTest, testing::Values(RomSet::SC55mk1, RomSet::SC55mk2),
                         [](const testing::TestParamInfo<RomSet>& info) {
                             return std::string(info.param == RomSet::SC55mk1 ? "Mk1" : "Mk2");
                         });

}  // namespace
