// The library's public face, through the C++ header alone (which calls the C
// interface): the demo ROM set opened and described, frames independent of
// block sizes and sample type, units on several threads sharing one ROM set,
// MIDI posted at a frame offset equal to MIDI posted between split calls, a
// queue of 8192 bytes, the LCD, panel buttons, and the errors.
#include <gtest/gtest.h>
#include <orvale/sc55.hpp>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/rom_fixture.h"

namespace {

using orvale_test::read_file;
using orvale_test::TempDir;
using orvale_test::write_file;

const std::string kRomDir = std::string(ORVALE_BUILD_DIR) + "/demo/roms";

std::shared_ptr<const orvale::Roms> demo_roms() {
    static std::shared_ptr<const orvale::Roms> roms = orvale::load_roms(kRomDir, std::nullopt);
    return roms;
}

// A little tune posted at fixed frame counts, so that MIDI lands mid-block for any block
// size: boot, a chord, a pitch change, the releases.
struct Cue {
    uint64_t frame;
    std::vector<uint8_t> bytes;
};
const std::vector<Cue> kTune = {
    {20000, {0x90, 60, 100}}, {20001, {0x91, 64, 90}}, {26003, {0xC0, 1, 0x90, 67, 80}},
    {33333, {0x80, 60, 0}},   {40000, {0x81, 64, 0}},  {41111, {0x80, 67, 0}},
};
constexpr uint64_t kTuneFrames = 48000;

// Renders the tune in blocks of `block` frames, cut short where a cue falls due
// (the cue then posted plainly between the calls).
template <typename Sample>
std::vector<Sample> render_tune(orvale::Unit& unit, size_t block) {
    std::vector<Sample> out(2 * kTuneFrames);
    uint64_t frame = 0;
    size_t next = 0;
    while (frame < kTuneFrames) {
        while (next < kTune.size() && kTune[next].frame == frame) {
            EXPECT_EQ(unit.post_midi(kTune[next].bytes), kTune[next].bytes.size());
            ++next;
        }
        uint64_t n = std::min<uint64_t>(block, kTuneFrames - frame);
        if (next < kTune.size()) n = std::min(n, kTune[next].frame - frame);
        unit.render(out.data() + 2 * frame, size_t(n));
        frame += n;
    }
    return out;
}

// The same tune with every cue posted ahead at its frame offset, in blocks of
// `block` frames that do not care where the cues fall.
std::vector<int16_t> render_tune_stamped(orvale::Unit& unit, size_t block) {
    std::vector<int16_t> out(2 * kTuneFrames);
    size_t next = 0;
    for (uint64_t frame = 0; frame < kTuneFrames; frame += block) {
        const size_t n = size_t(std::min<uint64_t>(block, kTuneFrames - frame));
        for (; next < kTune.size() && kTune[next].frame < frame + n; ++next)
            EXPECT_EQ(unit.post_midi_at(uint32_t(kTune[next].frame - frame), kTune[next].bytes),
                      kTune[next].bytes.size());
        unit.render(out.data() + 2 * frame, n);
    }
    return out;
}

int peak(const std::vector<int16_t>& v, size_t from, size_t to) {
    int p = 0;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::abs(int(v[i])));
    return p;
}

TEST(Api, OpensTheDemoSetAndTellsWhatItIs) {
    orvale::Error error;
    auto unit = orvale::Unit::open(kRomDir, std::nullopt, &error);
    ASSERT_TRUE(unit) << error.message;
    EXPECT_FALSE(error);
    EXPECT_EQ(unit->model(), orvale::Model::SC55mk1);
    EXPECT_STREQ(unit->name(), "SC-55mk1");
    EXPECT_EQ(unit->sample_rate(), 64000u);
    EXPECT_TRUE(unit->has_text_lcd());
    EXPECT_EQ(unit->roms().model(), orvale::Model::SC55mk1);
    EXPECT_STREQ(unit->roms().info(), "");
    // The short names round-trip for every model; the rates are the two of the family.
    for (int i = 0; i < orvale::kModelCount; ++i) {
        EXPECT_EQ(orvale::model_from_key(orvale::model_key(orvale::Model(i))), orvale::Model(i));
        const uint32_t rate = orvale::model_native_rate(orvale::Model(i));
        EXPECT_TRUE(rate == 64000 || rate == 66207) << i;
    }
    EXPECT_FALSE(orvale::model_from_key("sc88"));
    EXPECT_STREQ(orvale::version(), ORVALE_VERSION_STRING);
    EXPECT_EQ(orvale_version_number(), ORVALE_VERSION_MAJOR * 10000 + ORVALE_VERSION_MINOR * 100 + ORVALE_VERSION_PATCH);
    EXPECT_EQ(std::string(orvale::version()),
              std::to_string(ORVALE_VERSION_MAJOR) + "." + std::to_string(ORVALE_VERSION_MINOR) + "." +
                  std::to_string(ORVALE_VERSION_PATCH));
}

