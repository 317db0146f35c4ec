// The front ends' rate conversion: the stream's timing, its independence from
// block sizes, its latency figure, and the plain converter's fidelity.
#include "kit/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using orvale::kit::Latency;
using orvale::kit::NativeSource;
using orvale::kit::NativeStream;
using orvale::kit::Resampler;

// A band-limited test signal: a sum of sines, left and right different, as a
// function of the native frame number, so any source position can be checked.
struct Tones final : NativeSource {
    explicit Tones(double rate) : rate(rate) {}
    static float left(double t) { return float(0.4 * std::sin(2 * std::numbers::pi * 440 * t) + 0.2 * std::sin(2 * std::numbers::pi * 3000 * t)); }
    static float right(double t) { return float(0.5 * std::sin(2 * std::numbers::pi * 1000 * t)); }
    void render(float* out, uint32_t frames) override {
        max_request = std::max(max_request, frames);
        for (uint32_t i = 0; i < frames; ++i, ++pos) {
            out[2 * i] = left(double(pos) / rate);
            out[2 * i + 1] = right(double(pos) / rate);
        }
    }
    double rate;
    int64_t pos = 0;
    uint32_t max_request = 0;
};

// Silence with one impulse at native frame `at` (counted from time zero, after the warm-up).
struct Impulse final : NativeSource {
    Impulse(int64_t at, int64_t warm) : at(at), pos(-warm) {}
    void render(float* out, uint32_t frames) override {
        for (uint32_t i = 0; i < frames; ++i, ++pos) out[2 * i] = out[2 * i + 1] = pos == at ? 1.0f : 0.0f;
    }
    int64_t at, pos;
};

struct Output {
    std::vector<float> left, right;
};

// Plays `total` host frames in blocks cycling through `blocks`.
Output play(NativeStream& s, NativeSource& src, uint32_t total, const std::vector<uint32_t>& blocks) {
    Output o;
    o.left.resize(total);
    o.right.resize(total);
    uint32_t done = 0;
    for (size_t i = 0; done < total; ++i) {
        const uint32_t n = std::min(blocks[i % blocks.size()], total - done);
        s.produce(src, &o.left[done], &o.right[done], n, 1.0f);
        done += n;
    }
    return o;
}

struct RatePair {
    uint32_t native, host;
};
const RatePair kRates[] = {{32000, 48000}, {32000, 44100}, {64000, 48000}, {64000, 44100}, {32000, 96000}};

TEST(NativeStream, OutputDoesNotDependOnTheHostsBlockSizes) {
    for (const RatePair r : kRates) {
        SCOPED_TRACE(std::to_string(r.native) + " -> " + std::to_string(r.host));
        const uint32_t lat = NativeStream::required_latency(r.native, r.host);
        Output first;
        bool have_first = false;
        for (const std::vector<uint32_t>& blocks :
             std::vector<std::vector<uint32_t>>{{1}, {7, 1, 130}, {64}, {4096}, {5000, 3}, {511, 2049, 17}}) {
            auto s = NativeStream::make(r.native, r.host, lat, nullptr);
            ASSERT_TRUE(s);
            Tones src(r.native);
            s->warm_up(src);
            const Output o = play(*s, src, 20000, blocks);
            EXPECT_EQ(s->underruns(), 0u);
            if (!have_first) {
                first = o;
                have_first = true;
            } else {
                EXPECT_EQ(o.left, first.left);
                EXPECT_EQ(o.right, first.right);
            }
        }
    }
}

