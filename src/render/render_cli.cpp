/*
 * Turns the argument vector into a checked CliOptions, in two stages. The option groups bind each
 * option to a field of CliOptions or, where the text is converted here, to a RawValues string, and
 * the CLI11 parser fills them. A chain of checks then converts the raw text, tests which options
 * go together and stops at the first complaint. The stages share one convention: -1 means go on,
 * any other value is the exit code. Their order matters: the later steps take an empty string to
 * mean that an option was absent, which holds only once empty values have been refused.
 */
#include "render/render_cli.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "render/audio_out.h"

namespace {

const char* const kProgram = "orvale-sc55-render";

// Nothing here ends the process: the code 2 is returned, so a check can print its complaint and
// stop the chain in one return statement.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, message.c_str());
    return 2;
}

// A number in [lo, hi], or nothing.
std::optional<double> number_in(const std::string& text, double lo, double hi) {
    // On an empty text strtod gives 0 and leaves end at the closing 0, which would pass as a
    // number wherever 0 is in range.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so 30x is refused at the x. isfinite is needed besides the
    // range, because nan compares false with both limits and would get through. Both limits
    // themselves are accepted.
    if (*end || !std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return v;
}

std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// Works item by item, an item being one channel or a rising range. The first bad item ends the
// scan with false, and the mask then still holds the bits of the items before it, so it is only
// meaningful after true. A channel named twice just sets its bit again.
bool parse_channel_list(const std::string& text, uint16_t& mask) {
    mask = 0;
    size_t at = 0;
    if (text.empty()) return false;
    // at may equal the size, which is how a trailing comma is caught: for "1," the second round
    // starts at 2, finds an empty item and returns false.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        // Returns 0 for anything that is no channel, which works because valid numbers start at 1.
        // The length test keeps atoi to two digits, so it cannot overflow. 07 counts as 7, while
        // 0, 17, a sign or a space give 0.
        auto channel = [](const std::string& s) -> int {
            if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
            const int c = std::atoi(s.c_str());
            return c >= 1 && c <= 16 ? c : 0;
        };
        // Only the first dash splits the item. 3-5 gives a = 3 and b = 5; 3- and -5 leave one side
        // empty and so 0; in 1-3-5 the second side is 3-5, whose dash is no digit. A single
        // channel is the range from itself to itself.
        const int a = channel(dash == std::string::npos ? item : item.substr(0, dash));
        const int b = dash == std::string::npos ? a : channel(item.substr(dash + 1));
        if (!a || !b || b < a) return false;
        // Channel c goes to bit c - 1, and the shift binds tighter than the or. 3-5 sets bits 2, 3
        // and 4, which is 0x001C.
        for (int c = a; c <= b; ++c) mask = uint16_t(mask | 1u << (c - 1));
        at = comma + 1;
        if (comma == text.size()) break;
    }
    return true;
}

