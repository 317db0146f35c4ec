/* Orvale SC-55: one emulated sound module as a library (C interface).
 *
 * A unit runs the owner's firmware and wave-ROM dumps on the emulated
 * hardware. A front end loads a ROM set, opens a unit on it, posts MIDI bytes
 * into it, renders frames out of it and, where it likes, shows its LCD and
 * presses its front-panel buttons:
 *
 *     #include <orvale/sc55.h>
 *
 *     orvale_error error;
 *     orvale_unit* unit;
 *     if (orvale_unit_open("/path/to/roms", ORVALE_MODEL_DETECT, &unit, &error) != ORVALE_OK) {
 *         fprintf(stderr, "%s\n", error.message);
 *         return 1;
 *     }
 *     uint32_t rate = orvale_unit_sample_rate(unit);
 *     int16_t* frames = malloc(2 * sizeof(int16_t) * rate);      (a second of stereo)
 *     orvale_unit_render_s16(unit, frames, rate / 2);               (time to start up)
 *     const uint8_t note_on[] = {0x90, 60, 100};
 *     orvale_unit_post_midi(unit, note_on, sizeof note_on);
 *     orvale_unit_render_s16(unit, frames, rate);
 *     orvale_unit_destroy(unit);
 *
 * Time inside a unit is counted in the frames it renders at its native rate
 * (orvale_unit_sample_rate): MIDI bytes posted between two render calls reach
 * the emulated serial receiver at that point of the unit's time, exactly as if
 * they had arrived on a MIDI cable then; bytes posted with a frame offset
 * (orvale_unit_post_midi_at) reach it at that frame of the next render call.
 * The frames are those the emulated sound chip outputs, whatever block sizes
 * the render calls use.
 *
 * Errors: calls that can fail return an orvale_status and, when the caller
 * passes an orvale_error, fill it with the status and a readable message.
 * Calls that take no orvale_error report a bad argument (a null pointer, a
 * model or slot out of range) by their documented neutral result (0, NULL).
 *
 * Threading, in general (each call states its own rule):
 * - The model, button and version calls are pure and may be called from any
 *   thread at any time.
 * - An orvale_roms is immutable once loaded: any number of units on any
 *   threads may share one. It is reference counted: orvale_roms_free drops the
 *   caller's reference, each unit keeps its own.
 * - An orvale_unit is used by one thread at a time (the "rendering thread";
 *   it may change between calls), with two exceptions: one producer thread
 *   may post MIDI (orvale_unit_post_midi, orvale_unit_post_midi_at,
 *   orvale_unit_midi_room) while the rendering thread renders, and one other
 *   thread may press and release the matrix buttons while it renders. Both
 *   are lock-free. Several units run at once, each on its own thread.
 *
 * Diagnostics: the library prints nothing unless asked to
 * (orvale_unit_set_diagnostics, orvale_unit_set_diagnostic_stream).
 *
 * The header compiles as C99 and as C++. Every name it declares starts with
 * orvale_ or ORVALE_.
 */
#ifndef ORVALE_SC55_H
#define ORVALE_SC55_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* --- Version ------------------------------------------------------------- */

/* The version of the interface these declarations describe. Within one major
 * version, calls are only added, never removed or changed. */
#define ORVALE_VERSION_MAJOR 1
#define ORVALE_VERSION_MINOR 1
#define ORVALE_VERSION_PATCH 0
#define ORVALE_VERSION_STRING "1.1.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for #if comparisons. */
#define ORVALE_VERSION_NUMBER (ORVALE_VERSION_MAJOR * 10000 + ORVALE_VERSION_MINOR * 100 + ORVALE_VERSION_PATCH)

/* Exported symbols: the shared library exports the declarations marked so
 * and nothing else. */
#if defined(_WIN32) && defined(ORVALE_BUILDING_LIBRARY)
#define ORVALE_API __declspec(dllexport)
#elif defined(_WIN32) && defined(ORVALE_SHARED)
#define ORVALE_API __declspec(dllimport)
#elif defined(__GNUC__)
#define ORVALE_API __attribute__((visibility("default")))
#else
#define ORVALE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version at run time, e.g. "1.0.0" (it may be newer than the
 * header a program was built with). Any thread. */
