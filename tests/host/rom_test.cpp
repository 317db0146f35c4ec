/*
 * Writes made-up ROM sets into temporary folders, runs them through detection, opening and
 * loading, and compares the resulting images with the ones the fixture works out by itself. The
 * descrambler is also driven alone, on buffers in memory. Most loading tests go through load(),
 * which opens the set first, hands the opened loader to rom_load_images with the model's flags,
 * and turns the outcome into a string that a test can compare. Tests of detection need no content,
 * so they put down empty files under the right names.
 */
#include "machine/rom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/rom_files.h"
#include "support/rom_fixture.h"

using orvale_test::FileForm;
using orvale_test::RomSetFixture;
using orvale_test::TempDir;

namespace {

// 1 MB is 2^20 bytes, the block inside which the wave ROM wiring permutes addresses. Bits 20 and
// up are left alone, so offsets built as n * kMB + x stay in their own megabyte.
constexpr size_t kMB = 0x100000;

// The loops over models walk this list, so a set left out of it is skipped by them without any
// failure.
const RomSet kAllSets[] = {RomSet::SC55mk2, RomSet::SC55st,  RomSet::SC55mk1, RomSet::CM300,   RomSet::JV880,
                           RomSet::SCB55,   RomSet::RLP3237, RomSet::SC155,   RomSet::SC155mk2};

// First differing offset of two buffers, or -1.
long first_difference(const uint8_t* a, const uint8_t* b, size_t n) {
    // Returns the offset, not just a yes or no, so that a failed comparison with -1 prints where
    // the buffers part.
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

// Compares whole images, including the part behind the end of a short file. A stale byte there
// counts as a difference just like a wrong byte from the file.
void expect_same_images(const RomImages& got, const RomImages& want, const std::string& what) {
// The sizeof covers the full image because the fields are arrays; with a pointer field it would
// give the pointer's size and compare a few bytes. #field puts the image's name into the failure
// message.
#define ORVALE_COMPARE(field) \
    EXPECT_EQ(first_difference(got.field, want.field, sizeof got.field), -1) << what << ": " #field
    ORVALE_COMPARE(rom1);
    ORVALE_COMPARE(rom2);
    ORVALE_COMPARE(waverom1);
    ORVALE_COMPARE(waverom2);
    ORVALE_COMPARE(waverom3);
    ORVALE_COMPARE(waverom_exp);
    ORVALE_COMPARE(waverom_card);
    ORVALE_COMPARE(sm_rom);
#undef ORVALE_COMPARE
    // A plain number and not an array, so it is compared apart from the images.
    EXPECT_EQ(got.rom2_mask, want.rom2_mask) << what;
}

// Checks for zeros without the fixture's expected images, so a mistake in those cannot hide stale
// bytes.
bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Opens and loads the fixture's set; returns the fatal line or "" and the
// "not found" lines in `info_text`.
std::string load(const RomSetFixture& fx, RomImages& images, std::string* info_text = nullptr) {
    RomLoader loader;
    // On this path neither `images` nor `info_text` is written, so a caller's string keeps what it
    // held before.
    if (!rom_open_set(loader, fx.dir(), fx.set())) return rom_missing_message(loader);
    // The loader prints its notes to a stream; a temporary file catches them so that tests can
    // compare the text.
    FILE* info = std::tmpfile();
    const char* failure = rom_load_images(loader, model_flags_for(fx.set()), images, info);
    // Has to come before fclose: the temporary file is gone once it is closed.
    if (info_text) *info_text = orvale_test::read_stream(info);
    std::fclose(info);
    // rom_load_images returns nullptr for success. Mapping that to "" lets tests compare strings
    // in both cases.
    return failure ? failure : "";
}

// Empty files are enough for detection, which goes by the files' presence and not their size or
// content.
void touch(const TempDir& dir, const std::vector<const char*>& names) {
    for (const char* n : names) orvale_test::write_file(dir.file(n), {});
}

}  // namespace

// ---------------------------------------------------------------------------
// Sets

TEST(RomSet, DisplayNames) {
    // Indexed by the numeric value of RomSet, so the order here has to follow the enum. The loop
    // runs to kRomSetCount, so a new set needs an entry here too, or the read goes past the array.
    const char* const names[] = {"SC-55mk2", "SC-55st",  "SC-55mk1", "CM-300/SCC-1", "JV-880",
                                 "SCB-55",   "RLP-3237", "SC-155",   "SC-155mk2"};
    for (int i = 0; i < kRomSetCount; ++i) EXPECT_STREQ(rom_set_name(static_cast<RomSet>(i)), names[i]);
}

TEST(RomSet, FlagsPerModel) {
    struct Case {
        RomSet set;
        // The rows below fill these by position, so the order of the fields matters.
        bool mk1, cm300, st, jv880, scb55, sc155, sub;
    };
    // Flags combine: CM-300 also counts as mk1, and SC-155 is mk1 plus sc155, while SC-155mk2 is
    // sc155 with a sub-MCU and no mk1. SCB-55 and RLP-3237 have equal flags, so code that sees
    // just the flags cannot tell them apart.
    const Case cases[] = {
        {RomSet::SC55mk2, 0, 0, 0, 0, 0, 0, 1},  {RomSet::SC55st, 0, 0, 1, 0, 0, 0, 1},
        {RomSet::SC55mk1, 1, 0, 0, 0, 0, 0, 0},  {RomSet::CM300, 1, 1, 0, 0, 0, 0, 0},
        {RomSet::JV880, 0, 0, 0, 1, 0, 0, 0},    {RomSet::SCB55, 0, 0, 0, 0, 1, 0, 0},
        {RomSet::RLP3237, 0, 0, 0, 0, 1, 0, 0},  {RomSet::SC155, 1, 0, 0, 0, 0, 1, 0},
        {RomSet::SC155mk2, 0, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const ModelFlags f = model_flags_for(c.set);
        const std::string what = rom_set_name(c.set);
        EXPECT_EQ(f.mk1, c.mk1) << what;
        EXPECT_EQ(f.cm300, c.cm300) << what;
        EXPECT_EQ(f.st, c.st) << what;
        EXPECT_EQ(f.jv880, c.jv880) << what;
        EXPECT_EQ(f.scb55, c.scb55) << what;
        EXPECT_EQ(f.sc155, c.sc155) << what;
        EXPECT_EQ(f.has_sub_mcu, c.sub) << what;
    }
}

// ---------------------------------------------------------------------------
// Descrambling

TEST(RomDescramble, EdgeCases) {
    // The destination starts at 0xEE so that a byte the descrambler skips is nonzero and spoils
    // the count at the end.
    std::vector<uint8_t> src(2 * kMB, 0), dest(2 * kMB, 0xEE);
    src[4] = 0x01;        // destination offset 1 reads source offset 4; 0x01 becomes 0x02
    src[kMB] = 0x02;      // offset 0x100000 maps to itself; 0x02 becomes 0x80
    src[kMB + 4] = 0xFF;  // all bits set stays all bits set
    rom_descramble(src.data(), dest.data(), dest.size());
    EXPECT_EQ(dest[1], 0x02);
    EXPECT_EQ(dest[kMB], 0x80);
    EXPECT_EQ(dest[kMB + 1], 0xFF);
    EXPECT_EQ(dest[0], 0x00);
    size_t nonzero = 0;
    // The comparison adds 1 for each nonzero byte. The three planted bytes give 3; any stray write
    // or untouched 0xEE would raise it.
    for (uint8_t b : dest) nonzero += b != 0;
    EXPECT_EQ(nonzero, 3u);  // every other byte came from a zero
}

TEST(RomDescramble, EachAddressAndDataBitAlone) {
    // Linear address bit k comes from chip address bit a(k), linear data bit
    // j from chip data bit m(j), as wired on the board.
    const int a[20] = {2, 0, 3, 4, 1, 9, 13, 10, 18, 17, 6, 15, 11, 16, 8, 5, 12, 7, 14, 19};
    // Worked through for 0x5A, which has bits 1, 3, 4 and 6 set: those feed linear bits 7, 6, 2
    // and 5, so the expected byte is 0xE4.
    const int m[8] = {2, 0, 4, 5, 7, 6, 3, 1};
    std::vector<uint8_t> src(kMB), dest(kMB);
    for (int k = 0; k < 20; ++k) {
        std::fill(src.begin(), src.end(), 0);
        // One byte at a power of two isolates one address line. For k = 0, a[0] is 2, so the byte
        // at chip offset 4 must arrive at linear offset 1; for k = 6 it goes from 0x2000 to 0x40.
        src[size_t{1} << a[k]] = 0x5A;
        rom_descramble(src.data(), dest.data(), kMB);
        uint8_t expected = 0;
        for (int j = 0; j < 8; ++j) expected |= ((0x5A >> m[j]) & 1) << j;
        EXPECT_EQ(dest[size_t{1} << k], expected) << "address bit " << k;
    }
    // 0x5A cannot reveal two set bits, or two clear bits, that have changed places. A single set
    // bit can: for j = 0 the source is 1 << 2 = 0x04 and the result must be 0x01.
    for (int j = 0; j < 8; ++j) {
        std::fill(src.begin(), src.end(), 0);
        src[0] = static_cast<uint8_t>(1 << m[j]);
        rom_descramble(src.data(), dest.data(), kMB);
        EXPECT_EQ(dest[0], 1 << j) << "data bit " << j;
    }
}

TEST(RomDescramble, UndoesTheWiringOfEveryMegabyte) {
    // 3 MB of linear data through the fixture's bit-by-bit scrambler and back;
    // bits 20 and up of the address stay in place.
    const std::vector<uint8_t> linear = orvale_test::pattern_bytes(3 * kMB, 77);
    const std::vector<uint8_t> chip = orvale_test::wave_scramble(linear);
    std::vector<uint8_t> dest(linear.size(), 0xEE);
    rom_descramble(chip.data(), dest.data(), dest.size());
    EXPECT_EQ(first_difference(dest.data(), linear.data(), dest.size()), -1);
    // Pins down the fixture's own direction: linear offset 1 of the third megabyte belongs at chip
    // offset 4 of that megabyte, not the reverse.
    EXPECT_EQ(chip[2 * kMB + 4], orvale_test::wave_chip_byte(linear[2 * kMB + 1]));
}

TEST(RomDescramble, PartialLengthWritesOnlyThatMuch) {
    // The source is a full megabyte although 1000 bytes are asked for, since low linear addresses
    // read from far up the chip: linear offset 256 comes from chip offset 0x40000. A caller must
    // supply the whole block even for a short length.
    const std::vector<uint8_t> src = orvale_test::pattern_bytes(kMB, 5);
    std::vector<uint8_t> dest(4096, 0xEE);
    rom_descramble(src.data(), dest.data(), 1000);
    // Checked backwards: each result byte is scrambled again and must equal the chip byte at the
    // offset the fixture computes for it.
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(orvale_test::wave_chip_byte(dest[i]),
                  src[orvale_test::wave_chip_offset(static_cast<uint32_t>(i))])
            << i;
    // The length bounds the writes exactly; a descrambler that rounds up to a larger block would
    // overwrite some 0xEE here.
    for (size_t i = 1000; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0xEE) << i;
}

// ---------------------------------------------------------------------------
// Autodetection

TEST(RomAutodetect, FirstCompleteSetInTableOrder) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        RomSet expected;
    };
    // SC55mk2 as the answer means either that its own files are complete or that no set is.
    // "SC-55st without sub-MCU ROM" is the second kind: it lacks rom_sm.bin for the one and
    // rom2.bin for the other. Detection also asks more of the JV-880 than opening does: without
    // the slot 4 expansion it is not recognised, though rom_open_set accepts it.
    const Case cases[] = {
        {"empty folder", {}, RomSet::SC55mk2},
        {"RLP-3237 needs three files",
         {"rlp3237_rom1.bin", "rlp3237_rom2.bin", "rlp3237_waverom1.bin"},
         RomSet::RLP3237},
        {"both ROM 2 files: SC-55mk2",
         {"rom1.bin", "rom2.bin", "rom2_st.bin", "waverom1.bin", "waverom2.bin", "rom_sm.bin"},
         RomSet::SC55mk2},
        {"SC-55st",
         {"rom1.bin", "rom2_st.bin", "waverom1.bin", "waverom2.bin", "rom_sm.bin"},
         RomSet::SC55st},
        {"SC-55st without sub-MCU ROM",
         {"rom1.bin", "rom2_st.bin", "waverom1.bin", "waverom2.bin"},
         RomSet::SC55mk2},
        {"SC-55mk1",
         {"sc55_rom1.bin", "sc55_rom2.bin", "sc55_waverom1.bin", "sc55_waverom2.bin", "sc55_waverom3.bin"},
         RomSet::SC55mk1},
        {"CM-300",
         {"cm300_rom1.bin", "cm300_rom2.bin", "cm300_waverom1.bin", "cm300_waverom2.bin",
          "cm300_waverom3.bin"},
         RomSet::CM300},
        {"mk1 and CM-300 together: mk1 comes first",
         {"cm300_rom1.bin", "cm300_rom2.bin", "cm300_waverom1.bin", "cm300_waverom2.bin",
          "cm300_waverom3.bin", "sc55_rom1.bin", "sc55_rom2.bin", "sc55_waverom1.bin", "sc55_waverom2.bin",
          "sc55_waverom3.bin"},
         RomSet::SC55mk1},
        {"JV-880 without PCM card: slot 5 is never tried",
         {"jv880_rom1.bin", "jv880_rom2.bin", "jv880_waverom1.bin", "jv880_waverom2.bin",
          "jv880_waverom_expansion.bin"},
         RomSet::JV880},
        {"JV-880 without expansion: slot 4 is tried",
         {"jv880_rom1.bin", "jv880_rom2.bin", "jv880_waverom1.bin", "jv880_waverom2.bin",
          "jv880_waverom_pcmcard.bin"},
         RomSet::SC55mk2},
        {"SCB-55",
         {"scb55_rom1.bin", "scb55_rom2.bin", "scb55_waverom1.bin", "scb55_waverom2.bin"},
         RomSet::SCB55},
        {"SCB-55 short of one file",
         {"scb55_rom1.bin", "scb55_rom2.bin", "scb55_waverom1.bin"},
         RomSet::SC55mk2},
        {"SC-155",
         {"sc155_rom1.bin", "sc155_rom2.bin", "sc155_waverom1.bin", "sc155_waverom2.bin",
          "sc155_waverom3.bin"},
         RomSet::SC155},
        {"SCB-55 and RLP-3237: SCB-55 comes first",
         {"rlp3237_rom1.bin", "rlp3237_rom2.bin", "rlp3237_waverom1.bin", "scb55_rom1.bin", "scb55_rom2.bin",
          "scb55_waverom1.bin", "scb55_waverom2.bin"},
         RomSet::SCB55},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so files from an earlier case cannot complete a later set.
        TempDir dir("orvale-detect-");
        touch(dir, c.files);
        EXPECT_EQ(rom_autodetect(dir.path()), c.expected) << c.what;
    }
}