// The source is never asked for a native frame at or past the block's end in
// native time: events placed in that time are never late.
TEST(NativeStream, NeverRendersPastTheEndOfTheBlockInNativeTime) {
    for (const RatePair r : kRates) {
        SCOPED_TRACE(std::to_string(r.native) + " -> " + std::to_string(r.host));
        auto s = NativeStream::make(r.native, r.host, NativeStream::required_latency(r.native, r.host), nullptr);
        ASSERT_TRUE(s);
        Tones src(r.native);
        s->warm_up(src);
        const int64_t warm = int64_t(s->warm_up_frames());
        uint64_t host = 0;
        const uint32_t blocks[] = {1, 3, 64, 100, 256, 1000, 4097, 9000};
        for (int i = 0; i < 40; ++i) {
            const uint32_t n = blocks[i % 8];
            std::vector<float> l(n), rr(n);
            s->produce(src, l.data(), rr.data(), n, 1.0f);
            host += n;
            // floor(host * native / host_rate), worked here without the stream's helper.
            const int64_t bound = int64_t(host * r.native / r.host);
            EXPECT_LE(src.pos - warm, bound);
            EXPECT_EQ(int64_t(s->native_position()), src.pos - warm);
        }
        EXPECT_EQ(s->underruns(), 0u);
        EXPECT_LE(src.max_request, NativeStream::kMaxBlockStep);
    }
}

// An impulse at native frame n is heard at host frame n * host / native + latency,
// give or take the converter's own rounding (within two frames).
TEST(NativeStream, AnImpulseArrivesAtItsHostTimePlusTheLatency) {
    for (const RatePair r : kRates) {
        SCOPED_TRACE(std::to_string(r.native) + " -> " + std::to_string(r.host));
        const uint32_t lat = NativeStream::required_latency(r.native, r.host);
        for (const int64_t at : {int64_t(0), int64_t(1000), int64_t(r.native / 3)}) {
            auto s = NativeStream::make(r.native, r.host, lat, nullptr);
            ASSERT_TRUE(s);
            Impulse src(at, int64_t(s->warm_up_frames()));
            s->warm_up(src);
            const Output o = play(*s, src, r.host, {128});
            size_t peak = 0;
            for (size_t i = 0; i < o.left.size(); ++i)
                if (std::fabs(o.left[i]) > std::fabs(o.left[peak])) peak = i;
            const double expected = double(at) * r.host / r.native + lat;
            EXPECT_NEAR(double(peak), expected, 2.0) << "impulse at native frame " << at;
        }
    }
}

TEST(NativeStream, RequiredLatencyIsShortAndEnoughForOneFrameBlocks) {
    for (const RatePair r : kRates) {
        SCOPED_TRACE(std::to_string(r.native) + " -> " + std::to_string(r.host));
        const uint32_t lat = NativeStream::required_latency(r.native, r.host);
        // A few milliseconds, not more than a DAW would accept: under 25 ms.
        EXPECT_GT(lat, 0u);
        EXPECT_LT(lat, r.host / 40);
        std::string error;
        EXPECT_FALSE(NativeStream::make(r.native, r.host, lat - 1, &error));
        EXPECT_EQ(error, "the reported latency is too short for this unit's rate");
        // Two seconds of one-frame blocks, the strictest demand, never come out short.
        auto s = NativeStream::make(r.native, r.host, lat, nullptr);
        Tones src(r.native);
        s->warm_up(src);
        play(*s, src, 2 * r.host, {1});
        EXPECT_EQ(s->underruns(), 0u);
        // A longer figure is taken and only delays the output.
        auto longer = NativeStream::make(r.native, r.host, lat + 10, nullptr);
        ASSERT_TRUE(longer);
        EXPECT_EQ(longer->latency(), lat + 10);
    }
}

TEST(NativeStream, AtEqualRatesPassesTheFramesThroughWithNoLatency) {
    EXPECT_EQ(NativeStream::required_latency(32000, 32000), 0u);
    auto s = NativeStream::make(32000, 32000, 0, nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->warm_up_frames(), 0u);
    Tones src(32000);
    s->warm_up(src);
    const Output o = play(*s, src, 10000, {1, 333, 4096, 5000});
    for (size_t i = 0; i < o.left.size(); ++i) {
        ASSERT_EQ(o.left[i], Tones::left(double(i) / 32000)) << i;
        ASSERT_EQ(o.right[i], Tones::right(double(i) / 32000)) << i;
    }
    EXPECT_EQ(s->underruns(), 0u);
}

