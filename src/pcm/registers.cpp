// The chip's register window as the MCU sees it, and the wave-ROM decoder.
#include "machine/emulator.h"
#include "pcm/internal.h"

namespace {

// Long-word index of a ram1 register offset: 0x04-0x07 word 4, 0x08-0x0B
// word 2, 0x0C-0x0F word 0, 0x24-0x27 word 5, 0x28-0x2B word 3, 0x2C-0x2F word 1.
int ram1_index(uint8_t offset) {
    // Bits 2 and 3 count inverted: 0x24 gives 1 + 0 + 4 = word 5, 0x08 gives 0 + 2 + 0 = word 2.
    return ((offset >> 5) & 1) + 2 * ((offset & 0x04) ? 0 : 1) + 4 * ((offset & 0x08) ? 0 : 1);
}

// Short-word index of a ram2 register offset: pairs from 0x10 (word 0) to
// 0x1E (word 7), then 0x30 (word 8) to 0x36 (word 11).
int ram2_index(uint8_t offset) { return ((offset >> 1) & 7) + 8 * ((offset >> 5) & 1); }

bool is_ram1(uint8_t offset) {
    return (offset >= 0x04 && offset <= 0x0F) || (offset >= 0x24 && offset <= 0x2F);
}
// The upper range must end at 0x37: 0x38 would index word 12, and those offsets are the latch and
// control registers.
bool is_ram2(uint8_t offset) {
    return (offset >= 0x10 && offset <= 0x1F) || (offset >= 0x30 && offset <= 0x37);
}

// Bits 0-4 hold the interrupting slot; bit 5 stays set until enable writes are committed.
uint8_t status(const PcmChip& pcm) {
    return static_cast<uint8_t>(pcm.irq_slot | (pcm.enable_pending ? 0x20 : 0));
}

// Four bytes, so that a 32-bit read at it stays inside (WaveDecoder::origin).
const uint8_t kNoImage[4] = {0, 0, 0, 0};

}  // namespace

namespace pcm {

// Banks without an image keep the zero bytes, mask 0 and offset -1, so every entry is filled even
// when no ROMs are loaded.
WaveDecoder wave_decoder(const Emulator& emu) {
    WaveDecoder d;
    for (int b = 0; b < 8; b++) {
        d.base[b] = kNoImage;
        d.mask[b] = 0;
        d.offset[b] = -1;
    }
    d.origin = kNoImage;
    // Taken from slot_mode at this moment, so a decoder built before a write to 0x3D keeps the old
    // shift.
    d.bank_shift = (emu.pcm.slot_mode & 0x20) ? 21 : 19;
    const RomImages* r = emu.roms.get();
    if (!r) return d;
    d.origin = reinterpret_cast<const uint8_t*>(r);
    auto set = [&d](int b, const uint8_t* image, uint32_t mask) {
        d.base[b] = image;
        d.mask[b] = mask;
        d.offset[b] = static_cast<int32_t>(image - d.origin);
    };
    if (emu.flags.jv880) {
        set(0, r->waverom1, 0x1FFFFF);
        set(1, r->waverom2, 0x1FFFFF);
        set(2, r->waverom_card, 0x1FFFFF);
        // Each bank takes the next 2 MB of the expansion image: bank 4 starts at 0x200000. Bank 7
        // stays empty.
        for (int b = 3; b <= 6; b++) set(b, r->waverom_exp + (b - 3) * 0x200000, 0x1FFFFF);
    } else if (emu.flags.mk1) {
        set(0, r->waverom1, 0xFFFFF);
        set(1, r->waverom2, 0xFFFFF);
        set(2, r->waverom3, 0xFFFFF);
    } else {
        set(0, r->waverom1, 0x1FFFFF);
        set(1, r->waverom2, 0xFFFFF);
        set(2, r->waverom3, 0xFFFFF);
    }
    return d;
}

}  // namespace pcm

void pcm_reset(Emulator& emu) { emu.pcm = PcmChip{}; }

uint8_t pcm_rom_read(const Emulator& emu, uint32_t address) {
    return pcm::wave_decoder(emu).read(address & 0xFFFFFF);
}

