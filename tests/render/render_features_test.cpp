// The renderer as its users drive it: batches and shards, levels and formats, where a
// song ends, standard streams, and the faults of descriptors, FIFOs, file size limits,
// links and signals. Every case runs the real program on the demo ROM set (or on a
// synthetic firmware) and measures the files it writes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "asm/asm.h"
#include "kit/smf.h"
#include "kit/song_render.h"
#include "render/render_support.h"
#include "support/rom_fixture.h"

namespace {

using orvale_test::ProcessOptions;
using orvale_test::ProcessResult;
using orvale_test::TempDir;

using orvale_test::kDemoDir;
using orvale_test::kRenderer;
using orvale_test::kRomDir;
using orvale_test::parse_song;
using orvale_test::queued;
using orvale_test::on_terminal;
using orvale_test::render;
using orvale_test::sleeping_roms;
using orvale_test::sleeping_unit;

const std::string kDemo = kDemoDir + "/demo.mid";

// A shell command line (for redirections, ulimit, pipes).
ProcessResult shell(const std::string& command) {
    ProcessOptions o;
    o.timeout = std::chrono::milliseconds(300000);
    return orvale_test::run_process("/bin/sh", {"-c", command}, o);
}

std::string q(const std::string& s) { return "'" + s + "'"; }

// --- WAV reading: 16-bit, 24-bit and float, samples in units of full scale -----------------

struct Audio {
    uint16_t tag = 0, bits = 0;
    uint32_t rate = 0;
    uint32_t riff_size = 0, data_size = 0;  // as the header says
    std::vector<double> samples;            // interleaved stereo, 1.0 = full scale
    std::vector<int32_t> ints;              // the integer samples as stored
    size_t frames() const { return samples.size() / 2; }
};

uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

Audio read_audio(const std::vector<uint8_t>& b) {
    Audio a;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) {
        ADD_FAILURE() << "not a WAV file";
        return a;
    }
    a.riff_size = le(&b[4], 4);
    for (size_t pos = 12; pos + 8 <= b.size();) {
        uint32_t len = le(&b[pos + 4], 4);
        const uint8_t* d = &b[pos + 8];
        if (!std::memcmp(&b[pos], "fmt ", 4)) {
            a.tag = uint16_t(le(d, 2));
            a.rate = le(d + 4, 4);
            a.bits = uint16_t(le(d + 14, 2));
        } else if (!std::memcmp(&b[pos], "data", 4)) {
            a.data_size = len;
            const size_t n = std::min<size_t>(len, b.size() - pos - 8);
            const int bytes = a.bits / 8;
            for (size_t i = 0; i + size_t(bytes) <= n; i += size_t(bytes)) {
                const uint32_t raw = le(d + i, bytes);
                if (a.tag == 3) {
                    float f;
                    std::memcpy(&f, &raw, 4);
                    a.samples.push_back(f);
                } else {
                    const int32_t v = int32_t(raw << (32 - a.bits)) >> (32 - a.bits);
                    a.ints.push_back(v);
                    a.samples.push_back(double(v) / double(1u << (a.bits - 1)));
                }
            }
            break;
        }
        pos += 8 + len + (len & 1);
    }
    return a;
}
Audio read_audio(const std::string& path) { return read_audio(orvale_test::read_file(path)); }