TEST(Api, FramesDoNotDependOnBlockSizesOrSampleType) {
    auto roms = demo_roms();
    ASSERT_TRUE(roms);
    auto reference_unit = orvale::Unit::create(roms);
    const std::vector<int16_t> reference = render_tune<int16_t>(*reference_unit, 4096);
    EXPECT_EQ(reference_unit->frames_rendered(), kTuneFrames);
    // The tune is heard: the chord after its note-ons is far from silence.
    EXPECT_GT(peak(reference, 2 * 21000, 2 * 33000), 1000);

    for (size_t block : {size_t(1), size_t(7), size_t(4096)}) {
        auto unit = orvale::Unit::create(roms);
        EXPECT_EQ(render_tune<int16_t>(*unit, block), reference) << "block " << block;
    }
    auto unit = orvale::Unit::create(roms);
    const std::vector<float> floats = render_tune<float>(*unit, 7);
    ASSERT_EQ(floats.size(), reference.size());
    for (size_t i = 0; i < floats.size(); ++i) ASSERT_EQ(floats[i], float(reference[i]) / 32768.0f) << i;

    // After a reset the unit plays the tune again from power-on, frame for frame.
    unit->reset();
    EXPECT_EQ(unit->frames_rendered(), 0u);
    EXPECT_EQ(render_tune<int16_t>(*unit, 999), reference);
}

TEST(Api, StampedMidiEqualsPostingBetweenSplitCalls) {
    auto roms = demo_roms();
    ASSERT_TRUE(roms);
    // Booted first, so that the firmware takes the note at once.
    constexpr size_t kBoot = 40000, kCall = 4096, kTail = 12000;
    const uint8_t note_on[] = {0x90, 64, 110};
    auto booted = [&] {
        auto unit = orvale::Unit::create(roms);
        std::vector<int16_t> boot(2 * kBoot);
        unit->render(boot.data(), kBoot);
        return unit;
    };
    std::vector<int16_t> silent(2 * (kCall + kTail));
    booted()->render(silent.data(), kCall + kTail);

    std::vector<std::vector<int16_t>> heard;
    for (uint32_t frame : {0u, 1u, 37u, 4095u}) {
        std::vector<int16_t> one(2 * (kCall + kTail)), split(one.size());
        auto a = booted();
        EXPECT_EQ(a->post_midi_at(frame, note_on), sizeof note_on);
        a->render(one.data(), kCall);
        a->render(one.data() + 2 * kCall, kTail);

        auto b = booted();
        b->render(split.data(), frame);
        EXPECT_EQ(b->post_midi(note_on), sizeof note_on);
        b->render(split.data() + 2 * frame, kCall - frame);
        b->render(split.data() + 2 * kCall, kTail);

        EXPECT_EQ(one, split) << "frame " << frame;
        EXPECT_NE(one, silent) << "frame " << frame;  // the note is played
        heard.push_back(one);
    }
    // The offset matters: the note sounds later the later it is posted.
    EXPECT_NE(heard[0], heard[2]);
    EXPECT_NE(heard[2], heard[3]);
}

