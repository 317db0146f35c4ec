// The library's debug logs: the machine's debugger attached to a unit.
#include <orvale/debug.h>

#include <cstdio>
#include <new>

#include "api/unit_handle.h"
#include "machine/emulator.h"
#include "machine/rom.h"

extern "C" {

ORVALE_API void orvale_debug_config_init(orvale_debug_config* config) {
    if (!config) return;
    *config = orvale_debug_config{};
    // The value initialisation above leaves the other fields zero or null; these two start at -1
    // instead.
    config->trace_for = -1;
    config->trace_pc = -1;
}

ORVALE_API int orvale_debug_parse_range(const char* text, uint32_t* first, uint32_t* last) {
    if (!text || !first || !last) return 0;
    uint32_t a = 0, b = 0;
    // Parsed into locals, so the caller's two values stay untouched when the text is refused.
    if (!debug_parse_range(text, a, b)) return 0;
    *first = a;
    *last = b;
    return 1;
}

ORVALE_API uint64_t orvale_model_cycles_per_second(int model) {
    // The range check has to come before the cast to RomSet; 0 tells the caller that the model is
    // unknown.
    if (model < 0 || model >= ORVALE_MODEL_COUNT) return 0;
    return debug_cycles_per_second(model_flags_for(static_cast<RomSet>(model)));
}

ORVALE_API orvale_status orvale_unit_debug_attach(orvale_unit* unit, const orvale_debug_config* config,
                                                  orvale_error* error) {
    if (error) {
        error->status = ORVALE_OK;
        error->message[0] = '\0';
    }
    // Fills the optional error and hands the status back, so that a refusal is a single return
    // statement. A message too long for the buffer is cut to fit.
    auto refuse = [&](orvale_status status, const char* message) {
        if (error) {
            error->status = status;
            std::snprintf(error->message, sizeof error->message, "%s", message);
        }
        return status;
    };
    if (!unit || !config) return refuse(ORVALE_ERR_ARGUMENT, "no unit or no configuration");
    DebugConfig c;
    c.trace = config->trace;
    c.trace_sub = config->trace_sub != 0;
    c.trace_from = config->trace_from;
    c.trace_for = config->trace_for;
    c.trace_pc = config->trace_pc;
    c.watch = config->watch != 0;
    c.watch_first = config->watch_first;
    c.watch_last = config->watch_last;
    c.watch_out = config->watch_out;
    c.lcd_log = config->lcd_log;
    auto debugger = std::unique_ptr<Debugger>(new (std::nothrow) Debugger);
    if (!debugger) return refuse(ORVALE_ERR_MEMORY, "out of memory");
    Emulator& emu = unit->unit->machine();
    // A watch attached before ends with it (unless the new one watches too).
    Debugger* const before = emu.debug;
    const auto watch_before = emu.board.write_watch;
    emu.board.write_watch = nullptr;
    // A null result means success. On a message both saved pointers go back, so a debugger
    // attached earlier, which the unit still owns, stays in place.
    if (const char* message = debug_attach(emu, *debugger, c)) {
        emu.debug = before;
        emu.board.write_watch = watch_before;
        return refuse(ORVALE_ERR_ARGUMENT, message);
    }
    // The old debugger is finished only once the new one has been accepted, and before the move
    // below destroys it.
    if (unit->debugger) debug_finish(*unit->debugger);
    unit->debugger = std::move(debugger);
    return ORVALE_OK;
}

// Does nothing without a debugger, so orvale_unit_destroy can call it for any unit. The machine's
// pointer is cleared before the debugger is freed, as it would otherwise be left dangling.
ORVALE_API void orvale_unit_debug_detach(orvale_unit* unit) {
    if (!unit || !unit->debugger) return;
    debug_finish(*unit->debugger);
    Emulator& emu = unit->unit->machine();
    emu.debug = nullptr;
    emu.board.write_watch = nullptr;  // the watched blocks' writes keep going through the decoder
    unit->debugger.reset();
}

ORVALE_API int orvale_unit_debug_attached(const orvale_unit* unit) { return unit && unit->debugger ? 1 : 0; }

}  // extern "C"
