// The one test-only way into the sound chip's stages: each stage of a sample
// period run on its own, out of line. The period loop runs the same stages
// inline (and several voice slots at a time); the tests hold each stage
// against the rules through these.
#pragma once

#include <cstdint>

#include "machine/emulator.h"
#include "pcm/stages.h"

// One ramp step of the level in `state` toward the target in `param`.
// Returns the output value (15 bits, bit 0 clear). `counter` is the
// delay counter after this period's decrement.
uint16_t pcm_ramp_step(uint16_t param, uint16_t& state, bool slow, uint16_t counter, bool started,
                       RampVariant variant);

// Steps 1-13 of one slot (v = 0..31) with the enable mask of this update.
VoiceStepResult pcm_voice_step(Emulator& emu, int v, uint32_t enable_mask);
// The end-of-slot update (after the slot has been mixed).
void pcm_voice_finish(Emulator& emu, int v, const VoiceStepResult& r);

// Chorus weights, the effect steps and the chorus oscillator of one period.
EffectReturns pcm_effects_step(Emulator& emu);
