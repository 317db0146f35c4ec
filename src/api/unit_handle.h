// What the C interface's opaque handles hold. Internal to the library.
#pragma once

#include <orvale/sc55.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "api/stamped_midi.h"
#include "debugger/debugger.h"
#include "machine/unit_access.h"

struct orvale_roms {
    std::atomic<int> refs{1};
    std::shared_ptr<const orvale::inside::Roms> set;
    std::string info;  // the loading's informative lines
};

struct orvale_unit {
    orvale_roms* roms = nullptr;  // one reference, the unit's own
    std::unique_ptr<orvale::inside::Unit> unit;
    StampedMidi midi;
    uint64_t frames = 0;                    // rendered since creation or reset
    // The held matrix buttons (bit 8k + r: column k, row r), pressed by one
    // thread while another renders; the rendering thread hands them to the
    // machine's key matrix as each stretch of frames starts.
    std::atomic<uint32_t> held_buttons{0};
    uint8_t handoff[StampedMidi::kSize];    // due bytes on their way to the machine's queue
    int16_t convert[512];                   // the float render's staging
    std::unique_ptr<Debugger> debugger;     // while debug logs are attached
};

// A handle over a set already in memory, with one reference (the caller's);
// nullptr when out of memory. The library's own loaders, and tests that
// build images by hand, make their sets through it.
orvale_roms* api_wrap_roms(std::shared_ptr<const orvale::inside::Roms> set, std::string info = {});
