// The live player: orvale-sc55.
//
// Start-up loads the ROM set (app_prepare), then brings up the media library,
// the audio output, the MIDI input and the window, resets the emulated
// machine, starts the work thread and serves the window every 15 ms until it
// is closed, or until SIGINT or SIGTERM asks for the same orderly shutdown.
// Beside that: -listmidi and -listaudio print their lists and end; -vport
// makes MIDI ports of our own; -play: has the work thread feed a MIDI file.
#include <SDL.h>
#include <orvale/debug.h>
#include <orvale/live.h>
#include <orvale/sc55.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "api/unit_handle.h"
#include "kit/smf.h"
#include "kit/song_feed.h"
#include "kit/song_render.h"
#include "player/startup.h"
#include "machine/emulator.h"
#include "machine/work.h"
#include "player/audio.h"
#include "player/library_messages.h"
#include "player/midi.h"
#include "player/midi_funnel.h"
#include "player/window.h"

namespace {

// SIGINT and SIGTERM end the program like a close of the window, also when
// there is no window. The handler only records the request; the main loop
// turns it into quit_requested. A second signal of the same kind gets the
// default action, so a shutdown that hangs can still be cut short.
volatile std::sig_atomic_t g_stop_requested = 0;

extern "C" void on_stop_signal(int) { g_stop_requested = 1; }

void install_stop_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// -trace:, -watch: and -lcdlog:: the files opened and the settings checked
// before the media library, audio or MIDI is touched; attached to the unit
// through the library's debug calls once the unit exists.
struct DebugRun {
    DebugOptions options;
    orvale_debug_config config;
    File trace{nullptr, std::fclose};
    File lcd{nullptr, std::fclose};
    bool trace_failed = false, lcd_failed = false;  // said once each
};

// False (after a "FATAL ERROR" line) when a file cannot be written or the
// watch range is wrong.
bool debug_prepare(int argc, char** argv, DebugRun& run) {
    options_parse_debug(argc, argv, run.options);
    orvale_debug_config_init(&run.config);
    const DebugOptions& o = run.options;
    if (!o.any()) return true;
    orvale_debug_config& c = run.config;
    if (!o.watch_range.empty() && orvale_debug_parse_range(o.watch_range.c_str(), &c.watch_first, &c.watch_last) != 1) {
        std::fprintf(stderr, "FATAL ERROR: -watch: takes ADDR or ADDR-ADDR, not '%s'.\n",
                     o.watch_range.c_str());
        std::fflush(stderr);
        return false;
    }
    c.watch = !o.watch_range.empty();
    for (auto [path, f] : {std::pair{&o.trace_path, &run.trace}, std::pair{&o.lcd_log_path, &run.lcd}}) {
        if (path->empty()) continue;
        f->reset(std::fopen(path->c_str(), "w"));
        if (!*f) {
            std::fprintf(stderr, "FATAL ERROR: Cannot write %s.\n", path->c_str());
            std::fflush(stderr);
            return false;
        }
    }
    c.trace = run.trace.get();
    c.lcd_log = run.lcd.get();
    return true;
}

// A file of -trace: or -lcdlog: that a write failed on (a full disk) is not
// written any more, and standard error says so once; the machine runs on
// with the logs that still work. Called with the machine held (the work
// thread writes these files), or after the work thread has ended.
void debug_check_writes(DebugRun& run, orvale_unit* unit, bool attached) {
    struct Log {
        FILE*& file;
        const std::string& path;
        bool& failed;
    };
    bool changed = false;
    for (Log log : {Log{run.config.trace, run.options.trace_path, run.trace_failed},
                    Log{run.config.lcd_log, run.options.lcd_log_path, run.lcd_failed}}) {
        if (log.failed || !log.file || !std::ferror(log.file)) continue;
        log.failed = true;
        log.file = nullptr;
        changed = true;
        std::fprintf(stderr, "ERROR: Writing %s failed; nothing more is written to it.\n", log.path.c_str());
        std::fflush(stderr);
    }
    if (!changed || !attached) return;
    orvale_unit_debug_detach(unit);
    if (run.config.trace || run.config.lcd_log || run.config.watch)
        orvale_unit_debug_attach(unit, &run.config, nullptr);
}

// -listmidi, -listaudio: the lists, without ROMs, media window or unit.
int print_lists(const Options& options) {
    if (options.list_midi) midi_list_ports();
    if (options.list_audio) {
        if (SDL_Init(SDL_INIT_AUDIO) != 0) {
            std::fprintf(stderr, "FATAL ERROR: Failed to initialize the SDL2: %s.\n", SDL_GetError());
            std::fflush(stderr);
            return 2;
        }
        audio_list_devices();
        SDL_Quit();
    }
    return 0;
}

// Step 11 with -vport: our own ports, the -p: port only when one was asked
// for, and a line for each. True when some input exists.
bool open_midi_with_virtual_ports(MidiFunnel& queue, const Options& options) {
    // Ours first, so that they get the plain client name.
    const bool created = midi_open_virtual(queue) > 0;
    bool opened = false;
    if (options.midi_port_given && midi_open(queue, options.midi_port)) {
        std::printf("MIDI input opened: port %s\n", midi_opened_port().c_str());
        opened = true;
    }
    if (!created && !opened) {
        std::fflush(stdout);
        std::fputs("ERROR: Failed to initialize the MIDI Input.\nWARNING: Continuing without MIDI Input...\n",
                   stderr);
        std::fflush(stderr);
    }
    return opened;
}

// The work thread's feed, before each block: the MIDI that came in (the
// funnel's messages, in order, as far as the unit's queue has room), then,
// with -play:, the song's events due by then (with -loop: a looping song
// whose last event has gone out starts again at its end). The block ends
// where the next event is due, after `input_frames` without a song, and a
// frame at a time while bytes wait for room in the unit's queue.
struct PlayFeed {
    MidiFunnel* funnel;
    orvale_unit* unit;
    uint64_t input_frames;
    SongFeed* song;
    bool loop;
    Emulator* emu;

