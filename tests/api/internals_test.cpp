// Behind the C interface: the stamped MIDI tray between a producer and the
// renderer, the held-button bits the panel calls drive, where the machine's
// diagnostics go, the debug logs, and the shared library's exported names.
#include <gtest/gtest.h>
#include <orvale/debug.h>
#include <orvale/sc55.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/stamped_midi.h"
#include "api/unit_handle.h"
#include "machine/emulator.h"
#include "machine/rom.h"
#include "support/rom_fixture.h"

namespace {

using orvale_test::read_file;
using orvale_test::TempDir;

const std::string kRomDir = std::string(ORVALE_BUILD_DIR) + "/demo/roms";

struct UnitDeleter {
    void operator()(orvale_unit* u) const { orvale_unit_destroy(u); }
};
using UnitPtr = std::unique_ptr<orvale_unit, UnitDeleter>;

UnitPtr open_demo() {
    orvale_unit* unit = nullptr;
    orvale_error error;
    EXPECT_EQ(orvale_unit_open(kRomDir.c_str(), ORVALE_MODEL_DETECT, &unit, &error), ORVALE_OK) << error.message;
    return UnitPtr(unit);
}

// Takes everything due by `now` into `out`.
size_t drain(StampedMidi& q, uint64_t now, std::vector<uint8_t>& out, size_t room = SIZE_MAX) {
    return stamped_midi_take_due(q, now, room, [&](uint8_t b) { out.push_back(b); });
}

TEST(StampedMidi, BytesWaitForTheirFrameAndKeepTheirOrder) {
    auto q = std::make_unique<StampedMidi>();
    const uint8_t a[] = {1, 2}, b[] = {3}, c[] = {4, 5};
    q->base.store(1000);
    EXPECT_EQ(stamped_midi_post(*q, 10, a, 2), 2u);  // due at 1010
    EXPECT_EQ(stamped_midi_post(*q, 5, b, 1), 1u);   // earlier than a: takes a's frame
    EXPECT_EQ(stamped_midi_post(*q, 40, c, 2), 2u);  // due at 1040
    EXPECT_EQ(stamped_midi_next(*q), 1010u);
    std::vector<uint8_t> out;
    EXPECT_EQ(drain(*q, 1009, out), 0u);
    EXPECT_EQ(drain(*q, 1010, out), 3u);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(stamped_midi_next(*q), 1040u);
    // The sink's room limits a take; the rest stays first in line.
    EXPECT_EQ(drain(*q, 5000, out, 1), 1u);
    EXPECT_EQ(drain(*q, 5000, out), 1u);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(stamped_midi_next(*q), UINT64_MAX);
    EXPECT_EQ(stamped_midi_post(*q, 0, nullptr, 3), 0u);
}

TEST(StampedMidi, HoldsExactly8192BytesAndNeverOverwritesOne) {
    auto q = std::make_unique<StampedMidi>();
    std::vector<uint8_t> bytes(9000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
    EXPECT_EQ(stamped_midi_room(*q), 8192u);
    EXPECT_EQ(stamped_midi_post(*q, 0, bytes.data(), bytes.size()), 8192u);
    EXPECT_EQ(stamped_midi_room(*q), 0u);
    EXPECT_EQ(stamped_midi_post(*q, 0, bytes.data() + 8192, 1), 0u);
    std::vector<uint8_t> out;
    EXPECT_EQ(drain(*q, 0, out, 100), 100u);
    EXPECT_EQ(stamped_midi_post(*q, 0, bytes.data() + 8192, 808), 100u);  // exactly the room made
    EXPECT_EQ(drain(*q, 0, out), 8192u);
    EXPECT_EQ(out, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8292));
}

TEST(StampedMidiThreads, AProducerThreadLosesNoByteAndKeepsTheOrder) {
    auto q = std::make_unique<StampedMidi>();
    constexpr size_t kBytes = 300000;
    std::vector<uint8_t> bytes(kBytes);
    for (size_t i = 0; i < kBytes; ++i) bytes[i] = uint8_t((i * 2654435761u) >> 13);
    std::thread producer([&] {
        size_t posted = 0;
        uint64_t offset = 0;
        while (posted < kBytes) {
            const size_t n = stamped_midi_post(*q, offset++ % 50, bytes.data() + posted,
                                               std::min<size_t>(kBytes - posted, 1 + posted % 700));
            posted += n;
            if (!n) std::this_thread::yield();
        }
    });
    std::vector<uint8_t> out;
    out.reserve(kBytes);
    uint64_t now = 0;
    while (out.size() < kBytes) {
        q->base.store(now, std::memory_order_release);
        drain(*q, now + 25, out, 1 + now % 300);  // a render call of 25 frames, a sink of some room
        now += 25;
    }
    producer.join();
    EXPECT_EQ(out, bytes);
}

TEST(ApiButtons, PanelCallsDriveTheHeldButtonBits) {
    UnitPtr unit = open_demo();
    ASSERT_TRUE(unit);
    const std::atomic<uint32_t>& mask = unit->held_buttons;  // the face's copy, safe for a second thread
    // Button i of the table drives bit 8c + r for its name "Key c.r".
    const int count = orvale_button_count(ORVALE_MODEL_SC55MK1);
    for (int i = 0; i < count; ++i) {
        const std::string name = orvale_button_name(ORVALE_MODEL_SC55MK1, i);
        const int bit = 8 * (name[4] - '0') + (name[6] - '0');
        ASSERT_EQ(orvale_unit_button(unit.get(), i, ORVALE_BUTTON_PRESS), ORVALE_OK);
        EXPECT_EQ(mask.load(), 1u << bit) << name;
        ASSERT_EQ(orvale_unit_button(unit.get(), i, ORVALE_BUTTON_REPEAT), ORVALE_OK);
        EXPECT_EQ(mask.load(), 1u << bit) << name;  // a repeat changes nothing
        ASSERT_EQ(orvale_unit_button(unit.get(), i, ORVALE_BUTTON_RELEASE), ORVALE_OK);
        EXPECT_EQ(mask.load(), 0u) << name;
    }
    // Held together, released one at a time; and all at once.
    orvale_unit_button(unit.get(), orvale_button_find(ORVALE_MODEL_SC55MK1, "Key 0.0"), ORVALE_BUTTON_PRESS);
    orvale_unit_button(unit.get(), orvale_button_find(ORVALE_MODEL_SC55MK1, "Key 2.6"), ORVALE_BUTTON_PRESS);
    EXPECT_EQ(mask.load(), (1u << 0) | (1u << 22));
    orvale_unit_button(unit.get(), orvale_button_find(ORVALE_MODEL_SC55MK1, "key 0.0"), ORVALE_BUTTON_RELEASE);
    EXPECT_EQ(mask.load(), 1u << 22);
    orvale_unit_release_buttons(unit.get());
    EXPECT_EQ(mask.load(), 0u);
    EXPECT_EQ(orvale_unit_button(unit.get(), count, ORVALE_BUTTON_PRESS), ORVALE_ERR_ARGUMENT);
    EXPECT_EQ(orvale_unit_button(unit.get(), 0, orvale_button_action(7)), ORVALE_ERR_ARGUMENT);
    EXPECT_EQ(mask.load(), 0u);
}

TEST(ApiButtons, TheKeyMatrixSeesTheHeldSetFromTheNextRender) {
    UnitPtr unit = open_demo();
    ASSERT_TRUE(unit);
    int16_t frames[2 * 8];
    const int a = orvale_button_find(ORVALE_MODEL_SC55MK1, "Key 0.0"), b = orvale_button_find(ORVALE_MODEL_SC55MK1, "Key 1.2");
    orvale_unit_button(unit.get(), a, ORVALE_BUTTON_PRESS);
    orvale_unit_button(unit.get(), b, ORVALE_BUTTON_PRESS);
    EXPECT_EQ(unit->unit->machine().buttons.bits, 0u);  // not yet: the machine belongs to the renderer
    orvale_unit_render_s16(unit.get(), frames, 8);
    EXPECT_EQ(unit->unit->machine().buttons.bits, (1u << 0) | (1u << 10));
    orvale_unit_button(unit.get(), a, ORVALE_BUTTON_RELEASE);
    orvale_unit_render_s16(unit.get(), frames, 8);
    EXPECT_EQ(unit->unit->machine().buttons.bits, 1u << 10);
    // A reset lets go of every button: the fresh machine and the held set alike.
    orvale_unit_reset(unit.get());
    EXPECT_EQ(unit->held_buttons.load(), 0u);
    orvale_unit_render_s16(unit.get(), frames, 8);
    EXPECT_EQ(unit->unit->machine().buttons.bits, 0u);
}

// A second thread presses and releases matrix buttons while the unit renders,
// as the C interface allows; under ThreadSanitizer this must report nothing.
// The thread ends holding every third button, which the next render hands to
// the key matrix.
TEST(ButtonThreads, APressingThreadWhileTheUnitRenders) {
    UnitPtr unit = open_demo();
    ASSERT_TRUE(unit);
    const int count = orvale_button_count(ORVALE_MODEL_SC55MK1);
    std::atomic<bool> go{false};
    std::thread presser([&] {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < 2000; ++round) {
            const int i = round % count;
            orvale_unit_button(unit.get(), i, ORVALE_BUTTON_PRESS);
            if (i % 3 != 0) orvale_unit_button(unit.get(), i, ORVALE_BUTTON_RELEASE);
        }
    });
    std::vector<int16_t> frames(2 * 64);
    go = true;
    for (int i = 0; i < 200; ++i) orvale_unit_render_s16(unit.get(), frames.data(), 64);
    presser.join();
    orvale_unit_render_s16(unit.get(), frames.data(), 64);
    uint32_t want = 0;
    for (int i = 0; i < count; i += 3) {
        const std::string name = orvale_button_name(ORVALE_MODEL_SC55MK1, i);
        want |= 1u << (8 * (name[4] - '0') + (name[6] - '0'));
    }
    EXPECT_EQ(unit->unit->machine().buttons.bits, want);
}

