// Start-up up to the loaded images: in this process through app_prepare, and
// through the real program for its exit codes and messages.
#include "player/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/rom_fixture.h"
#include "usage_text.h"

using orvale_test::FileForm;
using orvale_test::ProcessOptions;
using orvale_test::ProcessResult;
using orvale_test::RomSetFixture;
using orvale_test::TempDir;

namespace {

// Checks start-up at two levels. The AppPrepare tests call app_prepare in this process, so they
// can look into the config and the loaded images. The Player tests run the real binary and see
// only its exit code and its two output streams. Both build a temporary folder with a ROM set,
// spoil chosen files where needed, and compare messages word for word, so a change of wording in
// start-up shows up here. Runs that get past loading do not end by themselves and go through
// run_past_loading, which stops them. The last group tests the process helper that the Player
// tests depend on.
const std::string kMissing = "FATAL ERROR: One of required data ROM files is missing: ";

// app_prepare with its two streams captured.
struct Prepared {
    // Empty when start-up may go on; otherwise the exit code to end with, 0 after help and 1 after
    // a failure.
    std::optional<int> code;
    AppConfig config;
    std::string out, err;
};

// Puts argv0 in front of args, as a real command line has it. The pointers in argv refer to the
// strings of argv0 and args, so both must stay unchanged until app_prepare returns.
Prepared prepare(const std::string& argv0, std::vector<std::string> args) {
    std::vector<const char*> argv{argv0.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Prepared p;
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    p.code = app_prepare(static_cast<int>(argv.size()), argv.data(), p.config, out, err);
    // Read before fclose, since a tmpfile is deleted when it is closed.
    p.out = orvale_test::read_stream(out);
    p.err = orvale_test::read_stream(err);
    std::fclose(out);
    std::fclose(err);
    return p;
}

// Compares raw bytes, so it means something only while RomImages holds its data inline: a pointer
// member would compare addresses, and padding bytes would count too.
bool same_images(const RomImages& a, const RomImages& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A program that has loaded its ROMs goes on to play until it is stopped:
// run it on the media library's dummy drivers, end it in order with SIGTERM,
// and keep of its standard output what start-up printed before the audio
// device (the machine's own lines follow).
ProcessResult run_past_loading(const std::string& program, const std::vector<std::string>& args,
                               ProcessOptions po = {}) {
    po.env["SDL_AUDIODRIVER"] = "dummy";
    po.env["SDL_VIDEODRIVER"] = "dummy";
    orvale_test::ChildProcess child(program, args, po);
    // At most 400 rounds of 50 ms, about 20 seconds; a child that exits sooner ends the loop at
    // once.
    for (int i = 0; i < 400 && child.running(); ++i) {  // the audio lines are flushed when the device is open
        if (child.out_so_far().find("Audio Actual: ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child.send_signal(SIGTERM);
    ProcessResult r = child.wait(std::chrono::milliseconds(10000));
    // Without an audio line find gives npos and substr keeps the whole output, so the text of a
    // run that failed early is not lost.
    r.out = r.out.substr(0, r.out.find("Audio device: "));
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// In this process

TEST(AppPrepare, HelpPrintsUsageAndDoesNothingElse) {
    // Help is tried alone, last and first among other options. The first list is spelled out as a
    // vector because the element type of the outer braces is deduced from it.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-h"}, {"-mk1", "-p:3", "--help"}, {"-help", "-gs"}}) {
        Prepared p = prepare("/nonexistent/orvale-sc55", args);
        ASSERT_TRUE(p.code.has_value());
        EXPECT_EQ(*p.code, 0);
        EXPECT_EQ(p.out, kUsageText);
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(p.config.base_path, "");  // not even the base path was looked for
        EXPECT_EQ(p.config.roms, nullptr);
    }
}

TEST(AppPrepare, AutodetectsLoadsAndSetsThePaths) {
    // The folder name has spaces and a two-byte UTF-8 letter, so the path handling is tested with
    // both.
    RomSetFixture fx(RomSet::RLP3237, "orvale prepare \xC3\xBC ");
    fx.fill_patterns(51).write();
    const std::string argv0 = fx.dir() + "/orvale-sc55";
    Prepared p = prepare(argv0, {"-p:2", "-gm"});
    EXPECT_FALSE(p.code.has_value()) << p.err;
    EXPECT_EQ(p.out, "Base path is: " + argv0 + "\nROM set autodetect: RLP-3237\n");
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.config.base_path, fx.dir());
    EXPECT_EQ(p.config.background_path, fx.dir() + "/back.data");
    EXPECT_EQ(p.config.options.rom_set, RomSet::RLP3237);
    EXPECT_EQ(p.config.options.midi_port, 2u);
    EXPECT_EQ(p.config.options.reset_mode, ResetMode::GM);
    // This set runs under the scb55 flag and has no sub MCU.
    EXPECT_TRUE(p.config.flags.scb55);
    EXPECT_FALSE(p.config.flags.has_sub_mcu);
    ASSERT_NE(p.config.roms, nullptr);
    EXPECT_TRUE(same_images(*p.config.roms, *fx.expected_images()));
}

// With two set options given, the later one decides. Slots 4 and 5 of this set may be absent: each
// gives a line on standard output and loading still succeeds.
TEST(AppPrepare, SetOptionSkipsAutodetection) {
    // -mk1 -jv880: the JV-880, no autodetect line; its absent options are reported.
    RomSetFixture fx(RomSet::JV880);
    fx.fill_patterns(52).form(4, FileForm::Missing).form(5, FileForm::Missing).write();
    const std::string argv0 = fx.dir() + "/orvale-sc55";
    Prepared p = prepare(argv0, {"-mk1", "-jv880"});
    EXPECT_FALSE(p.code.has_value()) << p.err;
    EXPECT_EQ(p.out, "Base path is: " + argv0 +
                         "\nWaveRom EXP not found, skipping it.\nWaveRom PCM not found, skipping it.\n");
    EXPECT_TRUE(p.config.flags.jv880);
    ASSERT_NE(p.config.roms, nullptr);
    EXPECT_TRUE(same_images(*p.config.roms, *fx.expected_images()));
}

TEST(AppPrepare, SharedFolderBesideTheProgram) {
    TempDir root("orvale-share-");
    // The folder stays empty, as only the path of the program is used, but it must exist for
    // "bin/.." to resolve.
    orvale_test::make_directory(root.file("bin"));
    orvale_test::make_directory(root.file("share/orvale-sc55"));
    Prepared p = prepare(root.file("bin/orvale-sc55"), {"-rlp3237"});
    ASSERT_TRUE(p.code.has_value());
    EXPECT_EQ(*p.code, 1);
    // The base path keeps the ".." unresolved, so the expected text is joined by hand in the same
    // form. The share folder holds no ROMs, hence exit code 1 and all three file names in one
    // message.
    const std::string base = root.path() + "/bin/../share/orvale-sc55";
    EXPECT_EQ(p.config.base_path, base);
    EXPECT_EQ(p.err, kMissing + base + "/rlp3237_rom1.bin, " + base + "/rlp3237_rom2.bin, " + base +
                         "/rlp3237_waverom1.bin.\n");
}

TEST(AppPrepare, FailuresEndWithOne) {
    RomSetFixture fx(RomSet::SC55st);
    // The sub MCU file exists but has only 100 bytes, so it passes as present and fails on
    // reading, which gives a different message from a missing file.
    fx.resize(4, 100).write();
    Prepared p = prepare(fx.dir() + "/orvale-sc55", {"-st"});
    ASSERT_TRUE(p.code.has_value());
    EXPECT_EQ(*p.code, 1);
    EXPECT_EQ(p.err, "FATAL ERROR: Failed to read the sub mcu ROM.\n");
    EXPECT_EQ(p.out, "Base path is: " + fx.dir() + "/orvale-sc55\n");
    EXPECT_EQ(p.config.roms, nullptr);
}

// ---------------------------------------------------------------------------
// The real program

TEST(Player, HelpExitsZeroWithUsageOnly) {
    for (const char* opt : {"-h", "-help", "--help"}) {
        ProcessResult r = orvale_test::run_process(orvale_test::player_path(), {"-jv880", opt, "-foo"});
        EXPECT_EQ(r.exit_code, 0) << opt;
        EXPECT_EQ(r.out, kUsageText) << opt;
        EXPECT_EQ(r.err, "") << opt;
    }
}

TEST(Player, EmptyFolderNamesTheSc55mk2Files) {
    TempDir dir("orvale empty \xE9\x9F\xB3 ");
    // The link stands in an otherwise empty folder. The messages below name that folder, so the
    // base path comes from the path the program was called by and not from the link's target.
    const std::string link = dir.file("orvale-sc55");
    ASSERT_EQ(symlink(orvale_test::player_path(), link.c_str()), 0);
    // The unknown option does not stop start-up. With no set found, detection settles on SC-55mk2
    // and its five files are reported as missing.
    ProcessResult r = orvale_test::run_process(link, {"-foo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Base path is: " + link + "\nROM set autodetect: SC-55mk2\n");
    const std::string d = dir.path();
    // The fatal line as always, then where detection looked and how to name another folder.
    EXPECT_EQ(r.err, kMissing + d + "/rom1.bin, " + d + "/rom2.bin, " + d + "/waverom1.bin, " + d +
                         "/waverom2.bin, " + d + "/rom_sm.bin.\n" + "No complete ROM set in '" + d +
                         "': name the folder that holds one with -romdir:<folder> (a build makes a demo set in "
                         "build/demo/roms).\n");
    // A set named on the command line was not detected: its missing file is the whole message.
    ProcessResult chosen = orvale_test::run_process(link, {"-mk1"});
    EXPECT_EQ(chosen.exit_code, 1);
    EXPECT_EQ(chosen.err.find("No complete ROM set"), std::string::npos) << chosen.err;
}

TEST(Player, RelativeInvocationPrintsTheWordAsGiven) {
    RomSetFixture fx(RomSet::RLP3237);
    fx.write();
    fx.install_player();
    ProcessOptions po;
    po.cwd = fx.dir();
    po.argv0 = "./orvale-sc55";
    ProcessResult r = run_past_loading(fx.dir() + "/orvale-sc55", {}, po);
    // Exit code 0 after SIGTERM means the player handled the signal and left in order; a default
    // SIGTERM would end it by signal instead.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Base path is: ./orvale-sc55\nROM set autodetect: RLP-3237\n");
    EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
}

TEST(Player, LoadsEveryModel) {
    const RomSet sets[] = {RomSet::SC55mk2, RomSet::SC55st,  RomSet::SC55mk1, RomSet::CM300,   RomSet::JV880,
                           RomSet::SCB55,   RomSet::RLP3237, RomSet::SC155,   RomSet::SC155mk2};
    const char* options[] = {"-mk2",   "-st",      "-mk1",   "-cm300",   "-jv880",
                             "-scb55", "-rlp3237", "-sc155", "-sc155mk2"};
    // The two arrays are paired by index, for example sets[4] JV880 with "-jv880". A new model
    // needs an entry at the same place in both and a higher bound here.
    for (int i = 0; i < 9; ++i) {
        RomSetFixture fx(sets[i]);
        fx.write();
        ProcessResult r = run_past_loading(fx.install_player(), {options[i]});
        EXPECT_EQ(r.exit_code, 0) << options[i] << ": " << r.err;
        EXPECT_EQ(r.out, "Base path is: " + fx.dir() + "/orvale-sc55\n") << options[i];
        EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << options[i] << ": " << r.err;
    }
}

TEST(Player, BadInput) {
    struct Case {
        const char* what;
        RomSet set;
        const char* option;
        // What a slot holds depends on the set: slot 4 is the sub MCU ROM for SC55mk2 and SC55st,
        // but wave ROM 3 for SC155.
        int slot;
        FileForm form;
        std::optional<size_t> size;
        const char* message;  // nullptr: the missing-file message for that slot
    };
    // A directory, a FIFO or an unreadable file counts as missing, while a regular file of the
    // wrong size gives a read error naming the ROM. The FIFO has a second use: opening one with no
    // writer normally blocks, so a hang would show. 0x1FFFFF and 0xFFFFF are one byte under 2 MiB
    // and 1 MiB.
    const Case cases[] = {
        {"missing ROM 1", RomSet::SC55mk2, "-mk2", 0, FileForm::Missing, {}, nullptr},
        {"missing sub-MCU ROM", RomSet::SC55st, "-st", 4, FileForm::Missing, {}, nullptr},
        {"directory as wave ROM 1", RomSet::SC55mk1, "-mk1", 2, FileForm::Directory, {}, nullptr},
        {"FIFO as ROM 2", RomSet::SC55mk2, "-mk2", 1, FileForm::Fifo, {}, nullptr},
        {"unreadable ROM 2", RomSet::CM300, "-cm300", 1, FileForm::Unreadable, {}, nullptr},
        {"short ROM 1", RomSet::SCB55, "-scb55", 0, FileForm::File, 0x4000,
         "FATAL ERROR: Failed to read the mcu ROM1.\n"},
        {"empty ROM 1", RomSet::SC155mk2, "-sc155mk2", 0, FileForm::File, 0,
         "FATAL ERROR: Failed to read the mcu ROM1.\n"},
        {"over-long ROM 2 of 300 KB", RomSet::RLP3237, "-rlp3237", 1, FileForm::File, 300 * 1024,
         "FATAL ERROR: Failed to read the mcu ROM2.\n"},
        {"empty ROM 2", RomSet::SC55mk2, "-mk2", 1, FileForm::File, 0,
         "FATAL ERROR: Failed to read the mcu ROM2.\n"},
        {"short wave ROM 1", RomSet::JV880, "-jv880", 2, FileForm::File, 0x1FFFFF,
         "FATAL ERROR: Failed to read the WaveRom1.\n"},
        {"empty wave ROM 2", RomSet::SC55st, "-st", 3, FileForm::File, 0,
         "FATAL ERROR: Failed to read the WaveRom2.\n"},
        {"short wave ROM 3", RomSet::SC155, "-sc155", 4, FileForm::File, 0xFFFFF,
         "FATAL ERROR: Failed to read the WaveRom3.\n"},
        {"short sub-MCU ROM", RomSet::SC55mk2, "-mk2", 4, FileForm::File, 2048,
         "FATAL ERROR: Failed to read the sub mcu ROM.\n"},
    };
    for (const Case& c : cases) {
        RomSetFixture fx(c.set);
        fx.form(c.slot, c.form);
        // Tests whether a size is given, not its value, so the cases with size 0 do get an empty
        // file.
        if (c.size) fx.resize(c.slot, *c.size);
        fx.write();
        ProcessOptions po;
        if (c.form == FileForm::Unreadable && geteuid() == 0) {
            po.uid = 65534;  // root reads a mode 0000 file; an ordinary user does not
            po.gid = 65534;
        }
        ProcessResult r = fx.run_player({c.option}, po);
        const std::string expected = c.message ? c.message : kMissing + fx.file_path(c.slot) + ".\n";
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.term_signal, 0) << c.what;
        EXPECT_EQ(r.err, expected) << c.what;
        EXPECT_EQ(r.out, "Base path is: " + fx.dir() + "/orvale-sc55\n") << c.what;
    }
}

TEST(Player, Jv880OptionalFilesAreReportedOnStandardOutput) {
    RomSetFixture fx(RomSet::JV880);
    // One optional file is absent and the other has no bytes; with -jv880 both are reported as not
    // found. Without the option, detection does not accept the set and falls back to SC-55mk2,
    // whose files are missing.
    fx.form(4, FileForm::Missing).resize(5, 0).write();
    ProcessResult r = fx.run_player();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "Base path is: " + fx.dir() +
                  "/orvale-sc55\nROM set autodetect: SC-55mk2\n");  // the expansion is tried by detection
    // rfind with position 0 looks only at the start, so this checks that the text begins with the
    // prefix.
    EXPECT_EQ(r.err.rfind(kMissing, 0), 0u);

    ProcessResult r2 = run_past_loading(fx.install_player(), {"-jv880"});
    EXPECT_EQ(r2.exit_code, 0) << r2.err;
    EXPECT_EQ(r2.out,
              "Base path is: " + fx.dir() +
                  "/orvale-sc55\nWaveRom EXP not found, skipping it.\nWaveRom PCM not found, skipping it.\n");
    EXPECT_EQ(r2.err.find("FATAL"), std::string::npos) << r2.err;
}

// ---------------------------------------------------------------------------
// The subprocess helper the end-to-end tests rely on

TEST(ChildProcessHelper, SeparatesStreamsPassesEnvironmentAndExitCode) {
    ProcessOptions po;
    po.env["ORVALE_HELPER_VALUE"] = "x y \xC3\xBC";
    po.unset_env.push_back("HOME");
    po.cwd = "/";
    // ${HOME-unset} gives the word "unset" only if HOME is absent from the environment, not if it
    // is merely empty; pwd shows that cwd took effect.
    ProcessResult r = orvale_test::run_process(
        "/bin/sh",
        {"-c", "printf 'o:%s:%s\\n' \"$ORVALE_HELPER_VALUE\" \"${HOME-unset}\"; pwd; echo e >&2; exit 3"},
        po);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "o:x y \xC3\xBC:unset\n/\n");
    EXPECT_EQ(r.err, "e\n");
}

TEST(ChildProcessHelper, TimeoutSignalsTheChild) {
    ProcessOptions po;
    po.timeout = std::chrono::milliseconds(200);
    // exec puts sleep in place of the shell, so the signal reaches the process being waited for
    // and no sleep stays behind holding the pipe. An end by signal is reported as exit code -1.
    ProcessResult r = orvale_test::run_process("/bin/sh", {"-c", "echo started; exec sleep 30"}, po);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.term_signal, SIGTERM);
    EXPECT_EQ(r.out, "started\n");

    // A child that ignores the timeout signal is killed after the grace time.
    po.kill_grace = std::chrono::milliseconds(200);
    // An ignored signal stays ignored in the programs the shell starts, so SIGTERM ends neither
    // the shell nor its sleeps. The 200 ms timeout set above still applies, followed by 200 ms of
    // grace.
    ProcessResult k =
        orvale_test::run_process("/bin/sh", {"-c", "trap '' TERM; sleep 30 & wait; sleep 30"}, po);
    EXPECT_TRUE(k.timed_out);
    EXPECT_EQ(k.term_signal, SIGKILL);

    // A child that exits but leaves a process holding its output: the
    // result still comes, with what was written.
    const auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipe and keeps it open for 30 seconds. A helper
    // that waited for end of file would take that long, which the 10 second limit below would
    // catch.
    ProcessResult g = orvale_test::run_process("/bin/sh", {"-c", "sleep 30 & echo left; exit 4"});
    EXPECT_EQ(g.exit_code, 4);
    EXPECT_EQ(g.out, "left\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ChildProcessHelper, LargeOutputDoesNotBlockTheChild) {
    // Far more than a pipe holds, on both streams at once.
    ProcessResult r = orvale_test::run_process(
        "/bin/sh", {"-c", "head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.err.size(), 700000u);
}