    static uint64_t tick(void* user, uint64_t frames) {
        PlayFeed& f = *static_cast<PlayFeed*>(user);
        const bool waiting = f.funnel->drain(
            [&f](const uint8_t* bytes, size_t count) { return orvale_unit_post_midi(f.unit, bytes, count); });
        // A message handed on in part must not be cut in two by the song's.
        if (!f.song || f.funnel->in_message()) return waiting ? 1 : f.input_frames;
        SongFeed& song = *f.song;
        song.advance(frames, f.emu->midi);
        // A song whose events all fall at its start would start again forever.
        while (f.loop && song.finished() && song.end_frame() > song.start_frame()) {
            song.restart(song.end_frame());
            song.advance(frames, f.emu->midi);
        }
        if (waiting || song.pending()) return 1;
        return song.next_due() > frames ? std::min(song.next_due() - frames, f.input_frames) : 1;
    }
};

// The last -play: argument, when it names no file.
bool empty_play_option(int argc, char** argv) {
    bool empty = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-play:", 6) == 0) empty = argv[i][6] == '\0';
    return empty;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines reach a log or a pipe as they are written, as they reach a terminal.
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    // The sound and MIDI libraries' own messages only with -verbose.
    {
        Options early;
        options_parse(argc, argv, early);
        library_messages_init(early.verbose);
    }

    // The lists need neither ROMs nor a unit. A help option wins over them.
    {
        Options listing;
        if (!options_parse(argc, argv, listing) && (listing.list_midi || listing.list_audio))
            return print_lists(listing);
    }

    // From here on a termination request waits for the orderly shutdown; one
    // that comes during start-up ends the program after its first loop pass.
    install_stop_handlers();

    // Steps 1-8: options, base path, ROM set, model flags, ROM images.
    AppConfig config;
    if (std::optional<int> code = app_prepare(argc, argv, config)) return *code;

    // -play: the song, read before anything starts.
    SmfSong song;
    if (empty_play_option(argc, argv)) {
        std::fputs("FATAL ERROR: -play: takes a MIDI file: -play:<file>.\n", stderr);
        std::fflush(stderr);
        return 1;
    }
    if (!config.options.play_path.empty()) {
        std::string error;
        if (!smf_load(config.options.play_path, song, error)) {
            std::fprintf(stderr, "FATAL ERROR: Cannot play the MIDI file: %s.\n", error.c_str());
            std::fflush(stderr);
            return 1;
        }
    }

    // Trace, watch and LCD log (-trace:, -watch:, -lcdlog:): their files and
    // settings, before audio and MIDI are opened.
    DebugRun debug;
    if (!debug_prepare(argc, argv, debug)) return 1;

    // The unit, on the images just loaded and checked (made as
    // orvale_unit_create makes it, without reading the files again); its
    // diagnostic lines go to standard output as they are printed.
    auto* roms = new orvale_roms;
    roms->set = std::make_shared<orvale::inside::Roms>(static_cast<orvale::inside::Model>(config.options.rom_set),
                                                       config.roms);
    orvale_unit* unit = new orvale_unit;
    unit->roms = roms;
    unit->unit = orvale::inside::Unit::create(roms->set);
    unit->unit->render(unit->convert, 0);  // the sample ring, so that rendering allocates nothing
    std::unique_ptr<orvale_unit, void (*)(orvale_unit*)> unit_owner(unit, orvale_unit_destroy);
    orvale_unit_set_diagnostic_stream(unit, stdout);
    // The machine itself, for the MIDI queue's producers, the LCD window and the keys.
    Emulator* emu = &unit->unit->machine();
    static LcdWindow window;  // one window for the whole run
    lcd_window_configure(window, unit);

    // Step 9: the media library. Its own signal handlers would turn SIGINT
    // and SIGTERM into window events, which are read only while a window
    // exists; ours work either way.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "FATAL ERROR: Failed to initialize the SDL2: %s.\n", SDL_GetError());
        std::fflush(stderr);
        return 2;
    }