TEST(ApiButtons, TheJv880ReadsItsKeysFiveRowsAColumn) {
    // Bit 5n + r for "Key n.r"; the cause buttons hold no bit.
    for (int i = 0; i < orvale_button_count(ORVALE_MODEL_JV880); ++i) {
        const std::string name = orvale_button_name(ORVALE_MODEL_JV880, i);
        if (orvale_button_is_cause(ORVALE_MODEL_JV880, i)) {
            EXPECT_EQ(name.substr(0, 6), "Cause ");
            continue;
        }
        EXPECT_EQ(i, 5 * (name[4] - '0') + (name[6] - '0')) << name;
    }
}

TEST(ApiButtons, TheJv880CauseButtonsPostTheirCauseOnEveryPressAndRepeat) {
    // A JV-880 unit on blank images: the cause logic needs no firmware.
    auto* roms = new orvale_roms;
    roms->set = std::make_shared<orvale::Roms>(orvale::Model::JV880, std::make_shared<RomImages>());
    orvale_unit* raw = nullptr;
    ASSERT_EQ(orvale_unit_create(roms, &raw, nullptr), ORVALE_OK);
    orvale_roms_free(roms);
    UnitPtr unit(raw);
    Emulator& emu = unit->unit->machine();
    emu.board.irq_cause_enable = (1 << 3) | (1 << 4);
    const int cause3 = orvale_button_find(ORVALE_MODEL_JV880, "Cause 3");
    const int cause4 = orvale_button_find(ORVALE_MODEL_JV880, "Cause 4");
    ASSERT_EQ(orvale_unit_button(unit.get(), cause3, ORVALE_BUTTON_PRESS), ORVALE_OK);
    EXPECT_EQ(emu.board.irq_cause, 3);
    emu.board.irq_cause = 0;
    ASSERT_EQ(orvale_unit_button(unit.get(), cause3, ORVALE_BUTTON_RELEASE), ORVALE_OK);
    EXPECT_EQ(emu.board.irq_cause, 0);  // a release posts nothing
    ASSERT_EQ(orvale_unit_button(unit.get(), cause4, ORVALE_BUTTON_REPEAT), ORVALE_OK);
    EXPECT_EQ(emu.board.irq_cause, 4);  // a held key posts again
    EXPECT_EQ(unit->held_buttons.load(), 0u);  // and holds no matrix bit
    // A matrix button of the JV-880: "Key 1.0" is bit 5.
    orvale_unit_button(unit.get(), orvale_button_find(ORVALE_MODEL_JV880, "Key 1.0"), ORVALE_BUTTON_PRESS);
    EXPECT_EQ(unit->held_buttons.load(), 1u << 5);
}

