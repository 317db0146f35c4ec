/* Orvale SC-55: watching a unit run (C interface).
 *
 * Three logs, each to a stream the caller opens and closes:
 * - an instruction trace of the main MCU (and, on the models that have one,
 *   of the sub-MCU), over a window of emulated time or from the first time an
 *   instruction at a given address runs;
 * - a watch of the writes into a range of the main MCU's address space, with
 *   the instruction that made each;
 * - the LCD's text each time it changes.
 *
 *     orvale_debug_config c;
 *     orvale_debug_config_init(&c);
 *     c.trace = fopen("trace.txt", "w");
 *     c.trace_from = 2.0;  c.trace_for = 0.5;
 *     if (orvale_unit_debug_attach(unit, &c, &error) != ORVALE_OK) ...;
 *     ... orvale_unit_render_s16(unit, ...) as usual ...
 *     orvale_unit_debug_detach(unit);   flushes the logs; then fclose the files
 *
 * None of this changes what the machine does or the frames it renders; only
 * the rendering takes longer while a log is attached.
 *
 * Time: emulated seconds are main-MCU cycles at the unit's clock
 * (orvale_model_cycles_per_second).
 *
 * Output lines (all numbers hexadecimal except the cycle count and the time):
 *   main   "<cycles> <cp>:<pc> <bytes> <instruction> R0=.. R7=.. SR=.... NZVC BR=.. EP=.. DP=.. TP=.."
 *          (registers and flags after the instruction; a flag shown as '-' is clear)
 *   sub    "<cycles> sub <pc> <bytes> <instruction> A=.. X=.. Y=.. S=.. PS=.. NVTBDIZC"
 *   watch  "<cycles> <cp>:<pc> write <address> <old> -> <new>" (cycles and pc of the instruction)
 *   LCD    "<seconds> |<line 1>|<line 2>|"  (bytes outside 0x20-0x7E as \xNN, trailing blanks cut)
 *
 * Threading: the calls on a unit are made on its rendering thread, between
 * render calls; the logs are written on that thread inside the render calls.
 */
#ifndef ORVALE_DEBUG_H
#define ORVALE_DEBUG_H

#include <stdint.h>
#include <stdio.h>

#include "sc55.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvale_debug_config {
    FILE* trace;         /* instruction trace; NULL: none */
    int trace_sub;       /* non-zero: also the sub-MCU's instructions (sub-MCU models) */
    double trace_from;   /* seconds: the trace window opens here ... */
    double trace_for;    /* ... and lasts this long (< 0: to the end) */
    int64_t trace_pc;    /* >= 0: the window opens at the first instruction at this
                            cp:pc (page << 16 | offset) from trace_from on; -1: none */
    int watch;           /* non-zero: log the writes into [watch_first, watch_last] */
    uint32_t watch_first; /* 24-bit bus addresses */
    uint32_t watch_last;
    FILE* watch_out;     /* where the watch lines go: NULL means the trace when
                            tracing, else standard error */
    FILE* lcd_log;       /* the LCD's text each time it changes; NULL: none */
} orvale_debug_config;

/* Fills `config` with "nothing attached": no streams, trace_from 0,
 * trace_for -1, trace_pc -1, no watch. Any thread. */
ORVALE_API void orvale_debug_config_init(orvale_debug_config* config);

/* Parses "ADDR" or "ADDR-ADDR" (C-style numbers: 0x.. hexadecimal, 0..
 * octal, else decimal; 24-bit) into *first and *last (equal for one
 * address). Returns 1, or 0 for a malformed range (then nothing is stored).
 * Any thread. */
ORVALE_API int orvale_debug_parse_range(const char* text, uint32_t* first, uint32_t* last);

/* Main-MCU cycles per emulated second: 23.2 million on the SC-55mk1 class,
 * 20 million on the JV-880, 24 million on the others; 0 for a model out of
 * range. Any thread. */
ORVALE_API uint64_t orvale_model_cycles_per_second(int model);

/* Checks the configuration and attaches the logs to the unit (replacing any
 * attached before, which is flushed first). On a configuration the unit
 * cannot follow returns ORVALE_ERR_ARGUMENT with the reason in *error, and
 * leaves the unit as it was. The streams stay the caller's: they must stay
 * open until orvale_unit_debug_detach or orvale_unit_destroy. */
ORVALE_API orvale_status orvale_unit_debug_attach(orvale_unit* unit, const orvale_debug_config* config,
                                                  orvale_error* error);
/* Flushes the logs and detaches them (nothing when none is attached). */
ORVALE_API void orvale_unit_debug_detach(orvale_unit* unit);
/* 1 while logs are attached, else 0. */
ORVALE_API int orvale_unit_debug_attached(const orvale_unit* unit);

#ifdef __cplusplus
}
#endif

#endif /* ORVALE_DEBUG_H */