TEST(RomAutodetect, SetsWrittenByTheFixtureAreRecognised) {
    // Every set but SC-155mk2, whose files are those of the SC-55mk2.
    for (RomSet set : kAllSets) {
        // The fixture writes the optional JV-880 files by default, so that set has the slot 4 file
        // detection looks for.
        RomSetFixture fx(set);
        fx.write();
        const RomSet expected = set == RomSet::SC155mk2 ? RomSet::SC55mk2 : set;
        EXPECT_EQ(rom_autodetect(fx.dir()), expected) << rom_set_name(set);
    }
}

TEST(RomAutodetect, DirectoryIsNoFile) {
    TempDir dir("orvale-detect-");
    // Two of the three RLP-3237 files are real, so the answer hangs on the third name alone. The
    // directory does not count, and detection falls back to SC-55mk2.
    touch(dir, {"rlp3237_rom1.bin", "rlp3237_rom2.bin"});
    orvale_test::make_directory(dir.file("rlp3237_waverom1.bin"));
    EXPECT_EQ(rom_autodetect(dir.path()), RomSet::SC55mk2);
}

// ---------------------------------------------------------------------------
// Opening

TEST(RomOpenSet, MissingFilesOfAnEmptyFolder) {
    // The folder name holds spaces and a two-byte UTF-8 letter, which must reach the message
    // unchanged.
    TempDir dir("orvale missing \xC3\xA9 ");
    RomLoader loader;
    EXPECT_FALSE(rom_open_set(loader, dir.path(), RomSet::SC55mk2));
    const std::string d = dir.path();
    EXPECT_EQ(rom_missing_message(loader), "FATAL ERROR: One of required data ROM files is missing: " + d +
                                               "/rom1.bin, " + d + "/rom2.bin, " + d + "/waverom1.bin, " + d +
                                               "/waverom2.bin, " + d + "/rom_sm.bin.\n");
    // With no file found, no slot may hold a handle.
    for (FILE* f : loader.files) EXPECT_EQ(f, nullptr);
}

