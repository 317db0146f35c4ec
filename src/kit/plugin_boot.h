// Starting a unit for an audio plugin, off the audio thread.
#pragma once

#include <orvale/sc55.hpp>

#include "kit/resampler.h"

namespace orvale::kit {

// Runs `unit` for `boot_seconds` of its own output (its firmware boots), the
// last warm_up_frames() of them through `stream` as its warm-up, so that the
// stream's time zero comes after exactly that much of the unit's output. The
// first renders also make whatever the unit allocates, here rather than on the
// audio thread. Throws std::bad_alloc when memory runs out.
void boot_unit_into_stream(orvale::Unit& unit, NativeStream& stream, double boot_seconds);

}  // namespace orvale::kit
