// The LV2 plugin in a host of our own on lilv: its description as a host reads
// it, and the unit playing the demo ROM set through it at the native rate and
// at converted rates, in blocks of every size.
//
// The reference is the same unit driven directly through the library at its
// native rate, each MIDI message posted at the frame the host's event maps to:
// a note in the plugin must start where it starts there, moved by the
// reported latency, and sound at the pitch of its key (equal temperament,
// A4 = 440 Hz, measured by zero crossings of the sine the demo firmware plays
// on channel 1).
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>
#include <orvale/sc55.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "lv2/lv2_host.h"
#include "support/rom_fixture.h"

namespace {

using namespace orvale_lv2_test;

// --- the score --------------------------------------------------------------------------------

struct Note {
    int key;
    double on, off;  // seconds
};
// Apart from each other (a released note fades for about 210 ms), so that each
// can be heard on its own; odd offsets so that events fall inside blocks.
const std::vector<Note> kNotes = {
    {69, 0.050, 0.170}, {57, 0.4503, 0.570}, {76, 0.8507, 0.970}, {64, 1.2501, 1.370}};
constexpr double kLength = 1.6;  // seconds played

uint32_t at(double seconds, uint32_t rate) { return uint32_t(std::lround(seconds * rate)) + 37; }

struct Timed {
    uint32_t frame;  // from the start of the unit's time in the plugin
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
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (uint32_t done = 0; done < total;) {
        uint32_t n = 256;
        if (kind == 1) n = 8192;
        if (kind == 2) {
            const uint32_t pick = next() % 4;
            n = pick == 0   ? 1 + next() % 16
                : pick == 1 ? 1 + next() % 8192
                : pick == 2 ? 8192
                            : 1 + next() % 700;
        }
        if (kind == 3) n = next() % 50 == 0 ? 1 + next() % 3000 : 1;
        n = std::min(n, total - done);
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

// Plays the score in blocks of the given sizes.
void play(Instance& inst, const std::vector<Timed>& s, const std::vector<uint32_t>& sizes) {
    size_t next = 0;
    uint32_t start = 0;
    for (uint32_t n : sizes) {
        std::vector<Event> events;
        while (next < s.size() && s[next].frame < start + n) {
            events.push_back(midi(s[next].frame - start, s[next].bytes));
            ++next;
        }
        inst.run(n, events);
        start += n;
    }
}

// The unit driven directly at its native rate: booted as the plugin boots it
// (two seconds), then each message posted when the unit has rendered
// floor(frame * native / rate) frames.
std::vector<float> reference(uint32_t rate, uint32_t native_frames) {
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
        EXPECT_EQ(unit->post_midi(t.bytes.data(), t.bytes.size()), t.bytes.size());
    }
    unit->render(&out[2 * pos], native_frames - pos);
    return out;
}

std::vector<float> channel(const std::vector<float>& interleaved, int c) {
    std::vector<float> x(interleaved.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = interleaved[2 * i + c];
    return x;
}

// First frame at or after `from` where the signal's magnitude passes `level`.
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

// Frequency from the rising zero crossings within [from, to), each placed by
// linear interpolation between its two samples.
double frequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = from + 1; i < std::min(to, x.size()); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * rate / (last - first) : 0;
}

double key_frequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// --- the description ----------------------------------------------------------------------

TEST(Lv2Description, InstrumentWithMidiInStereoOutGainLatencyNotifyAndRomSet) {
    LilvWorld* w = world();
    const LilvPlugin* p = plugin();
    ASSERT_NE(p, nullptr);
    auto uri = [&](const char* u) { return lilv_new_uri(w, u); };

    LilvNode* instrument = uri(LV2_CORE__InstrumentPlugin);
    EXPECT_TRUE(lilv_plugin_class_get_uri(lilv_plugin_get_class(p)) &&
                lilv_node_equals(lilv_plugin_class_get_uri(lilv_plugin_get_class(p)), instrument));
    ASSERT_EQ(lilv_plugin_get_num_ports(p), 7u);

    struct Expected {
        const char* symbol;
        const char* direction;
        const char* type;
    };
    const Expected ports[] = {{"control", LV2_CORE__InputPort, LV2_ATOM__AtomPort},
                              {"out_l", LV2_CORE__OutputPort, LV2_CORE__AudioPort},
                              {"out_r", LV2_CORE__OutputPort, LV2_CORE__AudioPort},
                              {"gain", LV2_CORE__InputPort, LV2_CORE__ControlPort},
                              {"latency", LV2_CORE__OutputPort, LV2_CORE__ControlPort},
                              {"notify", LV2_CORE__OutputPort, LV2_ATOM__AtomPort},
                              {"rom_set", LV2_CORE__InputPort, LV2_CORE__ControlPort}};
    for (uint32_t i = 0; i < 7; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        SCOPED_TRACE(ports[i].symbol);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), ports[i].symbol);
        LilvNode* dir = uri(ports[i].direction);
        LilvNode* type = uri(ports[i].type);
        EXPECT_TRUE(lilv_port_is_a(p, port, dir));
        EXPECT_TRUE(lilv_port_is_a(p, port, type));
        lilv_node_free(dir);
        lilv_node_free(type);
    }
    // MIDI on the atom input.
    LilvNode* midi_event = uri(LV2_MIDI__MidiEvent);
    EXPECT_TRUE(lilv_port_supports_event(p, lilv_plugin_get_port_by_index(p, 0), midi_event));
    // The gain in dB, 0 by default.
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(p, lilv_plugin_get_port_by_index(p, 3), &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    EXPECT_EQ(lilv_node_as_float(def), 0.0f);
    EXPECT_LT(lilv_node_as_float(min), 0.0f);
    LilvNode* units_unit = uri("http://lv2plug.in/ns/extensions/units#unit");
    LilvNodes* unit = lilv_port_get_value(p, lilv_plugin_get_port_by_index(p, 3), units_unit);
    ASSERT_TRUE(unit && lilv_nodes_size(unit) == 1);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(unit)), "http://lv2plug.in/ns/extensions/units#db");
    // The latency port, found as hosts find it.
    EXPECT_TRUE(lilv_plugin_has_latency(p));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(p), 4u);

    // Features: the worker and URID map required, the state and worker interfaces given.
    LilvNodes* required = lilv_plugin_get_required_features(p);
    std::vector<std::string> req;
    LILV_FOREACH(nodes, i, required) req.push_back(lilv_node_as_uri(lilv_nodes_get(required, i)));
    std::sort(req.begin(), req.end());
    EXPECT_EQ(req, (std::vector<std::string>{LV2_URID__map, LV2_WORKER__schedule}));
    for (const char* ext : {LV2_STATE__interface, LV2_WORKER__interface}) {
        LilvNode* e = uri(ext);
        EXPECT_TRUE(lilv_plugin_has_extension_data(p, e)) << ext;
        lilv_node_free(e);
    }
    // The ROM directory: a writable parameter whose values are paths.
    LilvNode* writable = uri(LV2_PATCH__writable);
    LilvNodes* params = lilv_plugin_get_value(p, writable);
    std::vector<std::string> names;
    LILV_FOREACH(nodes, i, params) names.push_back(lilv_node_as_uri(lilv_nodes_get(params, i)));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{kRomDirectoryUri, kRomSetUri}));
    LilvNode* dir = uri(kRomDirectoryUri);
    LilvNode* range = uri("http://www.w3.org/2000/01/rdf-schema#range");
    LilvNodes* ranges = lilv_world_find_nodes(w, dir, range, nullptr);
    ASSERT_TRUE(ranges && lilv_nodes_size(ranges) == 1);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(ranges)), LV2_ATOM__Path);

    for (LilvNodes* n : {unit, required, params, ranges}) lilv_nodes_free(n);
    for (LilvNode* n : {instrument, midi_event, def, min, max, units_unit, writable, dir, range})
        lilv_node_free(n);
}

