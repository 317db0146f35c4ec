/*
 * Runs one ramp step from a raw counter value, choosing the template instance at run time; the new
 * level goes back through state.
 */
#include "pcm/test_access.h"
#include "pcm/ramp.h"

using pcm::ramp_clock;

uint16_t pcm_ramp_step(uint16_t param, uint16_t& state, bool slow, uint16_t counter, bool started,
                       RampVariant variant) {
    switch (variant) {
        case RampVariant::LevelOutput:
            return pcm::ramp_step<RampVariant::LevelOutput>(param, state, slow, ramp_clock(counter), started);
        // Returns 0 here; the result is the level left in state.
        case RampVariant::ZeroBase:
            return pcm::ramp_step<RampVariant::ZeroBase>(param, state, slow, ramp_clock(counter), started);
        // Plain lands here, as would a value outside the enumeration, so every path returns.
        default:
            return pcm::ramp_step<RampVariant::Plain>(param, state, slow, ramp_clock(counter), started);
    }
}