TEST(Api, StampedMidiBeyondTheCallAndOutOfOrderKeepsOrder) {
    auto roms = demo_roms();
    ASSERT_TRUE(roms);
    // The tune posted ahead at offsets equals the tune posted between split calls, for
    // blocks that end before, on and after the cues; offsets beyond the call count on.
    auto reference_unit = orvale::Unit::create(roms);
    const std::vector<int16_t> reference = render_tune<int16_t>(*reference_unit, 4096);
    for (size_t block : {size_t(333), size_t(20000), size_t(kTuneFrames)}) {
        auto unit = orvale::Unit::create(roms);
        EXPECT_EQ(render_tune_stamped(*unit, block), reference) << "block " << block;
    }
    // Posted for frame 30000 of the next call, then for frame 20000: the second waits
    // for the first (bytes keep their order), as when both go in at frame 30000.
    const uint8_t on_a[] = {0x90, 60, 100}, on_b[] = {0x90, 67, 100};
    std::vector<int16_t> posted(2 * kTuneFrames), split(2 * kTuneFrames);
    auto a = orvale::Unit::create(roms);
    a->post_midi_at(30000, on_a);
    a->post_midi_at(20000, on_b);
    a->render(posted.data(), kTuneFrames);
    auto b = orvale::Unit::create(roms);
    b->render(split.data(), 30000);
    b->post_midi(on_a);
    b->post_midi(on_b);
    b->render(split.data() + 2 * 30000, kTuneFrames - 30000);
    EXPECT_EQ(posted, split);
}

TEST(ApiThreads, TwoUnitsOnTwoThreadsSharingOneRomSetMatchOneAlone) {
    auto roms = demo_roms();
    ASSERT_TRUE(roms);
    auto alone = orvale::Unit::create(roms);
    const std::vector<int16_t> reference = render_tune<int16_t>(*alone, 512);
    std::vector<int16_t> a, b;
    auto ua = orvale::Unit::create(roms), ub = orvale::Unit::create(roms);
    EXPECT_EQ(ua->roms().handle(), ub->roms().handle());  // one set of images
    std::thread ta([&] { a = render_tune<int16_t>(*ua, 300); });
    std::thread tb([&] { b = render_tune<int16_t>(*ub, 1000); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, reference);
    EXPECT_EQ(b, reference);
}

TEST(ApiThreads, AProducerThreadPostingWhileTheUnitRendersLosesNoByte) {
    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    // Far more than the queue holds: note-ons and note-offs, each message whole.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 6000; ++i) {
        const uint8_t note = uint8_t(36 + i % 48);
        for (uint8_t b : {uint8_t(0x90), note, uint8_t(80), uint8_t(0x80), note, uint8_t(0)}) bytes.push_back(b);
    }
    size_t posted = 0, largest_take = 0;
    bool overran = false;
    std::atomic<bool> all_posted{false}, give_up{false};
    std::thread producer([&] {
        while (posted < bytes.size() && !give_up.load()) {
            const size_t room = unit->midi_room();
            const size_t n = unit->post_midi(bytes.data() + posted, bytes.size() - posted);
            if (n > orvale::kMidiQueueSize || (room < bytes.size() - posted && n < room)) overran = true;
            largest_take = std::max(largest_take, n);
            posted += n;
            if (!n) std::this_thread::yield();
        }
        all_posted.store(true);
    });
    // The firmware reads a byte per 320 microseconds of its time (31250 baud): the
    // 36000 bytes need about 11.5 s of it. Render until all are posted and read, or
    // for 30 s of the unit's time at most.
    std::vector<int16_t> block(2 * 256);
    for (int i = 0; i < 64000 * 30 / 256; ++i) {
        if (all_posted.load() && unit->midi_room() == orvale::kMidiQueueSize) break;
        unit->render(block.data(), 256);
    }
    give_up.store(true);
    producer.join();
    EXPECT_EQ(posted, bytes.size());
    EXPECT_FALSE(overran);  // a post took all the room it saw, never more than the queue
    EXPECT_LE(largest_take, orvale::kMidiQueueSize);
    EXPECT_EQ(unit->midi_room(), orvale::kMidiQueueSize);  // every byte was read
}

TEST(Api, TheQueueHolds8192UnreadBytesAndNoMore) {
    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    std::vector<uint8_t> bytes(10000, 0xFE);  // active sensing: harmless in any number
    EXPECT_EQ(unit->midi_room(), 8192u);
    EXPECT_EQ(unit->post_midi(bytes.data(), bytes.size()), 8192u);
    EXPECT_EQ(unit->midi_room(), 0u);
    EXPECT_EQ(unit->post_midi(bytes.data(), 1), 0u);
    EXPECT_EQ(unit->post_midi_at(10, bytes.data(), 1), 0u);
    // Once the firmware has read some, exactly that many more are taken.
    std::vector<int16_t> frames(2 * 64000);
    unit->render(frames.data(), 64000);
    const size_t room = unit->midi_room();
    ASSERT_GT(room, 0u);
    EXPECT_EQ(unit->post_midi(bytes.data(), bytes.size()), room);
    EXPECT_EQ(unit->midi_room(), 0u);
}