    // Step 10: audio output and the live runner with its ring; playback of
    // the silent ring starts here.
    orvale_live* live = nullptr;
    const uint32_t audio_device = audio_open(unit, config.options, live);
    if (audio_device == 0) {
        SDL_Quit();
        return 2;
    }

    // Step 11: MIDI input (optional), into the funnel the work thread empties.
    static MidiFunnel funnel;  // outlives the MIDI inputs
    const bool midi = config.options.virtual_port ? open_midi_with_virtual_ports(funnel, config.options)
                                                  : midi_open(funnel, config.options.midi_port);

    // Step 12: the window (optional, silent on failure).
    lcd_window_open(window, unit, std::string("Orvale SC-55: ") + orvale_model_name(int(config.options.rom_set)),
                    config.background_path);

    // Step 13: the emulated hardware was reset when the unit was made (the
    // machine has not run since, and the MIDI funnel keeps what came in).

    if (debug.options.any()) {
        orvale_error error;
        if (orvale_unit_debug_attach(unit, &debug.config, &error) != ORVALE_OK) {
            std::fprintf(stderr, "FATAL ERROR: %s.\n", error.message);
            std::fflush(stderr);
            audio_close(audio_device, live);
            if (midi) midi_close();
            midi_close_virtual();
            SDL_Quit();
            return 1;
        }
    }

    // Step 14: the GS or GM reset message, before any later MIDI byte. The
    // funnel's producers exclude each other, so it enters whole even while
    // the MIDI input thread is already delivering.
    {
        size_t size = 0;
        if (const uint8_t* message = midi_reset_message(config.options.reset_mode, size))
            funnel.push(message, size);
    }

    // Step 15: the work thread; with -play: it feeds the song, whose first
    // event is due once the unit has had the renderer's start-up interval.
    std::unique_ptr<SongFeed> feed;
    PlayFeed play{&funnel, unit, uint64_t(orvale_live_get_sizes(live).block_frames), nullptr, config.options.loop,
                  emu};
    if (!config.options.play_path.empty()) {
        const uint32_t rate = orvale_unit_sample_rate(unit);
        feed = std::make_unique<SongFeed>(
            song, rate, song_seconds_to_frames(kRenderDefaultStartupSeconds, rate), SongFeed::Cable::Shared);
        play.song = feed.get();
    }
    orvale_live_set_feed(live, &PlayFeed::tick, &play);
    orvale_error thread_error;
    if (orvale_live_start(live, &thread_error) != ORVALE_OK) {
        std::fprintf(stderr, "FATAL ERROR: Failed to start the work thread: %s.\n", thread_error.message);
        std::fflush(stderr);
        audio_close(audio_device, live);
        if (midi) midi_close();
        midi_close_virtual();
        SDL_Quit();
        return 2;
    }

    // Step 16: main loop; it ends after the first pass that began with a
    // quit request.
    for (;;) {
        if (g_stop_requested) window.quit_requested = 1;
        const bool quit = window.quit_requested != 0;
        if (window.window_ready) {
            if (window.has_lcd)
                lcd_render(window, unit, live);
            else
                lcd_present_panel(window);
            window_poll_events(window, unit, live);
        }
        if (debug.options.any()) {
            orvale_live_lock(live);
            debug_check_writes(debug, unit, orvale_unit_debug_attached(unit) == 1);
            orvale_live_unlock(live);
        }
        SDL_Delay(15);
        if (quit) break;
    }

    // Step 17: shutdown, in this order.
    orvale_live_stop(live);
    if (orvale_unit_debug_attached(unit)) {
        orvale_unit_debug_detach(unit);  // flushes the logs
        debug_check_writes(debug, unit, false);
    }
    audio_close(audio_device, live);  // closes the device, then frees the runner and its ring
    if (midi) midi_close();
    midi_close_virtual();
    SDL_Quit();
    std::fflush(stdout);
    return 0;
}
