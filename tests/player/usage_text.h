// The live player's usage text, byte for byte, as -h prints it: written out
// here once for the option parser's test and the real program's.
#pragma once

inline constexpr char kUsageText[] =
    "Usage: orvale-sc55 [options]\n"
    "Options:\n"
    "  -h, -help, --help              Display this information.\n"
    "\n"
    "  -p:<port_number>               Set MIDI port.\n"
    "  -a:<device_number>             Set Audio Device index.\n"
    "  -ab:<page_size>:[page_count]   Set Audio Buffer size.\n"
    "\n"
    "  -mk2                           Use SC-55mk2 ROM set.\n"
    "  -st                            Use SC-55st ROM set.\n"
    "  -mk1                           Use SC-55mk1 ROM set.\n"
    "  -cm300                         Use CM-300/SCC-1 ROM set.\n"
    "  -jv880                         Use JV-880 ROM set.\n"
    "  -scb55                         Use SCB-55 ROM set.\n"
    "  -rlp3237                       Use RLP-3237 ROM set.\n"
    "\n"
    "  -gs                            Reset system in GS mode.\n"
    "  -gm                            Reset system in GM mode.\n";
