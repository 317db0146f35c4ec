// The messages of the libraries under the player's audio and MIDI: the ALSA
// library, the JACK client library and RtMidi's own warnings. On a machine
// without an ALSA sequencer or a JACK server they print some twenty-five
// lines on standard error while the MIDI back ends are probed, before the
// player's own lines. They are hidden unless -verbose asks for them; the
// player's lines ("No midi input", the "ERROR: Failed to initialize ..."
// line, RtMidi's errors through its error callback) are not affected.
//
// Threading: library_messages_init runs on the main thread before any audio
// or MIDI library is used; LibraryWarningsHidden on the main thread only.
#pragma once

#include <iosfwd>
#include <memory>

// Installs the libraries' message handlers: with `verbose` their text goes to
// standard error as the libraries would print it, otherwise nowhere.
void library_messages_init(bool verbose);

// While one exists, what RtMidi writes to std::cerr (its warnings while a
// back end starts) is dropped, unless -verbose was given.
class LibraryWarningsHidden {
   public:
    LibraryWarningsHidden();
    ~LibraryWarningsHidden();
    LibraryWarningsHidden(const LibraryWarningsHidden&) = delete;
    LibraryWarningsHidden& operator=(const LibraryWarningsHidden&) = delete;

   private:
    std::streambuf* saved_ = nullptr;
    std::unique_ptr<std::streambuf> sink_;
};
