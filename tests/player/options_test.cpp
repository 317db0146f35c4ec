/*
 * Feeds argument lists to the command-line parser and compares the Options it fills in with what
 * each list should give. In the first table a row carries a function that edits a default Options
 * into the expected one, so it states only the differences. The second table spells out the live
 * player's fields as plain values, and the remaining tests pin the defaults, the usage text and
 * the ROM directory option. Every table row is parsed into a fresh Options, so no row depends on
 * the one before it.
 */
#include "player/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "support/rom_fixture.h"
#include "usage_text.h"

namespace {

struct OptionCase {
    std::vector<const char*> args;         // after the program name
    // Null in the help rows. The loop skips those before calling it, since calling an empty
    // std::function throws.
    std::function<void(Options&)> expect;  // applied to the defaults
    bool help = false;
};

// Returns the parser's own result, which is true when help was asked for. The program name goes in
// front because the parser is handed a full argv. No null pointer ends the vector, so the count is
// the only bound the parser gets.
bool parse(const std::vector<const char*>& args, Options& opts) {
    std::vector<const char*> argv{"orvale-sc55"};
    argv.insert(argv.end(), args.begin(), args.end());
    return options_parse(static_cast<int>(argv.size()), argv.data(), opts);
}

// Brackets keep blanks and empty arguments visible in a failure message: {"-p:4", "-p:x"} gives "
// [-p:4] [-p:x]", and an empty argument shows as " []".
std::string describe(const std::vector<const char*>& args) {
    std::string s;
    for (const char* a : args) s += std::string(" [") + a + "]";
    return s.empty() ? " (none)" : s;
}

// Naming a ROM set also turns autodetection off, so a row for such an option must expect both
// fields to move.
void set(Options& o, RomSet s) {
    o.rom_set = s;
    o.autodetect = false;
}

}  // namespace