namespace {

// The option values that are checked and converted after parsing.
struct RawValues {
    // Kept as text so that a refusal can quote what was typed and name the accepted range.
    std::string rate, tail, tail_max, startup, gain, normalize, jobs, shard, mute, solo;
};

// --- The options, by group ----------------------------------------------------------

void add_file_options(CLI::App& app, CliOptions& opt) {
    // A name without dashes makes this a positional option, and the vector lets it take several
    // files. check_leftovers calls it INPUT in its message because it is positional.
    app.add_option("INPUT", opt.inputs,
                   "MIDI files to render (- reads standard input; 64 MB at most); with -O also "
                   "directories, whose MIDI files are all rendered")
        ->type_name("FILE.mid");
    app.add_option("-o,--output", opt.output,
                   "output file for one MIDI file; .wav or .flac chooses the format; - writes to standard "
                   "output (a WAV stream there has its lengths filled in only when it is seekable)")
        ->type_name("FILE");
    app.add_option("-O,--output-dir", opt.output_dir,
                   "directory for a batch, made with its parents when missing: each input's output is "
                   "named after it (DIR/song.wav)")
        ->type_name("DIR");
    app.add_option("--from", opt.from,
                   "also render the files listed in FILE, one per line (- reads standard input; 16 MB at "
                   "most)")
        ->type_name("FILE");
}

void add_batch_options(CLI::App& app, CliOptions& opt, RawValues& raw) {
    // No default is set here: take_batch_numbers works it out from the machine.
    app.add_option("-j,--jobs", raw.jobs, "files rendered at once in a batch (default: the number of cores)")
        ->type_name("N");
    app.add_option("--shard", raw.shard,
                   "render only the K-th of N slices of the input list (every N-th file, from the K-th), "
                   "to spread a batch over several calls")
        ->type_name("K/N");
    app.add_flag("--skip-existing", opt.skip_existing,
                 "leave outputs that already exist alone (a stopped batch goes on where it was), and "
                 "remove the temporary files a killed run left of them");
    app.add_flag("--no-clobber", opt.no_clobber, "refuse to replace an existing output");
    app.add_option("--manifest", opt.manifest,
                   "write a table of every input: output, seconds, peak dBFS, clipped samples, status "
                   "(tab-separated; a tab, line break or backslash in a name is written \\t, \\n, \\r, \\\\)")
        ->type_name("FILE.tsv");
}

void add_unit_options(CLI::App& app, CliOptions& opt) {
    app.add_option("-d,--rom-dir", opt.rom_dir,
                   "directory of the ROM images (default: the program's directory, or its "
                   "../share/orvale-sc55 when that exists)")
        ->type_name("DIR");
    // Any text is stored at this point; check_choices compares it with the known names afterwards.
    // When the option is absent the field keeps the auto it starts with.
    app.add_option(
           "-s,--rom-set", opt.rom_set,
           "ROM set: mk2, st, mk1, cm300, jv880, scb55, rlp3237, sc155, sc155mk2, or auto to detect it "
           "(default: auto)")
        ->type_name("NAME");
    app.add_option(
           "--list-sets", opt.list_sets,
           "list the ROM sets DIR holds, file by file (found, missing, wrong size), and render nothing")
        ->type_name("DIR");
    app.add_option("--reset", opt.reset, "reset message before the song: gs, gm or none (default: none)")
        ->type_name("MODE");
    app.add_option("--setup", opt.setup,
                   "system-exclusive messages sent before the song, during the start-up interval (1 MB at "
                   "most; - reads standard input)")
        ->type_name("FILE.syx");
}

void add_sound_options(CLI::App& app, CliOptions& opt, RawValues& raw) {
    app.add_option("-r,--rate", raw.rate, "output sample rate in Hz (default: the unit's own, 64000 or 66207)")
        ->type_name("HZ");
    app.add_option("-f,--format", opt.format,
                   "wav (16-bit), wav24, wav32f (32-bit float), flac (16-bit) or flac24 (default: from the "
                   "output's extension, else wav)")
        ->type_name("FORMAT");
    app.add_option("-g,--gain", raw.gain,
                   "gain in dB applied to the unit's output (default: 0); no limiter: what goes past full "
                   "scale clips in integer formats, and is counted")
        ->type_name("DB");
    app.add_flag("--dither", opt.dither,
                 "add triangular dither before rounding to 16 or 24 bits (default: none, so that at 0 dB "
                 "the 16-bit output is exactly the unit's)");
    app.add_option("--normalize", raw.normalize,
                   "scale the output so that its peak is at DB dBFS (renders the song twice)")
        ->type_name("DB");
    // Text, because it holds either a word or a number; take_rate_and_times splits the two into
    // tail_auto and tail.
    app.add_option("-t,--tail", raw.tail,
                   "after the song's end: auto renders until the output stayed below -90 dBFS for half a "
                   "second, at most --tail-max; a number renders that many seconds (default: auto)")
        ->type_name("SECONDS|auto");
    app.add_option("--tail-max", raw.tail_max, "longest automatic tail in seconds (default: 30)")
        ->type_name("SECONDS");
    app.add_option(
           "--startup", raw.startup,
           "seconds the unit runs before the song starts, to boot; not part of the output (default: 2)")
        ->type_name("SECONDS");
    app.add_option("--mute", raw.mute, "drop the notes of these channels, e.g. 10 or 1,3-5")
        ->type_name("CHANNELS");
    app.add_option("--solo", raw.solo, "keep only the notes of these channels")->type_name("CHANNELS");
    app.add_flag("--stems", opt.stems,
                 "one file per channel that plays notes (song.ch01.wav, ...), each with the whole song's "
                 "controllers and system messages");
}

void add_display_options(CLI::App& app, CliOptions& opt) {
    app.add_flag("-q,--quiet", opt.quiet, "no progress bar and no summary line");
    app.add_flag("-v,--verbose", opt.verbose,
                 "show the emulated unit's own diagnostic lines on standard error (repeats summarised)");
}

void add_debug_options(CLI::App& app, CliOptions& opt) {
    app.add_option("--trace", opt.trace_path, "write a line per executed main-MCU instruction to FILE")
        ->type_name("FILE");
    // Bound to a double, so CLI11 converts it itself, and text that is no number reaches
    // run_parser as a ParseError.
    app.add_option("--trace-from", opt.trace_from, "start the trace at this emulated time (default: 0)")
        ->type_name("SECONDS");
    app.add_option("--trace-for", opt.trace_for, "trace this long (default: to the end)")->type_name("SECONDS");
    app.add_option("--trace-pc", opt.trace_pc, "start the trace when the program counter reaches ADDR: cp:pc in hex (00:0144) or one "
                   "number (0x0144)")
        ->type_name("ADDR");
    app.add_flag("--trace-sub", opt.trace_sub, "trace the sub-MCU's instructions too");
    app.add_option("--watch", opt.watch, "log every change to the main MCU's addresses ADDR[-ADDR]")
        ->type_name("RANGE");
    app.add_option("--lcd-log", opt.lcd_log_path, "write the LCD's text to FILE each time it changes")
        ->type_name("FILE");
}

// --- Parsing and the checks after it -------------------------------------------------
// Each returns -1 to go on, or the exit code.

int run_parser(CLI::App& app, int argc, char** argv) {
    // CLI11 reports help, version and errors alike by throwing, and all these types derive from
    // ParseError. The specific handlers therefore have to stand before the general one, or a call
    // for help would end as a usage error with code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& v) {
        std::printf("%s\n", v.what());
        return 0;
    } catch (const CLI::ArgumentMismatch& e) {
        // What stands before the first colon is taken as the option's name, so a text that starts
        // with "--rate:" becomes "option --rate needs a value". Without a colon the whole text is
        // used.
        std::string what = e.what();
        const size_t colon = what.find(':');
        return usage_error("option " + (colon == std::string::npos ? what : what.substr(0, colon)) +
                           " needs a value");
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // Line breaks in the library's text become spaces, so that the complaint stays on one
        // line.
        for (char& c : what)
            if (c == '\n') c = ' ';
        return usage_error(what);
    }
    return -1;
}