TEST(ApiDiagnostics, SilentByDefaultThenWhereTheyAreSent) {
    UnitPtr unit = open_demo();
    ASSERT_TRUE(unit);
    Emulator& emu = unit->unit->machine();
    // By default nothing is printed anywhere (standard output not either).
    EXPECT_EQ(emu.out, nullptr);
    EXPECT_EQ(emu.diag_fn, nullptr);
    // A callback gets each line whole, with its newline.
    std::vector<std::string> lines;
    orvale_unit_set_diagnostics(
        unit.get(), [](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
        &lines);
    emu_printf(emu, "Unknown read %x\n", 0x12345);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unknown read 12345\n");
    // A stream gets the same text; a null one discards it.
    TempDir dir;
    FILE* f = std::fopen(dir.file("diag.txt").c_str(), "w");
    ASSERT_TRUE(f);
    orvale_unit_set_diagnostic_stream(unit.get(), f);
    emu_printf(emu, "Unknown write %x\n", 7);
    orvale_unit_set_diagnostic_stream(unit.get(), nullptr);
    emu_printf(emu, "Unknown write %x\n", 8);
    std::fclose(f);
    const std::vector<uint8_t> text = read_file(dir.file("diag.txt"));
    EXPECT_EQ(std::string(text.begin(), text.end()), "Unknown write 7\n");
    EXPECT_EQ(lines.size(), 1u);
}

TEST(ApiDebug, TheLcdLogAndTheTraceThroughThePublicCalls) {
    TempDir dir;
    UnitPtr unit = open_demo();
    ASSERT_TRUE(unit);
    orvale_debug_config c;
    orvale_debug_config_init(&c);
    EXPECT_EQ(c.trace, nullptr);
    EXPECT_EQ(c.trace_for, -1);
    EXPECT_EQ(c.trace_pc, -1);
    FILE* lcd = std::fopen(dir.file("lcd.txt").c_str(), "w");
    FILE* trace = std::fopen(dir.file("trace.txt").c_str(), "w");
    ASSERT_TRUE(lcd && trace);
    c.lcd_log = lcd;
    c.trace = trace;
    c.trace_for = 0.0001;  // 2400 cycles of the 24 MHz... of this unit's clock
    orvale_error error;
    ASSERT_EQ(orvale_unit_debug_attach(unit.get(), &c, &error), ORVALE_OK) << error.message;
    EXPECT_EQ(orvale_unit_debug_attached(unit.get()), 1);
    std::vector<int16_t> frames(2 * 6400);
    orvale_unit_render_s16(unit.get(), frames.data(), 6400);
    orvale_unit_debug_detach(unit.get());
    EXPECT_EQ(orvale_unit_debug_attached(unit.get()), 0);
    std::fclose(lcd);
    std::fclose(trace);
    const std::vector<uint8_t> log = read_file(dir.file("lcd.txt"));
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("| 01Acoustic Piano"), std::string::npos) << text;
    const std::vector<uint8_t> t = read_file(dir.file("trace.txt"));
    const std::string first_line(t.begin(), std::find(t.begin(), t.end(), uint8_t('\n')));
    // "<cycles> <cp>:<pc> ..." from power-on.
    EXPECT_TRUE(std::regex_search(first_line, std::regex(R"(^ *\d+ +[0-9A-F]{2}:[0-9A-F]{4} )"))) << first_line;

    // The frames are those of a unit without logs.
    UnitPtr plain = open_demo();
    std::vector<int16_t> again(frames.size());
    orvale_unit_render_s16(plain.get(), again.data(), 6400);
    EXPECT_EQ(frames, again);

    // A configuration the unit cannot follow is refused with its reason.
    orvale_debug_config_init(&c);
    c.trace = stdout;
    c.trace_sub = 1;  // the SC-55mk1 has no sub-MCU
    EXPECT_EQ(orvale_unit_debug_attach(unit.get(), &c, &error), ORVALE_ERR_ARGUMENT);
    EXPECT_STREQ(error.message, "this model has no sub-MCU to trace");
    EXPECT_EQ(orvale_unit_debug_attached(unit.get()), 0);
    uint32_t first = 1, last = 2;
    EXPECT_EQ(orvale_debug_parse_range("0x10-0x20", &first, &last), 1);
    EXPECT_EQ(first, 0x10u);
    EXPECT_EQ(last, 0x20u);
    EXPECT_EQ(orvale_debug_parse_range("0x30-0x20", &first, &last), 0);
    EXPECT_EQ(first, 0x10u);  // untouched
    EXPECT_EQ(orvale_model_cycles_per_second(ORVALE_MODEL_JV880), 20000000u);
}

