// Out-of-line entry points of the voice engine (voice.h).
#include "pcm/test_access.h"
#include "pcm/voice.h"

VoiceStepResult pcm_voice_step(Emulator& emu, int v, uint32_t enable_mask) {
    return pcm::voice_step(emu, v, enable_mask, pcm::wave_decoder(emu),
                           pcm::ramp_clock(emu.pcm.delay_counter));
}

void pcm_voice_finish(Emulator& emu, int v, const VoiceStepResult& r) { pcm::voice_finish(emu, v, r); }
