/* The page's glue over the library's C interface: plain numbers and pointers
 * in and out, so that JavaScript needs no knowledge of the structs' layout.
 * Built into orvale.wasm by scripts/web.sh with the library. */
#include <orvale/sc55.h>
#include <stdint.h>
#include <stdlib.h>

#define WEB_EXPORT __attribute__((visibility("default"), used))

/* Called with each block of an offline render's frames; returns 0 to stop. */
__attribute__((import_module("env"), import_name("web_frames"))) extern int web_frames(const int16_t* frames,
                                                                                       uint32_t count,
                                                                                       double done,
                                                                                       double total);

static orvale_error last_error;

/* The last failed call's message, and its status. */
WEB_EXPORT const char* web_error_message(void) { return last_error.message; }
WEB_EXPORT int web_error_status(void) { return (int)last_error.status; }

/* A ROM set from `count` files: data[i] and sizes[i] are slot i's bytes
 * (size 0: missing). NULL on failure (see web_error_message). */
WEB_EXPORT orvale_roms* web_roms_load(int model, const uint8_t* const* data, const uint32_t* sizes,
                                      int count) {
    orvale_bytes files[ORVALE_ROM_SLOT_COUNT] = {{0, 0}};
    if (count > ORVALE_ROM_SLOT_COUNT) count = ORVALE_ROM_SLOT_COUNT;
    for (int i = 0; i < count; ++i) {
        files[i].data = data[i];
        files[i].size = sizes[i];
    }
    orvale_roms* roms = NULL;
    orvale_roms_load_memory(model, files, (size_t)count, &roms, &last_error);
    return roms;
}

WEB_EXPORT orvale_unit* web_unit_create(orvale_roms* roms) {
    orvale_unit* unit = NULL;
    orvale_unit_create(roms, &unit, &last_error);
    return unit;
}

WEB_EXPORT orvale_song* web_song_parse(const uint8_t* data, uint32_t size) {
    orvale_song* song = NULL;
    orvale_song_parse(data, size, &song, &last_error);
    return song;
}

/* Event frames as doubles (exact below 2^53): JavaScript reads no 64-bit
 * numbers from a plain module. */
WEB_EXPORT double web_song_event_frame(const orvale_song* song, uint32_t index, uint32_t rate) {
    return (double)orvale_song_event_frame(song, index, rate);
}
WEB_EXPORT double web_song_end_frame(const orvale_song* song, uint32_t rate) {
    return (double)orvale_song_end_frame(song, rate);
}
WEB_EXPORT double web_song_render_length(const orvale_song* song, uint32_t rate) {
    return (double)orvale_song_render_length(song, rate);
}
static int frames_to_js(void* user, const int16_t* frames, size_t count, uint64_t done, uint64_t total) {
    (void)user;
    return web_frames(frames, (uint32_t)count, (double)done, (double)total);
}

WEB_EXPORT int web_song_render(orvale_unit* unit, const orvale_song* song) {
    return (int)orvale_song_render(unit, song, frames_to_js, NULL);
}