TEST(RomOpenSet, OnlyTheFailedSlotsAreListed) {
    RomSetFixture fx(RomSet::SC55mk1);
    // Three ways for a slot to fail, between two good ones. On POSIX, opening a FIFO for reading
    // normally waits for a writer, so slot 2 also shows that the loader does not hang on one.
    fx.form(1, FileForm::Missing).form(2, FileForm::Fifo).form(3, FileForm::Directory).write();
    RomLoader loader;
    EXPECT_FALSE(rom_open_set(loader, fx.dir(), RomSet::SC55mk1));
    // The list is the bare paths joined by ", ". rom_missing_message adds the text in front and
    // the full stop and newline behind.
    EXPECT_EQ(loader.missing, fx.file_path(1) + ", " + fx.file_path(2) + ", " + fx.file_path(3));
    // A failed open keeps the files it did open, so the caller has to call rom_close_files on this
    // path too.
    EXPECT_NE(loader.files[0], nullptr);
    EXPECT_NE(loader.files[4], nullptr);
    rom_close_files(loader);
    for (FILE* f : loader.files) EXPECT_EQ(f, nullptr);
    rom_close_files(loader);  // a second time is harmless
}

TEST(RomOpenSet, Jv880OptionalSlots) {
    // Without the optional files the set is complete; they are still listed.
    RomSetFixture fx(RomSet::JV880);
    fx.form(4, FileForm::Missing).form(5, FileForm::Missing).write();
    RomLoader loader;
    EXPECT_TRUE(rom_open_set(loader, fx.dir(), RomSet::JV880));
    // The list is not empty although the open succeeded. The return value decides, not whether
    // `missing` has text in it.
    EXPECT_EQ(loader.missing, fx.file_path(4) + ", " + fx.file_path(5));
    rom_close_files(loader);  // (Windows removes no file that is still open)

    // A required file missing as well: the message names the optional ones too.
    fx.form(0, FileForm::Missing).write();
    // A separate loader, so nothing from the first open can be mistaken for part of this list.
    RomLoader loader2;
    EXPECT_FALSE(rom_open_set(loader2, fx.dir(), RomSet::JV880));
    EXPECT_EQ(rom_missing_message(loader2),
              "FATAL ERROR: One of required data ROM files is missing: " + fx.file_path(0) + ", " +
                  fx.file_path(4) + ", " + fx.file_path(5) + ".\n");
}

