// The live player: orvale-sc55.
//
// Start-up loads the ROM set (app_prepare), then brings up the media library,
// the audio output, the MIDI input and the window, resets the emulated
// machine, starts the work thread and serves the window every 15 ms until it
// is closed, or until SIGINT or SIGTERM asks for the same orderly shutdown.
// Beside that: -listmidi and -listaudio print their lists and end; -vport
// makes MIDI ports of our own; -play: has the work thread feed a MIDI file.
#include <SDL.h>
#include "machine/unit_access.h"
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "debugger/debugger.h"
#include "kit/smf.h"
#include "kit/song_feed.h"
#include "kit/song_render.h"
#include "host/startup.h"
#include "machine/emulator.h"
#include "machine/work.h"
#include "player/audio.h"
#include "player/midi.h"
#include "player/window.h"
#include "player/work_thread.h"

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

// Opens the files of -trace: and -lcdlog: and attaches the debugger. False
// (after a message) when a file cannot be written or a setting is wrong.
bool debug_start(const DebugOptions& o, Emulator& emu, Debugger& dbg, std::unique_ptr<FILE, int (*)(FILE*)>& trace,
                 std::unique_ptr<FILE, int (*)(FILE*)>& lcd) {
    if (!o.any()) return true;
    DebugConfig c;
    if (!o.watch_range.empty() && !debug_parse_range(o.watch_range, c.watch_first, c.watch_last)) {
        std::fprintf(stderr, "FATAL ERROR: -watch: takes ADDR or ADDR-ADDR, not '%s'.\n",
                     o.watch_range.c_str());
        return false;
    }
    c.watch = !o.watch_range.empty();
    for (auto [path, f] : {std::pair{&o.trace_path, &trace}, std::pair{&o.lcd_log_path, &lcd}}) {
        if (path->empty()) continue;
        f->reset(std::fopen(path->c_str(), "w"));
        if (!*f) {
            std::fprintf(stderr, "FATAL ERROR: Cannot write %s.\n", path->c_str());
            return false;
        }
    }
    c.trace = trace.get();
    c.lcd_log = lcd.get();
    if (const char* e = debug_attach(emu, dbg, c)) {
        std::fprintf(stderr, "FATAL ERROR: %s.\n", e);
        return false;
    }
    return true;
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
bool open_midi_with_virtual_ports(MidiQueue& queue, const Options& options) {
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

}  // namespace

int main(int argc, char** argv) {
    // Lines reach a log or a pipe as they are written, as they reach a terminal.
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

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
    if (!config.options.play_path.empty()) {
        std::string error;
        if (!smf_load(config.options.play_path, song, error)) {
            std::fprintf(stderr, "FATAL ERROR: Cannot play the MIDI file: %s.\n", error.c_str());
            std::fflush(stderr);
            return 1;
        }
    }

    // The unit, left zeroed until step 13 resets it.
    std::unique_ptr<orvale::inside::Unit> unit = orvale::inside::Unit::create(
        std::make_shared<orvale::inside::Roms>(static_cast<orvale::inside::Model>(config.options.rom_set), config.roms),
        false);
    Emulator* emu = &unit->machine();
    static LcdWindow window;  // one window for the whole run
    lcd_window_configure(window.picture, emu->flags);

    // Step 9: the media library. Its own signal handlers would turn SIGINT
    // and SIGTERM into window events, which are read only while a window
    // exists; ours work either way.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "FATAL ERROR: Failed to initialize the SDL2: %s.\n", SDL_GetError());
        std::fflush(stderr);
        return 2;
    }

    // Step 10: audio output; playback of the silent ring starts here.
    const uint32_t audio_device = audio_open(*emu, config.options);
    if (audio_device == 0) {
        SDL_Quit();
        return 2;
    }

    // Step 11: MIDI input (optional).
    const bool midi = config.options.virtual_port ? open_midi_with_virtual_ports(emu->midi, config.options)
                                                  : midi_open(emu->midi, config.options.midi_port);

    // Step 12: the window (optional, silent on failure).
    lcd_window_open(window, std::string("Orvale SC-55: ") + rom_set_name(config.options.rom_set),
                    config.background_path);

    // Step 13: reset of the emulated hardware.
    emu_reset(*emu);

    // Trace, watch and LCD log, when asked for (-trace:, -watch:, -lcdlog:).
    Debugger debugger;
    std::unique_ptr<FILE, int (*)(FILE*)> trace_file(nullptr, std::fclose), lcd_file(nullptr, std::fclose);
    DebugOptions debug_options;
    options_parse_debug(argc, argv, debug_options);
    if (!debug_start(debug_options, *emu, debugger, trace_file, lcd_file)) {
        audio_close(*emu, audio_device);
        if (midi) midi_close();
        midi_close_virtual();
        SDL_Quit();
        return 2;
    }

    // Step 14: the GS or GM reset message, before any later MIDI byte. The
    // queue's producers exclude each other, so it enters whole even while
    // the MIDI input thread is already delivering.
    midi_queue_push_reset(emu->midi, config.options.reset_mode);

    // Step 15: the work thread; with -play: it feeds the song, whose first
    // event is due once the unit has had the renderer's start-up interval.
    WorkThread work;
    std::unique_ptr<SongFeed> feed;
    if (!config.options.play_path.empty()) {
        const uint32_t rate = model_native_rate(emu->flags);
        feed = std::make_unique<SongFeed>(
            song, rate, song_seconds_to_frames(kRenderDefaultStartupSeconds, rate), SongFeed::Cable::Shared);
        work.song = feed.get();
        work.song_loop = config.options.loop;
    }
    if (!work_thread_start(work, *emu)) {
        std::fprintf(stderr, "FATAL ERROR: Failed to start the work thread: %s.\n", SDL_GetError());
        std::fflush(stderr);
        audio_close(*emu, audio_device);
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
            if (window.picture.has_lcd)
                lcd_render(window, *emu, work.work_mutex);
            else
                lcd_present_panel(window);
            window_poll_events(window, *emu, work.work_mutex);
        }
        SDL_Delay(15);
        if (quit) break;
    }

    // Step 17: shutdown, in this order.
    work_thread_stop(work);
    if (emu->debug) debug_finish(debugger);
    audio_close(*emu, audio_device);  // closes the device, then frees the ring
    if (midi) midi_close();
    midi_close_virtual();
    SDL_Quit();
    std::fflush(stdout);
    return 0;
}
