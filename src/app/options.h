// Command-line settings of the live player.
#pragma once

#include <cstdint>

#include "app/rom.h"

enum class ResetMode : int { None = 0, GS = 1, GM = 2 };

struct Options {
    uint32_t midi_port = 0;
    int32_t audio_device = -1;  // -1: the system's default device
    int32_t page_size = 512;    // audio page size, in 16-bit values
    int32_t page_count = 32;
    RomSet rom_set = RomSet::SC55mk2;
    bool autodetect = true;
    ResetMode reset_mode = ResetMode::None;
};
