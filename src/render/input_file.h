// The renderer's small inputs read whole: the setup file and the --from list.
//
// Only a regular file is read, or standard input when the name is "-": a FIFO, a
// device or a directory is refused at once, without waiting on it or reading it for
// ever. Each kind of input has a size limit, so that a file that never ends (standard
// input from /dev/zero) stops with a message instead of filling the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Size limits of the renderer's inputs (a MIDI file's is kSmfMaxFileSize).
constexpr size_t kSetupMaxFileSize = size_t(1) << 20;  // 1 MB
constexpr size_t kListMaxFileSize = size_t(16) << 20;  // 16 MB

// Reads `path` ("-": standard input) into `out`. `what` names the kind of file in the
// message for one that is too large ("a setup file"). Returns false with `error` set to
// one line.
bool read_input_file(const std::string& path, size_t limit, const char* what, std::vector<uint8_t>& out,
                     std::string& error);

// The size in words: "1 MB", "16 MB", "512 KB".
std::string size_text(size_t bytes);