ORVALE_API const char* orvale_version(void);
/* The same as ORVALE_VERSION_NUMBER reads for the library at run time. */
ORVALE_API int orvale_version_number(void);

/* --- Status and errors ---------------------------------------------------- */

typedef enum orvale_status {
    ORVALE_OK = 0,
    /* A null pointer where an object is needed, a model or slot out of
     * range, a malformed value. */
    ORVALE_ERR_ARGUMENT = 1,
    /* A required ROM file is missing (or could not be opened). */
    ORVALE_ERR_MISSING_FILE = 2,
    /* A ROM file has a size the model's chips cannot hold, or could not be
     * read whole. */
    ORVALE_ERR_FILE_SIZE = 3,
    /* Memory could not be allocated. */
    ORVALE_ERR_MEMORY = 4
} orvale_status;

/* A short fixed name: "ok", "bad argument", "missing file", "bad file size",
 * "out of memory"; "unknown status" for any other value. Any thread. */
ORVALE_API const char* orvale_status_text(orvale_status status);

#define ORVALE_MESSAGE_SIZE 4608

/* What went wrong, for the caller to read or print. `message` is always
 * NUL-terminated (cut short if longer than the buffer). For a missing ROM
 * file it is the line the live player prints, without its newline, naming
 * the file's path, e.g.
 * "FATAL ERROR: One of required data ROM files is missing: /roms/rom1.bin."
 * A successful call sets status ORVALE_OK and an empty message. */
typedef struct orvale_error {
    orvale_status status;
    char message[ORVALE_MESSAGE_SIZE];
} orvale_error;

/* --- Models --------------------------------------------------------------- */

/* The nine models, in the order in which a ROM directory is searched. */
typedef enum orvale_model {
    ORVALE_MODEL_SC55MK2 = 0,
    ORVALE_MODEL_SC55ST = 1,
    ORVALE_MODEL_SC55MK1 = 2,
    ORVALE_MODEL_CM300 = 3, /* CM-300 / SCC-1 */
    ORVALE_MODEL_JV880 = 4,
    ORVALE_MODEL_SCB55 = 5,
    ORVALE_MODEL_RLP3237 = 6,
    ORVALE_MODEL_SC155 = 7,
    ORVALE_MODEL_SC155MK2 = 8
} orvale_model;
#define ORVALE_MODEL_COUNT 9
/* Passed where a model is asked for when loading from a directory: the first
 * model whose files are all there (the SC-55mk2 when none is). */
#define ORVALE_MODEL_DETECT (-1)

/* The ROM files of a set, by slot: 0 main ROM 1, 1 main ROM 2, 2-3 wave
 * ROMs, 4 wave ROM 3 / sub-MCU ROM / JV-880 expansion, 5 JV-880 card. */
#define ORVALE_ROM_SLOT_COUNT 6

/* All of these are pure and callable from any thread; they return NULL (or 0,
 * -1) for a model or slot out of range. */

/* "SC-55mk2", "CM-300/SCC-1", ... */
ORVALE_API const char* orvale_model_name(int model);
/* The short name the programs take: "mk2", "st", "mk1", "cm300", "jv880",
 * "scb55", "rlp3237", "sc155", "sc155mk2". */
ORVALE_API const char* orvale_model_key(int model);
/* The model whose key is `key` (exact match), or -1. */
ORVALE_API int orvale_model_from_key(const char* key);
/* 64000 Hz on the SC-55mk1, CM-300/SCC-1, SC-155 and JV-880; 66207 Hz on the
 * others. */
ORVALE_API uint32_t orvale_model_native_rate(int model);
/* The file a model's directory holds at `slot`, e.g. "rom1.bin"; NULL where
 * the model has no such file. */
ORVALE_API const char* orvale_model_file_name(int model, int slot);

/* --- ROM sets --------------------------------------------------------------- */

/* One ROM set's images, read, checked and descrambled. Opaque, immutable,
 * reference counted. */
typedef struct orvale_roms orvale_roms;

/* Loads a ROM set from `directory`: the files of `model`, or with
 * ORVALE_MODEL_DETECT those of the first model whose files are all there.
 * On success stores a new reference in *roms and returns ORVALE_OK; else
 * *roms is NULL and the status (and *error, when given) says why. Any
 * thread; several loads may run at once. */
