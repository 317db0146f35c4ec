/*
 * Routes the ALSA and JACK libraries' messages through handlers that print or drop them by one
 * shared flag, and swaps the buffer of std::cerr for a discarding one while a
 * LibraryWarningsHidden exists. library_messages_init has to run first, since it sets the flag
 * that the handlers and the constructor read.
 */
#include "player/library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

bool g_verbose = false;

// The ALSA library's handler takes a printf format of its own.
void alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    if (!g_verbose) return;
    std::fprintf(stderr, "ALSA lib %s:%i:(%s) ", file, line, function);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    if (err) std::fprintf(stderr, ": %s", snd_strerror(err));
    std::fputc('\n', stderr);
}

void jack_message(const char* text) {
    if (!g_verbose) return;
    std::fprintf(stderr, "%s\n", text);
}

// A stream buffer that takes everything and keeps nothing.
class NullBuffer : public std::streambuf {
   protected:
    // Returns a value other than eof even when c is eof, so the stream sees success and does not
    // mark itself bad.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

void library_messages_init(bool verbose) {
    g_verbose = verbose;
    snd_lib_error_set_handler(alsa_message);
    jack_set_error_function(jack_message);
    jack_set_info_function(jack_message);
}

LibraryWarningsHidden::LibraryWarningsHidden() {
    if (g_verbose) return;
    sink_ = std::make_unique<NullBuffer>();
    saved_ = std::cerr.rdbuf(sink_.get());
}

// The body runs before sink_ is destroyed, so std::cerr never points at a freed buffer. A null
// saved_ means the constructor changed nothing.
LibraryWarningsHidden::~LibraryWarningsHidden() {
    if (saved_) std::cerr.rdbuf(saved_);
}
