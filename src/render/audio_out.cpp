/*
 * Turns 16-bit stereo chunks into a sound file, or only into level figures. AudioChain::frames()
 * scales a chunk, sends it through the resampler if there is one, and gives the result to emit(),
 * which dithers, measures and writes. Writing goes through the AudioFile that open_audio_file()
 * picked: SndFile on top of libsndfile, or PipeWav, which builds the WAV bytes itself. After the
 * last chunk, finish() must fetch what the resampler still holds, and the file's close() comes
 * after that, since the chain only borrows the file.
 */
#include "render/audio_out.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

bool parse_audio_format(const std::string& name, AudioFormat& f) {
    struct Entry {
        const char* name;
        Container c;
        SampleType s;
    };
    static const Entry kFormats[] = {
        {"wav", Container::Wav, SampleType::Int16},     {"wav16", Container::Wav, SampleType::Int16},
        {"wav24", Container::Wav, SampleType::Int24},   {"wav32f", Container::Wav, SampleType::Float32},
        {"flac", Container::Flac, SampleType::Int16},   {"flac16", Container::Flac, SampleType::Int16},
        {"flac24", Container::Flac, SampleType::Int24},
    };
    for (const Entry& e : kFormats)
        if (name == e.name) {
            // Replaces the whole struct, so dither falls back to false; a caller that wants it
            // sets it after this call. An unknown name leaves f as it was.
            f = {e.c, e.s};
            return true;
        }
    return false;
}

const char* container_extension(Container c) { return c == Container::Flac ? ".flac" : ".wav"; }

std::string dbfs_text(double peak) {
    // The negated test sends a NaN this way too.
    if (!(peak > 0)) return "-inf dBFS";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f dBFS", 20 * std::log10(peak));
    return buf;
}

namespace {

int bytes_per_sample(SampleType s) { return s == SampleType::Int16 ? 2 : s == SampleType::Int24 ? 3 : 4; }

// Full scale of an integer type, and the rounding and clamping of one sample.
int32_t to_int(float x, SampleType s) {
    // At Int16, 0.5 becomes 16384, 1.0 stops at 32767 and -1.0 is exactly -32768. The limits are
    // tested before the cast, since converting an out-of-range double to int32_t is undefined.
    const double scale = s == SampleType::Int16 ? 32768.0 : 8388608.0;
    const double v = std::nearbyint(double(x) * scale);
    if (v >= scale - 1) return int32_t(scale - 1);
    if (v <= -scale) return int32_t(-scale);
    return int32_t(v);
}

// Owns the libsndfile handle. The destructor closes one that is still open but drops the result,
// so only close() can tell whether the file was finished properly.
class SndFile : public AudioFile {
   public:
    SndFile(SNDFILE* f, SampleType s) : file_(f), sample_(s) {}
    ~SndFile() override {
        if (file_) sf_close(file_);
    }
    bool write(const float* samples, size_t frames) override {
        sf_count_t done;
        if (sample_ == SampleType::Float32) {
            done = sf_writef_float(file_, samples, sf_count_t(frames));
        } else {
            ints_.resize(2 * frames);
            // libsndfile reads ints as full-scale 32-bit values and keeps the top bits, so 16384
            // at 16 bits goes in as 0x40000000. The shift is done unsigned because shifting a
            // negative value left was undefined before C++20.
            const int shift = sample_ == SampleType::Int16 ? 16 : 8;
            for (size_t i = 0; i < 2 * frames; ++i)
                ints_[i] = int32_t(uint32_t(to_int(samples[i], sample_)) << shift);
            done = sf_writef_int(file_, ints_.data(), sf_count_t(frames));
        }
        if (done != sf_count_t(frames)) {
            error_ = sf_strerror(file_);
            return false;
        }
        return true;
    }
    bool close() override {
        int r = sf_close(file_);
        // The handle is gone after sf_close(); clearing it keeps the destructor from closing it
        // again.
        file_ = nullptr;
        if (r != 0) {
            error_ = "the file did not close";
            return false;
        }
        return true;
    }
    const std::string& error() const override { return error_; }