ORVALE_API orvale_status orvale_roms_load(const char* directory, int model, orvale_roms** roms,
                                          orvale_error* error);

/* One file's bytes in memory. */
typedef struct orvale_bytes {
    const uint8_t* data;
    size_t size;
} orvale_bytes;

/* The same from files the caller already holds: files[slot] (for slot below
 * `count`) holds the bytes of the file orvale_model_file_name(model, slot)
 * names, as on disk; a slot beyond `count`, or with size 0, is a missing file
 * (its name stands in the message). Nothing of `files` is kept after the
 * call. Any thread. */
ORVALE_API orvale_status orvale_roms_load_memory(int model, const orvale_bytes* files, size_t count,
                                                 orvale_roms** roms, orvale_error* error);

/* Drops one reference (NULL is ignored); the images go when the last
 * reference, the caller's or a unit's, is dropped. Any thread. */
ORVALE_API void orvale_roms_free(orvale_roms* roms);
/* Takes one more reference and returns `roms`. Any thread. */
ORVALE_API orvale_roms* orvale_roms_retain(orvale_roms* roms);
/* The set's model; -1 for NULL. Any thread. */
ORVALE_API int orvale_roms_model(const orvale_roms* roms);
/* Informative lines the loading gave (the JV-880's optional images that were
 * not found), each ending in a newline; "" when none. Lives as long as the
 * set. Any thread. */
ORVALE_API const char* orvale_roms_info(const orvale_roms* roms);

/* --- Units ------------------------------------------------------------------- */

/* One emulated unit. Opaque. */
typedef struct orvale_unit orvale_unit;

/* A unit of the set's model, reset and ready to run; it takes its own
 * reference to `roms`. Any thread; the unit is then used as described at the
 * top. */
ORVALE_API orvale_status orvale_unit_create(orvale_roms* roms, orvale_unit** unit, orvale_error* error);
/* orvale_roms_load(directory, model), then orvale_unit_create. */
ORVALE_API orvale_status orvale_unit_open(const char* directory, int model, orvale_unit** unit,
                                          orvale_error* error);
/* Frees the unit (NULL is ignored). No other call on it may be running. */
ORVALE_API void orvale_unit_destroy(orvale_unit* unit);

/* Power-on reset of the whole machine: the emulated hardware is started
 * afresh, pending MIDI bytes and frames not yet rendered are dropped, the
 * unit's frame count starts again at 0. Rendering thread; no producer may be
 * posting at the same time. */
ORVALE_API void orvale_unit_reset(orvale_unit* unit);

/* The unit's model (-1 for NULL), its name (orvale_model_name), the frames
 * per second of its output (0 for NULL) and its ROM set (no new reference).
 * Any thread. */
ORVALE_API int orvale_unit_model(const orvale_unit* unit);
ORVALE_API const char* orvale_unit_name(const orvale_unit* unit);
ORVALE_API uint32_t orvale_unit_sample_rate(const orvale_unit* unit);
ORVALE_API const orvale_roms* orvale_unit_roms(const orvale_unit* unit);

/* --- MIDI in ------------------------------------------------------------------ */

/* The unit's MIDI queue holds this many bytes the firmware has not read yet. */
#define ORVALE_MIDI_QUEUE_SIZE 8192

/* Takes bytes in order, as many as the queue has room for, and returns how
 * many it took (0 for a NULL unit or bytes); it never overwrites bytes the
 * firmware has not read yet. The bytes reach the serial receiver from the
 * start of the next render call on (bytes posted while a render call runs:
 * from the start of the following call at the latest). Bytes not taken are
 * for a later call, after some frames have been rendered.
 *
 * Threading: the rendering thread, or one producer thread while the
 * rendering thread renders (lock-free, wait-free for the renderer). Two
 * producers at once are not allowed. */
ORVALE_API size_t orvale_unit_post_midi(orvale_unit* unit, const uint8_t* bytes, size_t count);

/* The same, for frame offset `frame` of the next render call: the bytes
 * reach the serial receiver when that call has rendered `frame` frames, just
 * as if the call had been split there and the bytes posted in between. An
 * offset beyond the end of the next call counts on into the calls after it.
 * Bytes keep their order: an offset earlier than that of bytes still queued
 * is taken as theirs. Posted while a render call runs, the offset counts from
 * that call's start, and a point it has passed means "at once". Same
 * threading as orvale_unit_post_midi. */