// Empty values and words no option takes.
int check_leftovers(CLI::App& app) {
    // An option given an empty value ('') is a mistake, never a way to leave it out.
    for (const CLI::Option* o : app.get_options()) {
        // Flags need no value, so their minimum is 0 and they are passed over, as are options that
        // were not used.
        if (o->get_items_expected_min() == 0 || o->count() == 0) continue;
        for (const std::string& value : o->results())
            if (value.empty())
                return usage_error((o->get_positional() ? "INPUT" : "option " + o->get_name()) +
                                   " needs a value, not ''");
    }
    // allow_extras makes the parser collect the arguments it does not know instead of throwing, so
    // they can be named together: --foo and --bar give "unknown options '--foo', '--bar'".
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        std::string list;
        for (const std::string& x : extras) list += (list.empty() ? "" : ", ") + in_quotes(x);
        return usage_error(std::string(extras.size() == 1 ? "unknown option " : "unknown options ") + list);
    }

    return -1;
}

// What a render cannot do without, and the options that exclude each other.
int check_required(const CliOptions& opt) {
    // Everything missing, named at once.
    std::vector<std::string> missing;
    // Each need can be met in two ways: files by INPUT or --from, a place to write by --output or
    // --output-dir.
    if (opt.inputs.empty() && opt.from.empty()) missing.push_back("the MIDI file to render (INPUT)");
    if (opt.output.empty() && opt.output_dir.empty()) missing.push_back("the output file (--output)");
    if (!missing.empty()) {
        std::string text = missing[0];
        // The last part is joined with "and", earlier ones with a comma. With both things missing,
        // i = 1 is already the last, so only "and" appears.
        for (size_t i = 1; i < missing.size(); ++i)
            text += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
        return usage_error("missing " + text);
    }
    if (!opt.output.empty() && !opt.output_dir.empty())
        return usage_error("--output and --output-dir do not go together: one file, or a batch");
    // The checks above leave exactly one kind of output, so an empty output_dir means that
    // --output was given, and a list of files cannot go into a single output.
    if (!opt.from.empty() && opt.output_dir.empty()) return usage_error("--from needs --output-dir");

    return -1;
}

