// The core library (the machine, its chips and the host side) and the public headers
// never include the front ends' libraries, so tests, the renderer and embedders build it
// without a display, a sound card or a MIDI service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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

}  // namespace
