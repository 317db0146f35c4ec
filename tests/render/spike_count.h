// Isolated spikes in rendered audio: the clicks a listener hears as a tick and a
// spectrogram shows as a full-height vertical line.
//
// A sample is a spike when the magnitude of its second difference, x[n+1] - 2 x[n] +
// x[n-1] (samples as fractions of full scale), exceeds both 8 times the RMS of the signal
// over the 10 ms around it and 0.02. No steady tone can do that: a sine's second difference
// is at most 4 times its amplitude, 5.7 times its RMS, even at the Nyquist frequency. Spikes
// closer than 1 ms to the previous one count as the same click.
//
// The counter takes one channel's samples in order, chunk by chunk, with a delay of half
// the RMS window.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvale_test {

class SpikeCounter {
   public:
    explicit SpikeCounter(double rate)
        : half_(size_t(rate * 0.005)), gap_(size_t(rate * 0.001)), window_(2 * half_ + 1, 0.0) {}

    void add(double x) {
        // window_ holds the last 2 half_ + 1 samples; the one being judged is in its middle.
        const size_t n = window_.size();
        const double leaving = window_[pos_];
        sum_sq_ += x * x - leaving * leaving;
        window_[pos_] = x;
        pos_ = (pos_ + 1) % n;
        ++seen_;
        if (seen_ < n) return;
        const double prev = window_[(pos_ + half_ - 1) % n];
        const double mid = window_[(pos_ + half_) % n];
        const double next = window_[(pos_ + half_ + 1) % n];
        const double d2 = std::fabs(next - 2 * mid + prev);
        const double rms = std::sqrt(std::max(0.0, sum_sq_) / double(n));
        const uint64_t at = seen_ - half_ - 1;
        if (d2 > 8 * rms && d2 > 0.02) {
            if (spikes_ == 0 || at - last_ > gap_) ++spikes_;
            last_ = at;
        }
    }
    uint64_t spikes() const { return spikes_; }
    uint64_t samples() const { return seen_; }

   private:
    size_t half_, gap_;
    std::vector<double> window_;
    size_t pos_ = 0;
    double sum_sq_ = 0;
    uint64_t seen_ = 0, spikes_ = 0, last_ = 0;
};

// Counts the clicks of a stereo stream from the sound chip, two frames per sample period:
// the detector runs at the chip's own rate of 32000 samples a second, on the first frame
// of every period, for each side.
struct StereoSpikes {
    SpikeCounter left{32000}, right{32000};
    uint64_t frame = 0;
    void frames(const int16_t* s, size_t count) {
        for (size_t i = 0; i < count; ++i, ++frame)
            if (frame % 2 == 0) {
                left.add(s[2 * i] / 32768.0);
                right.add(s[2 * i + 1] / 32768.0);
            }
    }
    uint64_t spikes() const { return left.spikes() + right.spikes(); }
    double seconds() const { return double(left.samples()) / 32000.0; }
};

}  // namespace orvale_test