ORVALE_API size_t orvale_unit_post_midi_at(orvale_unit* unit, uint32_t frame, const uint8_t* bytes,
                                           size_t count);

/* Bytes a post would take now (0 for NULL). Same threading as the posts. */
ORVALE_API size_t orvale_unit_midi_room(const orvale_unit* unit);

/* --- Frames out --------------------------------------------------------------- */

/* Runs the machine until it has output `frames` more stereo frames and writes
 * them interleaved (left, right) to `out`, which holds 2 * frames values.
 * Floats are the 16-bit values divided by 32768. Nothing is allocated. A NULL
 * unit or out renders nothing. Rendering thread. */
ORVALE_API void orvale_unit_render_s16(orvale_unit* unit, int16_t* out, size_t frames);
ORVALE_API void orvale_unit_render_f32(orvale_unit* unit, float* out, size_t frames);

/* Frames rendered since the unit was created or reset. Rendering thread. */
ORVALE_API uint64_t orvale_unit_frames_rendered(const orvale_unit* unit);

/* --- LCD ------------------------------------------------------------------------- */

/* Whether the model has an LCD that shows text (the SC-55-type panel of the
 * SC-55mk1, SC-55mk2, SC-155 and SC-155mk2, and the JV-880): 1 or 0.
 * Rendering thread (these read the machine's state). */
ORVALE_API int orvale_unit_has_text_lcd(const orvale_unit* unit);
/* How many lines of text the LCD shows as the panel lays them out (SC-55
 * panel: a line of 19, then three of 6; JV-880: two of 24); 0 without a text
 * LCD. */
ORVALE_API int orvale_unit_lcd_line_count(const orvale_unit* unit);
/* Copies line `line`'s characters, as the controller's character codes
 * (ASCII for letters, digits and punctuation; codes below 0x10 are the
 * firmware's own glyphs, and may be 0), into `out` (at most `size` bytes, no
 * terminator added) and returns the line's length; 0 for no such line. */
ORVALE_API size_t orvale_unit_lcd_line(const orvale_unit* unit, int line, uint8_t* out, size_t size);

/* The panel picture's size in pixels (0 for NULL). */
ORVALE_API int orvale_unit_lcd_width(const orvale_unit* unit);
ORVALE_API int orvale_unit_lcd_height(const orvale_unit* unit);
/* Draws the panel picture: width x height pixels, rows from the top, 4 bytes
 * per pixel in memory order R, G, B, A (A = 0xFF). With a `background` (the
 * same size and format, e.g. back.data's pixels) the SC-55 panel is drawn
 * over it, else over black. The first call allocates the drawing buffers
 * (kept until the unit is destroyed). Rendering thread. */
ORVALE_API orvale_status orvale_unit_lcd_picture(orvale_unit* unit, uint8_t* rgba, const uint8_t* background);

/* --- Front-panel buttons ------------------------------------------------------ */

/* A model's buttons are numbered 0 .. orvale_button_count(model) - 1. A
 * button's name says where it sits on the panel's key matrix: "Key C.R" is
 * the key at column C, row R (both from 0). On the JV-880 two more buttons,
 * "Cause 3" and "Cause 4", post the firmware's interrupt causes 3 and 4 when
 * pressed. Pure, any thread; -1 / NULL / 0 for a model or index out of range. */
ORVALE_API int orvale_button_count(int model);
ORVALE_API const char* orvale_button_name(int model, int button);
/* The button named `name` (case and surrounding blanks do not matter), or -1. */
ORVALE_API int orvale_button_find(int model, const char* name);
/* Whether pressing the button posts an interrupt cause (1) or holds a key of
 * the matrix (0); -1 out of range. */
ORVALE_API int orvale_button_is_cause(int model, int button);

typedef enum orvale_button_action {
    ORVALE_BUTTON_RELEASE = 0,
    ORVALE_BUTTON_PRESS = 1,
    /* An auto-repeated press, as keyboards send for a held key: a matrix
     * button stays as it is, a cause button posts its cause again. */
    ORVALE_BUTTON_REPEAT = 2
} orvale_button_action;