TEST(NativeStream, GainScalesTheOutput) {
    auto a = NativeStream::make(32000, 48000, NativeStream::required_latency(32000, 48000), nullptr);
    auto b = NativeStream::make(32000, 48000, NativeStream::required_latency(32000, 48000), nullptr);
    Tones sa(32000), sb(32000);
    a->warm_up(sa);
    b->warm_up(sb);
    std::vector<float> la(4000), ra(4000), lb(4000), rb(4000);
    a->produce(sa, la.data(), ra.data(), 4000, 1.0f);
    b->produce(sb, lb.data(), rb.data(), 4000, 0.5f);
    for (size_t i = 0; i < 4000; ++i) ASSERT_EQ(lb[i], la[i] * 0.5f) << i;
}

// After the latency, the stream's output is the test signal at the host's
// rate, delayed by the latency: the converter neither shifts nor bends it.
TEST(NativeStream, ConvertedSignalMatchesTheSignalAtTheHostRate) {
    for (const RatePair r : kRates) {
        SCOPED_TRACE(std::to_string(r.native) + " -> " + std::to_string(r.host));
        const uint32_t lat = NativeStream::required_latency(r.native, r.host);
        auto s = NativeStream::make(r.native, r.host, lat, nullptr);
        Tones src(r.native);
        s->warm_up(src);
        // The source's time zero lies warm_up_frames() into its signal.
        const double t0 = double(s->warm_up_frames()) / r.native;
        const Output o = play(*s, src, r.host / 2, {256});
        double worst = 0;
        for (uint32_t h = lat; h < r.host / 2; ++h) {
            const double t = t0 + double(h - lat) / r.host;
            worst = std::max(worst, double(std::fabs(o.left[h] - Tones::left(t))));
            worst = std::max(worst, double(std::fabs(o.right[h] - Tones::right(t))));
        }
        EXPECT_LT(worst, 1e-3);
    }
}

TEST(Resampler, RefusesEqualOrZeroRates) {
    std::string error;
    EXPECT_FALSE(Resampler::make(48000, 48000, Latency::Offline, &error));
    EXPECT_FALSE(Resampler::make(0, 48000, Latency::Offline, &error));
    EXPECT_TRUE(Resampler::make(32000, 48000, Latency::Offline, &error));
}

// Streaming a whole signal in uneven pieces and draining it gives the signal
// at the new rate, in full: frames = input * out / in (to a frame), each
// matching the signal at its time.
TEST(Resampler, ConvertsAWholeSignalForFiles) {
    for (const Latency latency : {Latency::Offline, Latency::Low}) {
        auto r = Resampler::make(32000, 44100, latency, nullptr);
        ASSERT_TRUE(r);
        Tones src(32000);
        const size_t input = 32000;
        std::vector<float> in(2 * input);
        src.render(in.data(), 4000);
        for (size_t at = 4000; at < input; at += 4000) src.render(&in[2 * at], 4000);
        std::vector<float> out, buffer(2 * 1000);
        const size_t pieces[] = {1, 999, 4096, 17};
        size_t at = 0;
        for (size_t i = 0; at < input; ++i) {
            size_t n = std::min(pieces[i % 4], input - at);
            while (n) {
                size_t used = 0, made = 0;
                ASSERT_TRUE(r->process(&in[2 * at], n, &used, buffer.data(), 1000, &made));
                out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * made);
                at += used;
                n -= used;
            }
        }
        for (;;) {
            size_t made = 0;
            ASSERT_TRUE(r->drain(buffer.data(), 1000, &made));
            if (!made) break;
            out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * made);
        }
        EXPECT_NEAR(double(out.size() / 2), 44100.0, 1.0);
        double worst = 0;
        for (size_t h = 1000; h + 1000 < out.size() / 2; ++h) {  // clear of both ends
            const double t = double(h) / 44100;
            worst = std::max(worst, double(std::fabs(out[2 * h] - Tones::left(t))));
            worst = std::max(worst, double(std::fabs(out[2 * h + 1] - Tones::right(t))));
        }
        EXPECT_LT(worst, 1e-3);
    }
}

}  // namespace