// The names the public headers declare for export.
std::set<std::string> declared_names() {
    std::set<std::string> names;
    const std::regex call(R"(ORVALE_API\s[^;]*?\b(orvale_\w+)\s*\()");
    for (const char* header : {"sc55.h", "debug.h"}) {
        std::ifstream in(std::string(ORVALE_SOURCE_DIR) + "/include/orvale/" + header);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator i(text.begin(), text.end(), call), end; i != end; ++i) names.insert((*i)[1]);
    }
    return names;
}

TEST(ApiLibrary, TheSharedLibraryExportsThePublicCallsAlone) {
    const std::set<std::string> declared = declared_names();
    EXPECT_GT(declared.size(), 40u);
    // Every defined dynamic symbol of the shared library.
    FILE* p = popen(("nm -D --defined-only " + std::string(ORVALE_SHARED_LIBRARY)).c_str(), "r");
    ASSERT_TRUE(p);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        exported.insert(s.substr(s.rfind(' ') + 1));
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(exported, declared);
    // Its soname carries the interface's major version.
    p = popen(("readelf -d " + std::string(ORVALE_SHARED_LIBRARY) + " | grep SONAME").c_str(), "r");
    ASSERT_TRUE(p);
    std::string soname;
    while (std::fgets(line, sizeof line, p)) soname += line;
    pclose(p);
    EXPECT_NE(soname.find("[liborvale-sc55.so.1]"), std::string::npos) << soname;
}