int check_choices(const CliOptions& opt) {
    static const char* const kSets[] = {"auto",  "mk2",   "st",      "mk1",   "cm300",
                                        "jv880", "scb55", "rlp3237", "sc155", "sc155mk2"};
    // The comparison is exact, so MK2 is refused. The names stand in this table, in the message
    // below and in the help of --rom-set, and a new set has to be added to all three.
    bool set_ok = false;
    for (const char* s : kSets) set_ok = set_ok || opt.rom_set == s;
    if (!set_ok)
        return usage_error(
            "--rom-set: no ROM set is called " + in_quotes(opt.rom_set) +
            "; the sets are mk2, st, mk1, cm300, jv880, scb55, rlp3237, sc155, sc155mk2 and auto");
    if (opt.reset != "gs" && opt.reset != "gm" && opt.reset != "none")
        return usage_error("--reset: " + in_quotes(opt.reset) + " is none of gs, gm and none");
    return -1;
}

// The numbers, each in its range: the rate and the times.
int take_rate_and_times(const RawValues& raw, CliOptions& opt) {
    // When the option is absent the rate stays 0, which the render job reads as the unit's own
    // rate.
    if (!raw.rate.empty()) {
        auto v = number_in(raw.rate, 8000, 768000);
        // number_in accepts fractions, so wholeness is tested separately: 44100 and 44.1e3 pass,
        // 44100.5 does not. The range lies well inside uint32_t, so the cast below loses nothing.
        if (!v || *v != std::floor(*v))
            return usage_error("--rate: " + in_quotes(raw.rate) +
                               " is not a whole number of Hz from 8000 to 768000");
        opt.rate = uint32_t(*v);
    }
    if (!raw.tail.empty()) {
        // The word is tried first, since number_in would refuse it. A number also has to switch
        // tail_auto off, because it is on by default; 0 is a valid tail.
        if (raw.tail == "auto") {
            opt.tail_auto = true;
        } else if (auto v = number_in(raw.tail, 0, 3600)) {
            opt.tail_auto = false;
            opt.tail = *v;
        } else {
            return usage_error("--tail: " + in_quotes(raw.tail) +
                               " is neither auto nor a number of seconds from 0 to 3600");
        }
    }
    if (!raw.tail_max.empty()) {
        auto v = number_in(raw.tail_max, 0, 3600);
        if (!v)
            return usage_error("--tail-max: " + in_quotes(raw.tail_max) +
                               " is not a number of seconds from 0 to 3600");
        opt.tail_max = *v;
    }
    if (!raw.startup.empty()) {
        auto v = number_in(raw.startup, 0, 600);
        if (!v)
            return usage_error("--startup: " + in_quotes(raw.startup) +
                               " is not a number of seconds from 0 to 600");
        opt.startup = *v;
    }
    return -1;
}

// The output's format and level.
int take_format_and_level(const RawValues& raw, CliOptions& opt) {
    if (!opt.format.empty()) {
        AudioFormat f;
        // This is only a test: the parsed value is dropped and the name stays as text in
        // opt.format.
        if (!parse_audio_format(opt.format, f))
            return usage_error("--format: " + in_quotes(opt.format) +
                               " is none of wav, wav16, wav24, wav32f, flac, flac16 and flac24");
    }
    if (!raw.gain.empty()) {
        // The value stays in dB; run_job turns it into a factor, so the limits -120 and 60 stand
        // for 0.000001 and 1000.
        auto v = number_in(raw.gain, -120, 60);
        if (!v) return usage_error("--gain: " + in_quotes(raw.gain) + " is not a number of dB from -120 to 60");
        opt.gain_db = *v;
    }
    if (!raw.normalize.empty()) {
        auto v = number_in(raw.normalize, -120, 0);
        if (!v)
            return usage_error("--normalize: " + in_quotes(raw.normalize) +
                               " is not a level in dBFS from -120 to 0");
        opt.normalize_db = *v;
        // The raw text is tested rather than gain_db, because an explicit --gain 0 leaves that
        // field at its starting value and could not be told from an absent option.
        if (!raw.gain.empty()) return usage_error("--gain and --normalize do not go together");
    }
    return -1;
}

