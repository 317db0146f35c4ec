/* Orvale SC-55 live use: a unit paced by an audio device (C interface).
 *
 * A live runner runs one unit on a work thread of its own and keeps a ring of
 * the unit's frames between that thread and an audio device's pull
 * callback, so that the emulated machine runs exactly as fast as its sound
 * is played:
 *
 *     orvale_live* live;
 *     if (orvale_live_create(unit, 512, 32, &live, &error) != ORVALE_OK) ...;
 *     open the device for orvale_unit_sample_rate(unit) Hz, stereo signed
 *     16-bit, blocks of orvale_live_get_sizes(live).block_frames frames; its
 *     callback: orvale_live_pull(live, out, frames_asked * 2);
 *     orvale_live_start(live, &error);
 *     ... MIDI: orvale_unit_post_midi from one input thread ...
 *     orvale_live_lock(live); read the LCD; orvale_live_unlock(live);
 *     orvale_live_stop(live);            before the device is closed
 *     close the device; orvale_live_destroy(live); orvale_unit_destroy(unit);
 *
 * The ring holds page_count pages of page_size 16-bit values (the page size
 * rounded down to a multiple of 8, at least 8, at most 262136); the device is
 * asked for blocks of half a page, page_size / 4 stereo frames. The ring
 * starts silent and full (both positions 0): the work thread renders nothing
 * until the callback has taken the first block, and from then on a whole
 * ring ahead of playback. It renders into the ring until it is full (the
 * write position has reached the read position), then sleeps until the
 * callback has taken a block: it wakes once per block pulled, never on a
 * timer. When it falls behind, the callback plays what the ring holds (zeros
 * where nothing was written since it last passed) and its position moves
 * on; the work thread then fills the ring up to it again.
 *
 * Threading:
 * - orvale_live_pull is the audio callback's: it takes no lock and never
 *   waits.
 * - Between start and stop the unit belongs to the work thread, which holds
 *   the runner's machine lock while it renders and lets go of it while it
 *   waits for room, and after a block when another thread is waiting for
 *   it (so that a window can draw and quit also while the unit runs behind
 *   the device). Another thread (a window) may read the LCD or press
 *   buttons while it holds the lock (orvale_live_lock): it then sees the
 *   machine between two rendered blocks. MIDI may be posted from one
 *   producer thread at any time, as sc55.h allows.
 * - create, start, stop and destroy belong to one thread (the one that made
 *   the runner). Stop before the device is closed, or after; it does not
 *   wait for the device.
 */
#ifndef ORVALE_LIVE_H
#define ORVALE_LIVE_H

#include <stddef.h>
#include <stdint.h>

#include <orvale/sc55.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvale_live orvale_live;

/* The ring and block sizes for a page size and count (the live player's
 * -ab: option). */
typedef struct orvale_live_sizes {
    int32_t page_size;    /* effective page size, 16-bit values */
    int32_t ring_values;  /* ring size, 16-bit values (page_count pages) */
    int32_t block_frames; /* stereo frames per device callback */
} orvale_live_sizes;

/* 1 and *out filled; 0 when page_count is below 1 or the ring would not fit
 * a signed 32-bit size. Any thread. */
ORVALE_API int orvale_live_sizes_for(int32_t page_size, int32_t page_count, orvale_live_sizes* out);

/* A runner for `unit` (which must outlive it) with its ring allocated and
 * silent, not started. ORVALE_ERR_ARGUMENT for a null pointer or sizes that
 * orvale_live_sizes_for refuses, ORVALE_ERR_MEMORY when the ring cannot be
 * had. */
ORVALE_API orvale_status orvale_live_create(orvale_unit* unit, int32_t page_size, int32_t page_count,
                                            orvale_live** live, orvale_error* error);
/* Stops the work thread if it runs, then frees the runner and its ring. */
ORVALE_API void orvale_live_destroy(orvale_live* live);

ORVALE_API orvale_live_sizes orvale_live_get_sizes(const orvale_live* live);

/* Called on the work thread, holding the machine, before every block it
 * renders, with the number of frames rendered so far; returns how many
 * frames may be rendered before the next call (at least 1 is rendered). For
 * timed MIDI (a song): post what is due, return the frames up to the next
 * event. Set before orvale_live_start. */
typedef uint64_t (*orvale_live_feed_fn)(void* user, uint64_t frames);
ORVALE_API void orvale_live_set_feed(orvale_live* live, orvale_live_feed_fn fn, void* user);

/* Starts the work thread ("work thread"). ORVALE_ERR_MEMORY, with the
 * system's reason, when it cannot be started. */
ORVALE_API orvale_status orvale_live_start(orvale_live* live, orvale_error* error);
/* Asks the work thread to end and waits for it; nothing when none runs. */
ORVALE_API void orvale_live_stop(orvale_live* live);

/* The audio callback: copies `count` 16-bit values (two per frame) from the
 * ring to `out`, clears them in the ring and wakes the work thread. */
ORVALE_API void orvale_live_pull(orvale_live* live, int16_t* out, size_t count);

/* Frames the work thread has rendered so far. Any thread. */
ORVALE_API uint64_t orvale_live_frames(const orvale_live* live);

/* The machine lock, for a thread other than the work thread. */
ORVALE_API void orvale_live_lock(orvale_live* live);
ORVALE_API void orvale_live_unlock(orvale_live* live);

#ifdef __cplusplus
}
#endif

#endif /* ORVALE_LIVE_H */