// --- playing ------------------------------------------------------------------------------

class Lv2Rate : public testing::TestWithParam<uint32_t> {};

// Every note where the unit itself starts it, plus the latency, at its pitch.
TEST_P(Lv2Rate, NotesStartOnTimeAtTheirPitch) {
    const uint32_t rate = GetParam();
    Instance inst(rate);
    ASSERT_TRUE(inst.ok());
    inst.load(kDemoRoms);
    ASSERT_NE(inst.log_text().find("SC-55mk1 ROMs loaded from " + kDemoRoms), std::string::npos)
        << inst.log_text();
    const uint32_t total = uint32_t(kLength * rate);
    play(inst, score(rate), blocks(2, total));
    const double latency = inst.latency();
    EXPECT_EQ(latency, std::floor(latency));
    EXPECT_GE(latency, 0.0);
    if (rate != kNativeRate) {
        EXPECT_GT(latency, 0.0);
    }

    const std::vector<float> ref = channel(reference(rate, uint32_t(kLength * kNativeRate)), 0);
    const std::vector<float>& out = inst.left();
    ASSERT_EQ(out.size(), total);
    // Silent before the first note: nothing but the rests of booting.
    EXPECT_LT(peak(out, 0, at(kNotes[0].on, rate)), 0.001f);
    for (const Note& n : kNotes) {
        SCOPED_TRACE("key " + std::to_string(n.key));
        const uint32_t event = at(n.on, rate);
        const size_t unit_onset = onset(ref, size_t(event) * kNativeRate / rate);  // native frames
        const double unit_delay = double(unit_onset) * rate / kNativeRate - event;
        ASSERT_GT(unit_delay, 0.0);
        EXPECT_LT(unit_delay, 0.005 * rate);  // the unit answers within 5 ms
        const size_t heard = onset(out, event);
        EXPECT_NEAR(double(heard), event + latency + unit_delay, 3.0);

        const size_t from = heard + size_t(0.03 * rate), to = at(n.off, rate) + size_t(latency);
        const double f = frequency(out, from, to, rate);
        EXPECT_NEAR(1200 * std::log2(f / key_frequency(n.key)), 0.0, 10.0) << f << " Hz";
    }
}