// ---------------------------------------------------------------------------
// Loading

TEST(RomLoad, RoundTripForEveryModel) {
    for (RomSet set : kAllSets) {
        RomSetFixture fx(set);
        // The seed differs per set: the JV-880, value 4, gets 41. Data carried over from another
        // model would therefore not match.
        fx.fill_patterns(static_cast<uint32_t>(set) * 10 + 1).write();
        // On the heap because the images come to many megabytes, too much for a usual stack.
        auto images = std::make_shared<RomImages>();
        std::memset(images.get(), 0xCC, sizeof *images);  // the loader clears what it does not fill
        std::string info;
        ASSERT_EQ(load(fx, *images, &info), "") << rom_set_name(set);
        expect_same_images(*images, *fx.expected_images(), rom_set_name(set));
        // 0x80000 - 1: the fixture's default ROM 2 fills 512 KB for each model.
        EXPECT_EQ(images->rom2_mask, 0x7FFFFu);
        EXPECT_EQ(info, "") << rom_set_name(set);
    }
}

TEST(RomLoad, SizeRules) {
    struct Case {
        const char* what;
        RomSet set;
        // What a slot holds depends on the model: slot 4 is the sub-MCU ROM of an SC-55st but wave
        // ROM 3 of an SC-55mk1.
        int slot;
        size_t size;
        const char* failure;  // nullptr: loads
    };
    // Wave ROMs, ROM 1 and the sub-MCU ROM have a minimum size, and extra bytes are ignored:
    // 0x7FFF is too short for ROM 1, 0x9000 loads. ROM 2 is different: it takes exactly 256 KB, or
    // 512 KB and more. One byte over 256 KB fails, since the read then ends between the two
    // accepted sizes. Wave ROM minimums depend on the model: 1 MB suffices for wave ROM 1 of an
    // mk1 but not of a JV-880.
    const Case cases[] = {
        {"ROM 1 one byte short", RomSet::RLP3237, 0, 0x7FFF, "FATAL ERROR: Failed to read the mcu ROM1.\n"},
        {"ROM 1 empty", RomSet::RLP3237, 0, 0, "FATAL ERROR: Failed to read the mcu ROM1.\n"},
        {"ROM 1 longer", RomSet::RLP3237, 0, 0x9000, nullptr},
        {"ROM 2 of 300 KB", RomSet::RLP3237, 1, 300 * 1024, "FATAL ERROR: Failed to read the mcu ROM2.\n"},
        {"ROM 2 of 256 KB", RomSet::RLP3237, 1, 0x40000, nullptr},
        {"ROM 2 of 256 KB + 1", RomSet::RLP3237, 1, 0x40001, "FATAL ERROR: Failed to read the mcu ROM2.\n"},
        {"ROM 2 of 512 KB - 1", RomSet::RLP3237, 1, 0x7FFFF, "FATAL ERROR: Failed to read the mcu ROM2.\n"},
        {"ROM 2 of 600 KB", RomSet::RLP3237, 1, 600 * 1024, nullptr},
        {"ROM 2 of 128 KB", RomSet::RLP3237, 1, 0x20000, "FATAL ERROR: Failed to read the mcu ROM2.\n"},
        {"ROM 2 empty", RomSet::RLP3237, 1, 0, "FATAL ERROR: Failed to read the mcu ROM2.\n"},
        {"wave ROM 1 short", RomSet::RLP3237, 2, 2 * kMB - 1, "FATAL ERROR: Failed to read the WaveRom1.\n"},
        {"wave ROM 1 longer", RomSet::RLP3237, 2, 3 * kMB, nullptr},
        {"SC-55mk2 wave ROM 2 short", RomSet::SC55mk2, 3, kMB - 1,
         "FATAL ERROR: Failed to read the WaveRom2.\n"},
        {"SC-55mk2 wave ROM 2 of 2 MB", RomSet::SC55mk2, 3, 2 * kMB, nullptr},
        {"sub-MCU ROM short", RomSet::SC55st, 4, 0xFFF, "FATAL ERROR: Failed to read the sub mcu ROM.\n"},
        {"sub-MCU ROM longer", RomSet::SC55st, 4, 0x2000, nullptr},
        {"SCB-55 wave ROM 2 short", RomSet::SCB55, 3, 0x8000, "FATAL ERROR: Failed to read the WaveRom2.\n"},
        {"mk1 wave ROM 1 short", RomSet::SC55mk1, 2, kMB - 1, "FATAL ERROR: Failed to read the WaveRom1.\n"},
        {"mk1 wave ROM 2 short", RomSet::CM300, 3, 4096, "FATAL ERROR: Failed to read the WaveRom2.\n"},
        {"mk1 wave ROM 3 short", RomSet::SC155, 4, kMB / 2, "FATAL ERROR: Failed to read the WaveRom3.\n"},
        {"mk1 wave ROM 3 empty", RomSet::SC55mk1, 4, 0, "FATAL ERROR: Failed to read the WaveRom3.\n"},
        {"mk1 wave ROM 3 longer", RomSet::SC55mk1, 4, 2 * kMB, nullptr},
        {"JV-880 wave ROM 1 of 1 MB", RomSet::JV880, 2, kMB, "FATAL ERROR: Failed to read the WaveRom1.\n"},
        {"JV-880 wave ROM 2 short", RomSet::JV880, 3, 2 * kMB - 1,
         "FATAL ERROR: Failed to read the WaveRom2.\n"},
    };
    for (const Case& c : cases) {
        RomSetFixture fx(c.set);
        fx.fill_patterns(3).resize(c.slot, c.size).write();
        RomImages* images = new RomImages;
        const std::string failure = load(fx, *images);
        // After a failure just the message is checked; the images may be partly filled and nothing
        // is expected of them.
        if (c.failure) {
            EXPECT_EQ(failure, c.failure) << c.what;
        } else {
            EXPECT_EQ(failure, "") << c.what;
            expect_same_images(*images, *fx.expected_images(), c.what);
        }
        // Reached in each round because the checks above are EXPECT; an ASSERT would return from
        // the test and leak the images.
        delete images;
    }
}

