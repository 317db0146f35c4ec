/*
 * Derives a model's flags from its ROM set; CM300, for example, raises both mk1 and cm300, and so
 * gets no sub-MCU.
 */
#include "app/rom.h"

ModelFlags model_flags_for(RomSet set) {
    ModelFlags f;
    f.mk1 = set == RomSet::SC55mk1 || set == RomSet::CM300 || set == RomSet::SC155;
    f.cm300 = set == RomSet::CM300;
    f.st = set == RomSet::SC55st;
    f.jv880 = set == RomSet::JV880;
    f.scb55 = set == RomSet::SCB55 || set == RomSet::RLP3237;
    f.sc155 = set == RomSet::SC155 || set == RomSet::SC155mk2;
    f.has_sub_mcu = !f.mk1 && !f.jv880 && !f.scb55;
    return f;
}