TEST(Api, PendingCountsBytesUntilTheReceiverHasTakenThem) {
    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->midi_pending(), 0u);
    EXPECT_EQ(orvale_unit_midi_pending(nullptr), 0u);
    const std::vector<uint8_t> sensing(10000, 0xFE);  // active sensing: harmless in any number
    // Posted, for now or for a later frame: pending either way.
    ASSERT_EQ(unit->post_midi(sensing.data(), 100), 100u);
    ASSERT_EQ(unit->post_midi_at(40000, sensing.data(), 5), 5u);
    EXPECT_EQ(unit->midi_pending(), 105u);
    // Let the unit boot and read: the 100 bytes take 100 * 320 us = 2 s of serial time
    // at most; the 5 stamped for frame 40000 of that call are read soon after it.
    std::vector<int16_t> frames(2 * 64000);
    for (int i = 0; i < 4; ++i) unit->render(frames.data(), 64000);
    EXPECT_EQ(unit->midi_pending(), 0u);
    // Bytes for a frame not reached yet stay pending across render calls.
    ASSERT_EQ(unit->post_midi_at(30000, sensing.data(), 3), 3u);
    unit->render(frames.data(), 1000);
    EXPECT_EQ(unit->midi_pending(), 3u);
    unit->render(frames.data(), 64000);
    EXPECT_EQ(unit->midi_pending(), 0u);
    // A full tray: its bytes move on into the receiver's queue (which holds one fewer),
    // and stay pending there; the serial line takes at most one byte in the frame
    // rendered (31250 baud: 10 bits in 320 us, a frame 15.6 us), so at most one more
    // moves on at the end of the call.
    ASSERT_EQ(unit->post_midi(sensing.data(), sensing.size()), 8192u);
    EXPECT_EQ(unit->midi_pending(), 8192u);
    unit->render(frames.data(), 1);
    EXPECT_GE(unit->midi_room(), 8191u);
    EXPECT_GE(unit->midi_pending(), 8191u);
    EXPECT_LE(unit->midi_pending(), 8192u);
}

TEST(Api, NullBytesAndBadModelsAreRefused) {
    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->post_midi(nullptr, 5), 0u);
    EXPECT_EQ(unit->post_midi_at(3, nullptr, 5), 0u);
    EXPECT_EQ(unit->midi_room(), 8192u);

    orvale::Error error;
    EXPECT_FALSE(orvale::load_roms(kRomDir, orvale::Model(99), &error));
    EXPECT_EQ(error.status, orvale::Status::Argument);
    EXPECT_EQ(error.message, "unknown model 99");
    EXPECT_FALSE(orvale::load_roms(kRomDir, orvale::Model(-2), &error));
    EXPECT_EQ(error.status, orvale::Status::Argument);
    EXPECT_FALSE(orvale::load_roms(orvale::Model(9), {}, &error));
    EXPECT_EQ(error.status, orvale::Status::Argument);
    EXPECT_FALSE(orvale::Unit::create(nullptr, &error));
    EXPECT_EQ(error.status, orvale::Status::Argument);
    // The calls that answer with a value answer the neutral one.
    EXPECT_EQ(orvale::model_name(orvale::Model(9)), nullptr);
    EXPECT_EQ(orvale::model_native_rate(orvale::Model(-1)), 0u);
    EXPECT_EQ(orvale::model_file_name(orvale::Model::SC55mk1, 6), nullptr);
    EXPECT_EQ(orvale::button_count(orvale::Model(9)), -1);
    EXPECT_EQ(orvale_unit_model(nullptr), -1);
    EXPECT_EQ(orvale_unit_post_midi(nullptr, reinterpret_cast<const uint8_t*>("x"), 1), 0u);
    orvale_unit_render_s16(nullptr, nullptr, 100);  // nothing, and no crash
}