TEST(RomLoad, Rom2MaskFollowsTheBytesRead) {
    RomSetFixture fx(RomSet::RLP3237);
    fx.fill_patterns(9).resize(1, 0x40000).write();
    auto images = std::make_shared<RomImages>();
    ASSERT_EQ(load(fx, *images), "");
    // The mask is the number of bytes used minus one: 0x40000 - 1 = 0x3FFFF. ANDing 0x40010 with
    // it gives 0x10, back inside the loaded half.
    EXPECT_EQ(images->rom2_mask, 0x3FFFFu);
    EXPECT_TRUE(all_zero(images->rom2 + 0x40000, 0x40000));

    // The same images are loaded again, so the smaller mask and the zeroed upper half from the
    // first load must both be replaced.
    fx.resize(1, 600 * 1024).write();
    ASSERT_EQ(load(fx, *images), "");
    EXPECT_EQ(images->rom2_mask, 0x7FFFFu);
    // The file has 614400 bytes, of which the first 524288 go into the image.
    EXPECT_EQ(first_difference(images->rom2, fx.slot(1).content.data(), 0x80000), -1);
}

TEST(RomLoad, OnlyTheFirstFailureIsReported) {
    RomSetFixture fx(RomSet::SC55mk1);
    // Ten bytes are too few for these ROMs, but the files exist, so opening succeeds and the
    // failure comes from loading.
    fx.resize(2, 10).resize(3, 10).resize(4, 10).write();
    RomImages* images = new RomImages;
    EXPECT_EQ(load(fx, *images), "FATAL ERROR: Failed to read the WaveRom1.\n");
    // Slot 1 is now short as well and is reported in place of wave ROM 1, which shows that an
    // earlier slot's failure wins.
    fx.resize(1, 10).write();
    EXPECT_EQ(load(fx, *images), "FATAL ERROR: Failed to read the mcu ROM2.\n");
    delete images;
}

