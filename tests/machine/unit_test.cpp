// The public library API on the demo ROM set: frames independent of block sizes and
// sample type, units on several threads sharing one set of images, a MIDI queue that
// never overruns, the LCD after start-up, buttons, diagnostics, and ROM errors.
#include <gtest/gtest.h>
#include "machine/unit_access.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "machine/emulator.h"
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

// Renders the tune in blocks of `block` frames (cut short where a cue falls due).
template <typename Sample>
std::vector<Sample> render_tune(orvale::Unit& unit, size_t block) {
    std::vector<Sample> out(2 * kTuneFrames);
    uint64_t frame = 0;
    size_t next = 0;
    while (frame < kTuneFrames) {
        while (next < kTune.size() && kTune[next].frame == frame) {
            EXPECT_EQ(unit.post_midi(kTune[next].bytes.data(), kTune[next].bytes.size()),
                      kTune[next].bytes.size());
            ++next;
        }
        uint64_t n = std::min<uint64_t>(block, kTuneFrames - frame);
        if (next < kTune.size()) n = std::min(n, kTune[next].frame - frame);
        unit.render(out.data() + 2 * frame, size_t(n));
        frame += n;
    }
    return out;
}

TEST(UnitApi, OpensTheDemoSetAndTellsWhatItIs) {
    std::string error;
    auto unit = orvale::Unit::open(kRomDir, std::nullopt, &error);
    ASSERT_TRUE(unit) << error;
    EXPECT_EQ(unit->model(), orvale::Model::SC55mk1);
    EXPECT_STREQ(unit->name(), "SC-55mk1");
    EXPECT_EQ(unit->sample_rate(), 64000u);
    EXPECT_TRUE(unit->has_text_lcd());
    // The short names round-trip for every model.
    for (int i = 0; i < orvale::kModelCount; ++i)
        EXPECT_EQ(orvale::model_from_key(orvale::model_key(orvale::Model(i))), orvale::Model(i));
    EXPECT_FALSE(orvale::model_from_key("sc88"));
}

TEST(UnitApi, FramesDoNotDependOnBlockSizesOrSampleType) {
    auto roms = demo_roms();
    ASSERT_TRUE(roms);
    auto reference_unit = orvale::Unit::create(roms);
    const std::vector<int16_t> reference = render_tune<int16_t>(*reference_unit, 4096);
    // The tune is heard: the chord after its note-ons is far from silence.
    int peak = 0;
    for (size_t i = 2 * 21000; i < 2 * 33000; ++i) peak = std::max(peak, std::abs(int(reference[i])));
    EXPECT_GT(peak, 1000);

    for (size_t block : {size_t(1), size_t(7), size_t(4096)}) {
        auto unit = orvale::Unit::create(roms);
        EXPECT_EQ(render_tune<int16_t>(*unit, block), reference) << "block " << block;
    }
    auto unit = orvale::Unit::create(roms);
    const std::vector<float> floats = render_tune<float>(*unit, 7);
    ASSERT_EQ(floats.size(), reference.size());
    for (size_t i = 0; i < floats.size(); ++i) ASSERT_EQ(floats[i], float(reference[i]) / 32768.0f) << i;
}

