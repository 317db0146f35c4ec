// Our own wave data for the demo ROM set: band-limited single-cycle waveforms, encoded
// in the sound chip's block format and wired the way the wave-ROM chips sit on the board.
//
// Block format: one signed byte per sample holding the difference to the previous
// sample; 16 samples form a block that shares a 4-bit shift x (each byte counts
// s * 2^x); the shifts live in a header at the start of the bank, the byte at address
// block / 2 holding the even block's shift in its low nibble and the odd block's in its
// high nibble. The chip plays a loop start..end by adding the differences up, jumping
// from the end back to the start, so the differences of one cycle must add up to zero
// exactly: the encoder quantises with error feedback and closes the loop on its last
// sample.
//
// Header-only so that the generator and the tests share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvale_demo {

constexpr uint32_t kWaveRomSize = 0x100000;  // one mk1-class wave ROM: 1 MB
constexpr uint32_t kWaveDataStart = 0x8000;  // below: the shift header of all 65536 blocks

// Loop lengths of the pitch zones: 8, 16, ..., 2048 samples per cycle.
constexpr int kWaveLevels = 9;
constexpr uint32_t level_length(int level) { return 8u << level; }

struct WaveLoop {
    uint32_t start = 0;  // 20-bit sample address of the first sample of the cycle
    uint32_t end = 0;    // address of the last one
    int shift = 0;       // block shift used for the whole loop
};

// Partial amplitudes of a waveform: harmonic h (1-based) has amplitude partials[h-1].
struct Waveform {
    const char* name;
    std::vector<double> partials;
};

// One cycle of `length` samples with the partials up to `max_harmonic`, scaled so that
// its peak is `peak`. Sample i is the waveform at phase (i + 1) / length: every partial
// is a sine, so the last sample (phase 1) is exactly 0, the value the chip's running sum
// starts from.
inline std::vector<double> wave_cycle(const Waveform& w, uint32_t length, uint32_t max_harmonic,
                                      double peak) {
    std::vector<double> y(length, 0.0);
    for (uint32_t i = 0; i < length; ++i) {
        double phase = 2.0 * std::numbers::pi * double(i + 1) / double(length);
        for (uint32_t h = 1; h <= w.partials.size() && h <= max_harmonic; ++h)
            y[i] += w.partials[h - 1] * std::sin(phase * double(h));
    }
    double m = 0;
    for (double v : y) m = std::max(m, std::fabs(v));
    for (double& v : y) v = v * peak / m;
    y[length - 1] = 0.0;
    return y;
}

// The linear (descrambled) image of one wave ROM being filled.
class WaveRomImage {
   public:
    WaveRomImage() : image_(kWaveRomSize, 0) {}

    const std::vector<uint8_t>& linear() const { return image_; }

    // Encodes one cycle as a loop starting on a block boundary; returns its addresses.
    WaveLoop add_loop(const std::vector<double>& cycle) {
        const uint32_t length = uint32_t(cycle.size());
        WaveLoop loop;
        loop.start = next_;
        loop.end = next_ + length - 1;
        if (loop.end >= kWaveRomSize) throw std::runtime_error("wave ROM full");
        // The smallest shift whose steps hold every difference with room for the error
        // feedback (at most half a step on either side).
        double max_delta = std::fabs(cycle[0]);
        for (uint32_t i = 1; i < length; ++i)
            max_delta = std::max(max_delta, std::fabs(cycle[i] - cycle[i - 1]));
        int x = 0;
        while (max_delta + double(1 << x) > 127.0 * double(1 << x)) ++x;
        if (x > 10) throw std::runtime_error("wave differences too large for the block format");
        loop.shift = x;
        const int64_t step = int64_t(1) << x;
        int64_t value = 0;  // what the chip's running sum holds after each sample
        for (uint32_t i = 0; i < length; ++i) {
            double target = i + 1 == length ? 0.0 : cycle[i];
            int64_t d = std::llround((target - double(value)) / double(step));  // nearest step
            if (i + 1 == length && value + d * step != 0)
                throw std::runtime_error(
                    "loop does not close");  // cannot happen: values are multiples of step
            if (d < -128 || d > 127) throw std::runtime_error("wave difference out of range");
            value += d * step;
            image_[loop.start + i] = uint8_t(int8_t(d));
        }
        // Shift header for every block the loop touches.
        for (uint32_t block = loop.start >> 4; block <= loop.end >> 4; ++block) {
            uint8_t& h = image_[block >> 1];
            if (block & 1)
                h = uint8_t((h & 0x0F) | (x << 4));
            else
                h = uint8_t((h & 0xF0) | x);
        }
        next_ = (loop.end + 16) & ~15u;
        return loop;
    }

