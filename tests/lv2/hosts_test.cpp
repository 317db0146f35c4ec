// The bundle as the LV2 tools and a real host see it: its Turtle files checked
// against the LV2 schemas by sord_validate, the plugin listed by lv2info, and
// the plugin running in jalv on a private JACK server (dummy back end), with
// MIDI from jack_midiseq, a separate JACK client, and the output recorded by
// jack_capture. jalv loads the ROM settings from a state that lilv saved, as
// a host restores a project. The JACK test is skipped, saying so, only where
// jackd or jalv is not installed (scripts/deps.sh installs both).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lv2/state/state.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <string>
#include <algorithm>
#include <vector>

#include "lv2/lv2_host.h"
#include "support/jack_server.h"
#include "support/rom_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace orvale_lv2_test;
using orvale_test::find_program;
using orvale_test::ProcessOptions;

const std::string kBundle = std::string(ORVALE_BUILD_DIR) + "/lv2/orvale-sc55.lv2";
const std::string kLv2Path = std::string(ORVALE_BUILD_DIR) + "/lv2:/usr/lib/lv2";

// The LV2 vocabulary's own bundles, as Debian's lv2-dev installs them. Other
// plugins' bundles beside them (a DAW's, x42's) are not schemas, and their
// faults are not ours.
constexpr const char* kSchemaBundles[] = {
    "atom",        "buf-size",  "core",        "data-access", "dynmanifest", "event",  "instance-access",
    "log",         "midi",      "morph",       "options",     "parameters",  "patch",  "port-groups",
    "port-props",  "presets",   "resize-port", "schemas",     "state",       "time",   "ui",
    "units",       "uri-map",   "urid",        "worker"};
const std::vector<std::string> kSystemLv2Roots = {"/usr/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2",
                                                  "/usr/lib/aarch64-linux-gnu/lv2"};

// Every Turtle file of the schema bundles under `roots`.
std::vector<std::string> schema_files(const std::vector<std::string>& roots = kSystemLv2Roots) {
    std::vector<std::string> files;
    for (const std::string& root : roots)
        for (const char* bundle : kSchemaBundles) {
            std::error_code ec;
            const std::filesystem::path dir = std::filesystem::path(root) / (std::string(bundle) + ".lv2");
            for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->path().extension() == ".ttl") files.push_back(it->path().string());
        }
    return files;
}

orvale_test::ProcessResult validate(const std::vector<std::string>& ttl,
                                    const std::vector<std::string>& roots = kSystemLv2Roots) {
    std::vector<std::string> args = schema_files(roots);
    args.insert(args.end(), ttl.begin(), ttl.end());
    return orvale_test::run_process(find_program("sord_validate"), args);
}