TEST(UnitThreads, TwoUnitsOnTwoThreadsSharingImagesMatchOneAlone) {
    auto roms = demo_roms();
    ASSERT_TRUE(roms);
    auto alone = orvale::Unit::create(roms);
    const std::vector<int16_t> reference = render_tune<int16_t>(*alone, 512);
    std::vector<int16_t> a, b;
    auto ua = orvale::Unit::create(roms), ub = orvale::Unit::create(roms);
    EXPECT_EQ(ua->roms().images(), ub->roms().images());  // one set of images
    std::thread ta([&] { a = render_tune<int16_t>(*ua, 300); });
    std::thread tb([&] { b = render_tune<int16_t>(*ub, 1000); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, reference);
    EXPECT_EQ(b, reference);
}

TEST(UnitApi, AFullQueueAcceptsNothingAndLosesNothing) {
    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    std::vector<uint8_t> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    // 8191 bytes fit (8192 pending would look like an empty queue), then nothing.
    EXPECT_EQ(unit->midi_room(), 8191u);
    EXPECT_EQ(unit->post_midi(bytes.data(), bytes.size()), 8191u);
    EXPECT_EQ(unit->midi_room(), 0u);
    EXPECT_EQ(unit->post_midi(bytes.data() + 8191, 1809), 0u);
    const MidiQueue& q = unit->machine().midi;
    ASSERT_EQ(q.read_pos.load(), 0u);
    for (uint32_t i = 0; i < 8191; ++i) ASSERT_EQ(q.bytes[i].load(), bytes[i]) << i;
    // Once the firmware has read some, exactly that many more are taken, in order.
    std::vector<int16_t> frames(2 * 2000);
    unit->render(frames.data(), 2000);
    const size_t taken = q.read_pos.load();
    ASSERT_GT(taken, 0u);
    EXPECT_EQ(unit->post_midi(bytes.data() + 8191, 1809), std::min<size_t>(taken, 1809));
    EXPECT_EQ(q.bytes[8191].load(), bytes[8191]);
}

TEST(UnitApi, LcdTextAndPictureAfterStartUp) {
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
}

TEST(UnitApi, ButtonsByName) {
    auto unit = orvale::Unit::create(demo_roms());
    ASSERT_TRUE(unit);
    const std::atomic<uint32_t>& mask = unit->machine().buttons.bits;
    EXPECT_TRUE(unit->press("q"));  // Q drives bit 0
    EXPECT_TRUE(unit->press("R"));  // R drives bit 22
    EXPECT_EQ(mask.load(), (1u << 0) | (1u << 22));
    EXPECT_TRUE(unit->release("Q"));
    EXPECT_EQ(mask.load(), 1u << 22);
    EXPECT_FALSE(unit->press("Tab"));  // a JV-880 button only
    EXPECT_EQ(orvale::Unit::button_names(orvale::Model::SC55mk1).size(), 19u);
    EXPECT_EQ(orvale::Unit::button_names(orvale::Model::JV880).size(), 16u);
}

TEST(UnitApi, DiagnosticsGoWhereTheyAreSent) {
    // The machine's own lines (what emu_printf writes for an unanswered bus access)
    // reach the callback whole, or nowhere.
    auto roms = demo_roms();
    ASSERT_TRUE(roms);
    auto unit = orvale::Unit::create(roms);
    std::vector<std::string> lines;
    unit->set_diagnostics(
        [](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
        &lines);
    emu_printf(unit->machine(), "Unknown read %x\n", 0x12345);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unknown read 12345\n");
    unit->set_diagnostics(nullptr, nullptr);  // discarded
    emu_printf(unit->machine(), "Unknown read %x\n", 1);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(UnitApi, MissingFileOrBadImageIsAnErrorNamingIt) {
    TempDir dir;
    // Every demo file but wave ROM 2.
    for (int slot = 0; slot < orvale::kRomSlotCount; ++slot) {
        const char* name = orvale::model_file_name(orvale::Model::SC55mk1, slot);
        if (!name || slot == 3) continue;
        write_file(dir.path() + "/" + name, read_file(kRomDir + "/" + name));
    }
    std::string error;
    EXPECT_FALSE(orvale::Unit::open(dir.path(), orvale::Model::SC55mk1, &error));
    EXPECT_EQ(error, "FATAL ERROR: One of required data ROM files is missing: " + dir.path() +
                         "/sc55_waverom2.bin.");

    // From memory: the same files, one short.
    std::vector<std::vector<uint8_t>> files(orvale::kRomSlotCount);
    for (int slot = 0; slot < 5; ++slot)
        files[size_t(slot)] =
            read_file(kRomDir + "/" + orvale::model_file_name(orvale::Model::SC55mk1, slot));
    std::vector<std::span<const uint8_t>> spans(files.begin(), files.end());
    auto roms = orvale::load_roms(orvale::Model::SC55mk1, spans, &error);
    ASSERT_TRUE(roms) << error;
    // The in-memory images are the ones the directory gives.
    auto from_dir = demo_roms();
    EXPECT_EQ(std::memcmp(roms->images().get(), from_dir->images().get(), sizeof(RomImages)), 0);
    files[2].resize(1000);
    spans.assign(files.begin(), files.end());
    EXPECT_FALSE(orvale::load_roms(orvale::Model::SC55mk1, spans, &error));
    EXPECT_EQ(error, "FATAL ERROR: Failed to read the WaveRom1.");
    spans[0] = {};
    EXPECT_FALSE(orvale::load_roms(orvale::Model::SC55mk1, spans, &error));
    EXPECT_EQ(error, "FATAL ERROR: One of required data ROM files is missing: sc55_rom1.bin.");
}

}  // namespace