// The output does not depend on how the host cuts it into blocks, bit for bit.
TEST_P(Lv2Rate, BlockSizesDoNotChangeTheOutput) {
    const uint32_t rate = GetParam();
    const uint32_t total = uint32_t(kLength * rate);
    std::vector<float> first_left, first_right;
    for (int kind : {0, 1, 2, 3}) {
        SCOPED_TRACE("block pattern " + std::to_string(kind));
        Instance inst(rate);
        ASSERT_TRUE(inst.ok());
        inst.load(kDemoRoms);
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

// A host that hands the control sequence over off its alignment gets the same sound.
TEST(Lv2Hosts, MisalignedControlSequencePlaysTheSame) {
    const uint32_t rate = 48000, total = uint32_t(kLength * rate);
    Instance aligned(rate), off(rate);
    ASSERT_TRUE(aligned.ok() && off.ok());
    off.misalign_control();
    aligned.load(kDemoRoms);
    off.load(kDemoRoms);
    play(aligned, score(rate), blocks(2, total));
    play(off, score(rate), blocks(2, total));
    EXPECT_GT(peak(off.left(), 0, total), 0.05f);
    EXPECT_TRUE(off.left() == aligned.left());
}

INSTANTIATE_TEST_SUITE_P(Rates, Lv2Rate, testing::Values(44100u, 48000u, kNativeRate),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return std::to_string(info.param);
                         });

// At the unit's own rate nothing is converted: the output is the unit's, frame
// for frame, after the reported latency's silence.
TEST(Lv2NativeRate, OutputIsTheUnitsOwnFrames) {
    Instance inst(kNativeRate);
    ASSERT_TRUE(inst.ok());
    inst.load(kDemoRoms);
    const uint32_t total = uint32_t(kLength * kNativeRate);
    play(inst, score(kNativeRate), blocks(2, total));
    const size_t lag = size_t(inst.latency());
    const std::vector<float> ref = reference(kNativeRate, total);
    ASSERT_EQ(inst.left().size(), size_t(total));
    for (size_t i = 0; i < lag; ++i) ASSERT_EQ(inst.left()[i], 0.0f) << i;
    size_t differ = 0;
    for (size_t i = lag; i < total; ++i)
        differ += inst.left()[i] != ref[2 * (i - lag)] || inst.right()[i] != ref[2 * (i - lag) + 1];
    EXPECT_EQ(differ, 0u);
}

TEST(Lv2Gain, ScalesTheOutputByItsDecibels) {
    const uint32_t rate = 48000, total = uint32_t(kLength * rate);
    Instance plain(rate), quieter(rate);
    ASSERT_TRUE(plain.ok() && quieter.ok());
    quieter.gain_db = -6.0f;
    plain.load(kDemoRoms);
    quieter.load(kDemoRoms);
    play(plain, score(rate), blocks(0, total));
    play(quieter, score(rate), blocks(0, total));
    const double factor = std::pow(10.0, -6.0 / 20.0);
    ASSERT_EQ(quieter.left().size(), plain.left().size());
    for (size_t i = 0; i < total; ++i) ASSERT_NEAR(quieter.left()[i], plain.left()[i] * factor, 1e-6) << i;
}

// Two instances at once, played in turns: each is a unit of its own.
TEST(Lv2Instances, PlayIndependently) {
    const uint32_t rate = 44100, total = uint32_t(kLength * rate);
    Instance alone(rate), a(rate), b(rate);
    ASSERT_TRUE(alone.ok() && a.ok() && b.ok());
    alone.load(kDemoRoms);
    play(alone, score(rate), blocks(0, total));
    a.load(kDemoRoms);
    b.load(kDemoRoms);
    // b plays the score an octave up, in the same blocks as a.
    std::vector<Timed> up = score(rate);
    for (Timed& t : up)
        if ((t.bytes[0] & 0xE0) == 0x80) t.bytes[1] += 12;
    const auto sizes = blocks(0, total);
    size_t na = 0, nb = 0;
    uint32_t start = 0;
    for (uint32_t n : sizes) {
        auto events_of = [&](const std::vector<Timed>& s, size_t& next) {
            std::vector<Event> ev;
            for (; next < s.size() && s[next].frame < start + n; ++next)
                ev.push_back(midi(s[next].frame - start, s[next].bytes));
            return ev;
        };
        a.run(n, events_of(score(rate), na));
        b.run(n, events_of(up, nb));
        start += n;
    }
    EXPECT_TRUE(a.left() == alone.left());
    const Note& n = kNotes[0];
    const size_t from = at(n.on, rate) + size_t(0.05 * rate), to = at(n.off, rate);
    EXPECT_NEAR(frequency(b.left(), from, to, rate) / frequency(a.left(), from, to, rate), 2.0, 0.01);
}

// --- state ----------------------------------------------------------------------------------

TEST(Lv2State, SavedAndRestoredInANewInstanceSoundsTheSame) {
    const uint32_t rate = 48000, total = uint32_t(kLength * rate);
    Instance first(rate);
    ASSERT_TRUE(first.ok());
    first.run(1, {set_string(0, kRomSetUri, "mk1")});
    first.load(kDemoRoms);
    play(first, score(rate), blocks(2, total));

    // Saved as a host saves a project, into Turtle, and read back.
    orvale_test::TempDir dir("orvale-lv2-state-");
    LilvState* saved = lilv_state_new_from_instance(
        plugin(), first.lilv(), first.urids().map_feature(), nullptr, nullptr, nullptr, dir.path().c_str(),
        nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, first.features());
    ASSERT_NE(saved, nullptr);
    char* text = lilv_state_to_string(world(), first.urids().map_feature(), first.urids().unmap_feature(),
                                      saved, "urn:orvale:test-state", nullptr);
    ASSERT_NE(text, nullptr);
    const std::string turtle = text;
    EXPECT_NE(turtle.find(kRomDirectoryUri), std::string::npos) << turtle;
    EXPECT_NE(turtle.find("\"mk1\""), std::string::npos) << turtle;

    Instance second(rate);
    ASSERT_TRUE(second.ok());
    LilvState* loaded = lilv_state_new_from_string(world(), second.urids().map_feature(), text);
    ASSERT_NE(loaded, nullptr);
    lilv_state_restore(loaded, second.lilv(), nullptr, nullptr, 0, second.features());
    EXPECT_NE(second.log_text().find("loaded from " + kDemoRoms), std::string::npos) << second.log_text();
    play(second, score(rate), blocks(0, total));
    EXPECT_TRUE(second.left() == first.left());
    EXPECT_TRUE(second.right() == first.right());

    lilv_state_free(saved);
    lilv_state_free(loaded);
    lilv_free(text);
}

// --- no usable ROMs -------------------------------------------------------------------------

struct BadRoms {
    const char* name;
    std::string directory;  // empty: the fixture's
    std::string rom_set;
    std::string log_has;
};

TEST(Lv2BadRoms, SilenceAndALogLineThenSoundWithGoodOnes) {
    orvale_test::RomSetFixture broken(RomSet::SC55mk1);  // a directory where wave ROM 2 should be
    broken.fill_patterns().form(3, orvale_test::FileForm::Directory).write();
    orvale_test::TempDir empty("orvale-lv2-empty-");
    const BadRoms cases[] = {
        {"missing directory", "/nonexistent/orvale-roms", "auto", "/nonexistent/orvale-roms"},
        {"empty directory", empty.path(), "auto", empty.path()},
        {"a directory for a ROM file", broken.dir(), "mk1", broken.dir()},
        {"unknown ROM set", kDemoRoms, "sc99", "sc99"},
        {"another model's files", kDemoRoms, "jv880", kDemoRoms},
    };
    const uint32_t rate = 48000, total = uint32_t(0.6 * rate);
    for (const BadRoms& c : cases) {
        SCOPED_TRACE(c.name);
        Instance inst(rate);
        ASSERT_TRUE(inst.ok());
        inst.run(1, {set_string(0, kRomSetUri, c.rom_set)});
        inst.load(c.directory);
        play(inst, score(rate), blocks(2, total));
        EXPECT_EQ(peak(inst.left(), 0, total), 0.0f);
        EXPECT_EQ(peak(inst.right(), 0, total), 0.0f);
        const std::string log = inst.log_text();
        EXPECT_NE(log.find(LV2_LOG__Error), std::string::npos) << log;
        EXPECT_NE(log.find("silent"), std::string::npos) << log;
        EXPECT_NE(log.find(c.log_has), std::string::npos) << log;
        // Pointed at the demo set (as itself), it plays.
        inst.run(1, {set_string(0, kRomSetUri, "auto")});
        inst.load(kDemoRoms);
        play(inst, score(rate), blocks(2, total));
        EXPECT_GT(peak(inst.left(), 0, total), 0.05f);
    }
}

// Files of the right names and sizes holding anything at all: the unit runs
// whatever they hold, and the host goes on.
TEST(Lv2BadRoms, RandomContentsDoNotBringTheHostDown) {
    orvale_test::RomSetFixture junk(RomSet::SC55mk1);
    junk.fill_patterns(7).write();
    Instance inst(44100);
    ASSERT_TRUE(inst.ok());
    inst.load(junk.dir());
    play(inst, score(44100), blocks(2, 44100 / 2));
    EXPECT_EQ(inst.left().size(), 44100u / 2);
    for (float v : inst.left()) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
}

TEST(Lv2BadRoms, WithoutTheHostsLogTheReasonGoesToStandardError) {
    Instance inst(44100, /*with_log=*/false);
    ASSERT_TRUE(inst.ok());
    testing::internal::CaptureStderr();
    inst.load("/nonexistent/orvale-roms");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("silent"), std::string::npos) << err;
    EXPECT_NE(err.find("/nonexistent/orvale-roms"), std::string::npos) << err;
}

}  // namespace