// How a batch runs: files at a time, and the slice of the list.
int take_batch_numbers(const RawValues& raw, CliOptions& opt) {
    // hardware_concurrency may return 0 when the number of cores is not known; max turns that into
    // one job.
    opt.jobs = int(std::max(1u, std::thread::hardware_concurrency()));
    if (!raw.jobs.empty()) {
        auto v = number_in(raw.jobs, 1, 256);
        if (!v || *v != std::floor(*v))
            return usage_error("--jobs: " + in_quotes(raw.jobs) + " is not a whole number from 1 to 256");
        opt.jobs = int(*v);
    }
    if (!raw.shard.empty()) {
        // Without a slash both sides are empty and meet the one refusal below. 2/4 gives k = 2 and
        // n = 4; 1/2/3 fails because the text after the first slash, 2/3, is no number. The index
        // stays 1-based, and the limit of a million keeps both values within an int.
        const size_t slash = raw.shard.find('/');
        auto k = slash == std::string::npos ? std::nullopt : number_in(raw.shard.substr(0, slash), 1, 1e6);
        auto n = slash == std::string::npos ? std::nullopt : number_in(raw.shard.substr(slash + 1), 1, 1e6);
        if (!k || !n || *k != std::floor(*k) || *n != std::floor(*n) || *k > *n)
            return usage_error("--shard: " + in_quotes(raw.shard) + " is not K/N with 1 <= K <= N");
        opt.shard_index = int(*k);
        opt.shard_count = int(*n);
    }
    return -1;
}

int take_channels(const RawValues& raw, CliOptions& opt) {
    // Both options end in the same mask, dropped_channels, so the second would overwrite the
    // first.
    if (!raw.mute.empty() && !raw.solo.empty()) return usage_error("--mute and --solo do not go together");
    if (!raw.mute.empty()) {
        if (!parse_channel_list(raw.mute, opt.dropped_channels))
            return usage_error("--mute: " + in_quotes(raw.mute) +
                               " is not a list of channels 1 to 16 (e.g. 10 or 1,3-5)");
    }
    if (!raw.solo.empty()) {
        // The list names what stays, so it gets a mask of its own that is then inverted: --solo 1
        // gives keep = 0x0001 and dropped_channels = 0xFFFE. The cast cuts the inverted int back
        // to 16 bits.
        uint16_t keep = 0;
        if (!parse_channel_list(raw.solo, keep))
            return usage_error("--solo: " + in_quotes(raw.solo) +
                               " is not a list of channels 1 to 16 (e.g. 10 or 1,3-5)");
        opt.dropped_channels = uint16_t(~keep);
    }
    return -1;
}

}  // namespace

int parse_command_line(int argc, char** argv, CliOptions& opt) {
    // The parser refers to these strings from the moment the options are added until it has run,
    // so they are declared before it and outlive it.
    RawValues raw;
    CLI::App app{
        "Renders Standard MIDI Files (format 0 or 1) through the emulated sound module into WAV or FLAC "
        "files: one file with -o, or a batch with -O.",
        kProgram};
    app.get_formatter()->column_width(30);
    app.allow_extras();
    add_file_options(app, opt);
    add_batch_options(app, opt, raw);
    add_unit_options(app, opt);
    add_sound_options(app, opt, raw);
    add_display_options(app, opt);
    add_debug_options(app, opt);
    // ORVALE_VERSION has to be a string literal, as it is joined to the space before it at compile
    // time.
    app.set_version_flag("--version", std::string(kProgram) + " " ORVALE_VERSION);
    int code = run_parser(app, argc, argv);
    if (code < 0) code = check_leftovers(app);
    // With --list-sets nothing is rendered, so the call returns -1 here without asking for an
    // input or output, and the values in raw stay unconverted.
    if (code >= 0 || !opt.list_sets.empty()) return code;
    if ((code = check_required(opt)) >= 0) return code;
    if ((code = check_choices(opt)) >= 0) return code;
    if ((code = take_rate_and_times(raw, opt)) >= 0) return code;
    if ((code = take_format_and_level(raw, opt)) >= 0) return code;
    if ((code = take_batch_numbers(raw, opt)) >= 0) return code;
    return take_channels(raw, opt);
}