TEST(Api, LcdTextAndPictureAfterStartUp) {
    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    std::vector<int16_t> frames(2 * 6400);
    unit->render(frames.data(), 6400);  // 0.1 s
    // The demo firmware's part display, laid out as the panel shows it: the top line of
    // 19 cells (DDRAM 0x00-0x12: part " 01" and its instrument), then the three lower
    // lines of two groups of three. The firmware writes "100  0  0 40  0 01" at DDRAM
    // 0x28-0x39; the second line's groups are the cells 0x31-0x33, then 0x2E-0x30.
    const std::vector<std::string> lines = unit->lcd_text();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], " 01Acoustic Piano  ");
    EXPECT_EQ(lines[1], "100  0");
    EXPECT_EQ(lines[2], " 40  0");
    EXPECT_EQ(lines[3], "  0 01");
    // A short buffer gets the start of the line and the whole length.
    uint8_t start[3];
    EXPECT_EQ(orvale_unit_lcd_line(unit->handle(), 0, start, sizeof start), 19u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(start), 3), " 01");
    EXPECT_EQ(orvale_unit_lcd_line(unit->handle(), 4, start, sizeof start), 0u);

    ASSERT_EQ(unit->lcd_width(), 741);
    ASSERT_EQ(unit->lcd_height(), 268);
    std::vector<uint8_t> background(size_t(741) * 268 * 4, 0x20), picture(background.size());
    unit->lcd_picture(picture.data(), background.data());
    // A lit dot and an unlit one of the LCD, and the panel around it, opaque.
    bool lit = false, unlit = false;
    for (size_t i = 0; i < picture.size(); i += 4) {
        ASSERT_EQ(picture[i + 3], 0xFF);
        if (picture[i] == 0 && picture[i + 1] == 0 && picture[i + 2] == 0) lit = true;
        if (picture[i] == 0xC8 && picture[i + 1] == 0x50 && picture[i + 2] == 0) unlit = true;
    }
    EXPECT_TRUE(lit);
    EXPECT_TRUE(unlit);
    EXPECT_EQ(picture[0], 0x20);  // top-left corner: the background
    EXPECT_EQ(orvale_unit_lcd_picture(unit->handle(), nullptr, nullptr), ORVALE_ERR_ARGUMENT);
}

TEST(Api, ButtonsAreNamedByTheirPlaceOnTheKeyMatrix) {
    // Every model but the JV-880 reads 19 keys at bits 8c + r; the JV-880 14 keys five
    // rows a column, and two cause buttons.
    struct Case {
        orvale::Model model;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {orvale::Model::SC55mk1,
         {"Key 0.0", "Key 0.3", "Key 0.4", "Key 0.5", "Key 0.6", "Key 1.0", "Key 1.1", "Key 1.2", "Key 1.3",
          "Key 1.4", "Key 1.5", "Key 1.6", "Key 2.0", "Key 2.1", "Key 2.2", "Key 2.3", "Key 2.4", "Key 2.5",
          "Key 2.6"}},
        {orvale::Model::JV880,
         {"Key 0.0", "Key 0.1", "Key 0.2", "Key 0.3", "Key 0.4", "Key 1.0", "Key 1.1", "Key 1.2", "Key 1.3",
          "Key 1.4", "Key 2.0", "Key 2.1", "Key 2.2", "Key 2.3", "Cause 3", "Cause 4"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orvale::button_names(c.model), c.names);
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(orvale::button_find(c.model, c.names[i]), int(i));
            EXPECT_EQ(orvale::button_is_cause(c.model, int(i)), c.names[i].rfind("Cause", 0) == 0);
        }
    }
    EXPECT_EQ(orvale::button_find(orvale::Model::SC55mk2, "  key 2.6 "), 18);
    EXPECT_EQ(orvale::button_find(orvale::Model::SC55mk2, "Cause 3"), -1);
    EXPECT_EQ(orvale::button_find(orvale::Model::JV880, "Key 1.5"), -1);
    EXPECT_EQ(orvale::button_name(orvale::Model::JV880, 16), nullptr);

    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    EXPECT_TRUE(unit->press("Key 0.0"));
    EXPECT_TRUE(unit->repeat(0));
    EXPECT_TRUE(unit->release(0));
    EXPECT_FALSE(unit->press("Cause 3"));  // a JV-880 button only
    EXPECT_FALSE(unit->press(19));
}

