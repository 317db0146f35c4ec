/*
 * Turns the command line into option records. options_parse walks the arguments once, trying the
 * prefix options, then the ROM set names, then the reset modes and help, and last the player's own
 * options. Values go straight into the caller's record, so fields that no argument touches keep
 * what they held, and -gs followed by -gm leaves GM. options_parse_debug is a separate pass for
 * its own prefixes.
 */
#include "player/options.h"

#include "kit/base_path.h"

#include <cstring>

namespace {

// An argument shorter than the prefix does not match, because strncmp stops at its terminator and
// reads no further.
bool starts_with(const char* arg, const char* prefix) {
    return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Naming a set also turns autodetection off; with several set options the last one stays.
void select_set(Options& opts, RomSet set) {
    opts.rom_set = set;
    opts.autodetect = false;
}

// "-ab:<page_size>:[page_count]"; `text` is what follows "-ab:".
void apply_audio_buffer(Options& opts, const char* text) {
    if (*text != '\0') {
        // Parsing stops at the colon, so "256:16" gives a page size of 256 here and a count of 16
        // below. With "256" or "256:" the count keeps its earlier value.
        opts.page_size = options_parse_int(text);
        const char* colon = std::strchr(text, ':');
        if (colon && colon[1] != '\0') opts.page_count = options_parse_int(colon + 1);
    }
    // One bad value resets both: "0:8" ends as 512 and 32, not as 512 and 8.
    if (opts.page_size < 1 || opts.page_count < 1) {
        opts.page_size = 512;
        opts.page_count = 32;
    }
}

// The exact-match options that only pick a ROM set: "-" and the set's short
// name, for every set.
bool match_set_option(const char* arg, RomSet& set) {
    // The lookup fills a local, so the caller's set changes only on a match. The test for '-'
    // comes first and also keeps arg + 1 from passing the end of an empty argument.
    RomSet s;
    if (arg[0] != '-' || !rom_set_from_key(arg + 1, s)) return false;
    set = s;
    return true;
}

// The live player's own options: -vport, -listmidi, -listaudio, -play:<file>,
// -loop, -verbose. True when `arg` is one of them.
bool apply_player_option(Options& opts, const char* arg) {
    if (starts_with(arg, "-play:")) {
        opts.play_path = arg + 6;
    } else if (std::strcmp(arg, "-vport") == 0) {
        opts.virtual_port = true;
    } else if (std::strcmp(arg, "-listmidi") == 0) {
        opts.list_midi = true;
    } else if (std::strcmp(arg, "-listaudio") == 0) {
        opts.list_audio = true;
    } else if (std::strcmp(arg, "-loop") == 0) {
        opts.loop = true;
    } else if (std::strcmp(arg, "-verbose") == 0) {
        opts.verbose = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Takes leading white space, one optional sign and then digits, and stops at the first other
// character. Text without digits gives 0, so this result cannot be told from a real zero.
int32_t options_parse_int(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // The limit is one above INT32_MAX so that INT32_MIN can still be reached: -3000000000 is
        // held at 2147483648 and negated to -2147483648, while 3000000000 is cut to 2147483647
        // after the loop. Clamping at each digit also keeps the 64-bit value from overflowing,
        // however long the number is.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;  // clamp, keep scanning
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

// Returns true as soon as a help option is met: arguments before it have been applied, those after
// it are not read. In all other cases the result is false, even when an argument was not
// recognised.
bool options_parse(int argc, const char* const* argv, Options& opts) {
    // The order of the tests matters only for the prefixes; every other name
    // is matched exactly.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (starts_with(arg, "-p:")) {
            // A negative number wraps to a large port number, which no host has.
            opts.midi_port = static_cast<uint32_t>(options_parse_int(arg + 3));
            opts.midi_port_given = true;
            continue;
        }
        // The colon in the prefix keeps this test from catching "-ab:", whose third character is
        // 'b'.
        if (starts_with(arg, "-a:")) {
            opts.audio_device = options_parse_int(arg + 3);
            continue;
        }
        if (starts_with(arg, "-ab:")) {
            apply_audio_buffer(opts, arg + 4);
            continue;
        }
        if (starts_with(arg, "-romdir:")) {
            // The ROM directory instead of the base-path search; trailing separators are
            // dropped ("/" stays), an empty value restores the search.
            opts.rom_dir = app_trim_separators(arg + 8);
            continue;
        }
        RomSet set;
        if (match_set_option(arg, set)) {
            select_set(opts, set);
            continue;
        }
        if (std::strcmp(arg, "-gs") == 0) {
            opts.reset_mode = ResetMode::GS;
        } else if (std::strcmp(arg, "-gm") == 0) {
            opts.reset_mode = ResetMode::GM;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-help") == 0 ||
                   std::strcmp(arg, "--help") == 0) {
            return true;
        } else {
            apply_player_option(opts, arg);
        }
        // Anything else is ignored without a message.
    }
    return false;
}

// Arguments with other prefixes are skipped, and a repeated option keeps its last value.
void options_parse_debug(int argc, const char* const* argv, DebugOptions& opts) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (starts_with(arg, "-trace:"))
            opts.trace_path = arg + 7;
        else if (starts_with(arg, "-watch:"))
            opts.watch_range = arg + 7;
        else if (starts_with(arg, "-lcdlog:"))
            opts.lcd_log_path = arg + 8;
    }
}

std::string options_usage_text() {
    static const char* const lines[] = {
        "Usage: orvale-sc55 [options]\n",
        "Options:\n",
        "  -h, -help, --help              Display this information.\n",
        "\n",
        "  -p:<port_number>               Set MIDI port.\n",
        "  -a:<device_number>             Set Audio Device index.\n",
        "  -ab:<page_size>:[page_count]   Set Audio Buffer size.\n",
        "\n",
        "  -mk2                           Use SC-55mk2 ROM set.\n",
        "  -st                            Use SC-55st ROM set.\n",
        "  -mk1                           Use SC-55mk1 ROM set.\n",
        "  -cm300                         Use CM-300/SCC-1 ROM set.\n",
        "  -jv880                         Use JV-880 ROM set.\n",
        "  -scb55                         Use SCB-55 ROM set.\n",
        "  -rlp3237                       Use RLP-3237 ROM set.\n",
        "\n",
        "  -gs                            Reset system in GS mode.\n",
        "  -gm                            Reset system in GM mode.\n",
    };
    std::string text;
    for (const char* line : lines) text += line;
    return text;
}

// Writes by length, so nothing in the text is interpreted as a format.
void options_print_usage(FILE* out) {
    const std::string text = options_usage_text();
    std::fwrite(text.data(), 1, text.size(), out);
}
