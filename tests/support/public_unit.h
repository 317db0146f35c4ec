// Public units over ROM images a test builds in memory, and a look at what a
// unit's emulated MIDI receiver has not read yet.
#pragma once

#include <orvale/sc55.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "api/unit_handle.h"
#include "machine/emulator.h"
#include "machine/midi_queue.h"
#include "machine/rom.h"

namespace orvale_test {

// A public ROM set of `model` over `images`, as if loaded from files.
inline std::shared_ptr<const orvale::Roms> public_roms(std::shared_ptr<const RomImages> images,
                                                       orvale::Model model = orvale::Model::SC55mk1) {
    auto set = std::make_shared<const orvale::inside::Roms>(orvale::inside::Model(int(model)), std::move(images));
    return std::make_shared<const orvale::Roms>(api_wrap_roms(std::move(set)));
}

// The machine behind a public unit.
inline Emulator& machine_of(orvale::Unit& unit) { return unit.handle()->unit->machine(); }

// The bytes in the machine's MIDI queue that its serial receiver has not taken.
inline std::vector<uint8_t> queued(const Emulator& emu) {
    std::vector<uint8_t> b;
    for (uint32_t p = emu.midi.read_pos; p != emu.midi.write_pos; p = (p + 1) & MidiQueue::kMask)
        b.push_back(emu.midi.bytes[p]);
    return b;
}

}  // namespace orvale_test
