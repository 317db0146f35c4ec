// ROM sets, model flags and the loaded ROM images.
#pragma once

#include <cstdint>

enum class RomSet : int {
    SC55mk2 = 0,
    SC55st = 1,
    SC55mk1 = 2,
    CM300 = 3,
    JV880 = 4,
    SCB55 = 5,
    RLP3237 = 6,
    SC155 = 7,
    SC155mk2 = 8,
};

struct ModelFlags {
    bool mk1 = false;
    bool cm300 = false;
    bool st = false;
    bool jv880 = false;
    bool scb55 = false;
    bool sc155 = false;
    bool has_sub_mcu = false;
};

ModelFlags model_flags_for(RomSet set);

// Fixed buffers, zero until loaded; read-only once start-up has filled them.
struct RomImages {
    uint8_t rom1[0x8000];
    uint8_t rom2[0x80000];
    uint32_t rom2_mask;
    uint8_t waverom1[0x200000];
    uint8_t waverom2[0x200000];
    uint8_t waverom3[0x100000];
    uint8_t waverom_exp[0x800000];
    uint8_t waverom_card[0x200000];
    uint8_t sm_rom[0x1000];
};
