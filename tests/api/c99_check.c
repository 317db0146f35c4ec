/* The public C headers compile as strict C99 (built with -std=c99 -Wall
 * -Wextra -Werror -pedantic): a build failure here is a failed test. */
#include <orvale/debug.h>
#include <orvale/sc55.h>

/* Every type is complete or opaque as declared, and the macros are constants. */
typedef char orvale_check_queue[ORVALE_MIDI_QUEUE_SIZE == 8192 ? 1 : -1];
typedef char orvale_check_version[ORVALE_VERSION_NUMBER >= 10000 ? 1 : -1];

int orvale_c99_check(void);
int orvale_c99_check(void) {
    orvale_error error;
    orvale_debug_config config;
    orvale_bytes bytes = {0, 0};
    orvale_unit* unit = 0;
    error.status = ORVALE_OK;
    config.trace = 0;
    (void)bytes;
    (void)unit;
    return (int)error.status + (config.trace != 0) + (int)sizeof(orvale_check_queue) +
           (int)sizeof(orvale_check_version);
}
