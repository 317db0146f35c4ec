// A/D converter with the fixed analog inputs of each board, the ports with
// special reads and the front-panel key matrix.
#include "periph/adc.h"

#include "machine/emulator.h"
#include "periph/clocks.h"

namespace {

constexpr uint8_t kEnd = periph_clock::kAdcEnd, kEndRequest = periph_clock::kAdcEndRequest,
                  kBusy = periph_clock::kAdcBusy, kScan = periph_clock::kAdcScan;
using periph_clock::kConversionTime;

uint8_t& adc_control(Emulator& emu) { return emu.devregs.regs[onchip::kAdcControl]; }

// Channel 7 of the second-generation boards: io_select_latch bits 3-2 pick
// its source; 2 reads 0xFFC0, 0 reads 0xA800, 1 and 3 read 0.
uint16_t board2_channel7(const Emulator& emu) {
    switch ((emu.board.io_select_latch >> 2) & 3) {
        case 2:
            return 0xFFC0;
        case 0:
            return 0xA800;
        default:
            return 0x0000;
    }
}

// The analog value each model presents on a channel, high << 8 | low.
uint16_t analog_value(const Emulator& emu, int channel) {
    const ModelFlags& f = emu.flags;
    if (f.mk1) {
        if (f.cm300 || channel != 7) return 0x0000;
        if (f.sc155)
            return (emu.devregs.regs[onchip::kPortData] & 0x03) == 0 ? 0xA800
                                                                     : 0x0000;  // port data as stored
        return 0xA800;                                                          // SC-55mk1
    }
    if (f.jv880) return channel == 1 ? 0xA800 : 0xFFC0;
    if (f.has_sub_mcu && f.sc155 && (emu.board.io_select_latch & 0x10)) return 0x0000;  // SC-155mk2
    return channel == 7 ? board2_channel7(emu) : 0x0000;  // sub-MCU class and card class
}

}  // namespace

void adc_convert(Emulator& emu, int channel) {
    const uint16_t value = analog_value(emu, channel);
    uint8_t* pair = &emu.devregs.regs[onchip::kAdcData + 2 * (channel & 3)];
    pair[0] = value >> 8;
    pair[1] = value & 0xFF;
}

uint8_t adc_control_read(Emulator& emu) {
    const uint8_t value = adc_control(emu);
    emu.adc.adc_end_seen = value & kEnd;
    return value;
}

void adc_control_write(Emulator& emu, uint8_t value) {
    uint8_t& control = adc_control(emu);
    control = (control & kEnd) | (value & 0x7F);  // the end flag is never written 1
    if (!(value & kEnd) && emu.adc.adc_end_seen) {
        control &= ~kEnd;
        mcu_set_request(emu, AdcEnd, false);
    }
    if (!(value & kEndRequest)) mcu_set_request(emu, AdcEnd, false);
}

void adc_clock(Emulator& emu) { periph_clock::adc(emu); }

// The conversion adc_clock finds due: single mode converts its channel once
// and stops; scan mode converts channels g .. g + n of the group and goes on,
// one round every conversion time.
[[gnu::noinline]] void periph_clock::adc_complete(Emulator& emu) {
    uint8_t& control = adc_control(emu);
    AdcState& adc = emu.adc;
    const uint8_t begin = control;
    const int channel = control & 7;
    if (!(control & kScan)) {
        adc_convert(emu, channel);
        adc.adc_due = 0;
        control &= ~kBusy;
    } else {
        const int first = channel & 4;
        for (int ch = first; ch <= first + (channel & 3); ++ch) adc_convert(emu, ch);
        adc.adc_due = emu.mcu.cycles + kConversionTime;
    }
    control |= kEnd;
    if (begin & kEndRequest) mcu_set_request(emu, AdcEnd, true);
}

uint8_t adc_port_0e_read(Emulator& emu) {
    if (!emu.flags.jv880) return 0xFF;
    const uint32_t held = emu.buttons.bits;
    // The latch drives one row group low; the rows come back active low.
    switch (emu.board.io_select_latch) {
        case 0xFB:
            return static_cast<uint8_t>(~(held & 0x1F));
        case 0xF7:
            return static_cast<uint8_t>(~((held >> 5) & 0x1F));
        case 0xEF:
            return static_cast<uint8_t>(~((held >> 10) & 0x0F));
        default:
            return 0xFF;
    }
}

uint8_t adc_port_7f_read(Emulator& emu) {
    const uint8_t data = emu.devregs.regs[onchip::kPortData];
    const uint8_t direction = emu.devregs.regs[onchip::kPortDirection];
    // Input pins: bit 1 is pulled high on every board but the mk1 class and the SC-155mk2.
    const ModelFlags& f = emu.flags;
    const bool sc155mk2 = f.has_sub_mcu && f.sc155;
    const uint8_t input = (f.mk1 || sc155mk2) ? 0x00 : 0x02;
    return (data & direction) | (~direction & input);
}

uint8_t key_matrix_scan(Emulator& emu, uint8_t select) {
    const uint32_t held = emu.buttons.bits;
    uint8_t result = 0xFF;
    for (int column = 0; column < 4; ++column)
        if (!(select & (1u << column))) result &= ~((held >> (8 * column)) & 0xFF);
    return result;
}
