// Watching the machine run: the instruction trace against a short program worked by hand, the
// LCD log and the watch against the demo firmware, and the renderer's options, whose output
// frames stay the same.
#include "debugger/debugger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "host/rom_files.h"
#include "machine/emulator.h"
#include "machine/work.h"
#include "support/demo_board.h"
#include "support/rom_fixture.h"

namespace {

const std::string kDemoDir = std::string(ORVALE_BUILD_DIR) + "/demo";
const std::string kRomDir = kDemoDir + "/roms";

std::string read_all(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
}

using orvale_test::lines_of;

// Runs of blanks become one: the trace pads its columns.
std::string squeeze(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// An SC-55mk1 unit (no sub-MCU) whose ROM 1 holds a program at 0x1000.
class ProgramUnit {
   public:
    explicit ProgramUnit(const std::string& source, RomSet set = RomSet::SC55mk1,
                         const std::vector<uint8_t>& sub_program = {})
        : roms_(std::make_shared<RomImages>()) {
        roms_->rom2_mask = 0x7FFFF;
        auto r = orvale_asm::assemble(".org 0\n.vector 0x1000\n.org 0x1000\n" + source);
        EXPECT_TRUE(r.ok()) << r.error_text();
        orvale_asm::place_rom1(r, roms_->rom1);
        // Sub-MCU: the program at 0x1000, the reset vector at 0x1FFE pointing there.
        std::copy(sub_program.begin(), sub_program.end(), roms_->sm_rom);
        roms_->sm_rom[0xFFE] = 0x00;
        roms_->sm_rom[0xFFF] = 0x10;
        emu = emu_create(set, roms_);
        diag = std::tmpfile();
        emu->out = diag;
        emu->sink.samples.assign(8192, 0);
        emu->sink.size = 8192;
        emu_reset(*emu);
    }
    ~ProgramUnit() { std::fclose(diag); }

    std::shared_ptr<RomImages> roms_;
    std::unique_ptr<Emulator> emu;
    FILE* diag;
};

const char* const kProgram =
    "        MOV:I   #0x1234, R0\n"
    "        MOV:E   #0x80, R1\n"
    "        ADD:G.W R0, R1\n"
    "        SUB.B   R1, R1\n"
    "        CMP:E   #0x01, R1\n"
    "        LDC.B   #0x80, BR\n"
    "        MOV:S.B R0, @0x10:8\n"
    "self:   BRA     self\n";

// The registers after each instruction, worked by hand. Reset: all registers 0, SR 0x0700.
std::string regs(uint16_t r0, uint16_t r1, uint16_t sr, const char* flags, uint8_t br) {
    char b[200];
    std::snprintf(b, sizeof b,
                  "R0=%04X R1=%04X R2=0000 R3=0000 R4=0000 R5=0000 R6=0000 R7=0000 SR=%04X %s BR=%02X EP=00 "
                  "DP=00 TP=00",
                  r0, r1, sr, flags, br);
    return b;
}

TEST(Trace, ShortProgramLineByLine) {
    ProgramUnit u(kProgram);
    FILE* trace = std::tmpfile();
    DebugConfig c;
    c.trace = trace;
    Debugger d;
    ASSERT_EQ(debug_attach(*u.emu, d, c), nullptr);
    for (int i = 0; i < 9; i++) debug_work_pass(*u.emu);
    debug_finish(d);
    const std::vector<std::string> expected = {
        // MOV:I: nz on 0x1234.
        "0 00:1000 58 12 34 MOV:I #0x1234,R0 " + regs(0x1234, 0, 0x0700, "----", 0),
        // MOV:E: low byte 0x80, N from bit 7.
        "12 00:1003 51 80 MOV:E #0x80,R1 " + regs(0x1234, 0x0080, 0x0708, "N---", 0),
        // 0x0080 + 0x1234 = 0x12B4: no carry, no overflow.
        "24 00:1005 A8 21 ADD:G.W R0,R1 " + regs(0x1234, 0x12B4, 0x0700, "----", 0),
        // Byte 0xB4 - 0xB4 = 0: the high byte stays, Z.
        "36 00:1007 A1 31 SUB.B R1,R1 " + regs(0x1234, 0x1200, 0x0704, "-Z--", 0),
        // 0x00 - 0x01 borrows: N and C.
        "48 00:1009 41 01 CMP:E #0x01,R1 " + regs(0x1234, 0x1200, 0x0709, "N--C", 0),
        // LDC to BR leaves the flags.
        "60 00:100B 04 80 8B LDC.B #0x80,BR " + regs(0x1234, 0x1200, 0x0709, "N--C", 0x80),
        // The stored byte 0x34: N and Z clear, the carry kept.
        "72 00:100E 70 10 MOV:S.B R0,@0x10:8 " + regs(0x1234, 0x1200, 0x0701, "---C", 0x80),
        "84 00:1010 20 FE BRA 0x1010 " + regs(0x1234, 0x1200, 0x0701, "---C", 0x80),
        "96 00:1010 20 FE BRA 0x1010 " + regs(0x1234, 0x1200, 0x0701, "---C", 0x80),
    };
    std::vector<std::string> got = lines_of(read_all(trace));
    ASSERT_EQ(got.size(), expected.size()) << read_all(trace);
    for (size_t k = 0; k < got.size(); k++) EXPECT_EQ(squeeze(got[k]), expected[k]) << "line " << k + 1;
    EXPECT_EQ(u.emu->board.work_ram[0x10], 0x34);  // the machine ran as it does untraced
    std::fclose(trace);
}

TEST(Trace, SubMcuLinesBetweenTheMainMcusSteps) {
    // Sub-MCU at 0x1000: LDA #0x12, TAX, INX, BRA to itself.
    ProgramUnit u("self: BRA self\n", RomSet::SC55mk2, {0xA9, 0x12, 0xAA, 0xE8, 0x80, 0xFE});
    FILE* trace = std::tmpfile();
    DebugConfig c;
    c.trace = trace;
    c.trace_sub = true;
    Debugger d;
    ASSERT_EQ(debug_attach(*u.emu, d, c), nullptr);
    for (int i = 0; i < 3; i++) debug_work_pass(*u.emu);
    debug_finish(d);
    // A sub-MCU instruction takes 48 units, five to a main cycle: they start at main cycles
    // 0, 9.6, 19.2, 28.8; each pass runs them up to five units per main cycle passed (60, 120,
    // 180 units after the passes' steps).
    const std::string main_line = " 00:1000 20 FE BRA 0x1000 " + regs(0, 0, 0x0700, "----", 0);
    const std::vector<std::string> expected = {
        "0" + main_line,
        "0 sub 1000 A9 12 LDA #0x12 A=12 X=00 Y=00 S=00 PS=00 --------",
        "9 sub 1002 AA TAX A=12 X=12 Y=00 S=00 PS=00 --------",
        "12" + main_line,
        "19 sub 1003 E8 INX A=12 X=13 Y=00 S=00 PS=00 --------",
        "24" + main_line,
        "28 sub 1004 80 FE BRA 0x1004 A=12 X=13 Y=00 S=00 PS=00 --------",
    };
    std::vector<std::string> got = lines_of(read_all(trace));
    ASSERT_EQ(got.size(), expected.size()) << read_all(trace);
    for (size_t k = 0; k < got.size(); k++) EXPECT_EQ(squeeze(got[k]), expected[k]) << "line " << k + 1;
    std::fclose(trace);
}

TEST(Trace, WindowOpensAtTheProgramCounterAndLastsItsTime) {
    ProgramUnit u(kProgram);
    FILE* trace = std::tmpfile();
    DebugConfig c;
    c.trace = trace;
    c.trace_pc = 0x1009;                                         // CMP:E, run at cycle 48
    c.trace_for = 30.0 / debug_cycles_per_second(u.emu->flags);  // 30 cycles: 48, 60 and 72
    Debugger d;
    ASSERT_EQ(debug_attach(*u.emu, d, c), nullptr);
    for (int i = 0; i < 20; i++) debug_work_pass(*u.emu);
    debug_finish(d);
    std::vector<std::string> got = lines_of(read_all(trace));
    ASSERT_EQ(got.size(), 3u) << read_all(trace);
    EXPECT_EQ(squeeze(got[0]).substr(0, 12), "48 00:1009 4");
    EXPECT_EQ(squeeze(got[2]).substr(0, 12), "72 00:100E 7");
    std::fclose(trace);

    // By time: from cycle 24 for 24 cycles (times are cut to whole cycles), the instructions at
    // 24 and 36.
    ProgramUnit v(kProgram);
    FILE* timed = std::tmpfile();
    DebugConfig t;
    t.trace = timed;
    const double hz = static_cast<double>(debug_cycles_per_second(v.emu->flags));
    t.trace_from = 24.5 / hz;  // cycle 24: the window opens at the pass of the step at 24
    t.trace_for = 24.5 / hz;   // and closes at the pass from cycle 24 + 24 on
    Debugger dt;
    ASSERT_EQ(debug_attach(*v.emu, dt, t), nullptr);
    for (int i = 0; i < 20; i++) debug_work_pass(*v.emu);
    debug_finish(dt);
    got = lines_of(read_all(timed));
    ASSERT_EQ(got.size(), 2u) << read_all(timed);
    EXPECT_EQ(squeeze(got[0]).substr(0, 11), "24 00:1005 ");
    EXPECT_EQ(squeeze(got[1]).substr(0, 11), "36 00:1007 ");
    std::fclose(timed);

    // Settings that cannot work are refused.
    Debugger e;
    DebugConfig bad;
    bad.watch = true;
    bad.watch_first = 0xFFFFF;  // beyond the bus's 20 address bits
    bad.watch_last = 0x100000;
    EXPECT_NE(debug_attach(*u.emu, e, bad), nullptr);
    DebugConfig sub;
    sub.trace_sub = true;  // the mk1 has no sub-MCU
    EXPECT_NE(debug_attach(*u.emu, e, sub), nullptr);
    uint32_t first, last;
    EXPECT_TRUE(debug_parse_range("0x8000-0x80FF", first, last));
    EXPECT_EQ(first, 0x8000u);
    EXPECT_EQ(last, 0x80FFu);
    EXPECT_TRUE(debug_parse_range("0x8003", first, last));
    EXPECT_EQ(last, 0x8003u);
    EXPECT_FALSE(debug_parse_range("0x8003-0x8000", first, last));
    EXPECT_FALSE(debug_parse_range("8000x", first, last));
}

// The demo firmware on an SC-55mk1 board.
struct DemoBoard : orvale_test::DemoBoard {
    // Passes until `cycles`, keeping the ring empty.
    template <class Each>
    void run_until(uint64_t cycles, Each&& each) {
        while (emu->mcu.cycles < cycles) {
            if (emu->debug)
                debug_work_pass(*emu);
            else
                work_pass(*emu);
            emu->sink.read_pos = emu->sink.write_pos;
            each();
        }
    }
};

TEST(LcdLog, DemoPartDisplayAtTheTimeItIsWritten) {
    DemoBoard b;
    ASSERT_TRUE(b.emu) << "demo ROM set missing";
    FILE* log = std::tmpfile();
    DebugConfig c;
    c.lcd_log = log;
    Debugger d;
    ASSERT_EQ(debug_attach(*b.emu, d, c), nullptr);
    // Watch the display memory ourselves: the cycle count after the pass that completes the
    // firmware's first display on line 1, part 1 and its instrument.
    const std::string greeting = " 01Acoustic Piano";
    uint64_t seen_at = 0;
    const uint64_t hz = debug_cycles_per_second(b.emu->flags);
    b.run_until(hz / 10, [&] {
        if (!seen_at &&
            std::string(reinterpret_cast<const char*>(b.emu->lcd.ddram), greeting.size()) == greeting)
            seen_at = b.emu->mcu.cycles;
    });
    debug_finish(d);
    ASSERT_NE(seen_at, 0u);
    EXPECT_EQ(hz, 23200000u);  // the mk1 board's clock
    std::string first_with_greeting;
    for (const std::string& l : lines_of(read_all(log)))
        if (l.find("|" + greeting) != std::string::npos) {
            first_with_greeting = l;
            break;
        }
    char when[32];
    std::snprintf(when, sizeof when, "%4llu.%06llu ", static_cast<unsigned long long>(seen_at / hz),
                  static_cast<unsigned long long>(seen_at % hz * 1000000 / hz));
    EXPECT_EQ(first_with_greeting.substr(0, 12), when) << first_with_greeting;
    // Line 1 (the part display, then the block matrix's codes) and line 2, each between bars.
    EXPECT_EQ(first_with_greeting.substr(12, greeting.size() + 1), "|" + greeting) << first_with_greeting;
    EXPECT_EQ(std::count(first_with_greeting.begin(), first_with_greeting.end(), '|'), 3)
        << first_with_greeting;
    std::fclose(log);
}

TEST(Watch, DemoVariablesSeeTheWritesOfANoteOnInOrder) {
    DemoBoard b;
    ASSERT_TRUE(b.emu) << "demo ROM set missing";
    auto sym = orvale_test::demo_symbols();
    ASSERT_TRUE(sym.count("rx_isr") && sym.count("run_status") && sym.count("rx_buf"));
    const uint64_t hz = debug_cycles_per_second(b.emu->flags);
    // Boot untraced, then watch the parser's variables run_status, need, have, d1, d2
    // (0x8003-0x8007), or the first three bytes of the receive buffer.
    for (auto [first, last] :
         {std::pair{sym["rx_buf"], sym["rx_buf"] + 2}, std::pair{sym["run_status"], sym["run_status"] + 4}}) {
        SCOPED_TRACE(first);
        FILE* out = std::tmpfile();
        DebugConfig c;
        c.watch = true;
        c.watch_first = first;
        c.watch_last = last;
        c.watch_out = out;
        Debugger d;
        DemoBoard fresh;
        fresh.run_until(hz / 2, [] {});
        ASSERT_EQ(debug_attach(*fresh.emu, d, c), nullptr);
        const uint8_t note_on[] = {0x90, 0x3C, 0x64};
        midi_queue_push(fresh.emu->midi, note_on, 3);
        fresh.run_until(hz / 2 + hz / 50, [] {});
        debug_finish(d);
        std::vector<std::string> got;
        uint64_t last_cycle = 0;
        for (const std::string& l : lines_of(read_all(out))) {
            std::istringstream in(l);
            uint64_t cycle;
            std::string pc, word, address, old_value, arrow, new_value;
            in >> cycle >> pc >> word >> address >> old_value >> arrow >> new_value;
            EXPECT_GE(cycle, last_cycle) << l;
            last_cycle = cycle;
            if (first == sym["rx_buf"]) {  // stored by rx_isr's MOV:G.B R1,@(rx_buf,R0), 20 bytes in
                char isr_store[16];
                std::snprintf(isr_store, sizeof isr_store, "00:%04X", sym["rx_isr"] + 20);
                EXPECT_EQ(pc, isr_store) << l;
            }
            got.push_back(address + " " + old_value + " -> " + new_value);
        }
        std::vector<std::string> expected;
        auto at = [](uint32_t address, const char* change) {
            char line[32];
            std::snprintf(line, sizeof line, "%06X %s", address, change);
            return std::string(line);
        };
        if (first == sym["rx_buf"])  // the bytes as they arrive
            expected = {at(first, "00 -> 90"), at(first + 1, "00 -> 3C"), at(first + 2, "00 -> 64")};
        else  // status: run_status, have = 0 (stored although it holds 0 already), need = 2;
              // first data: d1, have = 1; second: have = 0, d2
            expected = {"008003 00 -> 90", "008005 00 -> 00", "008004 00 -> 02", "008006 00 -> 3C",
                        "008005 00 -> 01", "008005 01 -> 00", "008007 00 -> 64"};
        EXPECT_EQ(got, expected);
        std::fclose(out);
    }
}

TEST(Watch, EveryWriteIncludingRepeatsAndTheSoundChipsRegisters) {
    // Two note-ons with the same status byte: the parser stores run_status again with the
    // value it already holds, and the note programs a voice through the sound chip's
    // register window (0xE000-0xE03F on this board), which holds no memory.
    auto sym = orvale_test::demo_symbols();
    ASSERT_TRUE(sym.count("run_status"));
    const uint64_t hz = 23200000;
    for (auto [first, last] :
         {std::pair{sym["run_status"], sym["run_status"]}, std::pair{0xE000u, 0xE03Fu}}) {
        SCOPED_TRACE(first);
        DemoBoard b;
        ASSERT_TRUE(b.emu) << "demo ROM set missing";
        b.run_until(hz / 2, [] {});
        FILE* out = std::tmpfile();
        DebugConfig c;
        c.watch = true;
        c.watch_first = first;
        c.watch_last = last;
        c.watch_out = out;
        Debugger d;
        ASSERT_EQ(debug_attach(*b.emu, d, c), nullptr);
        const uint8_t notes[] = {0x90, 0x3C, 0x64, 0x90, 0x40, 0x64};
        midi_queue_push(b.emu->midi, notes, sizeof notes);
        b.run_until(hz / 2 + hz / 20, [] {});
        debug_finish(d);
        std::vector<std::string> changes;
        std::map<std::string, int> seen;  // per address: lines so far
        for (const std::string& l : lines_of(read_all(out))) {
            std::istringstream in(l);
            uint64_t cycle;
            std::string pc, word, address, old_value, arrow, new_value;
            in >> cycle >> pc >> word >> address >> old_value >> arrow >> new_value;
            const uint32_t a = uint32_t(std::stoul(address, nullptr, 16));
            EXPECT_GE(a, first) << l;
            EXPECT_LE(a, last) << l;
            if (first == 0xE000u && seen[address]++ == 0) {
                EXPECT_EQ(old_value, "--") << l;  // no memory behind it
            }
            changes.push_back(old_value + " -> " + new_value);
        }
        if (first == 0xE000u) {
            EXPECT_GE(changes.size(), 8u);  // a voice's addresses, pitch, levels and its enable
        } else {
            // The first status byte, then the same value stored again.
            ASSERT_EQ(changes.size(), 2u);
            EXPECT_EQ(changes[0], "00 -> 90");
            EXPECT_EQ(changes[1], "90 -> 90");
        }
        std::fclose(out);
    }
}

TEST(RenderTrace, OptionsWriteTheirLogsAndLeaveTheFramesAlone) {
    orvale_test::TempDir dir;
    const std::string renderer = std::string(ORVALE_BUILD_DIR) + "/orvale-sc55-render";
    orvale_test::ProcessOptions po;
    po.timeout = std::chrono::milliseconds(300000);
    const std::vector<std::string> common = {kDemoDir + "/demo.mid", "-d", kRomDir, "-q", "-t", "0.5"};
    auto plain = common, traced = common;
    plain.insert(plain.end(), {"-o", dir.file("plain.wav")});
    traced.insert(traced.end(),
                  {"-o", dir.file("traced.wav"), "--trace", dir.file("t.txt"), "--trace-from", "2",
                   "--trace-for", "0.1", "--watch", "0x8000-0x8001", "--lcd-log", dir.file("lcd.txt")});
    auto a = orvale_test::run_process(renderer, plain, po);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    auto t = orvale_test::run_process(renderer, traced, po);
    ASSERT_EQ(t.exit_code, 0) << t.err;
    EXPECT_TRUE(orvale_test::read_file(dir.file("plain.wav")) ==
                orvale_test::read_file(dir.file("traced.wav")));
    // A tenth of a second of 23.2 million cycles a second: 2320000 / 12 steps, fewer the sleeping
    // ones; the firmware wakes at least every 40 ms for its timer tick.
    std::ifstream in(dir.file("t.txt"));
    size_t instructions = 0, writes = 0;
    for (std::string l; std::getline(in, l);)
        (l.find(" write ") != std::string::npos ? writes : instructions)++;
    EXPECT_GT(instructions, 0u);
    EXPECT_LE(instructions, 2320000u / 12 + 1);
    EXPECT_GT(writes, 0u);  // the song's bytes moving rx_head and rx_tail
    std::ifstream lcd(dir.file("lcd.txt"));
    std::string all((std::istreambuf_iterator<char>(lcd)), {});
    EXPECT_NE(all.find("| 01Acoustic Piano"), std::string::npos);
    // Bad settings: one error line, no output.
    auto bad = common;
    bad.insert(bad.end(), {"-o", dir.file("bad.wav"), "--watch", "0x9000-0x8000"});
    auto r = orvale_test::run_process(renderer, bad, po);
    EXPECT_EQ(r.exit_code, 2);  // a usage error
    EXPECT_NE(r.err.find("watch"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.wav")));
}

}  // namespace