TEST(RomLoad, Jv880WithoutOptionalFiles) {
    RomSetFixture fx(RomSet::JV880);
    fx.fill_patterns(21).form(4, FileForm::Missing).form(5, FileForm::Missing).write();
    auto images = std::make_shared<RomImages>();
    std::string info;
    ASSERT_EQ(load(fx, *images, &info), "");
    // Each absent optional file gives one line, in slot order, and loading still succeeds.
    EXPECT_EQ(info, "WaveRom EXP not found, skipping it.\nWaveRom PCM not found, skipping it.\n");
    expect_same_images(*images, *fx.expected_images(), "JV-880 without options");
    EXPECT_TRUE(all_zero(images->waverom_exp, sizeof images->waverom_exp));
    EXPECT_TRUE(all_zero(images->waverom_card, sizeof images->waverom_card));
}

TEST(RomLoad, Jv880OptionalFilesEmptyOrDirectory) {
    RomSetFixture fx(RomSet::JV880);
    // An empty file and a directory are to be treated like missing files: the same notes, zeroed
    // images and no failure.
    fx.fill_patterns(22).resize(4, 0).form(5, FileForm::Directory).write();
    auto images = std::make_shared<RomImages>();
    std::string info;
    ASSERT_EQ(load(fx, *images, &info), "");
    EXPECT_EQ(info, "WaveRom EXP not found, skipping it.\nWaveRom PCM not found, skipping it.\n");
    EXPECT_TRUE(all_zero(images->waverom_exp, sizeof images->waverom_exp));
    EXPECT_TRUE(all_zero(images->waverom_card, sizeof images->waverom_card));
}

