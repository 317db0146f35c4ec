// The tree's layers, from the bottom: the chips (mcu, periph, submcu, pcm, lcd), the board
// that wires them (machine, with the debugger that watches it and the ROM files on disk in
// host), the library's face (api, include/orvale, and the live runner), the front-end kit,
// and the front ends. Each layer includes only the layers below it, and the front ends
// only the public headers and the kit. The core library (the machine, its chips and the
// host side) and the public headers never include the front ends' libraries either, so
// tests, the renderer and embedders build it without a display, a sound card or a MIDI
// service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Layering, CoreAndPublicHeadersIncludeNoFrontEndLibrary) {
    const std::filesystem::path root(ORVALE_SOURCE_DIR);
    const std::regex forbidden(R"(^\s*#\s*include\s*[<"](SDL|rtmidi/|RtMidi|sndfile|soxr|lv2/|lilv|clap/))");
    int files = 0;
    for (const char* dir : {"src/machine", "src/mcu", "src/periph", "src/submcu", "src/pcm", "src/lcd",
                            "src/host", "src/api", "src/live", "include/orvale"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                EXPECT_FALSE(std::regex_search(line, forbidden))
                    << entry.path().string() << ":" << number << ": " << line;
            }
            ++files;
        }
    }
    EXPECT_GT(files, 50);  // the folders were found
}

// What a folder of src/ may include of the others ("folder/file.h" includes): whole
// folders, and single headers where a layer still reaches one below the rule (each such
// header is named, so that no new one comes in unseen).
struct Layer {
    std::set<std::string> folders;
    std::set<std::string> headers;
};

const std::set<std::string> kChips = {"mcu", "periph", "submcu", "pcm", "lcd"};

std::set<std::string> with(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

std::map<std::string, Layer> layers() {
    // The chips still take the board's record (and the ROM images) as their state; they
    // never see the library's face, the kit or a front end.
    const Layer chip{kChips, {"machine/emulator.h", "machine/rom.h"}};
    return {
        {"mcu", chip},
        {"periph", chip},
        {"submcu", chip},
        {"pcm", chip},
        {"lcd", chip},
        // The board: the chips, and the debugger's hooks in its passes.
        {"machine", {with(kChips, {"debugger"}), {}}},
        // The debugger reads the board and disassembles (tools/dis).
        {"debugger", {with(kChips, {"machine", "dis"}), {}}},
        // The library's ROM files on disk.
        {"host", {{"machine"}, {}}},
        // The library's face, over all of the above.
        // Its song calls are the kit's MIDI-file reader and song renderer, which are
        // built into the library for them.
        {"api", {with(kChips, {"machine", "debugger", "host"}), {"kit/smf.h", "kit/song_feed.h", "kit/song_render.h"}}},
        // The live runner: the public headers alone.
        {"live", {{}, {}}},
        // The kit sits on the public headers; the song feed also posts into the machine's
        // own queue for the live player, whose MIDI input shares that cable.
        {"kit", {{}, {"machine/midi_queue.h"}}},
        // The front ends: the public headers and the kit.
        {"render", {{"kit"}, {}}},
        {"lv2", {{"kit"}, {}}},
        {"clap", {{"kit"}, {}}},
        // The live player still drives the machine's queue, LCD picture and key matrix
        // from inside for its window and its MIDI input.
        {"player",
         {{"kit"},
          {"api/unit_handle.h", "host/rom_files.h", "lcd/picture.h", "machine/emulator.h", "machine/midi_queue.h",
           "machine/rom.h", "machine/work.h"}}},
    };
}

TEST(Layering, EachFolderIncludesOnlyTheLayersBelowIt) {
    const std::filesystem::path src = std::filesystem::path(ORVALE_SOURCE_DIR) / "src";
    const std::map<std::string, Layer> table = layers();
    const std::regex include(R"(^\s*#\s*include\s*"([a-z0-9_]+)/([^"]+)\")");
    int checked = 0;
    for (const auto& folder : std::filesystem::directory_iterator(src)) {
        if (!folder.is_directory()) continue;
        const std::string name = folder.path().filename().string();
        const auto layer = table.find(name);
        // A new folder of src/ gets its place in the table above.
        if (layer == table.end()) {
            ADD_FAILURE() << "src/" << name << " has no layer";
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string to = m[1], header = to + "/" + std::string(m[2]);
                ++checked;
                if (to == name) continue;
                EXPECT_TRUE(layer->second.folders.count(to) || layer->second.headers.count(header))
                    << entry.path().string() << ":" << number << ": src/" << name << " includes " << header;
            }
        }
    }
    EXPECT_GT(checked, 150);  // the includes were read
}

// The chips and the board run on the one thread that renders the unit: they
// write frames into the board's own sink and read a button mask the library's
// face hands over, so nothing below the face needs an atomic. The MIDI
// queue's producer side is the one record still shared with an input thread.
std::regex atomic_pattern() {
    return std::regex(
        R"(#\s*include\s*<(atomic|stdatomic\.h)>|\batomic(_ref|_flag)?\s*<|\batomic_flag\b|__atomic_|__sync_|\bstd::memory_order)");
}

TEST(Layering, ChipsAndBoardUseNoAtomics) {
    const std::filesystem::path root(ORVALE_SOURCE_DIR);
    const std::regex atomic_use = atomic_pattern();
    const std::set<std::string> shared_with_input = {"midi_queue.h", "midi_queue.cpp"};
    int files = 0;
    for (const char* dir : {"src/machine", "src/mcu", "src/periph", "src/submcu", "src/pcm", "src/lcd"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            if (shared_with_input.count(entry.path().filename().string())) continue;
            std::ifstream in(entry.path());
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                const size_t first = line.find_first_not_of(" \t");
                if (first != std::string::npos && line.compare(first, 2, "//") == 0) continue;  // a comment
                EXPECT_FALSE(std::regex_search(line, atomic_use))
                    << entry.path().string() << ":" << number << ": " << line;
            }
        }
    }
    EXPECT_GT(files, 50);  // the folders were found
}

// The pattern above does find each way of writing an atomic.
TEST(Layering, AtomicPatternCatchesEachSpelling) {
    const std::regex atomic_use = atomic_pattern();
    const char* caught[] = {"#include <atomic>",
                            "# include <stdatomic.h>",
                            "std::atomic<int> x;",
                            "std::atomic_ref<int16_t> r(v);",
                            "std::atomic_flag busy;",
                            "__atomic_store_n(&v, 1, __ATOMIC_RELAXED);",
                            "__sync_fetch_and_add(&v, 1);",
                            "x.load(std::memory_order_acquire);"};
    const char* passed[] = {"#include <array>", "uint32_t bits = 0;", "int atomicity = 0;",
                            "non_atomic<int> y;"};
    for (const char* line : caught) EXPECT_TRUE(std::regex_search(line, atomic_use)) << line;
    for (const char* line : passed) EXPECT_FALSE(std::regex_search(line, atomic_use)) << line;
}

}  // namespace