   private:
    SNDFILE* file_;
    SampleType sample_;
    std::vector<int32_t> ints_;
    std::string error_;
};

// A WAV stream on a pipe: the header first, with the lengths at their maximum.
class PipeWav : public AudioFile {
   public:
    // The header only goes into buf_; the first write() or close() sends it, so a closed stream
    // without frames still has one. Numbers are stored low byte first on any host. For Int24 at
    // 48000 Hz, bits is 24, align 6 and the byte rate 288000.
    PipeWav(int fd, SampleType s, uint32_t rate) : fd_(fd), sample_(s) {
        const uint16_t bits = uint16_t(8 * bytes_per_sample(s));
        const uint16_t align = uint16_t(2 * bytes_per_sample(s));
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) buf_.push_back(uint8_t(v >> (8 * i)));
        };
        auto u16 = [&](uint16_t v) {
            buf_.push_back(uint8_t(v));
            buf_.push_back(uint8_t(v >> 8));
        };
        auto tag = [&](const char* t) { buf_.insert(buf_.end(), t, t + 4); };
        tag("RIFF");
        u32(0xFFFFFFFF);
        tag("WAVE");
        tag("fmt ");
        u32(16);
        u16(s == SampleType::Float32 ? 3 : 1);
        u16(2);
        u32(rate);
        u32(rate * align);
        u16(align);
        u16(bits);
        tag("data");
        u32(0xFFFFFFFF);
    }
    ~PipeWav() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool write(const float* samples, size_t frames) override {
        for (size_t i = 0; i < 2 * frames; ++i) {
            uint32_t v;
            if (sample_ == SampleType::Float32)
                std::memcpy(&v, &samples[i], 4);
            else
                v = uint32_t(to_int(samples[i], sample_));
            // The top bytes left out only repeat the sign: -2 at Int24 is 0xFFFFFFFE and goes out
            // as FE FF FF.
            for (int b = 0; b < bytes_per_sample(sample_); ++b) buf_.push_back(uint8_t(v >> (8 * b)));
        }
        return flush();
    }
    bool close() override {
        bool ok = flush();
        if (::close(fd_) != 0 && ok) {
            error_ = std::strerror(errno);
            ok = false;
        }
        // Cleared even on failure, as the number may soon belong to another file that the
        // destructor must not close.
        fd_ = -1;
        return ok;
    }
    const std::string& error() const override { return error_; }

   private:
    // A pipe may take only part of the buffer, so the loop goes on from there, and a write
    // interrupted by a signal is tried again. buf_ is emptied only once all of it is out.
    bool flush() {
        size_t at = 0;
        while (at < buf_.size()) {
            ssize_t n = ::write(fd_, buf_.data() + at, buf_.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = std::strerror(errno);
                return false;
            }
            at += size_t(n);
        }
        buf_.clear();
        return true;
    }
    int fd_;
    SampleType sample_;
    std::vector<uint8_t> buf_;
    std::string error_;
};

}  // namespace

std::unique_ptr<AudioFile> open_audio_file(int fd, const AudioFormat& format, uint32_t rate,
                                           uint64_t max_frames, std::string& error) {
    struct stat st;
    // Lengths can be filled in afterwards only in a regular file, so a terminal or socket is
    // treated like a pipe.
    const bool seekable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0;
    if (!seekable && format.container == Container::Wav)
        return std::make_unique<PipeWav>(fd, format.sample, rate);
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 2;
    int major = SF_FORMAT_FLAC;
    if (format.container == Container::Wav) {
        // Plain WAV holds at most 4 GB of data; a file that may grow past that is RF64.
        const uint64_t bytes = max_frames * 2 * uint64_t(bytes_per_sample(format.sample));
        // The RIFF length counts the headers too, hence the 4096 bytes kept free. At 4 bytes a
        // frame, 1073740799 frames still give WAV and one more gives RF64.
        major = bytes > 0xFFFFFFFFull - 4096 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
    }
    const int minor = format.sample == SampleType::Int16   ? SF_FORMAT_PCM_16
                      : format.sample == SampleType::Int24 ? SF_FORMAT_PCM_24
                                                           : SF_FORMAT_FLOAT;
    info.format = major | minor;
    SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!f) {
        error = sf_strerror(nullptr);
        ::close(fd);
        return nullptr;
    }
    // No PEAK chunk: it carries the time of writing, and the same render must give the
    // same bytes.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return std::make_unique<SndFile>(f, format.sample);
}

