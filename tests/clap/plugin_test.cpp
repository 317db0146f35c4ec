// The CLAP plugin playing the demo ROM set in our host: activation at the
// usual rates, the output whatever the block sizes, notes heard at the
// reported latency and at their pitch, CLAP notes as MIDI notes, the gain at
// its frame, the saved state, offline rendering, and where the ROMs are found.
//
// The reference is the unit driven directly through the library at its native
// rate, each MIDI message posted at the frame the host's event maps to.
#include <gtest/gtest.h>
#include <orvale/sc55.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clap/clap_host.h"
#include "support/rom_fixture.h"

namespace {

using namespace orvale_clap_test;
namespace fs = std::filesystem;

// --- the score --------------------------------------------------------------------------------

struct Note {
    int key;
    double on, off;  // seconds
};
// Apart from each other (a released note fades for about 210 ms); odd offsets
// so that events fall inside blocks.
const std::vector<Note> kNotes = {
    {69, 0.050, 0.170}, {57, 0.4503, 0.570}, {76, 0.8507, 0.970}, {64, 1.2501, 1.370}};
constexpr double kLength = 1.6;

uint32_t at(double seconds, uint32_t rate) { return uint32_t(std::lround(seconds * rate)) + 37; }

struct Timed {
    uint32_t frame;
    std::vector<uint8_t> bytes;
};

std::vector<Timed> score(uint32_t rate) {
    // Channel 1: the sine, no reverb or chorus, so that each note is one clean tone.
    std::vector<Timed> s = {{3, {0xC0, 0x00}}, {3, {0xB0, 91, 0}}, {3, {0xB0, 93, 0}}};
    for (const Note& n : kNotes) {
        s.push_back({at(n.on, rate), {0x90, uint8_t(n.key), 100}});
        s.push_back({at(n.off, rate), {0x80, uint8_t(n.key), 64}});
    }
    return s;
}

// Block sizes adding up to `total`: `kind` 0 a fixed 256, 1 a fixed 8192,
// 2 every size from 1 to 8192 in a pseudo-random mix, 3 mostly single frames.
std::vector<uint32_t> blocks(int kind, uint32_t total) {
    std::vector<uint32_t> sizes;
    uint32_t seed = 987654;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (uint32_t done = 0; done < total;) {
        uint32_t n = 256;
        if (kind == 1) n = 8192;
        if (kind == 2) {
            const uint32_t pick = next() % 4;
            n = pick == 0 ? 1 + next() % 16 : pick == 1 ? 1 + next() % 8192 : pick == 2 ? 8192 : 1 + next() % 700;
        }
        if (kind == 3) n = next() % 50 == 0 ? 1 + next() % 3000 : 1;
        n = std::min(n, total - done);
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

// Plays the score in blocks of the given sizes; with `clap_notes` the note
// messages go as CLAP note events, velocity 100 as 100/127.
void play(Instance& inst, const std::vector<Timed>& s, const std::vector<uint32_t>& sizes, bool clap_notes = false) {
    size_t next = 0;
    uint32_t start = 0;
    for (uint32_t n : sizes) {
        EventList events;
        for (; next < s.size() && s[next].frame < start + n; ++next) {
            const auto& b = s[next].bytes;
            const uint32_t t = s[next].frame - start;
            if (clap_notes && (b[0] & 0xE0) == 0x80)
                events.note(b[0] >= 0x90 ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, t, int16_t(b[0] & 15),
                            int16_t(b[1]), b[2] / 127.0);
            else
                events.midi(t, b);
        }
        EXPECT_EQ(inst.run(n, events), CLAP_PROCESS_CONTINUE);
        start += n;
    }
}

// The unit driven directly at its native rate, booted as the plugin boots it
// (two seconds), then each message posted when the unit has rendered
// floor(frame * native / rate) frames.
std::vector<float> reference_left(uint32_t rate, uint32_t native_frames) {
    auto unit = orvale::Unit::open(kDemoRoms, orvale::Model::SC55mk1);
    if (!unit) {
        ADD_FAILURE() << "demo ROM set missing";
        return {};
    }
    unit->set_diagnostics(nullptr, nullptr);
    std::vector<float> boot(2 * 2 * kNativeRate);
    unit->render(boot.data(), 2 * kNativeRate);
    std::vector<float> out(2 * size_t(native_frames));
    uint64_t pos = 0;
    for (const Timed& t : score(rate)) {
        const uint64_t frame = uint64_t(t.frame) * kNativeRate / rate;
        unit->render(&out[2 * pos], frame - pos);
        pos = frame;
        unit->post_midi(t.bytes.data(), t.bytes.size());
    }
    unit->render(&out[2 * pos], native_frames - pos);
    std::vector<float> left(native_frames);
    for (size_t i = 0; i < left.size(); ++i) left[i] = out[2 * i];
    return left;
}

size_t onset(const std::vector<float>& x, size_t from, float level = 0.01f) {
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > level) return i;
    return x.size();
}

float peak(const std::vector<float>& x, size_t from, size_t to) {
    float m = 0;
    for (size_t i = from; i < std::min(to, x.size()); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

// The frequency of the strongest partial in [from, to): the Hann-windowed
// spectrum's peak, searched on a fine grid around `guess` (one octave either
// way), then refined to a hundredth of a hertz.
double spectral_peak(const std::vector<float>& x, size_t from, size_t to, double rate, double guess) {
    const size_t n = to - from;
    auto power = [&](double f) {
        double re = 0, im = 0;
        const double w = 2 * M_PI * f / rate;
        for (size_t i = 0; i < n; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
            re += hann * x[from + i] * std::cos(w * double(i));
            im -= hann * x[from + i] * std::sin(w * double(i));
        }
        return re * re + im * im;
    };
    double best = guess, best_power = -1;
    for (double f = guess / 2; f <= guess * 2; f += 1.0)
        if (const double p = power(f); p > best_power) best = f, best_power = p;
    for (double step : {0.1, 0.01}) {
        const double centre = best;
        for (double f = centre - 10 * step; f <= centre + 10 * step; f += step)
            if (const double p = power(f); p > best_power) best = f, best_power = p;
    }
    return best;
}

double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

class ClapPlay : public testing::Test {
   protected:
    void SetUp() override { setenv("ORVALE_SC55_ROMS", kDemoRoms.c_str(), 1); }
    void TearDown() override { unsetenv("ORVALE_SC55_ROMS"); }
};

class ClapRate : public ClapPlay, public testing::WithParamInterface<uint32_t> {};

// --- activation ------------------------------------------------------------------------------------

TEST_F(ClapPlay, ActivatesAt44100And48000AgainAndAgain) {
    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    for (uint32_t rate : {44100u, 48000u, 44100u}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(inst.activate(rate));
        EXPECT_NE(inst.log_text().find("SC-55mk1 ROMs loaded from " + kDemoRoms + " (ORVALE_SC55_ROMS)"),
                  std::string::npos)
            << inst.log_text();
        EXPECT_GT(inst.latency(), 0u);
        EXPECT_LT(inst.latency(), rate / 20);  // under 50 ms
        inst.clear_output();
        play(inst, score(rate), blocks(0, uint32_t(0.3 * rate)));
        EXPECT_GT(peak(inst.left(), 0, inst.left().size()), 0.05f);
        inst.deactivate();
    }
    EXPECT_FALSE(inst.plugin()->activate(inst.plugin(), 1.0, 1, 256));  // no such rate
}

// Every note where the unit itself starts it, plus the latency, at its pitch.
TEST_P(ClapRate, NotesStartAtTheReportedLatencyAtTheirPitch) {
    const uint32_t rate = GetParam();
    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    ASSERT_TRUE(inst.activate(rate));
    const uint32_t total = uint32_t(kLength * rate);
    play(inst, score(rate), blocks(2, total));
    const double latency = inst.latency();
    const std::vector<float> ref = reference_left(rate, uint32_t(kLength * kNativeRate));
    const std::vector<float>& out = inst.left();
    ASSERT_EQ(out.size(), total);
    EXPECT_LT(peak(out, 0, at(kNotes[0].on, rate)), 0.001f);  // nothing before the first note
    for (const Note& n : kNotes) {
        SCOPED_TRACE("key " + std::to_string(n.key));
        const uint32_t event = at(n.on, rate);
        const size_t unit_onset = onset(ref, size_t(event) * kNativeRate / rate);  // native frames
        const double unit_delay = double(unit_onset) * rate / kNativeRate - event;
        ASSERT_GT(unit_delay, 0.0);
        EXPECT_LT(unit_delay, 0.005 * rate);
        EXPECT_NEAR(double(onset(out, event)), event + latency + unit_delay, 3.0);
        // 60 ms of the held tone from 30 ms after it starts.
        const size_t from = onset(out, event) + size_t(0.03 * rate), to = from + size_t(0.06 * rate);
        const double f = spectral_peak(out, from, to, rate, key_frequency(n.key));
        EXPECT_NEAR(1200 * std::log2(f / key_frequency(n.key)), 0.0, 5.0) << f << " Hz";
        if (n.key == 69) {
            EXPECT_NEAR(f, 440.0, 1.3);
        }
    }
}

// Fixed blocks against blocks of random sizes: the same frames, bit for bit.
TEST_P(ClapRate, BlockSizesDoNotChangeTheOutput) {
    const uint32_t rate = GetParam();
    const uint32_t total = uint32_t(kLength * rate);
    Bundle bundle;
    std::vector<float> first_left, first_right;
    for (int kind : {0, 1, 2, 3}) {
        SCOPED_TRACE("block pattern " + std::to_string(kind));
        Instance inst(bundle);
        ASSERT_TRUE(inst.ok());
        ASSERT_TRUE(inst.activate(rate));
        play(inst, score(rate), blocks(kind, total));
        ASSERT_EQ(inst.left().size(), total);
        EXPECT_GT(peak(inst.left(), 0, total), 0.05f);
        if (kind == 0) {
            first_left = inst.left();
            first_right = inst.right();
            continue;
        }
        EXPECT_TRUE(inst.left() == first_left);
        EXPECT_TRUE(inst.right() == first_right);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ClapRate, testing::Values(44100u, 48000u),
                         [](const testing::TestParamInfo<uint32_t>& info) { return std::to_string(info.param); });

// CLAP note events are the same notes as the MIDI messages.
TEST_F(ClapPlay, ClapNoteEventsPlayAsMidiNotes) {
    const uint32_t rate = 48000, total = uint32_t(kLength * rate);
    Bundle bundle;
    Instance midi(bundle), notes(bundle);
    ASSERT_TRUE(midi.ok() && notes.ok());
    ASSERT_TRUE(midi.activate(rate) && notes.activate(rate));
    play(midi, score(rate), blocks(2, total), false);
    play(notes, score(rate), blocks(2, total), true);
    EXPECT_GT(peak(notes.left(), 0, total), 0.05f);
    EXPECT_TRUE(notes.left() == midi.left());
}

// A gain change inside a block scales the frames from its own frame on.
TEST_F(ClapPlay, GainChangesAtItsFrame) {
    const uint32_t rate = 48000;
    Bundle bundle;
    Instance plain(bundle), gained(bundle);
    ASSERT_TRUE(plain.ok() && gained.ok());
    ASSERT_TRUE(plain.activate(rate) && gained.activate(rate));
    const uint32_t block = 4096, change = 1234;
    EventList start;
    start.midi(0, {0xC0, 0});
    start.midi(0, {0x90, 69, 110});
    plain.run(block, start);
    gained.run(block, start);
    EventList change_events;
    change_events.param(change, kGainParam, -6.0);
    for (int i = 0; i < 4; ++i) {
        plain.run(block);
        gained.run(block, i == 0 ? change_events : EventList{});
    }
    const double factor = std::pow(10.0, -6.0 / 20.0);  // 0.501
    ASSERT_EQ(plain.left().size(), gained.left().size());
    const size_t from = block + change;
    EXPECT_TRUE(std::equal(plain.left().begin(), plain.left().begin() + from, gained.left().begin()));
    EXPECT_GT(peak(plain.left(), from, plain.left().size()), 0.05f);
    for (size_t i = from; i < plain.left().size(); ++i)
        ASSERT_NEAR(gained.left()[i], plain.left()[i] * factor, 1e-6) << i;
    EXPECT_EQ(gained.value(kGainParam), -6.0);
}

// --- state -------------------------------------------------------------------------------------------

TEST_F(ClapPlay, StateRoundTripsFolderSetAndGain) {
    Bundle bundle;
    std::string saved;
    {
        Instance inst(bundle);
        ASSERT_TRUE(inst.ok());
        EventList events;
        events.param(0, kGainParam, -7.5);
        events.param(0, kRomSetParam, 3.0);  // SC-55mk1
        inst.flush(events);
        ASSERT_TRUE(inst.activate(48000));
        EXPECT_NE(inst.log_text().find("SC-55mk1 ROMs loaded from " + kDemoRoms), std::string::npos);
        saved = inst.save_state();
    }
    EXPECT_EQ(saved.rfind("orvale-sc55 clap state\nversion 1\n", 0), 0u) << saved;
    unsetenv("ORVALE_SC55_ROMS");  // the folder now comes from the state
    Instance again(bundle);
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(again.load_state(saved));
    EXPECT_EQ(again.value(kGainParam), -7.5);
    EXPECT_EQ(again.value(kRomSetParam), 3.0);
    EXPECT_GE(again.param_rescans(), 1);
    ASSERT_TRUE(again.activate(48000));
    EXPECT_NE(again.log_text().find("SC-55mk1 ROMs loaded from " + kDemoRoms + " (the saved state)"),
              std::string::npos)
        << again.log_text();
    EXPECT_EQ(again.save_state(3), saved);
}

TEST_F(ClapPlay, StatesOfThisVersionLoadWithDefaultsForWhatTheyLackOthersAreRefused) {
    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    // Only a folder: set auto, gain 0; unknown lines are passed over.
    ASSERT_TRUE(inst.load_state("orvale-sc55 clap state\nversion 1\nrom_folder " + kDemoRoms + "\ncolour red\n"));
    EXPECT_EQ(inst.value(kGainParam), 0.0);
    EXPECT_EQ(inst.value(kRomSetParam), 0.0);
    ASSERT_TRUE(inst.load_state("orvale-sc55 clap state\nversion 1\nrom_set jv880\ngain_db 99\n"));
    EXPECT_EQ(inst.value(kRomSetParam), 5.0);
    EXPECT_EQ(inst.value(kGainParam), 12.0);  // held to the range
    EXPECT_FALSE(inst.load_state("orvale-sc55 clap state\nversion 2\nrom_set mk1\n"));
    EXPECT_FALSE(inst.load_state("some other plugin's state"));
    EXPECT_FALSE(inst.load_state(""));
    EXPECT_EQ(inst.value(kRomSetParam), 5.0);  // a refused state changes nothing
}

// --- offline rendering ---------------------------------------------------------------------------------

// With the render extension's offline mode, a state loaded while active takes
// effect at the next block, whatever the loader's speed: two runs match.
TEST_F(ClapPlay, OfflineFramesDoNotDependOnTheLoader) {
    const uint32_t rate = 48000;
    Bundle bundle;
    orvale_test::TempDir copy("orvale-clap-offline-");
    for (const auto& f : fs::directory_iterator(kDemoRoms))
        if (f.path().extension() == ".bin") fs::create_symlink(f.path(), copy.file(f.path().filename().string()));
    const std::string other_state = "orvale-sc55 clap state\nversion 1\nrom_folder " + copy.path() + "\n";
    std::vector<float> first;
    for (int run = 0; run < 2; ++run) {
        Instance inst(bundle);
        ASSERT_TRUE(inst.ok());
        const auto* render = inst.extension<clap_plugin_render_t>("clap.render");
        ASSERT_NE(render, nullptr);
        EXPECT_FALSE(render->has_hard_realtime_requirement(inst.plugin()));
        ASSERT_TRUE(render->set(inst.plugin(), CLAP_RENDER_OFFLINE));
        ASSERT_TRUE(inst.activate(rate));
        EventList notes;
        notes.midi(10, {0x90, 60, 100});
        inst.run(512, notes);
        ASSERT_TRUE(inst.load_state(other_state));
        inst.run(512);
        notes.clear();
        notes.midi(100, {0x90, 67, 100});
        inst.run(4096, notes);
        for (int i = 0; i < 10; ++i) inst.run(1024);
        EXPECT_NE(inst.log_text().find("loaded from " + copy.path()), std::string::npos);
        if (run == 0) first = inst.left();
        else EXPECT_TRUE(inst.left() == first);
        // The fresh unit played the second note: it did not hear the first.
        EXPECT_GT(peak(inst.left(), 1024 + 100, inst.left().size()), 0.05f);
    }
}

// --- finding the ROMs --------------------------------------------------------------------------------

class ClapRoms : public testing::Test {
   protected:
    void SetUp() override {
        for (const char* v : {"ORVALE_SC55_ROMS", "XDG_DATA_HOME"}) unsetenv(v);
        setenv("HOME", home.path().c_str(), 1);
    }
    // A complete set in a folder of its own (the demo files linked in).
    std::string set_in(const std::string& name) {
        const std::string dir = root.file(name);
        fs::create_directories(dir);
        for (const auto& f : fs::directory_iterator(kDemoRoms))
            if (f.path().extension() == ".bin") fs::create_symlink(f.path(), dir + "/" + f.path().filename().string());
        return dir;
    }
    orvale_test::TempDir root{"orvale-clap-roms-"}, home{"orvale-clap-home-"};
};

TEST_F(ClapRoms, BadFolderIsSilentAndLogsEveryPlaceTried) {
    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    const std::string missing = root.file("no such folder");
    ASSERT_TRUE(inst.load_state("orvale-sc55 clap state\nversion 1\nrom_folder " + missing + "\n"));
    ASSERT_TRUE(inst.activate(48000));  // silent, not failing
    EventList notes;
    notes.midi(0, {0x90, 60, 127});
    for (int i = 0; i < 20; ++i) EXPECT_EQ(inst.run(1024, i == 0 ? notes : EventList{}), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(peak(inst.left(), 0, inst.left().size()), 0.0f);
    const std::string log = inst.log_text();
    EXPECT_NE(log.find("silent"), std::string::npos) << log;
    for (const std::string& place :
         {"the saved state (" + missing + "): no such folder", std::string("ORVALE_SC55_ROMS: none"),
          "the roms folder beside the plugin (" + fs::path(kPluginFile).parent_path().string() + "/roms)",
          "the user's data folder (" + home.path() + "/.local/share/orvale-sc55)",
          std::string("the installed data folder (")})
        EXPECT_NE(log.find(place), std::string::npos) << place << "\n" << log;
}

// Which place wins: the first in the order that holds a complete set.
TEST_F(ClapRoms, SearchOrder) {
    // The plugin file copied beside a roms folder, for the third place.
    const std::string plugin_dir = root.file("plugin");
    fs::create_directories(plugin_dir);
    const std::string plugin_copy = plugin_dir + "/orvale-sc55.clap";
    fs::copy_file(kPluginFile, plugin_copy);
    const std::string state_set = set_in("state"), env_set = set_in("env"), xdg = root.file("xdg");
    const std::string xdg_set = set_in("xdg/orvale-sc55"), home_set = set_in("home");
    fs::create_directories(home.path() + "/.local/share");
    fs::create_symlink(home_set, home.path() + "/.local/share/orvale-sc55");
    const std::string bad = root.file("bad");

    struct Case {
        const char* name;
        std::string state, env;
        bool beside;
        std::string xdg_home;
        std::string expected_folder, expected_place;
    };
    const std::vector<Case> cases = {
        {"state first", state_set, env_set, true, xdg, state_set, "the saved state"},
        {"then the variable", bad, env_set, true, xdg, env_set, "ORVALE_SC55_ROMS"},
        {"then beside the plugin", "", bad, true, xdg, plugin_dir + "/roms", "the roms folder beside the plugin"},
        {"then XDG_DATA_HOME", bad, "", false, xdg, xdg_set, "the user's data folder"},
        {"then ~/.local/share", "", bad, false, "", home.path() + "/.local/share/orvale-sc55",
         "the user's data folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env.empty()) unsetenv("ORVALE_SC55_ROMS");
        else setenv("ORVALE_SC55_ROMS", c.env.c_str(), 1);
        if (c.xdg_home.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", c.xdg_home.c_str(), 1);
        fs::remove(plugin_dir + "/roms");
        if (c.beside) fs::create_directory_symlink(set_in(std::string("beside-") + c.name), plugin_dir + "/roms");
        Bundle copy(plugin_copy);
        Instance inst(copy);
        ASSERT_TRUE(inst.ok());
        if (!c.state.empty()) {
            ASSERT_TRUE(inst.load_state("orvale-sc55 clap state\nversion 1\nrom_folder " + c.state + "\n"));
        }
        ASSERT_TRUE(inst.activate(44100));
        const std::string expected = "ROMs loaded from " + c.expected_folder + " (" + c.expected_place + ")";
        EXPECT_NE(inst.log_text().find(expected), std::string::npos) << expected << "\n" << inst.log_text();
    }
}

}  // namespace

namespace {

// With the host's thread check, a main-thread call made from another thread is
// reported as the host's fault; the call still does its work.
TEST_F(ClapPlay, CallsOffTheMainThreadAreLogged) {
    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    EXPECT_EQ(inst.log_text().find("off the main thread"), std::string::npos);
    std::string saved;
    std::thread other([&] { saved = inst.save_state(); });
    other.join();
    EXPECT_EQ(saved.rfind("orvale-sc55 clap state\n", 0), 0u);
    EXPECT_NE(inst.log_text().find("state save called off the main thread"), std::string::npos) << inst.log_text();
}

// reset() silences held notes: a held sine dies away after it, and goes on without it.
TEST_F(ClapPlay, ResetSilencesHeldNotes) {
    const uint32_t rate = 48000, block = 1024;
    Bundle bundle;
    Instance held(bundle), reset(bundle);
    ASSERT_TRUE(held.ok() && reset.ok());
    ASSERT_TRUE(held.activate(rate) && reset.activate(rate));
    EventList start;
    start.midi(0, {0xC0, 0});
    start.midi(0, {0xB0, 91, 0});  // no reverb or chorus to ring on
    start.midi(0, {0xB0, 93, 0});
    start.midi(0, {0x90, 69, 110});
    held.run(block, start);
    reset.run(block, start);
    for (int i = 0; i < 10; ++i) held.run(block), reset.run(block);
    reset.plugin()->reset(reset.plugin());
    for (int i = 0; i < 40; ++i) held.run(block), reset.run(block);
    const size_t tail = held.left().size() - 8 * block;  // the last 170 ms, 0.7 s after the reset
    EXPECT_GT(peak(held.left(), tail, held.left().size()), 0.01f);
    EXPECT_LT(peak(reset.left(), tail, reset.left().size()), 0.0001f);
}

}  // namespace

namespace {

// At the unit's own rate nothing is converted: after the reported latency's
// silence the output is the unit's own frames, bit for bit, with every MIDI
// and SysEx message taken in at its frame (a GS reset here cuts the second
// note short), whatever the blocks.
TEST_F(ClapPlay, AtTheUnitsOwnRateTheOutputIsTheUnitsFramesAfterTheLatency) {
    const uint32_t rate = kNativeRate, total = uint32_t(kLength * rate);
    std::vector<Timed> s = score(rate);
    const uint32_t reset_at = at(0.5203, rate);
    s.push_back({reset_at, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}});
    std::stable_sort(s.begin(), s.end(), [](const Timed& a, const Timed& b) { return a.frame < b.frame; });

    // The reference: the unit itself, each message posted at its frame.
    auto unit = orvale::Unit::open(kDemoRoms, orvale::Model::SC55mk1);
    ASSERT_TRUE(unit);
    std::vector<float> boot(2 * 2 * kNativeRate);
    unit->render(boot.data(), 2 * kNativeRate);
    std::vector<float> frames(2 * size_t(total));
    uint64_t pos = 0;
    for (const Timed& t : s) {
        unit->render(&frames[2 * pos], t.frame - pos);
        pos = t.frame;
        ASSERT_EQ(unit->post_midi(t.bytes.data(), t.bytes.size()), t.bytes.size());
    }
    unit->render(&frames[2 * pos], total - pos);

    Bundle bundle;
    Instance inst(bundle);
    ASSERT_TRUE(inst.ok());
    ASSERT_TRUE(inst.activate(rate));
    const uint32_t latency = inst.latency();
    EXPECT_GT(latency, 0u);  // the same figure a 66207 Hz set needs, so it never changes
    play(inst, s, blocks(2, total + latency));
    ASSERT_EQ(inst.left().size(), total + latency);
    EXPECT_EQ(peak(inst.left(), 0, latency), 0.0f);
    size_t differ = 0;
    for (size_t i = 0; i < total; ++i)
        differ += inst.left()[latency + i] != frames[2 * i] || inst.right()[latency + i] != frames[2 * i + 1];
    EXPECT_EQ(differ, 0u);
    // The reset cut the held note: silence well before its note-off.
    const std::vector<float> out(inst.left().begin() + latency, inst.left().end());
    EXPECT_GT(peak(out, at(0.46, rate), reset_at), 0.05f);
    EXPECT_LT(peak(out, reset_at + rate / 50, at(0.57, rate)), 0.001f);
}

}  // namespace
