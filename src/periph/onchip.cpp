// The on-chip register dispatch.
#include "periph/onchip.h"

#include "machine/emulator.h"

using namespace onchip;

namespace {

bool is_timer(uint8_t index) {
    return (index >= kFrt1 && index < kFrtEnd) || (index >= kTimer8Control && index <= kTimer8Counter);
}

}  // namespace

uint8_t devreg_read(Emulator& emu, uint8_t index) {
    index &= 0x7F;
    if (is_timer(index)) return timer_register_read(emu, index);
    switch (index) {
        case kPortPins:  // port pins all read high
            return 0xFF;
        case kKeyRows:  // the JV-880's key-matrix rows
            return adc_port_0e_read(emu);
        case kSerialStatus:
            return serial_status_read(emu);
        case kReceiveData:
            return emu.serial.received_byte;
        case kAdcControl:
            return adc_control_read(emu);
        case kPortData:  // port data mixed with its direction register
            return adc_port_7f_read(emu);
        default:
            return emu.devregs.regs[index];
    }
}

void devreg_write(Emulator& emu, uint8_t index, uint8_t value) {
    index &= 0x7F;
    if (is_timer(index)) return timer_register_write(emu, index, value);
    switch (index) {
        case kSerialStatus:
            serial_status_write(emu, value);
            return;
        case kAdcControl:
            adc_control_write(emu, value);
            return;
        default:  // incl. ports 0x00, 0x0E, 0x7F and receive data 0x5D: stored
            emu.devregs.regs[index] = value;
            return;
    }
}
