/* Plays one note on an emulated unit and writes the sound to a raw file,
 * through the library's C interface alone.
 *
 *   play_note ROM_DIRECTORY OUTPUT.raw
 *
 * The model is detected from the files in ROM_DIRECTORY. The output is three
 * seconds of interleaved stereo, signed 16-bit in the machine's byte order
 * (little-endian on the usual hosts), at the unit's own rate (printed):
 * middle C held for a second, then its release. `sox -t raw -r RATE -e signed
 * -b 16 -c 2 OUTPUT.raw out.wav` turns it into a WAV file.
 */
#include <orvale/sc55.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    orvale_error error;
    orvale_unit* unit = NULL;
    size_t rate, count;
    int16_t* frames;
    FILE* out;
    int ok;
    static const uint8_t note_on[] = {0x90, 60, 100}, note_off[] = {0x80, 60, 0};

    if (argc != 3) {
        fprintf(stderr, "usage: %s ROM_DIRECTORY OUTPUT.raw\n", argv[0]);
        return 2;
    }
    if (orvale_unit_open(argv[1], ORVALE_MODEL_DETECT, &unit, &error) != ORVALE_OK) {
        fprintf(stderr, "%s\n", error.message);
        return 1;
    }
    rate = orvale_unit_sample_rate(unit);
    count = 2 * 3 * rate; /* three seconds of values, two a frame */
    frames = malloc(count * sizeof *frames);
    if (!frames) {
        fprintf(stderr, "out of memory\n");
        orvale_unit_destroy(unit);
        return 1;
    }

    /* A unit needs about half a second after power-on before its firmware
     * takes notes; one second, not kept, is plenty. */
    orvale_unit_render_s16(unit, frames, rate);
    orvale_unit_post_midi(unit, note_on, sizeof note_on);
    orvale_unit_render_s16(unit, frames, rate); /* middle C for a second... */
    orvale_unit_post_midi(unit, note_off, sizeof note_off);
    orvale_unit_render_s16(unit, frames + 2 * rate, 2 * rate); /* ...and its release */

    out = fopen(argv[2], "wb");
    ok = out && fwrite(frames, sizeof *frames, count, out) == count;
    if (out && fclose(out) != 0) ok = 0;
    if (!ok) perror(argv[2]);
    else
        printf("%s: %lu frames at %lu Hz from a %s\n", argv[2], (unsigned long)(count / 2), (unsigned long)rate,
               orvale_unit_name(unit));
    free(frames);
    orvale_unit_destroy(unit);
    return ok ? 0 : 1;
}