TEST(Options, TableOfArgumentLists) {
    const OptionCase cases[] = {
        // Defaults: autodetect, port 0, default device, 512 x 32.
        {{}, [](Options&) {}},
        // The integer rule.
        {{"-p:5"}, [](Options& o) { o.midi_port = 5; }},
        {{"-p: \t7"}, [](Options& o) { o.midi_port = 7; }},
        {{"-p:+3"}, [](Options& o) { o.midi_port = 3; }},
        {{"-p:12abc"}, [](Options& o) { o.midi_port = 12; }},
        {{"-p:abc"}, [](Options& o) { o.midi_port = 0; }},
        {{"-p:"}, [](Options& o) { o.midi_port = 0; }},
        {{"-p:-"}, [](Options& o) { o.midi_port = 0; }},
        {{"-p:4", "-p:x"}, [](Options& o) { o.midi_port = 0; }},  // later wins, even as 0
        {{"-p:-1"}, [](Options& o) { o.midi_port = 0xFFFFFFFFu; }},
        {{"-p:1 2"}, [](Options& o) { o.midi_port = 1; }},
        {{"-a:3"}, [](Options& o) { o.audio_device = 3; }},
        {{"-a:-2"}, [](Options& o) { o.audio_device = -2; }},
        {{"-a:  9z"}, [](Options& o) { o.audio_device = 9; }},
        {{"-a:99999999999"}, [](Options& o) { o.audio_device = INT32_MAX; }},
        {{"-a:-99999999999"}, [](Options& o) { o.audio_device = INT32_MIN; }},
        {{"-a:-2147483648"}, [](Options& o) { o.audio_device = INT32_MIN; }},
        {{"-p:7x", "-a:"},
         [](Options& o) {
             // Reading stops at the x, which leaves 7. A bare "-a:" stores 0 and does not fall
             // back to the default device, -1.
             o.midi_port = 7;
             o.audio_device = 0;
         }},
        // -ab: size and count, then the validity reset of both.
        {{"-ab:256:16"},
         [](Options& o) {
             o.page_size = 256;
             o.page_count = 16;
         }},
        {{"-ab:0"}, [](Options&) {}},
        {{"-ab:100:0"}, [](Options&) {}},
        {{"-ab:256"}, [](Options& o) { o.page_size = 256; }},
        {{"-ab:256:"}, [](Options& o) { o.page_size = 256; }},
        {{"-ab:100:8", "-ab:256:"},
         [](Options& o) {
             // An empty count keeps the 8 set by the earlier option. It differs from "64:x" below,
             // where text without digits counts as 0 and resets both fields.
             o.page_size = 256;
             o.page_count = 8;
         }},
        {{"-ab:100:8", "-ab:256"},
         [](Options& o) {
             o.page_size = 256;
             o.page_count = 8;
         }},
        {{"-ab:100:8", "-ab:"},
         [](Options& o) {
             // With nothing after the colon neither field changes, so 100 x 8 stays. An explicit
             // "-ab:0" in its place brings back 512 x 32.
             o.page_size = 100;
             o.page_count = 8;
         }},
        {{"-ab:100:8", "-ab:0"}, [](Options&) {}},     // both go back, not only the size
        {{"-ab:100:8", "-ab:64:x"}, [](Options&) {}},  // a count with no digits is 0
        {{"-ab:-5:8"}, [](Options&) {}},
        {{"-ab:64:8:9"},
         [](Options& o) {
             // The count is read from "8:9" and stops at the second colon, giving 8.
             o.page_size = 64;
             o.page_count = 8;
         }},  // after the first ':'
        {{"-ab: 64x:+3"},
         [](Options& o) {
             // Both halves follow the integer rule: leading blanks and a plus sign are accepted,
             // and trailing text is dropped.
             o.page_size = 64;
             o.page_count = 3;
         }},
        {{"-ab:x"}, [](Options&) {}},
        {{"-ab"}, [](Options&) {}},  // no colon: no option at all
        {{"-ab12"}, [](Options&) {}},
        {{"-a:5:6"}, [](Options& o) { o.audio_device = 5; }},
        // ROM-set options: exact names, the last one wins.
        {{"-mk2"}, [](Options& o) { set(o, RomSet::SC55mk2); }},
        {{"-st"}, [](Options& o) { set(o, RomSet::SC55st); }},
        {{"-mk1"}, [](Options& o) { set(o, RomSet::SC55mk1); }},
        {{"-cm300"}, [](Options& o) { set(o, RomSet::CM300); }},
        {{"-jv880"}, [](Options& o) { set(o, RomSet::JV880); }},
        {{"-scb55"}, [](Options& o) { set(o, RomSet::SCB55); }},
        {{"-rlp3237"}, [](Options& o) { set(o, RomSet::RLP3237); }},
        {{"-sc155"}, [](Options& o) { set(o, RomSet::SC155); }},
        {{"-sc155mk2"}, [](Options& o) { set(o, RomSet::SC155mk2); }},
        {{"-mk1", "-jv880"}, [](Options& o) { set(o, RomSet::JV880); }},
        {{"-jv880", "-mk2"}, [](Options& o) { set(o, RomSet::SC55mk2); }},
        // Reset modes.
        {{"-gs"}, [](Options& o) { o.reset_mode = ResetMode::GS; }},
        {{"-gm"}, [](Options& o) { o.reset_mode = ResetMode::GM; }},
        {{"-gs", "-gm"}, [](Options& o) { o.reset_mode = ResetMode::GM; }},
        // Unknown arguments are ignored.
        {{"-foo"}, [](Options&) {}},
        {{"-hx"}, [](Options&) {}},
        {{"-MK1", "-mk1x", "mk1", "-p", "-gsx", "--mk1", ""}, [](Options&) {}},
        {{"-foo", "-st", "-bar", "-p:2"},
         [](Options& o) {
             set(o, RomSet::SC55st);
             // The unknown arguments around "-st" do not end the parse, so the port that comes
             // last is still taken.
             o.midi_port = 2;
         }},
        // A mixture.
        {{"-p:1", "-a:2", "-ab:128:4", "-cm300", "-gs"},
         [](Options& o) {
             o.midi_port = 1;
             o.audio_device = 2;
             o.page_size = 128;
             o.page_count = 4;
             set(o, RomSet::CM300);
             o.reset_mode = ResetMode::GS;
         }},
        // Help anywhere; -hx is not help.
        {{"-h"}, nullptr, true},
        {{"-help"}, nullptr, true},
        {{"--help"}, nullptr, true},
        {{"-mk1", "-p:3", "-h"}, nullptr, true},
        {{"-h", "-mk1"}, nullptr, true},
        {{"-foo", "--help", "-gs"}, nullptr, true},
        {{"-hx", "-mk1"}, [](Options& o) { set(o, RomSet::SC55mk1); }},
    };
    for (const OptionCase& c : cases) {
        Options got;
        const bool help = parse(c.args, got);
        EXPECT_EQ(help, c.help) << describe(c.args);
        // For help only the return value is checked; what the fields hold by then is left open.
        if (c.help) continue;
        // Starting from the defaults means that a field the row does not mention must still hold
        // its default after parsing.
        Options want;
        c.expect(want);
        const std::string what = describe(c.args);
        // The port is unsigned, so "-p:-1" wraps to 0xFFFFFFFF, while the audio device below keeps
        // its sign.
        EXPECT_EQ(got.midi_port, want.midi_port) << what;
        // Values beyond 32 bits are clamped, not wrapped: 99999999999 is expected as INT32_MAX.
        EXPECT_EQ(got.audio_device, want.audio_device) << what;
        EXPECT_EQ(got.page_size, want.page_size) << what;
        EXPECT_EQ(got.page_count, want.page_count) << what;
        EXPECT_EQ(got.rom_set, want.rom_set) << what;
        EXPECT_EQ(got.autodetect, want.autodetect) << what;
        EXPECT_EQ(got.reset_mode, want.reset_mode) << what;
    }
}

