/*
 * Maps a format code to its display name by exact match, without needing the media library's
 * header.
 */
#include "player/audio.h"

#include "machine/rom.h"

const char* audio_format_name(uint16_t code) {
    // clang-format off
    switch (code) {
        case 0x0008: return "U8";
        case 0x8008: return "S8";
        case 0x0010: return "U16LSB";
        // 0x1000 marks big-endian order: 0x1010 is 0x0010 with its bytes swapped.
        case 0x1010: return "U16MSB";
        case 0x8010: return "S16LSB";
        case 0x9010: return "S16MSB";
        case 0x8020: return "S32LSB";
        case 0x9020: return "S32MSB";
        case 0x8120: return "F32LSB";
        case 0x9120: return "F32MSB";
        default: return "UNK";
    }
    // clang-format on
}