AudioChain::AudioChain(AudioFile* file, const AudioFormat& format, double gain, uint32_t native_rate,
                       uint32_t out_rate)
    : file_(file), format_(format), gain_(float(gain)) {
    // in_ does not grow later, so frames() must be given at most kRenderChunkFrames frames at a
    // time.
    in_.resize(2 * kRenderChunkFrames);
    // Text that make() puts in error_ turns ok() false, and frames() and finish() then refuse to
    // run.
    if (native_rate != out_rate) {
        // Files: libsoxr's own block sizes, for which delay does not matter.
        resampler_ = orvale::kit::Resampler::make(native_rate, out_rate, orvale::kit::Latency::Offline, &error_);
        out_.resize(2 * 16384);
    }
}

AudioChain::~AudioChain() = default;

bool AudioChain::emit(const float* in, size_t count) {
    const float* samples = in;
    if (format_.dither && format_.sample != SampleType::Float32) {
        // Two uniform values in [0, 1) a step apart: triangular noise of -1 to +1 steps.
        const float step = format_.sample == SampleType::Int16 ? 1.0f / 32768 : 1.0f / 8388608;
        auto uniform = [&] {
            // An xorshift generator: a state of zero would stay zero for ever, so the seed must be
            // nonzero. The top 24 bits are used because a float holds them exactly, which keeps
            // the result below 1.
            noise_ ^= noise_ << 13;
            noise_ ^= noise_ >> 7;
            noise_ ^= noise_ << 17;
            return float(noise_ >> 40) / float(1 << 24);
        };
        dithered_.resize(2 * count);
        for (size_t i = 0; i < 2 * count; ++i) dithered_[i] = in[i] + (uniform() - uniform()) * step;
        samples = dithered_.data();
    }
    // At or beyond full scale: the format's largest positive value, or -1.
    const float full = format_.sample == SampleType::Int16   ? 32767.0f / 32768.0f
                       : format_.sample == SampleType::Int24 ? 8388607.0f / 8388608.0f
                                                             : 1.0f;
    for (size_t i = 0; i < 2 * count; ++i) {
        // Dither is already included here. A sample of 1.2 counts as clipped in any format, but
        // raises the peak to 1.2 only for floats; at Int16 the peak stops at 32767/32768.
        const float x = samples[i];
        // The peak of what the file holds: integers stop at full scale.
        const float a =
            format_.sample == SampleType::Float32 ? std::fabs(x) : std::fabs(std::clamp(x, -1.0f, full));
        if (a > stats_.peak) stats_.peak = a;
        if (x >= full || x <= -1.0f) ++stats_.clipped;
    }
    stats_.frames += count;
    if (file_ && !file_->write(samples, count)) {
        error_ = file_->error();
        write_failed_ = true;
        return false;
    }
    return true;
}

bool AudioChain::frames(const int16_t* samples, size_t count) {
    if (!ok()) return false;
    // The division is exact in a float, so at a gain of 1 to_int() gets the same integer back.
    for (size_t i = 0; i < 2 * count; ++i) in_[i] = float(samples[i]) / 32768.0f * gain_;
    if (!resampler_) return emit(in_.data(), count);
    const float* p = in_.data();
    // One call may use only part of the input or fill out_, so used moves the input on while made
    // goes to emit(). A call that does neither ends the loop, which would otherwise spin.
    while (count) {
        size_t used = 0, made = 0;
        if (!resampler_->process(p, count, &used, out_.data(), out_.size() / 2, &made)) {
            error_ = "the resampler failed";
            return false;
        }
        if (made && !emit(out_.data(), made)) return false;
        p += 2 * used;
        count -= used;
        if (!used && !made) break;
    }
    return true;
}

bool AudioChain::finish() {
    if (!ok()) return false;
    if (!resampler_) return true;
    // Each call yields at most what out_ holds, 16384 frames, so it is repeated until nothing
    // comes.
    for (;;) {
        size_t made = 0;
        if (!resampler_->drain(out_.data(), out_.size() / 2, &made)) {
            error_ = "the resampler failed";
            return false;
        }
        if (!made) return true;
        if (!emit(out_.data(), made)) return false;
    }
}