// The live player's own options sit beside the others: exact names
// (and the -play: prefix), changing nothing else, and -p: remembers that it
// was given.
TEST(Options, PlayerOptionsChangeOnlyTheirOwnFields) {
    struct Case {
        std::vector<const char*> args;
        // Rows fill these by position, and swapping two of the flags still compiles, so keep the
        // order in step with the table.
        bool port_given, vport, list_midi, list_audio, loop;
        const char* play;
        uint32_t port;
    };
    const Case cases[] = {
        {{}, false, false, false, false, false, "", 0},
        {{"-p:0"}, true, false, false, false, false, "", 0},
        {{"-p:x", "-vport"}, true, true, false, false, false, "", 0},
        {{"-vport", "-p:3"}, true, true, false, false, false, "", 3},
        {{"-listmidi"}, false, false, true, false, false, "", 0},
        {{"-listaudio", "-listmidi"}, false, false, true, true, false, "", 0},
        {{"-play:song.mid", "-loop"}, false, false, false, false, true, "song.mid", 0},
        {{"-play:a b/c.mid"}, false, false, false, false, false, "a b/c.mid", 0},
        {{"-play:a.mid", "-play:"}, false, false, false, false, false, "", 0},  // later wins, even empty
        // Near misses are unknown arguments, ignored like any other.
        {{"-vports", "-Vport", "-listmid", "-loops", "-play", "play:x.mid", "-p"},
         false,
         false,
         false,
         false,
         false,
         "",
         0},
    };
    for (const Case& c : cases) {
        Options got;
        EXPECT_FALSE(parse(c.args, got)) << describe(c.args);
        const std::string what = describe(c.args);
        // Kept apart from the number because "-p:0" leaves the port at its default value yet
        // counts as given. So does "-p:x", but "-p" without a colon does not.
        EXPECT_EQ(got.midi_port_given, c.port_given) << what;
        EXPECT_EQ(got.virtual_port, c.vport) << what;
        EXPECT_EQ(got.list_midi, c.list_midi) << what;
        EXPECT_EQ(got.list_audio, c.list_audio) << what;
        EXPECT_EQ(got.loop, c.loop) << what;
        EXPECT_EQ(got.play_path, c.play) << what;
        EXPECT_EQ(got.midi_port, c.port) << what;
        // None of the other settings moves.
        const Options d;
        EXPECT_EQ(got.audio_device, d.audio_device) << what;
        EXPECT_EQ(got.page_size, d.page_size) << what;
        EXPECT_EQ(got.rom_set, d.rom_set) << what;
        EXPECT_TRUE(got.autodetect) << what;
        EXPECT_EQ(got.reset_mode, d.reset_mode) << what;
    }
    // Help still wins, wherever it stands.
    Options o;
    EXPECT_TRUE(parse({"-listmidi", "-h"}, o));
}

TEST(Options, DefaultsAreTheDocumentedOnes) {
    const Options o;
    EXPECT_EQ(o.midi_port, 0u);
    EXPECT_EQ(o.audio_device, -1);
    EXPECT_EQ(o.page_size, 512);
    EXPECT_EQ(o.page_count, 32);
    // The set has a value even while autodetection is on, so it does not show by itself that the
    // user chose one.
    EXPECT_EQ(o.rom_set, RomSet::SC55mk2);
    EXPECT_TRUE(o.autodetect);
    EXPECT_EQ(o.reset_mode, ResetMode::None);
    // The numeric values are pinned too, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(ResetMode::GS), 1);
    EXPECT_EQ(static_cast<int>(ResetMode::GM), 2);
}

TEST(Options, UsageTextByteForByte) {
    const std::string expected = kUsageText;
    // The returned string and the printed output are held to the same text, so the two cannot
    // drift apart.
    EXPECT_EQ(options_usage_text(), expected);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    options_print_usage(f);
    EXPECT_EQ(orvale_test::read_stream(f), expected);
    // Closing a tmpfile() stream also deletes the file.
    std::fclose(f);
}

TEST(PlayerRomDir, OptionNamesTheDirectory) {
    const struct {
        // Includes the program name, because these lists go to options_parse directly and not
        // through parse().
        std::vector<const char*> args;
        // Trailing slashes are dropped, so "rel/dir//" becomes "rel/dir". A lone "/" stays, since
        // stripping it would leave the empty string, which stands for no directory given.
        std::string dir;
    } cases[] = {
        {{"p"}, ""},
        {{"p", "-romdir:/some/where"}, "/some/where"},
        {{"p", "-romdir:rel/dir//"}, "rel/dir"},
        {{"p", "-romdir:/"}, "/"},
        {{"p", "-romdir:/a", "-romdir:"}, ""},  // the last one wins; empty: the search again
        {{"p", "-romdir:/a", "-mk1", "-romdir:/b"}, "/b"},
    };
    for (const auto& c : cases) {
        Options o;
        EXPECT_FALSE(options_parse(int(c.args.size()), c.args.data(), o));
        EXPECT_EQ(o.rom_dir, c.dir) << c.args.back();
    }
    Options o;
    const char* with_mk1[] = {"p", "-romdir:/x", "-mk1"};
    // The directory option must not disturb ROM-set selection: "-mk1" after it still picks the set
    // and ends autodetection.
    options_parse(3, with_mk1, o);
    EXPECT_EQ(o.rom_set, RomSet::SC55mk1);
    EXPECT_FALSE(o.autodetect);
    EXPECT_EQ(options_usage_text().find("romdir"), std::string::npos);  // the usage text is unchanged
}