/* Presses or releases a button. A matrix key stays held until released;
 * releasing it releases it also when another way of pressing the same
 * button is still held. Returns ORVALE_ERR_ARGUMENT for a button the model
 * has not.
 *
 * Threading: matrix buttons from the rendering thread or from one other
 * thread while it renders (lock-free); cause buttons only from the rendering
 * thread (between render calls). */
ORVALE_API orvale_status orvale_unit_button(orvale_unit* unit, int button, orvale_button_action action);
/* Releases every held matrix button. Same threading as orvale_unit_button. */
ORVALE_API void orvale_unit_release_buttons(orvale_unit* unit);

/* --- MIDI files (since 1.1) ---------------------------------------------------- */

/* A Standard MIDI File (format 0 or 1, or RIFF RMID) read into memory: its
 * events in time order as the bytes that go on the MIDI cable. Opaque and
 * immutable once parsed; any thread may read it. */
typedef struct orvale_song orvale_song;

/* Parses a whole file held in memory (nothing of `data` is kept). On failure
 * *song is NULL, the status is ORVALE_ERR_ARGUMENT and the message is one
 * line, e.g. "track 2: unexpected end of data at byte 1234". Any thread. */
ORVALE_API orvale_status orvale_song_parse(const uint8_t* data, size_t size, orvale_song** song,
                                           orvale_error* error);
/* Frees the song (NULL is ignored). */
ORVALE_API void orvale_song_free(orvale_song* song);
/* The number of events (0 for NULL). */
ORVALE_API size_t orvale_song_event_count(const orvale_song* song);
/* Event `index`'s bytes (*bytes points into the song) and their length; 0 for
 * no such event. */
ORVALE_API size_t orvale_song_event_bytes(const orvale_song* song, size_t index, const uint8_t** bytes);
/* The frame, counted from song time zero at `rate` frames per second, at
 * which event `index` is due: the first frame count at which the song's time
 * reaches the event's, as the offline renderer sends it. 0 for no such event. */
ORVALE_API uint64_t orvale_song_event_frame(const orvale_song* song, size_t index, uint32_t rate);
/* The frame, from song time zero, at which the song ends: its last end of
 * track or its last event, whichever is later. */
ORVALE_API uint64_t orvale_song_end_frame(const orvale_song* song, uint32_t rate);

/* Receives a render's frames in order: `count` interleaved stereo frames, and
 * the frames handed over so far (these included) out of at most `total`.
 * Returning 0 stops the render. */
typedef int (*orvale_song_frames_fn)(void* user, const int16_t* frames, size_t count, uint64_t done,
                                     uint64_t total);

/* Renders `song` through `unit` flat out, as the offline renderer does with
 * its defaults: two seconds of start-up run and dropped before song time
 * zero, no reset message, then the song, then a tail until the output stayed
 * within +-1 for half a second (at most 30 seconds). The frames are the same
 * as that renderer's 16-bit output at the unit's rate. The unit must be
 * freshly created or reset; afterwards reset it before using it again.
 * Returns ORVALE_ERR_ARGUMENT for a NULL argument, ORVALE_ERR_MEMORY when the
 * song's feed could not be allocated (before any frame), else ORVALE_OK (also
 * when the callback stopped the render). Rendering thread. */
ORVALE_API orvale_status orvale_song_render(orvale_unit* unit, const orvale_song* song, orvale_song_frames_fn fn,
                                            void* user);
/* The most frames orvale_song_render hands over for `song` at `rate`. */
ORVALE_API uint64_t orvale_song_render_length(const orvale_song* song, uint32_t rate);

/* --- Diagnostics ----------------------------------------------------------------- */

/* The machine's own lines about what it does not emulate ("Unknown read
 * ...") go nowhere by default. A callback gets each formatted line, ending in
 * its newline, as one string (called on the rendering thread, inside the
 * render calls); a stream gets the same text, exactly as the live player
 * prints it on standard output. A NULL callback or stream discards them
 * again. Rendering thread, between render calls. */
typedef void (*orvale_diagnostic_fn)(void* user, const char* line);
ORVALE_API void orvale_unit_set_diagnostics(orvale_unit* unit, orvale_diagnostic_fn fn, void* user);
ORVALE_API void orvale_unit_set_diagnostic_stream(orvale_unit* unit, FILE* stream);

#ifdef __cplusplus
}
#endif

#endif /* ORVALE_SC55_H */