TEST(RomLoad, Jv880ShortOptionalFilesLeaveZerosNotStaleBytes) {
    // The expansion fills the staging buffer with 8 MB of pattern; the short
    // card that follows must not pick any of it up, and neither must the
    // short expansion from the wave ROMs read before it.
    RomSetFixture fx(RomSet::JV880);
    // Short optional files are accepted, unlike short required ones. The extra 12345 bytes make
    // the expansion end inside a scrambled megabyte instead of on its edge.
    fx.fill_patterns(23).resize(4, 3 * kMB + 12345).resize(5, 1000).write();
    auto images = std::make_shared<RomImages>();
    std::string info;
    ASSERT_EQ(load(fx, *images, &info), "");
    // A file with some bytes in it counts as found, however short, so no note is printed.
    EXPECT_EQ(info, "");
    expect_same_images(*images, *fx.expected_images(), "JV-880 short options");

    // Count by hand: exactly `size` bytes of each image come from its file.
    auto from_file = [](size_t length, size_t size) {
        // Counts the linear offsets whose chip offset lies inside the file. The bytes of a short
        // file do not form a run at the start of the image: chip offset 32 lands at linear offset
        // 32768, so zeros lie between file bytes.
        size_t n = 0;
        for (size_t i = 0; i < length; ++i)
            n += orvale_test::wave_chip_offset(static_cast<uint32_t>(i)) < size;
        return n;
    };
    // The address map is one to one, so the count has to equal the file size. Any other number
    // would mean that two linear offsets share a chip offset.
    EXPECT_EQ(from_file(8 * kMB, 3 * kMB + 12345), 3 * kMB + 12345);
    EXPECT_EQ(from_file(2 * kMB, 1000), 1000u);
    size_t nonzero_card = 0;
    for (uint8_t b : images->waverom_card) nonzero_card += b != 0;
    // More than 1000 nonzero bytes could not have come from a 1000-byte file and would have to be
    // left over from an earlier read.
    EXPECT_LE(nonzero_card, 1000u);
    EXPECT_GT(nonzero_card, 900u);  // the pattern has few zeros
}