bool same_file(const std::string& a, const std::string& b) {
    return orvale_test::read_file(a) == orvale_test::read_file(b);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// --- small MIDI files --------------------------------------------------------------------

void put_be(std::vector<uint8_t>& f, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) f.push_back(uint8_t(v >> (8 * i)));
}
void put_vlq(std::vector<uint8_t>& f, uint32_t v) {
    uint8_t b[5];
    int n = 0;
    do b[n++] = uint8_t(v & 0x7F), v >>= 7;
    while (v);
    while (n--) f.push_back(uint8_t(b[n] | (n ? 0x80 : 0)));
}
// Format 0, 96 ticks per quarter at 120 BPM (a tick is 1/192 s): a track body of
// (delta, bytes) events, then the end of track `eot_delta` ticks after the last one.
std::vector<uint8_t> midi_file(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& events,
                               uint32_t eot_delta) {
    std::vector<uint8_t> body;
    for (const auto& [delta, bytes] : events) {
        put_vlq(body, delta);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    put_vlq(body, eot_delta);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    put_be(f, uint32_t(body.size()), 4);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// ---------------------------------------------------------------------------------------
// Faults

// A demo set whose main ROM reads two unmapped addresses in a loop: every instruction
// pair makes the unit report "Unknown read f200" and "Unknown read f300".
std::string printing_rom_set(const TempDir& dir) {
    const std::string roms = dir.path() + "/printing";
    orvale_test::make_directory(roms);
    for (const char* f : {"sc55_rom2.bin", "sc55_waverom1.bin", "sc55_waverom2.bin", "sc55_waverom3.bin"})
        orvale_test::write_file(roms + "/" + f, orvale_test::read_file(kRomDir + "/" + f));
    orvale_asm::AsmResult a = orvale_asm::assemble(
        "        .org 0\n        .vector reset\n        .org 0x100\n"
        "reset:  MOV:G.B @0xF200, R0\n        MOV:G.B @0xF300, R0\n        BRA reset\n");
    EXPECT_TRUE(a.ok()) << a.error_text();
    std::vector<uint8_t> rom1(0x8000);
    orvale_asm::place_rom1(a, rom1);
    orvale_test::write_file(roms + "/sc55_rom1.bin", rom1);
    return roms;
}

TEST(RenderFaults, DiagnosticsNeverReachTheOutputAndAreSummarised) {
    TempDir dir;
    const std::string roms = printing_rom_set(dir);
    const std::string base = kRenderer + " " + q(kDemo) + " -d " + q(roms) + " -t 1 -o ";
    // Reference: every descriptor open; the unit's lines are dropped without --verbose.
    ProcessResult r = shell(base + q(dir.file("ref.wav")));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Unknown"), std::string::npos);
    // Standard input and output closed: the output file must not become descriptor 1.
    r = shell(base + q(dir.file("closed.wav")) + " -v <&- >&-");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(same_file(dir.file("ref.wav"), dir.file("closed.wav")));
    r = shell(base + q(dir.file("closed2.wav")) + " -v <&- >&- 2>&-");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(same_file(dir.file("ref.wav"), dir.file("closed2.wav")));
    // --verbose: the lines on standard error, a few of them, then one count. The loop reads
    // about a million times per emulated second, so a flood would be megabytes.
    r = shell(base + q(dir.file("verbose.wav")) + " -v -q");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.err.size(), 2000u) << r.err;
    EXPECT_NE(r.err.find("Unknown read f200\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unknown read f300\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" more lines like \"Unknown read ...\" not shown\n"), std::string::npos) << r.err;
    EXPECT_TRUE(same_file(dir.file("ref.wav"), dir.file("verbose.wav")));
}

TEST(RenderFaults, OutputTargetsLinksLimitsAndSignals) {
    TempDir dir;
    const std::string song = kDemo;
    // A symbolic link as the output: the file it points to is written, the link stays.
    ASSERT_EQ(symlink("target.wav", dir.file("link.wav").c_str()), 0);
    ProcessResult r = render({song, "-o", dir.file("link.wav"), "-d", kRomDir, "-t", "0", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(dir.file("target.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(read_audio(dir.file("target.wav")).frames(), 64000u);

    // Existing outputs that must not be replaced, and the file size limit.
    orvale_test::write_file(dir.file("ro.wav"), {1, 2, 3});
    chmod(dir.file("ro.wav").c_str(), 0444);
    orvale_test::write_file(dir.file("keep.wav"), {4, 5, 6});
    const struct {
        const char* name;
        std::string command;
        int code, signal;
        std::string error;
    } cases[] = {
        {"read-only output",
         kRenderer + " " + q(song) + " -d " + q(kRomDir) + " -t 0 -o " + q(dir.file("ro.wav")), 1, 0,
         "orvale-sc55-render: cannot write '" + dir.file("ro.wav") + "': the file is read-only\n"},
        {"--no-clobber",
         kRenderer + " " + q(song) + " -d " + q(kRomDir) + " -t 0 --no-clobber -o " + q(dir.file("keep.wav")),
         1, 0,
         "orvale-sc55-render: '" + dir.file("keep.wav") + "' exists; not replacing it (--no-clobber)\n"},
        // 200 blocks of 512 bytes: the 1.6 MB output passes the limit; SIGXFSZ keeps its
        // default action, ending the program, which must still remove its temporary file.
        {"file size limit",
         "trap - XFSZ; ulimit -f 200; exec " + kRenderer + " " + q(song) + " -d " + q(kRomDir) + " -t 0 -o " +
             q(dir.file("big.wav")),
         -1, SIGXFSZ,
         "orvale-sc55-render: stopped: an output reached the file size limit; unfinished outputs removed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r = shell(c.command);
        if (c.signal) {
            EXPECT_EQ(r.term_signal, c.signal) << r.err;
            EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.exit_code, c.code);
            EXPECT_EQ(r.err, c.error);
        }
        EXPECT_EQ(files_in(dir.path()),
                  (std::vector<std::string>{"keep.wav", "link.wav", "ro.wav", "target.wav"}));
    }
    EXPECT_EQ(orvale_test::read_file(dir.file("ro.wav")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(orvale_test::read_file(dir.file("keep.wav")), (std::vector<uint8_t>{4, 5, 6}));
}

TEST(RenderFaults, AFullDiskGivesOneLineAndLeavesNoFile) {
    // A 1 MB file system: the demo song's 1.6 MB output cannot fit. Mounting needs root.
    TempDir dir;
    const std::string small = dir.path() + "/small";
    orvale_test::make_directory(small);
    if (geteuid() != 0 ||
        shell("mount -t tmpfs -o size=1m tmpfs " + q(small) + " 2>/dev/null").exit_code != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        std::string path;
        ~Unmount() { shell("umount " + q(path)); }
    } unmount{small};
    for (const char* name : {"x.wav", "x.flac"}) {
        SCOPED_TRACE(name);
        ProcessResult r = render({kDemo, "-o", small + "/" + name, "-d", kRomDir, "-t", "0"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind("orvale-sc55-render: cannot write '" + small + "/" + name + "': ", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_EQ(files_in(small), std::vector<std::string>{});
    }
    // Standard output on a full device.
    ProcessResult r = shell(kRenderer + " " + q(kDemo) + " -o - -d " + q(kRomDir) + " -t 0 > /dev/full");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "orvale-sc55-render: cannot write to standard output: No space left on device\n");
}

TEST(RenderFaults, AnInterruptedBatchLeavesNoFile) {
    // Three long renders at once, stopped while all of them write their temporary files.
    TempDir dir;
    orvale_test::make_directory(dir.path() + "/out");
    std::vector<std::string> args;
    for (const char* n : {"a.mid", "b.mid", "c.mid"}) {
        orvale_test::write_file(dir.file(n), orvale_test::read_file(kDemoDir + "/stress.mid"));
        args.push_back(dir.file(n));
    }
    args.insert(args.end(), {"-O", dir.path() + "/out", "-j", "3", "-d", kRomDir, "-t", "600", "-q"});
    orvale_test::ChildProcess child(kRenderer, args);
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 1000 && files_in(dir.path() + "/out").size() < 3; ++i) usleep(10000);
    EXPECT_EQ(files_in(dir.path() + "/out").size(), 3u);
    child.send_signal(SIGTERM);
    ProcessResult r = child.wait(std::chrono::milliseconds(20000));
    EXPECT_EQ(r.term_signal, SIGTERM);
    EXPECT_EQ(r.err, "orvale-sc55-render: interrupted; unfinished outputs removed\n");
    EXPECT_EQ(files_in(dir.path() + "/out"), std::vector<std::string>{});
}

TEST(RenderFaults, CtrlCOnATerminalEndsTheProgressLineAndSaysSo) {
    // script gives the renderer a terminal; the shell inside interrupts it once its
    // temporary file exists.
    TempDir dir;
    // Job control on (set -m), so that the background render does not start with SIGINT
    // ignored.
    const std::string cmd = "set -m; " + kRenderer + " " + q(kDemoDir + "/stress.mid") + " -d " + q(kRomDir) +
                            " -t 600 -o " + q(dir.file("s.wav")) +
                            " & p=$!; sleep 1.5; kill -INT $p; wait $p";
    ProcessResult r = on_terminal("sh -c " + q(cmd));
    EXPECT_NE(r.out.find("x real time\r\norvale-sc55-render: interrupted; unfinished outputs removed\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{});
}

// A shell command that must end within 20 s: a reader that waits on a FIFO or reads a
// device for ever fails here, not in ctest.
ProcessResult shell_briefly(const std::string& command) {
    ProcessOptions o;
    o.timeout = std::chrono::milliseconds(20000);
    return orvale_test::run_process("/bin/sh", {"-c", command}, o);
}

// A file of `size` bytes that holds no data (a hole): a size limit is checked before
// anything is read.
void sparse_file(const std::string& path, off_t size) {
    orvale_test::write_file(path, {});
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

TEST(RenderFaults, ReadersTakeRegularFilesOrStandardInputWithinTheirSizeLimits) {
    TempDir dir;
    orvale_test::write_file(dir.file("song.mid"), midi_file({{0, {0x90, 60, 100}}, {24, {0x80, 60, 0}}}, 0));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    sparse_file(dir.file("big.syx"), (1 << 20) + 1);
    sparse_file(dir.file("big.txt"), (16 << 20) + 1);
    sparse_file(dir.file("big.mid"), (64 << 20) + 1);
    const std::string render_to = kRenderer + " -d " + q(kRomDir) + " -t 0 --startup 0.1 -q ";
    const std::string one = render_to + q(dir.file("song.mid")) + " -o " + q(dir.file("x.wav")) + " ";
    const std::string batch = render_to + "-O " + q(dir.path() + "/out") + " ";
    const struct {
        const char* name;
        std::string command, error;
    } cases[] = {
        {"setup: a directory", one + "--setup " + q(dir.path()),
         "cannot read '" + dir.path() + "': Is a directory"},
        {"setup: a device", one + "--setup /dev/zero", "cannot read '/dev/zero': not a regular file"},
        {"setup: a FIFO", one + "--setup " + q(dir.file("fifo")),
         "cannot read '" + dir.file("fifo") + "': not a regular file"},
        {"setup: over 1 MB", one + "--setup " + q(dir.file("big.syx")),
         "'" + dir.file("big.syx") + "' is too large for a setup file (more than 1 MB)"},
        {"setup: standard input without end", one + "--setup - < /dev/zero",
         "standard input is too large for a setup file (more than 1 MB)"},
        {"list: a device", batch + "--from /dev/zero", "cannot read '/dev/zero': not a regular file"},
        {"list: a directory", batch + "--from " + q(dir.path()),
         "cannot read '" + dir.path() + "': Is a directory"},
        {"list: a FIFO", batch + "--from " + q(dir.file("fifo")),
         "cannot read '" + dir.file("fifo") + "': not a regular file"},
        {"list: over 16 MB", batch + "--from " + q(dir.file("big.txt")),
         "'" + dir.file("big.txt") + "' is too large for a list of MIDI files (more than 16 MB)"},
        {"list: standard input without end", batch + "--from - < /dev/zero",
         "standard input is too large for a list of MIDI files (more than 16 MB)"},
        {"MIDI: a device", render_to + "/dev/zero -o " + q(dir.file("x.wav")),
         "cannot read '/dev/zero': not a regular file"},
        {"MIDI: over 64 MB", render_to + q(dir.file("big.mid")) + " -o " + q(dir.file("x.wav")),
         "'" + dir.file("big.mid") + "' is too large for a MIDI file (more than 64 MB)"},
        {"MIDI: standard input without end", render_to + "- -o " + q(dir.file("x.wav")) + " < /dev/zero",
         "'standard input' is too large for a MIDI file (more than 64 MB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = shell_briefly(c.command);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "orvale-sc55-render: " + c.error + "\n");
        EXPECT_FALSE(exists(dir.file("x.wav")));
        EXPECT_FALSE(exists(dir.path() + "/out"));
    }

    // Standard input named "-" is read for each of them; list lines of blanks only are
    // no file names.
    orvale_test::write_file(dir.file("setup.syx"), {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    ProcessResult r = shell_briefly(one + "--setup - < " + q(dir.file("setup.syx")));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(exists(dir.file("x.wav")));
    r = shell_briefly("printf '  \\n\\t\\n%s\\n \\t \\n' " + q(dir.file("song.mid")) + " | " + batch +
                      "--from -");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_in(dir.path() + "/out"), std::vector<std::string>{"song.wav"});
}

TEST(RenderFaults, NoOutputIsAnInputAndNoTwoOutputsAreOneFile) {
    TempDir dir;
    const auto song = midi_file({{0, {0x90, 60, 100}}, {24, {0x80, 60, 0}}}, 0);
    for (const char* n : {"x.mid", "a.mid", "b.mid"}) orvale_test::write_file(dir.file(n), song);
    const std::vector<uint8_t> setup = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    orvale_test::write_file(dir.file("s.syx"), setup);
    orvale_test::write_file(dir.file("list.txt"), {'a', '.', 'm', 'i', 'd', '\n'});
    ASSERT_EQ(symlink("x.mid", dir.file("link.wav").c_str()), 0);
    for (const char* d : {"/out", "/two"}) orvale_test::make_directory(dir.path() + d);
    ASSERT_EQ(symlink("../x.mid", (dir.path() + "/out/x.wav").c_str()), 0);
    // Two outputs of a batch, links to one file that does not exist yet.
    ASSERT_EQ(symlink("../t.wav", (dir.path() + "/two/a.wav").c_str()), 0);
    ASSERT_EQ(symlink("../t.wav", (dir.path() + "/two/b.wav").c_str()), 0);
    const std::string x = dir.file("x.mid");
    const std::vector<std::string> common = {"-d", kRomDir, "-t", "0", "--startup", "0.1", "-q"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"-o the input", {x, "-o", x, "-f", "wav"}, "cannot write '" + x + "': it is the input '" + x + "'"},
        {"-o a link to the input",
         {x, "-o", dir.file("link.wav")},
         "cannot write '" + dir.file("link.wav") + "': it is the input '" + x + "'"},
        {"a link to the input in the -O folder",
         {x, "-O", dir.path() + "/out"},
         "cannot write '" + dir.path() + "/out/x.wav': it is the input '" + x + "'"},
        {"the input by another name",
         {dir.path() + "/out/../x.mid", "-o", x, "-f", "wav"},
         "cannot write '" + x + "': it is the input '" + dir.path() + "/out/../x.mid'"},
        {"the setup file",
         {x, "-o", dir.file("s.syx"), "-f", "wav", "--setup", dir.file("s.syx")},
         "cannot write '" + dir.file("s.syx") + "': it is the input '" + dir.file("s.syx") + "'"},
        {"the list as the manifest",
         {"--from", dir.file("list.txt"), "-O", dir.path() + "/m", "--manifest", dir.file("list.txt")},
         "cannot write '" + dir.file("list.txt") + "': it is the input '" + dir.file("list.txt") + "'"},
        {"the trace over the input",
         {x, "-o", dir.file("y.wav"), "--trace", x},
         "cannot write '" + x + "': it is the input '" + x + "'"},
        {"two links to one file",
         {dir.file("a.mid"), dir.file("b.mid"), "-O", dir.path() + "/two"},
         "'" + dir.file("a.mid") + "' and '" + dir.file("b.mid") + "' would both be written to '" + dir.path() +
             "/two/../t.wav'"},
        {"the manifest over the output",
         {x, "-o", dir.file("y.wav"), "--manifest", dir.file("y.wav")},
         "'" + dir.file("y.wav") + "' and '" + dir.file("y.wav") + "' are one file ('" + dir.file("y.wav") +
             "'): it cannot hold both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), common.begin(), common.end());
        ProcessResult r = render(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "orvale-sc55-render: " + c.error + "\n");
        for (const char* n : {"x.mid", "a.mid", "b.mid"}) EXPECT_EQ(orvale_test::read_file(dir.file(n)), song) << n;
        EXPECT_EQ(orvale_test::read_file(dir.file("s.syx")), setup);
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"a.mid", "b.mid", "link.wav", "list.txt", "out",
                                                                  "s.syx", "two", "x.mid"}));
        EXPECT_EQ(files_in(dir.path() + "/out"), std::vector<std::string>{"x.wav"});
        EXPECT_EQ(files_in(dir.path() + "/two"), (std::vector<std::string>{"a.wav", "b.wav"}));
    }

    // The ROM files are inputs too, by any name.
    const std::string roms = dir.path() + "/roms";
    orvale_test::make_directory(roms);
    for (const char* f :
         {"sc55_rom1.bin", "sc55_rom2.bin", "sc55_waverom1.bin", "sc55_waverom2.bin", "sc55_waverom3.bin"})
        orvale_test::write_file(roms + "/" + f, orvale_test::read_file(kRomDir + "/" + f));
    const auto rom2 = orvale_test::read_file(roms + "/sc55_rom2.bin");
    ProcessResult r = render({x, "-o", roms + "/../roms/sc55_rom2.bin", "-f", "wav", "-d", roms, "-q"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "orvale-sc55-render: cannot write '" + roms + "/../roms/sc55_rom2.bin': it is the input '" +
                         roms + "/sc55_rom2.bin'\n");
    EXPECT_EQ(orvale_test::read_file(roms + "/sc55_rom2.bin"), rom2);
}

TEST(RenderFaults, DebugFilesThatCannotBeWrittenGiveOneLineAndAreRemoved) {
    TempDir dir;
    orvale_test::write_file(dir.file("song.mid"), midi_file({{0, {0x90, 60, 100}}, {24, {0x80, 60, 0}}}, 0));
    const std::vector<std::string> common = {dir.file("song.mid"), "-o", dir.file("x.wav"), "-d", kRomDir,
                                             "-t", "0", "--startup", "0.1", "-q"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return render(args);
    };
    for (const char* option : {"--trace", "--lcd-log"}) {
        SCOPED_TRACE(option);
        ProcessResult r = run({option, "/dev/full"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "orvale-sc55-render: cannot write '/dev/full': No space left on device\n");
        EXPECT_TRUE(exists("/dev/full"));  // a device is never removed
    }
    // On a 1 MB file system the trace of the whole render (0.1 s of start-up, 0.125 s of
    // song: some 17000 lines of about 180 bytes with the demo firmware) cannot fit.
    const std::string small = dir.path() + "/small";
    orvale_test::make_directory(small);
    if (geteuid() != 0 || shell("mount -t tmpfs -o size=1m tmpfs " + q(small) + " 2>/dev/null").exit_code != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        std::string path;
        ~Unmount() { shell("umount " + q(path)); }
    } unmount{small};
    ProcessResult r = run({"--trace", small + "/t.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "orvale-sc55-render: cannot write '" + small + "/t.txt': No space left on device\n");
    EXPECT_EQ(files_in(small), std::vector<std::string>{});
}

TEST(RenderFaults, StandardOutputClosedAtStartIsRefused) {
    ProcessResult r = shell(kRenderer + " " + q(kDemo) + " -d " + q(kRomDir) + " -t 0 -o - >&-");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "orvale-sc55-render: cannot write to standard output: it is closed\n");
}

TEST(RenderCliValues, EmptyValuesAreRefusedAndTracePcTakesBothForms) {
    TempDir dir;
    for (const char* option : {"--mute", "--rate", "--gain", "--tail", "--solo", "--startup", "-d", "--setup",
                               "--manifest", "--format", "--trace-pc"}) {
        SCOPED_TRACE(option);
        ProcessResult r = render({kDemo, "-o", dir.file("x.wav"), option, ""});
        EXPECT_EQ(r.exit_code, 2);
        const std::string name = std::string(option) == "-d" ? "--rom-dir" : option;
        EXPECT_EQ(r.err, "orvale-sc55-render: option " + name + " needs a value, not '' (see --help)\n");
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{});
    }
    // 00:0144 is page 0, offset 0x0144, as the trace writes it: the same window as 0x144.
    orvale_test::write_file(dir.file("song.mid"), midi_file({{0, {0x90, 60, 100}}}, 0));
    std::vector<std::vector<uint8_t>> traces;
    for (const char* pc : {"00:0144", "0x144"}) {
        SCOPED_TRACE(pc);
        ProcessResult r = render({dir.file("song.mid"), "-o", dir.file("x.wav"), "-d", kRomDir, "-t", "0",
                                  "--startup", "0.1", "-q", "--trace", dir.file("t.txt"), "--trace-for", "0.0005",
                                  "--trace-pc", pc});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        traces.push_back(orvale_test::read_file(dir.file("t.txt")));
        const std::string text(traces.back().begin(), traces.back().end());
        EXPECT_NE(text.find("  00:0144  "), std::string::npos);
        EXPECT_LT(text.find("  00:0144  "), text.find('\n'));  // on the first line
    }
    EXPECT_EQ(traces[0], traces[1]);
    ProcessResult r = render({dir.file("song.mid"), "-o", dir.file("y.wav"), "-d", kRomDir, "--trace",
                              dir.file("t.txt"), "--trace-pc", "00:10000"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "orvale-sc55-render: --trace-pc takes one address (cp:pc such as 00:0144, or 0x0144), not "
              "'00:10000'\n");
}

// ---------------------------------------------------------------------------------------
// Where a song ends

TEST(RenderSongEnd, EndOfTrackLaterThanTheLastEventAndTheAutomaticTail) {
    TempDir dir;
    // A note from 0.5 s to 1 s, the end of track at 3 s (tick 576): a loop's full bars.
    orvale_test::write_file(dir.file("loop.mid"),
                            midi_file({{0, {0xC0, 0}}, {96, {0x90, 60, 110}}, {96, {0x80, 60, 0}}}, 384));
    ProcessResult r =
        render({dir.file("loop.mid"), "-o", dir.file("fixed.wav"), "-d", kRomDir, "-t", "0", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_audio(dir.file("fixed.wav")).frames(), 3u * 64000);

    // The automatic tail: the render stops on the frame that completes half a second
    // (32000 frames) within +-1 after the song's end (3 s), and not before.
    r = render({dir.file("loop.mid"), "-o", dir.file("auto.wav"), "-d", kRomDir, "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Audio a = read_audio(dir.file("auto.wav"));
    ASSERT_GE(a.frames(), 3u * 64000 + 32000);
    size_t last_sound = 0;  // the last frame louder than -90 dBFS
    for (size_t i = 0; i < a.frames(); ++i)
        if (std::abs(a.ints[2 * i]) > 1 || std::abs(a.ints[2 * i + 1]) > 1) last_sound = i;
    EXPECT_GT(last_sound, 64000u);  // the note was heard
    EXPECT_EQ(a.frames(), std::max<size_t>(last_sound + 1, 3 * 64000) + 32000);

    // The demo song rings on past its end; its tail is long, but capped by --tail-max.
    SmfSong demo;
    std::string error;
    ASSERT_TRUE(smf_load(kDemo, demo, error)) << error;
    const size_t end = smf_time_to_frames(demo, demo.end_time, 64000);
    r = render({kDemo, "-o", dir.file("capped.wav"), "-d", kRomDir, "--tail-max", "0.25", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_audio(dir.file("capped.wav")).frames(), end + 16000);
}

// The automatic tail waits for the cable: the unit's serial port takes a byte at most
// every 3000 cycles of the main MCU (23.2 MHz on the mk1 of the demo set), and the
// firmware's own handling adds a little, so a note queued behind `before` bytes cannot
// sound earlier than before * 3000 / 23.2e6 s, however early its time in the file.
TEST(RenderSongEnd, TheAutomaticTailWaitsUntilEverySongByteHasReachedTheUnit) {
    TempDir dir;
    // A system-exclusive event of 16 KB at time 0 (F0, its length, 16383 data bytes, F7),
    // then a note from tick 1 to tick 96 (0.5 s).
    // The data (its F7 included) is 16384 bytes, under the non-commercial maker's ID.
    std::vector<uint8_t> sysex = {0xF0};
    put_vlq(sysex, 16384);
    const size_t data_start = sysex.size();
    sysex.push_back(0x7D);
    while (sysex.size() - data_start < 16383) sysex.push_back(0x00);
    sysex.push_back(0xF7);
    orvale_test::write_file(dir.file("long_sysex.mid"),
                            midi_file({{0, sysex}, {1, {0x90, 69, 120}}, {95, {0x80, 69, 0}}}, 0));
    // 5000 GS resets at time 0, then the same note.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> resets;
    for (int i = 0; i < 5000; ++i)
        resets.push_back({0, {0xF0, 10, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}});
    resets.push_back({1, {0x90, 69, 120}});
    resets.push_back({95, {0x80, 69, 0}});
    orvale_test::write_file(dir.file("resets.mid"), midi_file(resets, 0));
    const struct {
        const char* song;
        double bytes_before_note;  // on the cable, the status byte of each message included
    } cases[] = {
        {"long_sysex.mid", 1 + 16384},
        {"resets.mid", 5000 * 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.song);
        ProcessResult r = render({dir.file(c.song), "-o", dir.file("out.wav"), "-d", kRomDir, "-q"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Audio a = read_audio(dir.file("out.wav"));
        const double earliest = c.bytes_before_note * 3000 / 23.2e6;
        size_t first_sound = SIZE_MAX, last_sound = 0;  // frames louder than -90 dBFS
        for (size_t i = 0; i < a.frames(); ++i)
            if (std::abs(a.ints[2 * i]) > 1 || std::abs(a.ints[2 * i + 1]) > 1) {
                first_sound = std::min(first_sound, i);
                last_sound = i;
            }
        ASSERT_NE(first_sound, SIZE_MAX) << "the note was lost: " << a.frames() << " frames";
        EXPECT_GE(double(first_sound) / 64000, earliest);
        EXPECT_LT(double(first_sound) / 64000, earliest * 1.05 + 0.05);
        // Then half a second of silence ends the render, as after any song.
        EXPECT_EQ(a.frames(), last_sound + 1 + 32000);
    }
}

// ---------------------------------------------------------------------------------------
// Levels and formats

TEST(RenderLevels, GainNormalisationAndSampleFormatsMeasuredOnTheOutput) {
    TempDir dir;
    auto run = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = {kDemo, "-o", dir.file(name), "-d", kRomDir, "-t", "0.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcessResult r = render(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    run("ref.wav", {});
    const Audio ref = read_audio(dir.file("ref.wav"));
    ASSERT_GT(ref.frames(), 64000u);
    int32_t ref_peak = 0;
    for (int32_t v : ref.ints) ref_peak = std::max(ref_peak, std::abs(v));
    ASSERT_GT(ref_peak, 1000);

    const struct {
        const char* name;
        std::vector<std::string> args;
        int bits, tag;
        double gain;  // linear, expected; 0 = normalised (worked out from the peak)
        double normalize_db;
        double steps = 0.51;  // how far from the exact value a sample may be, in output steps
    } cases[] = {
        {"g6.wav", {"--gain", "6"}, 16, 1, std::pow(10.0, 6.0 / 20), 0},
        {"g-12.wav", {"--gain", "-12"}, 16, 1, std::pow(10.0, -12.0 / 20), 0},
        {"w24.wav", {"--format", "wav24"}, 24, 1, 1.0, 0},
        {"f12.wav", {"--format", "wav32f", "--gain", "12"}, 32, 3, std::pow(10.0, 12.0 / 20), 0},
        {"n1.wav", {"--normalize", "-1"}, 16, 1, 0, -1},
        {"n3.wav", {"--normalize", "-3", "--format", "wav24"}, 24, 1, 0, -3},
        // Triangular dither adds less than a step either way before the rounding.
        {"dither.wav", {"--dither", "--gain", "-6"}, 16, 1, std::pow(10.0, -6.0 / 20), 0, 1.51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = run(c.name, c.args);
        const Audio a = read_audio(dir.file(c.name));
        ASSERT_EQ(a.bits, c.bits);
        ASSERT_EQ(a.tag, c.tag);
        ASSERT_EQ(a.frames(), ref.frames());
        const double gain = c.gain ? c.gain : std::pow(10.0, c.normalize_db / 20) / (ref_peak / 32768.0);
        const double full = c.tag == 3 ? 1e9 : 1.0 - 1.0 / double(1u << (c.bits - 1));
        const double step = c.tag == 3 ? 1e-6 : 1.0 / double(1u << (c.bits - 1));
        double peak = 0;
        uint64_t clipped = 0, off_grid = 0;  // samples not at the nearest step: dithered
        for (size_t i = 0; i < a.samples.size(); ++i) {
            const double want =
                c.tag == 3 ? ref.samples[i] * gain : std::clamp(ref.samples[i] * gain, -1.0, full);
            ASSERT_NEAR(a.samples[i], want, step * c.steps + std::fabs(want) * 1e-6) << i;
            if (std::fabs(a.samples[i] - want) > step * 0.51 + std::fabs(want) * 1e-6) ++off_grid;
            peak = std::max(peak, std::fabs(a.samples[i]));
            if (a.samples[i] >= (c.tag == 3 ? 1.0 : full) || a.samples[i] <= -1.0) ++clipped;
        }
        if (c.normalize_db) {
            EXPECT_NEAR(20 * std::log10(peak), c.normalize_db, 0.01);
        }
        if (c.tag == 3) {
            EXPECT_GT(peak, 1.0);  // floats keep what lies past full scale
        }
        if (c.steps > 1) {
            EXPECT_GT(off_grid, a.samples.size() / 10);
        } else {
            EXPECT_EQ(off_grid, 0u);
        }
        // The summary reports the same peak and count.
        char text[64];
        std::snprintf(text, sizeof text, "peak %.2f dBFS, %llu clipped samples", 20 * std::log10(peak),
                      (unsigned long long)clipped);
        EXPECT_NE(out.find(text), std::string::npos) << out << " wanted " << text;
    }
    // Dither is as repeatable as the rest.
    run("dither2.wav", {"--dither", "--gain", "-6", "-q"});
    EXPECT_TRUE(same_file(dir.file("dither.wav"), dir.file("dither2.wav")));
    // 16-bit at 0 dB is exactly what the unit output.
    ProcessResult r =
        render({kDemo, "-o", dir.file("g0.wav"), "-d", kRomDir, "-t", "0.5", "--gain", "0", "-q"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(same_file(dir.file("ref.wav"), dir.file("g0.wav")));
}

// ---------------------------------------------------------------------------------------
// Batches

TEST(RenderBatch, CopiesUnderOtherNamesEqualTheSingleRendersAndRestartsSkip) {
    TempDir dir;
    orvale_test::make_directory(dir.path() + "/in");
    orvale_test::make_directory(dir.path() + "/out");
    const auto demo = orvale_test::read_file(kDemo);
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    for (const std::string& n : names) orvale_test::write_file(dir.path() + "/in/" + n + ".mid", demo);
    ProcessResult r = render({kDemo, "-o", dir.file("single.flac"), "-d", kRomDir, "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The directory as input, four at a time, FLAC by --format.
    r = render({dir.path() + "/in", "-O", dir.path() + "/out", "-j", "4", "-d", kRomDir, "--format", "flac",
                "--manifest", dir.file("m.tsv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("4 files: 4 rendered, 0 skipped, 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(files_in(dir.path() + "/out"),
              (std::vector<std::string>{"a.flac", "b.flac", "c.flac", "d.flac"}));
    for (const std::string& n : names)
        EXPECT_TRUE(same_file(dir.file("single.flac"), dir.path() + "/out/" + n + ".flac")) << n;
    // The manifest: a header and a row per input, in input order.
    const auto m = orvale_test::read_file(dir.file("m.tsv"));
    const std::string manifest(m.begin(), m.end());
    EXPECT_EQ(manifest.rfind("input\toutput\tseconds\tpeak_dbfs\tclipped\tstatus\n", 0), 0u) << manifest;
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 5);
    EXPECT_NE(manifest.find(dir.path() + "/in/c.mid\t" + dir.path() + "/out/c.flac\t"), std::string::npos);
    size_t oks = 0;
    for (size_t at = manifest.find("\tok\n"); at != std::string::npos; at = manifest.find("\tok\n", at + 1))
        ++oks;
    EXPECT_EQ(oks, 4u);
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\t'), 5 * 5);

    // A restart after a stop: one output gone, one left half-written under a temporary
    // name, one input broken. Complete outputs are skipped, the rest rendered or failed.
    unlink((dir.path() + "/out/b.flac").c_str());
    orvale_test::write_file(dir.path() + "/out/.c.flac.Ab12Cd", {1, 2, 3});  // a killed render's leftover
    orvale_test::write_file(dir.path() + "/in/e.mid", {'M', 'T', 'h', 'd'});
    r = render({dir.path() + "/in", "-O", dir.path() + "/out", "-d", kRomDir, "--format", "flac",
                "--skip-existing"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("5 files: 1 rendered, 3 skipped, 1 failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "orvale-sc55-render: '" + dir.path() +
                         "/in/e.mid': not a Standard MIDI File (no MThd header)\n");
    EXPECT_TRUE(same_file(dir.file("single.flac"), dir.path() + "/out/b.flac"));
}

TEST(RenderBatch, MakesItsFolderWithParentsAndEscapesNamesInTheManifest) {
    TempDir dir;
    const auto song = midi_file({{0, {0x90, 60, 100}}, {24, {0x80, 60, 0}}}, 0);
    // A tab and a backslash in one name, a line break in another.
    const std::string tabbed = dir.file("a\tb\\c.mid"), broken = dir.file("d\ne.mid");
    orvale_test::write_file(tabbed, song);
    orvale_test::write_file(broken, song);
    const std::string out = dir.path() + "/new/deeper/out";
    ProcessResult r = render({tabbed, broken, "-O", out, "-d", kRomDir, "-t", "0", "--startup", "0.1", "-q",
                              "--manifest", dir.file("m.tsv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"a\tb\\c.wav", "d\ne.wav"}));
    const auto m = orvale_test::read_file(dir.file("m.tsv"));
    const std::string manifest(m.begin(), m.end());
    // Three rows of six columns each: five tabs a row, the names' own written \t, \\, \n.
    std::vector<std::string> rows;
    for (size_t at = 0; at < manifest.size();) {
        const size_t end = manifest.find('\n', at);
        rows.push_back(manifest.substr(at, end - at));
        at = end == std::string::npos ? manifest.size() : end + 1;
    }
    ASSERT_EQ(rows.size(), 3u) << manifest;
    for (const std::string& row : rows) EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 5) << row;
    EXPECT_EQ(rows[1].rfind(dir.path() + "/a\\tb\\\\c.mid\t" + out + "/a\\tb\\\\c.wav\t", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind(dir.path() + "/d\\ne.mid\t" + out + "/d\\ne.wav\t", 0), 0u) << rows[2];
}

TEST(RenderBatch, SkipExistingRemovesTheTemporariesAKilledRunLeftOfItsOutputs) {
    TempDir dir;
    const auto song = midi_file({{0, {0x90, 60, 100}}, {24, {0x80, 60, 0}}}, 0);
    for (const char* n : {"a.mid", "b.mid", "c.mid"}) orvale_test::write_file(dir.file(n), song);
    const std::string out = dir.path() + "/out";
    orvale_test::make_directory(out);
    const std::vector<std::string> args = {dir.file("a.mid"), dir.file("b.mid"), "-O", out, "-d", kRomDir,
                                           "-t", "0", "--startup", "0.1", "-q", "--skip-existing"};
    // A render killed outright: its temporary file stays, nobody holds it.
    {
        std::vector<std::string> one = {dir.file("c.mid"), "-o", out + "/c.wav", "-d", kRomDir, "-t", "600", "-q"};
        orvale_test::ChildProcess child(kRenderer, one);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 400 && files_in(out).empty(); ++i) usleep(10000);
        child.send_signal(SIGKILL);
        child.wait(std::chrono::milliseconds(20000));
    }
    const std::vector<std::string> killed = files_in(out);
    ASSERT_EQ(killed.size(), 1u);
    ASSERT_EQ(killed[0].rfind(".c.wav.", 0), 0u) << killed[0];
    // Left behind by earlier runs: of a.wav (already done) and b.wav (to do), and one of
    // a file this batch does not write; and one that a live writer holds locked.
    orvale_test::write_file(out + "/a.wav", {1, 2, 3});
    for (const char* n : {".a.wav.Xy12Ab", ".b.wav.00aaZZ", ".z.wav.Qw34Er", ".b.wav.Live01", ".b.wav.long123"})
        orvale_test::write_file(out + "/" + n, {9});
    const int held = open((out + "/.b.wav.Live01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ProcessResult r = render(args);
    close(held);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> left = {killed[0], ".b.wav.Live01", ".b.wav.long123", ".z.wav.Qw34Er", "a.wav",
                                     "b.wav"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_in(out), left);
    EXPECT_EQ(orvale_test::read_file(out + "/a.wav"), (std::vector<uint8_t>{1, 2, 3}));
    // c.wav is an output of its own batch: that one removes what the killed run left.
    std::vector<std::string> with_c = args;
    with_c.insert(with_c.begin(), dir.file("c.mid"));
    r = render(with_c);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_in(out), (std::vector<std::string>{".b.wav.long123", ".z.wav.Qw34Er", "a.wav", "b.wav",
                                                       "c.wav"}));
}

TEST(RenderBatch, OneProgressBarForTheBatchAndOneLinePerFailedFile) {
    // On a terminal (script): one bar with the files done, the combined speed and the time
    // left; a failed file gets its own line and the exit code says so.
    TempDir dir;
    orvale_test::make_directory(dir.path() + "/out");
    // The dense song: long enough for the bar to be drawn part way.
    for (const char* n : {"a.mid", "b.mid"})
        orvale_test::write_file(dir.file(n), orvale_test::read_file(kDemoDir + "/stress.mid"));
    const std::string cmd = kRenderer + " " + q(dir.file("a.mid")) + " " + q(dir.file("b.mid")) + " " +
                            q(dir.file("none.mid")) + " -O " + q(dir.path() + "/out") + " -j 2 -t 0 -d " +
                            q(kRomDir) + "; echo exit $?";
    ProcessResult r = on_terminal(cmd);
    EXPECT_NE(r.out.find("\r[" + std::string(40, '#') + "] 3/3 files "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" left"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("orvale-sc55-render: cannot open '" + dir.file("none.mid") +
                         "': No such file or directory\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("3 files: 2 rendered, 0 skipped, 1 failed; emulated "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit 1"), std::string::npos) << r.out;
}

TEST(RenderBatch, ShardsRunByGnuParallelMakeExactlyTheFilesOfOneRun) {
    TempDir dir;
    orvale_test::make_directory(dir.path() + "/in");
    const auto demo = orvale_test::read_file(kDemo);
    // Seven songs: the demo, cut at different lengths by their end of track.
    std::vector<std::string> list;
    for (int i = 0; i < 7; ++i) {
        const std::string path = dir.path() + "/in/s" + std::to_string(i) + ".mid";
        orvale_test::write_file(path, midi_file({{0, {0xC0, uint8_t(i)}},
                                                 {10, {0x90, uint8_t(60 + i), 100}},
                                                 {40, {0x80, uint8_t(60 + i), 0}}},
                                                uint32_t(20 * i)));
        list.push_back(path);
    }
    std::string text;
    for (const std::string& p : list) text += p + "\n";
    orvale_test::write_file(dir.file("list.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    orvale_test::make_directory(dir.path() + "/whole");
    orvale_test::make_directory(dir.path() + "/sharded");
    const std::string common = " --from " + q(dir.file("list.txt")) + " -d " + q(kRomDir) + " -j 1 -q -O ";
    ProcessResult r = shell(kRenderer + common + q(dir.path() + "/whole"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = shell("parallel --will-cite --halt now,fail=1 " + kRenderer + common + q(dir.path() + "/sharded") +
              " --shard {}/3 ::: 1 2 3");
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    const auto whole = files_in(dir.path() + "/whole");
    EXPECT_EQ(whole.size(), 7u);
    EXPECT_EQ(files_in(dir.path() + "/sharded"), whole);
    for (const std::string& n : whole)
        EXPECT_TRUE(same_file(dir.path() + "/whole/" + n, dir.path() + "/sharded/" + n)) << n;
    // Each shard alone holds its slice: every third file from its own.
    orvale_test::make_directory(dir.path() + "/two");
    r = shell(kRenderer + common + q(dir.path() + "/two") + " --shard 2/3");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_in(dir.path() + "/two"), (std::vector<std::string>{"s1.wav", "s4.wav"}));
}

// ---------------------------------------------------------------------------------------
// Standard streams, channels, setup, ROM listing

TEST(RenderStreams, StandardInputAndOutput) {
    TempDir dir;
    ProcessResult r = render({kDemo, "-o", dir.file("file.wav"), "-d", kRomDir, "-t", "0.5", "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto file = orvale_test::read_file(dir.file("file.wav"));
    const std::string opts = " -d " + q(kRomDir) + " -t 0.5 -q";
    // MIDI from a pipe, audio into a seekable file through standard output: the same bytes.
    r = shell("cat " + q(kDemo) + " | " + kRenderer + " - -o -" + opts + " > " + q(dir.file("seek.wav")));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(same_file(dir.file("file.wav"), dir.file("seek.wav")));
    // Into a pipe: the same samples, lengths at their maximum since they cannot be filled in.
    r = shell(kRenderer + " " + q(kDemo) + " -o -" + opts + " | cat > " + q(dir.file("pipe.wav")));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Audio p = read_audio(dir.file("pipe.wav")), f = read_audio(file);
    EXPECT_EQ(p.riff_size, 0xFFFFFFFFu);
    EXPECT_EQ(p.data_size, 0xFFFFFFFFu);
    EXPECT_EQ(p.rate, 64000u);
    EXPECT_EQ(p.ints, f.ints);
    // FLAC into a pipe: a FLAC stream.
    r = shell(kRenderer + " " + q(kDemo) + " -o - -f flac" + opts + " | head -c 4");
    EXPECT_EQ(r.out, "fLaC");
    // Summary lines go to standard error when the audio takes standard output.
    r = shell(kRenderer + " " + q(kDemo) + " -o - -d " + q(kRomDir) + " -t 0.5 > /dev/null");
    EXPECT_NE(r.err.find("x real time\n"), std::string::npos) << r.err;
}

TEST(RenderChannels, MuteSoloAndStems) {
    TempDir dir;
    // Notes on channels 1 and 10; a controller on channel 3 only.
    orvale_test::write_file(dir.file("two.mid"), midi_file({{0, {0xB2, 7, 100}},
                                                            {0, {0x90, 60, 100}},
                                                            {0, {0x99, 38, 100}},
                                                            {96, {0x80, 60, 0}},
                                                            {0, {0x89, 38, 0}}},
                                                           96));
    const std::string in = dir.file("two.mid");
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {in, "-d", kRomDir, "-t", "1", "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcessResult r = render(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    };
    run({"-o", dir.file("all.wav")});
    run({"-o", dir.file("s.wav"), "--stems"});
    run({"-o", dir.file("solo1.wav"), "--solo", "1"});
    run({"-o", dir.file("mute10.wav"), "--mute", "2-16"});
    run({"-o", dir.file("none.wav"), "--mute", "1,10"});
    EXPECT_EQ(files_in(dir.path()),
              (std::vector<std::string>{"all.wav", "mute10.wav", "none.wav", "s.ch01.wav", "s.ch10.wav",
                                        "solo1.wav", "two.mid"}));
    EXPECT_TRUE(same_file(dir.file("s.ch01.wav"), dir.file("solo1.wav")));
    EXPECT_TRUE(same_file(dir.file("s.ch01.wav"), dir.file("mute10.wav")));
    EXPECT_FALSE(same_file(dir.file("s.ch01.wav"), dir.file("s.ch10.wav")));
    EXPECT_FALSE(same_file(dir.file("s.ch01.wav"), dir.file("all.wav")));
    // Every note muted: nothing sounds.
    const Audio none = read_audio(dir.file("none.wav"));
    ASSERT_GT(none.frames(), 64000u);
    EXPECT_TRUE(std::all_of(none.ints.begin(), none.ints.end(), [](int32_t v) { return v == 0; }));
}

TEST(RenderEngine, SetupMessagesEnterHalfWayThroughTheStartUp) {
    // The sleeping firmware never reads its MIDI queue: what the render queued stays there.
    auto unit = sleeping_unit();
    SmfSong song = parse_song(midi_file({{0, {0x90, 64, 1}}}, 0));
    RenderSettings settings;
    settings.startup_frames = 20000;
    settings.tail_frames = 10;
    settings.reset = SongReset::GS;
    settings.setup = {0xF0, 0x41, 0x10, 0x42, 0xF7, 0xF0, 0x7E, 0xF7};
    // Records the queue at the first chunk (song time zero) and watches for the setup.
    struct Watch : RenderSink {
        orvale::Unit* unit;
        std::vector<uint8_t> first;
        bool frames(const int16_t*, size_t) override {
            if (first.empty()) first = orvale_test::queued(orvale_test::machine_of(*unit));
            return true;
        }
    } watch;
    watch.unit = unit.get();
    ASSERT_TRUE(render_song(*unit, song, settings, watch));
    size_t reset_size = 0;
    const uint8_t* reset = song_reset_message(SongReset::GS, reset_size);
    std::vector<uint8_t> want(reset, reset + reset_size);
    want.insert(want.end(), settings.setup.begin(), settings.setup.end());
    want.insert(want.end(), {0x90, 64, 1});
    EXPECT_EQ(watch.first, want);
}

TEST(RenderEngine, AutomaticTailStopsAfterTheSilentRunOrAtItsCap) {
    // The sleeping firmware leaves the sound chip silent: the tail is the silent run itself.
    // It never reads its MIDI queue either, so the song sends nothing: a song's bytes must
    // reach the unit before the silent run counts (the last case).
    auto roms = sleeping_roms();
    // No event, the end of track at tick 96 (0.5 s: 32000 frames at 64 kHz).
    SmfSong song = parse_song(midi_file({}, 96));
    SmfSong note = parse_song(midi_file({{0, {0x90, 64, 1}}}, 96));
    struct Count : RenderSink {
        uint64_t seen = 0;
        bool nonzero = false;
        bool frames(const int16_t* p, size_t n) override {
            for (size_t i = 0; i < 2 * n; ++i) nonzero |= p[i] != 0;
            seen += n;
            return true;
        }
    };
    const struct {
        const SmfSong* song;
        uint64_t silence, cap, expected;
    } cases[] = {
        {&song, 1000, 5000, 32000 + 1000},  // the run completes first
        {&song, 7000, 5000, 32000 + 5000},  // the cap comes first
        {&song, 4096, 4096, 32000 + 4096},  // both at once
        {&note, 1000, 5000, 32000 + 5000},  // the note never leaves the queue: up to the cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.silence) + (c.song == &note ? " with a note" : ""));
        RenderSettings settings;
        settings.startup_frames = 3000;
        settings.tail_auto = true;
        settings.silence_frames = c.silence;
        settings.tail_frames = c.cap;
        auto unit = orvale::Unit::create(roms);
        Count sink;
        RenderStats stats;
        ASSERT_TRUE(render_song(*unit, *c.song, settings, sink, &stats));
        EXPECT_FALSE(sink.nonzero);
        EXPECT_EQ(sink.seen, c.expected);
        EXPECT_EQ(stats.output_frames, c.expected);
        EXPECT_EQ(stats.song_frames, 32000u);
    }
}

TEST(RenderRoms, ListSetsNamesEveryFileFoundMissingOrOfTheWrongSize) {
    TempDir dir;
    orvale_test::make_directory(dir.path() + "/part");
    orvale_test::write_file(dir.path() + "/part/sc55_rom1.bin", std::vector<uint8_t>(0x8000));
    orvale_test::write_file(dir.path() + "/part/sc55_rom2.bin", std::vector<uint8_t>(100000));
    orvale_test::make_directory(dir.path() + "/empty");
    const struct {
        const char* name;
        std::string dir;
        int code;
        std::string out;
    } cases[] = {
        {"the demo set", kRomDir, 0,
         "mk1 (SC-55mk1): complete\n  sc55_rom1.bin: found, 32768 bytes\n  sc55_rom2.bin: found, 262144 "
         "bytes\n"
         "  sc55_waverom1.bin: found, 1048576 bytes\n  sc55_waverom2.bin: found, 1048576 bytes\n"
         "  sc55_waverom3.bin: found, 1048576 bytes\n"},
        {"a partial set", dir.path() + "/part", 1,
         "mk1 (SC-55mk1): incomplete\n  sc55_rom1.bin: found, 32768 bytes\n"
         "  sc55_rom2.bin: wrong size: 100000 bytes, needs 262144 or 524288\n  sc55_waverom1.bin: missing\n"
         "  sc55_waverom2.bin: missing\n  sc55_waverom3.bin: missing\n"},
        {"nothing", dir.path() + "/empty", 1, "no ROM set files in '" + dir.path() + "/empty'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = render({"--list-sets", c.dir});
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// ---------------------------------------------------------------------------------------
// A real music set: the 31 General MIDI songs of Debian's openttd-openmsx.

std::vector<std::string> openmsx_songs() {
    std::vector<std::string> songs;
    const std::string dir = "/usr/share/games/openttd/baseset/openmsx";
    for (const std::string& n : files_in(dir))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".mid") songs.push_back(dir + "/" + n);
    return songs;
}

TEST(RenderMusicSet, EveryOpenMsxSongRendersToItsEndPlusItsTail) {
#if defined(ORVALE_SANITIZED_BUILD)
    GTEST_SKIP() << "two minutes of emulation per song; left to the optimised build";
#endif
    const std::vector<std::string> songs = openmsx_songs();
    if (songs.empty()) GTEST_SKIP() << "openttd-openmsx is not installed (scripts/deps.sh installs it)";
    EXPECT_EQ(songs.size(), 31u);
    TempDir dir;
    std::vector<std::string> args = songs;
    args.insert(args.end(), {"-O", dir.path(), "-d", kRomDir, "-j", "6", "-q"});
    ProcessResult r = render(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& song_path : songs) {
        std::string name = song_path.substr(song_path.rfind('/') + 1);
        name = name.substr(0, name.size() - 4);
        SCOPED_TRACE(name);
        SmfSong song;
        std::string error;
        ASSERT_TRUE(smf_load(song_path, song, error)) << error;
        const size_t end = smf_time_to_frames(song, song.end_time, 64000);
        const Audio a = read_audio(dir.file(name + ".wav"));
        ASSERT_GE(a.frames(), end);
        EXPECT_TRUE(std::any_of(a.ints.begin(), a.ints.end(), [](int32_t v) { return std::abs(v) > 100; }));
        // The tail: the first half second within +-1 after the end finishes the file, or
        // the 30 s cap does; but the run counts only once the song's last bytes have gone
        // through the serial port, a byte at most every 3000 cycles of 23.2 MHz (5% more
        // for the firmware's handling), plus the renderer's step of 32 frames. The bytes
        // still on their way at the end are at most those due in its last tenth of a second.
        auto silent = [&](size_t i) { return std::abs(a.ints[2 * i]) <= 1 && std::abs(a.ints[2 * i + 1]) <= 1; };
        size_t run = 0, stop = end + 30 * 64000;
        for (size_t i = end; i < a.frames(); ++i) {
            run = silent(i) ? run + 1 : 0;
            if (run == 32000) {
                stop = i + 1;
                break;
            }
        }
        size_t late_bytes = 0;
        for (const SmfEvent& e : song.events)
            if (smf_time_to_frames(song, e.time, 64000) + 6400 >= end) late_bytes += e.length;
        const double delay = double(late_bytes) * 3000 / 23.2e6 * 1.05 * 64000 + 32;
        EXPECT_GE(a.frames(), stop);
        EXPECT_LE(double(a.frames()), double(stop) + delay) << late_bytes << " bytes late";
        if (a.frames() < end + 30 * 64000) {
            for (size_t i = a.frames() - 32000; i < a.frames(); ++i) ASSERT_TRUE(silent(i)) << i;
        }
    }
}

}  // namespace
