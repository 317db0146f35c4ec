// --list-sets: which ROM sets a directory holds, file by file, without loading them.
#pragma once

#include <cstdio>
#include <string>

// Writes the report to `out`; returns the number of complete sets found.
int list_rom_sets(const std::string& directory, std::FILE* out);