TEST(ApiLibrary, ThePublicHeadersShowNothingOfTheInsides) {
    // They include standard headers and each other, and name no internal record.
    const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    const std::regex internal(R"(\b(Emulator|RomImages|RomSet|MidiQueue|machine\(\)))");
    const std::set<std::string> own = {"orvale/sc55.h", "orvale/debug.h", "orvale/live.h", "sc55.h"};
    int headers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ORVALE_SOURCE_DIR) + "/include/orvale")) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, include)) {
                const std::string name = m[1];
                EXPECT_TRUE(own.count(name) || name.find('/') == std::string::npos)
                    << entry.path().filename() << ": " << line;
                EXPECT_EQ(name.find(".h") != std::string::npos && !own.count(name) &&
                              name.rfind("std", 0) != 0 && name.rfind("stdio", 0) != 0,
                          false)
                    << entry.path().filename() << ": " << line;
            }
            const bool comment = line.rfind("//", 0) == 0 || line.find("/*") != std::string::npos || line.rfind(" *", 0) == 0;
            if (!comment) {
                EXPECT_FALSE(std::regex_search(line, internal)) << entry.path().filename() << ": " << line;
            }
        }
        ++headers;
    }
    EXPECT_EQ(headers, 5);  // sc55.h, sc55.hpp, debug.h, live.h, live.hpp
}

}  // namespace