TEST(RomLoad, Scb55SecondWaveRomGoesToWaveRom3) {
    for (RomSet set : {RomSet::SCB55, RomSet::SC55mk2}) {
        RomSetFixture fx(set);
        fx.fill_patterns(31).write();
        auto images = std::make_shared<RomImages>();
        ASSERT_EQ(load(fx, *images), "");
        // Slot content is kept in linear order, so it can be compared with a loaded image
        // directly.
        const std::vector<uint8_t>& linear = fx.slot(3).content;
        if (set == RomSet::SCB55) {
            // Slot 3 is wave ROM 2 in the file names of both sets, but for the SCB-55 its data
            // goes into waverom3 and waverom2 stays zero.
            EXPECT_EQ(first_difference(images->waverom3, linear.data(), kMB), -1);
            EXPECT_TRUE(all_zero(images->waverom2, sizeof images->waverom2));
        } else {
            EXPECT_EQ(first_difference(images->waverom2, linear.data(), kMB), -1);
            EXPECT_TRUE(all_zero(images->waverom3, sizeof images->waverom3));
            // The waverom2 image has room for the JV-880's 2 MB; a 1 MB ROM leaves the upper half
            // zero and is not repeated there.
            EXPECT_TRUE(all_zero(images->waverom2 + kMB, kMB));
            // The sub-MCU ROM is program data and reaches its image without descrambling.
            EXPECT_EQ(first_difference(images->sm_rom, fx.slot(4).content.data(), 0x1000), -1);
        }
    }
}

TEST(RomLoad, LoadersAreIndependent) {
    RomSetFixture a(RomSet::RLP3237), b(RomSet::SC55mk1);
    a.fill_patterns(41).write();
    b.fill_patterns(42).write();
    // Both sets are opened before either is loaded, so handles kept in shared state would be
    // overwritten by the second open.
    RomLoader la, lb;
    ASSERT_TRUE(rom_open_set(la, a.dir(), a.set()));
    ASSERT_TRUE(rom_open_set(lb, b.dir(), b.set()));
    auto ia = std::make_shared<RomImages>(), ib = std::make_shared<RomImages>();
    // Loaded in the opposite order to the opening, and compared after both loads, so a load that
    // touched the other's files or images would show.
    EXPECT_EQ(rom_load_images(lb, model_flags_for(b.set()), *ib), nullptr);
    EXPECT_EQ(rom_load_images(la, model_flags_for(a.set()), *ia), nullptr);
    expect_same_images(*ia, *a.expected_images(), "RLP-3237");
    expect_same_images(*ib, *b.expected_images(), "SC-55mk1");
}
