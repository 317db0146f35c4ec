// The directory that holds the ROM images and the front-panel picture.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The program's path as invoked, made absolute against the current directory
// and normalised lexically ("." and ".." components folded, repeated "/"
// merged, one trailing "/" dropped). Symbolic links are NOT resolved: a
// program started through a link looks for its files beside the link. A
// word without any "/" was found through PATH; it is looked up there the
// way the shell did, and taken relative to the current directory when no
// PATH entry holds it.
std::string app_program_path(const char* argv0);

// The directory part of a path: trailing separators stripped (a string of
// separators only keeps its first character), then cut before the last
// separator; "." when there is none, "/" when it is the first character.
std::string app_directory_part(std::string_view path);

// base_path: the directory of the running program, or its
// "/../share/orvale-sc55" subfolder when that exists (appended literally).
// Prints "Base path is: <argv0 as given>\n" to `out`.
std::string app_find_base_path(const char* argv0, FILE* out = stdout);

// `path` with its trailing "/" separators dropped ("/" itself stays): a ROM
// directory given on a command line.
std::string app_trim_separators(std::string path);

// True when `path` names an existing directory (links followed).
bool app_directory_exists(const std::string& path);

// What follows the missing-file line in both programs: the folder searched and how to
// name another, `option` being the program's own ("-d DIR", "-romdir:<dir>"). Ends
// with a newline.
std::string rom_search_hint(const std::string& base_path, const std::string& option);
