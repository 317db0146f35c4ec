// Ring of interleaved signed 16-bit stereo values between the sound chip
// (producer, work thread) and the audio device (consumer, callback thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct SampleRing {
    std::vector<int16_t> samples;  // even index left, odd index right
    int32_t size = 0;              // number of 16-bit values
    std::atomic<int32_t> read_pos{0};   // written by the consumer only
    std::atomic<int32_t> write_pos{0};  // written by the producer only
};