TEST(Lv2Bundle, TurtleFilesValidateAgainstTheSchemas) {
    ASSERT_FALSE(find_program("sord_validate").empty()) << "sord_validate missing (Debian sordi)";
    ASSERT_GT(schema_files().size(), 20u) << "LV2 schemas missing (Debian lv2-dev)";
    const auto r = validate({kBundle + "/manifest.ttl", kBundle + "/orvale-sc55.ttl"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Found 0 errors"), std::string::npos) << r.out << r.err;

    // The check has teeth: a port index that is not an integer is found.
    orvale_test::TempDir dir("orvale-lv2-ttl-");
    std::vector<uint8_t> ttl = orvale_test::read_file(kBundle + "/orvale-sc55.ttl");
    std::string text(ttl.begin(), ttl.end());
    const size_t at = text.find("lv2:index 3 ;");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 13, "lv2:index \"three\" ;");
    orvale_test::write_file(dir.file("broken.ttl"), std::vector<uint8_t>(text.begin(), text.end()));
    const auto bad = validate({kBundle + "/manifest.ttl", dir.file("broken.ttl")});
    EXPECT_EQ((bad.out + bad.err).find("Found 0 errors"), std::string::npos) << bad.out << bad.err;
}

// Another plugin's faulty bundle beside the schemas, as on a machine with a
// DAW installed, does not fail our bundle's check.
TEST(Lv2Bundle, OtherPluginsBundlesBesideTheSchemasAreNotChecked) {
    orvale_test::TempDir root("orvale-lv2-root-");
    std::error_code ec;
    for (const char* bundle : kSchemaBundles) {
        const auto from = std::filesystem::path("/usr/lib/lv2") / (std::string(bundle) + ".lv2");
        if (std::filesystem::exists(from))
            std::filesystem::copy(from, root.file(std::string(bundle) + ".lv2"),
                                  std::filesystem::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    // A third-party plugin whose port index is text, which sord_validate reports.
    std::filesystem::create_directory(root.file("someone-else.lv2"));
    const std::string other =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "<urn:someone:else> a lv2:Plugin ; lv2:port [ a lv2:InputPort , lv2:ControlPort ;\n"
        "  lv2:index \"zero\" ; lv2:symbol \"x\" ; lv2:name \"X\" ] .\n";
    orvale_test::write_file(root.file("someone-else.lv2/someone-else.ttl"),
                            std::vector<uint8_t>(other.begin(), other.end()));
    ASSERT_GT(schema_files({root.path()}).size(), 20u);
    const auto r = validate({kBundle + "/manifest.ttl", kBundle + "/orvale-sc55.ttl"}, {root.path()});
    EXPECT_NE((r.out + r.err).find("Found 0 errors"), std::string::npos) << r.out << r.err;
    // The same file given as ours is found: the fixture is faulty.
    const auto bad = validate({root.file("someone-else.lv2/someone-else.ttl")}, {root.path()});
    EXPECT_EQ((bad.out + bad.err).find("Found 0 errors"), std::string::npos) << bad.out << bad.err;
}

TEST(Lv2Bundle, Lv2infoListsThePluginWithItsPorts) {
    ASSERT_FALSE(find_program("lv2info").empty()) << "lv2info missing (Debian lilv-utils)";
    ProcessOptions po;
    po.env["LV2_PATH"] = kLv2Path;
    const auto r = orvale_test::run_process(find_program("lv2info"), {kPluginUri}, po);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* want :
         {"Name:              Orvale SC-55", "Class:             Instrument Plugin",
          "Has latency:       yes, reported by port 4", "http://lv2plug.in/ns/ext/worker#schedule",
          "http://lv2plug.in/ns/ext/state#interface", "Symbol:      control", "Symbol:      out_l",
          "Symbol:      out_r", "Symbol:      gain", "Symbol:      latency",
          "http://lv2plug.in/ns/lv2core#reportsLatency"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

// --- jalv on JACK -------------------------------------------------------------------------------

struct Wav {
    uint32_t rate = 0;
    int channels = 0;
    std::vector<double> left;
};

// 16-bit PCM WAV (plain or extensible format header).
Wav read_wav(const std::string& path) {
    const std::vector<uint8_t> b = orvale_test::read_file(path);
    Wav w;
    auto le16 = [&](size_t p) { return uint32_t(b[p] | b[p + 1] << 8); };
    auto le32 = [&](size_t p) { return le16(p) | le16(p + 2) << 16; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4)) return w;
    int bits = 0;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t len = le32(pos + 4);
        if (!std::memcmp(&b[pos], "fmt ", 4)) {
            w.channels = int(le16(pos + 10));
            w.rate = le32(pos + 12);
            bits = int(le16(pos + 22));
        } else if (!std::memcmp(&b[pos], "data", 4) && bits == 16 && w.channels > 0) {
            const size_t frames = std::min<size_t>(len, b.size() - pos - 8) / (2 * size_t(w.channels));
            for (size_t i = 0; i < frames; ++i)
                w.left.push_back(double(int16_t(le16(pos + 8 + 2 * i * size_t(w.channels)))) / 32768.0);
        }
        pos += 8 + len + (len & 1);
    }
    return w;
}

// Amplitude of the component at f in x[from, from + n), Hann window.
double amplitude(const std::vector<double>& x, size_t from, size_t n, double f, double rate) {
    std::complex<double> acc = 0;
    for (size_t i = 0; i < n && from + i < x.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double(i) + 0.5) / double(n));
        acc += x[from + i] * w * std::polar(1.0, -2 * M_PI * f * double(from + i) / rate);
    }
    return 4.0 * std::abs(acc) / double(n);
}

TEST(Lv2Jalv, PlaysMidiFromAnotherJackClient) {
    REQUIRE_JACKD();
    const std::string jalv = find_program("jalv");
    if (jalv.empty())
        GTEST_SKIP() << "jalv is not installed (scripts/deps.sh installs it); no LV2 host to run";
    for (const char* tool : {"jack_midiseq", "jack_connect", "jack_capture"})
        ASSERT_FALSE(find_program(tool).empty()) << tool << " missing";

    // The ROM settings as a host saves them: a state directory written by lilv.
    orvale_test::TempDir dir("orvale-lv2-jalv-");
    {
        Instance inst(48000);
        ASSERT_TRUE(inst.ok());
        inst.load(kDemoRoms);
        LilvState* state = lilv_state_new_from_instance(
            plugin(), inst.lilv(), inst.urids().map_feature(), nullptr, nullptr, nullptr, dir.path().c_str(),
            nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, inst.features());
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(lilv_state_save(world(), inst.urids().map_feature(), inst.urids().unmap_feature(), state,
                                  nullptr, dir.path().c_str(), "state.ttl"),
                  0);
        lilv_state_free(state);
    }

    orvale_test::JackServer jack;
    ASSERT_TRUE(jack.ready()) << jack.error();
    // jalv's console reads commands from standard input and ends at its end: it
    // gets a pipe that stays open for as long as the test holds it.
    const std::string fifo = dir.file("stdin");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int hold = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    std::map<std::string, std::string> env = {{"LV2_PATH", kLv2Path}};
#if defined(__SANITIZE_ADDRESS__) && defined(ORVALE_ASAN_RUNTIME)
    // jalv is not instrumented: the sanitizers' runtime goes in first, so that
    // the instrumented plugin runs checked inside it. Leaks of the host's own
    // libraries are not the plugin's.
    env["LD_PRELOAD"] = ORVALE_ASAN_RUNTIME;
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
#endif
    auto& host = jack.start(
        "/bin/sh", {"-c", "exec \"$0\" -l \"$1\" -n orvale urn:orvale:sc55 < \"$2\"", jalv, dir.path(), fifo},
        env);
    ASSERT_TRUE(jack.wait_for_port("orvale:out_l")) << host.out_so_far() << host.err_so_far();
    EXPECT_NE((host.out_so_far() + host.err_so_far()).find("SC-55mk1 ROMs loaded from " + kDemoRoms),
              std::string::npos)
        << host.out_so_far() << host.err_so_far();

    // A one-second loop: key 60 for a quarter of a second, key 63 half a second later.
    jack.start(find_program("jack_midiseq"), {"seq", "48000", "0", "60", "12000", "24000", "63", "12000"});
    ASSERT_TRUE(jack.wait_for_port("seq:out"));
    auto c =
        orvale_test::run_process(find_program("jack_connect"), {"seq:out", "orvale:control"}, jack.options());
    ASSERT_EQ(c.exit_code, 0) << c.out << c.err;

    const std::string wav = dir.file("out.wav");
    auto cap = orvale_test::run_process(
        find_program("jack_capture"),
        {"-d", "5", "-f", "wav", "-b", "16", "-p", "orvale:out_l", "-p", "orvale:out_r", wav},
        jack.options());
    ASSERT_EQ(cap.exit_code, 0) << cap.out << cap.err;
    close(hold);
    const Wav w = read_wav(wav);
    ASSERT_EQ(w.rate, 48000u);
    ASSERT_GE(w.left.size(), size_t(4.5 * 48000)) << "short capture";

    // Both keys, each in a quarter second of its own: in 50 ms windows, some
    // hold key 60 well above key 63 and some the other way round (by 3 times:
    // the reverb still returns the other key a quarter second after its end,
    // at about a fifth of the playing key); a key that is never played (key
    // 67) stays far below both.
    const double f60 = 261.626, f63 = 311.127, f67 = 391.995;
    int sixties = 0, sixty_threes = 0;
    double played = 0;
    std::vector<double> unplayed;  // key 67 in each window
    for (size_t from = 0; from + 2400 <= w.left.size(); from += 2400) {
        const double a = amplitude(w.left, from, 2400, f60, 48000),
                     b = amplitude(w.left, from, 2400, f63, 48000);
        sixties += a > 0.01 && a > 3 * b;
        sixty_threes += b > 0.01 && b > 3 * a;
        played = std::max({played, a, b});
        unplayed.push_back(amplitude(w.left, from, 2400, f67, 48000));
    }
    EXPECT_GE(sixties, 4);
    EXPECT_GE(sixty_threes, 4);
    // Key 67 stays far below in most windows: a block the JACK server drops on a
    // loaded machine is a step in the signal, heard at every frequency in its window.
    std::sort(unplayed.begin(), unplayed.end());
    ASSERT_FALSE(unplayed.empty());
    EXPECT_LT(unplayed[unplayed.size() * 8 / 10], played / 10);
}

}  // namespace