void pcm_write(Emulator& emu, uint8_t offset, uint8_t value) {
    PcmChip& pcm = emu.pcm;
    offset &= 0x3F;
    if (offset <= 0x03) {
        // Voice-enable bits, staged until the MCU commits them with a read.
        static constexpr int kShift[4] = {24, 16, 8, 0};
        // Offset 0 keeps only four bits, so 0xFF there sets bits 24-27 and the mask never exceeds
        // 28 bits.
        uint32_t mask = (offset == 0 ? 0x0Fu : 0xFFu) << kShift[offset];
        // The period loop uses enable_stage AND enable_commit: a cleared bit counts from the next
        // run of periods, a newly set one only after the commit.
        pcm.enable_stage = (pcm.enable_stage & ~mask) | ((uint32_t{value} << kShift[offset]) & mask);
        pcm.enable_pending = true;
        return;
    }
    if (is_ram1(offset)) {
        switch (offset & 3) {
            case 1:
                pcm.write_latch = (pcm.write_latch & 0x0FFFF) | (uint32_t{value & 0x0Fu} << 16);
                break;
            case 2:
                pcm.write_latch = (pcm.write_latch & 0xF00FF) | (uint32_t{value} << 8);
                break;
            case 3:
                pcm.write_latch = (pcm.write_latch & 0xFFF00) | value;
                // The low byte stores the whole latch, so it must come last, with the slot already
                // selected. 0x0A, 0x12, 0x34 written to 0x05-0x07 put 0xA1234 in word 4. Upper
                // bytes not rewritten keep their earlier latch contents.
                pcm.ram1[pcm.select][ram1_index(offset)] = pcm.write_latch;
                break;
            default:
                break;  // offset bits 0-1 = 0: nothing
        }
        return;
    }
    if (is_ram2(offset)) {
        if ((offset & 1) == 0) {
            pcm.write_latch = (pcm.write_latch & 0xF00FF) | (uint32_t{value} << 8);
        } else {
            pcm.write_latch = (pcm.write_latch & 0xFFF00) | value;
            // The cast drops latch bits 16-19, but they remain in the latch for a later ram1
            // write.
            pcm.ram2[pcm.select][ram2_index(offset)] = static_cast<uint16_t>(pcm.write_latch);
        }
        return;
    }
    switch (offset) {
        case 0x21:
            pcm.rom_address = (pcm.rom_address & 0x00FFFF) | (uint32_t{value} << 16);
            break;
        case 0x22:
            pcm.rom_address = (pcm.rom_address & 0xFF00FF) | (uint32_t{value} << 8);
            break;
        case 0x23:
            pcm.rom_address = (pcm.rom_address & 0xFFFF00) | value;
            // Only the low address byte fetches, so the upper two must be written before it.
            pcm.rom_data = pcm_rom_read(emu, pcm.rom_address);
            break;
        case 0x3C:
            pcm.output_mode = value;
            break;
        case 0x3D:
            pcm.slot_mode = value;
            break;
        case 0x3E:
            pcm.select = value & 0x1F;
            break;
        default:
            break;  // 0x20, 0x38-0x3B, 0x3F: nothing
    }
}

uint8_t pcm_read(Emulator& emu, uint8_t offset) {
    PcmChip& pcm = emu.pcm;
    offset &= 0x3F;
    if (offset <= 0x03) {
        if (pcm.enable_pending) {
            pcm.enable_commit = pcm.enable_stage;
            pcm.enable_pending = false;
        }
        return 0;
    }
    if (is_ram1(offset)) {
        // A snapshot: the MCU then collects it through 0x39-0x3B, and periods run in between
        // cannot mix two values. Bits above 19 of a stored 32-bit result are not visible there.
        if ((offset & 3) == 1) pcm.read_latch = pcm.ram1[pcm.select][ram1_index(offset)];
        return 0;
    }
    if (is_ram2(offset)) {
        if ((offset & 1) == 0) pcm.read_latch = pcm.ram2[pcm.select][ram2_index(offset)];
        return 0;
    }
    switch (offset) {
        case 0x39:
            return static_cast<uint8_t>((pcm.read_latch >> 16) & 0x0F);
        case 0x3A:
            return static_cast<uint8_t>(pcm.read_latch >> 8);
        case 0x3B:
            return static_cast<uint8_t>(pcm.read_latch);
        case 0x3C:
            return status(pcm);
        case 0x3E:
            // Interrupt acknowledge.
            if (pcm.irq_pending) {
                // Until this is cleared, play_voices raises no further voice interrupt. irq_slot
                // is left alone, so the status returned below still names the slot; reading 0x3C
                // gives the same status without acknowledging.
                pcm.irq_pending = false;
                if (emu.flags.jv880)
                    irq_cause_level(emu, false);  // line state cleared, External0 follows the cause register
                else
                    mcu_set_request(emu, External0, false);
            }
            return status(pcm);
        case 0x3F:
            // Reading does not advance rom_address; the next byte needs another write to 0x23.
            return pcm.rom_data;
        default:
            return 0;  // 0x20-0x23, 0x38, 0x3D
    }
}