TEST(Api, DiagnosticsAreSilentUntilAsked) {
    // The demo firmware touches nothing unanswered; a stream and a callback are taken
    // and can be dropped again without a line.
    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    std::vector<std::string> lines;
    unit->set_diagnostics(
        [](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
        &lines);
    std::vector<int16_t> frames(2 * 1000);
    unit->render(frames.data(), 1000);
    EXPECT_TRUE(lines.empty());
    unit->set_diagnostics(nullptr, nullptr);
}

TEST(Api, MissingFileOrBadImageIsAnErrorNamingIt) {
    TempDir dir;
    // Every demo file but wave ROM 2.
    for (int slot = 0; slot < orvale::kRomSlotCount; ++slot) {
        const char* name = orvale::model_file_name(orvale::Model::SC55mk1, slot);
        if (!name || slot == 3) continue;
        write_file(dir.path() + "/" + name, read_file(kRomDir + "/" + name));
    }
    orvale::Error error;
    EXPECT_FALSE(orvale::Unit::open(dir.path(), orvale::Model::SC55mk1, &error));
    EXPECT_EQ(error.status, orvale::Status::MissingFile);
    EXPECT_EQ(error.message,
              "FATAL ERROR: One of required data ROM files is missing: " + dir.path() + "/sc55_waverom2.bin.");
    std::string message;  // the message alone, as the programs print it
    EXPECT_FALSE(orvale::Unit::open(dir.path(), orvale::Model::SC55mk1, &message));
    EXPECT_EQ(message, error.message);

    // From memory: the same files, then one short, then one missing.
    std::vector<std::vector<uint8_t>> files(orvale::kRomSlotCount);
    for (int slot = 0; slot < 5; ++slot)
        files[size_t(slot)] = read_file(kRomDir + "/" + orvale::model_file_name(orvale::Model::SC55mk1, slot));
    std::vector<std::span<const uint8_t>> spans(files.begin(), files.end());
    auto roms = orvale::load_roms(orvale::Model::SC55mk1, spans, &error);
    ASSERT_TRUE(roms) << error.message;
    // The set from memory plays what the set from the directory plays.
    auto from_memory = orvale::Unit::create(roms), from_dir = orvale::Unit::create(demo_roms());
    EXPECT_EQ(render_tune<int16_t>(*from_memory, 4096), render_tune<int16_t>(*from_dir, 4096));
    files[2].resize(1000);
    spans.assign(files.begin(), files.end());
    EXPECT_FALSE(orvale::load_roms(orvale::Model::SC55mk1, spans, &error));
    EXPECT_EQ(error.status, orvale::Status::FileSize);
    EXPECT_EQ(error.message, "FATAL ERROR: Failed to read the WaveRom1.");
    spans[0] = {};
    EXPECT_FALSE(orvale::load_roms(orvale::Model::SC55mk1, spans, &error));
    EXPECT_EQ(error.status, orvale::Status::MissingFile);
    EXPECT_EQ(error.message, "FATAL ERROR: One of required data ROM files is missing: sc55_rom1.bin.");
    EXPECT_STREQ(orvale_status_text(ORVALE_ERR_MISSING_FILE), "missing file");
}

TEST(Api, RomSetsOutliveTheirHandlesWhileAUnitHoldsThem) {
    orvale_roms* roms = nullptr;
    orvale_error error;
    ASSERT_EQ(orvale_roms_load(kRomDir.c_str(), ORVALE_MODEL_DETECT, &roms, &error), ORVALE_OK) << error.message;
    EXPECT_EQ(error.status, ORVALE_OK);
    orvale_unit* unit = nullptr;
    ASSERT_EQ(orvale_unit_create(roms, &unit, nullptr), ORVALE_OK);
    orvale_roms_free(roms);  // the unit keeps its own reference
    EXPECT_EQ(orvale_roms_model(orvale_unit_roms(unit)), ORVALE_MODEL_SC55MK1);
    std::vector<int16_t> frames(2 * 30000);
    orvale_unit_render_s16(unit, frames.data(), 30000);
    orvale_unit_destroy(unit);
}

}  // namespace
