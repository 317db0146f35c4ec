// The core library (the machine, its chips and the host side) and the public headers
// never include the front ends' libraries, so tests, the renderer and embedders build it
// without a display, a sound card or a MIDI service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

TEST(Layering, CoreAndPublicHeadersIncludeNoFrontEndLibrary) {
    const std::filesystem::path root(ORVALE_SOURCE_DIR);
    const std::regex forbidden(R"(^\s*#\s*include\s*[<"](SDL|rtmidi/|RtMidi|sndfile|soxr|lv2/|lilv))");
    int files = 0;
    for (const char* dir : {"src/machine", "src/mcu", "src/periph", "src/submcu", "src/pcm", "src/lcd",
                            "src/host", "src/api", "include/orvale"}) {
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