    // Encodes a one-shot sample: the samples, faded to 0 by the caller, then a silent block
    // that the voice loops on once the sound is over. Each block gets the smallest shift
    // that holds its own differences, so quiet tails keep their detail. Returns the
    // addresses: `start` is where the sound begins, `loop_start` and `end` bound the silent
    // block.
    struct OneShot {
        uint32_t start = 0, loop_start = 0, end = 0;
    };
    OneShot add_oneshot(const std::vector<double>& samples) {
        OneShot r;
        r.start = next_;
        uint32_t length = (uint32_t(samples.size()) + 15) & ~15u;
        auto fits = [&](uint32_t blocks) {
            if (r.start + blocks * 16 + 16 > kWaveRomSize) throw std::runtime_error("wave ROM full");
        };
        fits(length / 16);
        int64_t value = 0;
        for (uint32_t b = 0; b < length / 16; ++b) {
            // The block's shift: its largest step from the decoded value, with room for the
            // error feedback.
            double max_delta = 0, prev = double(value);
            for (uint32_t i = 0; i < 16; ++i) {
                uint32_t k = b * 16 + i;
                double target = k < samples.size() ? samples[k] : 0.0;
                max_delta = std::max(max_delta, std::fabs(target - prev));
                prev = target;
            }
            int x = 0;
            while (x < 10 && max_delta + double(2 << x) > 127.0 * double(1 << x)) ++x;
            const int64_t step = int64_t(1) << x;
            for (uint32_t i = 0; i < 16; ++i) {
                uint32_t k = b * 16 + i;
                double target = k < samples.size() ? samples[k] : 0.0;
                int64_t d =
                    std::clamp<int64_t>(std::llround((target - double(value)) / double(step)), -128, 127);
                value += d * step;
                image_[r.start + k] = uint8_t(int8_t(d));
            }
            set_shift(r.start / 16 + b, x);
        }
        // Whatever the last block left over is walked back to 0 in blocks of unit steps.
        while (value != 0) {
            fits(length / 16 + 1);
            for (uint32_t i = 0; i < 16; ++i) {
                int64_t d = std::clamp<int64_t>(-value, -128, 127);
                value += d;
                image_[r.start + length + i] = uint8_t(int8_t(d));
            }
            set_shift(r.start / 16 + length / 16, 0);
            length += 16;
        }
        r.loop_start = r.start + length;
        r.end = r.loop_start + 15;
        for (uint32_t i = 0; i < 16; ++i) image_[r.loop_start + i] = 0;
        set_shift(r.loop_start / 16, 0);
        next_ = r.end + 1;
        return r;
    }

   private:
    void set_shift(uint32_t block, int x) {
        uint8_t& h = image_[block >> 1];
        h = (block & 1) ? uint8_t((h & 0x0F) | (x << 4)) : uint8_t((h & 0xF0) | x);
    }

    std::vector<uint8_t> image_;
    uint32_t next_ = kWaveDataStart;
};

// The wave-ROM chips are wired to the sound chip with permuted address and data lines:
// the chip's linear byte i sits in the file at offset s(i), with its bits permuted.
// Destination (linear) address bit k is source (file) address bit kAddressLine[k];
// linear data bit j is file data bit kDataLine[j].
constexpr int kAddressLine[20] = {2, 0, 3, 4, 1, 9, 13, 10, 18, 17, 6, 15, 11, 16, 8, 5, 12, 7, 14, 19};
constexpr int kDataLine[8] = {2, 0, 4, 5, 7, 6, 3, 1};

inline uint32_t wave_file_offset(uint32_t linear) {
    uint32_t s = linear & ~0xFFFFFu;
    for (int k = 0; k < 20; ++k)
        if (linear >> k & 1) s |= 1u << kAddressLine[k];
    return s;
}

inline uint8_t wave_file_byte(uint8_t linear) {
    uint8_t b = 0;
    for (int j = 0; j < 8; ++j)
        if (linear >> j & 1) b |= uint8_t(1u << kDataLine[j]);
    return b;
}

// The file image of linear wave-ROM contents (the inverse of the loader's descrambling).
inline std::vector<uint8_t> wave_rom_file(const std::vector<uint8_t>& linear) {
    std::vector<uint8_t> file(linear.size(), 0);
    for (uint32_t i = 0; i < linear.size(); ++i) file[wave_file_offset(i)] = wave_file_byte(linear[i]);
    return file;
}

}  // namespace orvale_demo
