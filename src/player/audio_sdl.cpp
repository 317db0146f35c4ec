// The audio device, through SDL2's pull-callback audio.
#include <SDL.h>

#include <cstdio>

#include "player/options.h"
#include "player/audio.h"

namespace {
// The runner whose ring the callback plays; set once by audio_open before the device runs.
orvale_live* g_live = nullptr;

// The false returned here converts to 0 in audio_open, the same value SDL_OpenAudioDevice gives on
// failure, so 0 never stands for an open device.
bool fail() {
    std::fputs("FATAL ERROR: Failed to open the audio stream.\n", stderr);
    std::fflush(stderr);
    return false;
}
}  // namespace

// SDL gives len in bytes and the samples are 16-bit, so a request for 2048 bytes pulls 1024
// values, which is 512 stereo frames.
void audio_callback(void*, uint8_t* out, int len) {
    orvale_live_pull(g_live, reinterpret_cast<int16_t*>(out), size_t(len / 2));
}

uint32_t audio_open(orvale_unit* unit, const Options& opt, orvale_live*& live) {
    if (orvale_live_create(unit, opt.page_size, opt.page_count, &live, nullptr) != ORVALE_OK) {
        std::fputs("Cannot allocate audio buffer.\n", stdout);
        return fail();
    }
    // The callback reaches the runner through this pointer alone, as userdata stays null, so it
    // must be in place before playback is started below.
    g_live = live;
    const orvale_live_sizes geometry = orvale_live_get_sizes(live);

    // The argument 0 asks for playback devices, not capture ones. Only a count of exactly 0 gives
    // up here; with -1 the code goes on, and an index of 0 or more then counts as out of range and
    // gets the default device.
    const int count = SDL_GetNumAudioDevices(0);
    if (count == 0) {
        std::fputs("No audio output device found.\n", stdout);
        orvale_live_destroy(live);
        live = nullptr;
        return fail();
    }
    // -1 asks for the default device. SDL may not know the device list
    // (count -1); only an index it lists can then be opened by name.
    const char* name = nullptr;
    // With three devices listed, 0 to 2 select a name, while 3 or -2 print the message and leave
    // name null, which SDL takes as the default device.
    if (opt.audio_device != -1) {
        if (opt.audio_device < -1 || opt.audio_device >= count)
            std::fputs(
                "Out of range audio device index is requested. Default audio output device is selected.\n",
                stdout);
        else
            name = SDL_GetAudioDeviceName(opt.audio_device, 0);
    }

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(orvale_unit_sample_rate(unit));
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = static_cast<Uint16>(geometry.block_frames);
    want.callback = audio_callback;
    want.userdata = nullptr;
    SDL_AudioSpec have{};
    // The final 0 permits no changes to the requested format, so SDL converts for hardware that
    // differs and the callback can keep writing 16-bit stereo at the unit's rate.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (device == 0) {
        orvale_live_destroy(live);
        live = nullptr;
        return fail();
    }

    std::printf("Audio device: %s\n", name ? name : "Default device");
    std::printf("Audio Requested: F=%s, C=%d, R=%d, B=%d\n", audio_format_name(want.format), want.channels,
                want.freq, want.samples);
    std::printf("Audio Actual: F=%s, C=%d, R=%d, B=%d\n", audio_format_name(have.format), have.channels,
                have.freq, have.samples);
    std::fflush(stdout);

    // SDL opens a device paused, so no pull happens until this call.
    SDL_PauseAudioDevice(device, 0);
    return device;
}

void audio_close(uint32_t device, orvale_live*& live) {
    // Destroying the runner before this call would let the audio thread pull from freed memory.
    SDL_CloseAudioDevice(device);
    orvale_live_destroy(live);
    live = nullptr;
    g_live = nullptr;
}

void audio_list_devices(FILE* out) {
    const int count = SDL_GetNumAudioDevices(0);
    const char* driver = SDL_GetCurrentAudioDriver();
    std::fprintf(out, "Audio output devices (%s), as -a:<number> takes them:\n", driver ? driver : "none");
    std::fprintf(out, "  -1: Default device\n");
    // A count of -1 skips the loop just as 0 does, and both end in the line below it.
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        std::fprintf(out, "  %d: %s\n", i, name ? name : "?");
    }
    if (count <= 0) std::fprintf(out, "  (the system lists no device)\n");
    std::fflush(out);
}
