// The renderer's audio path after the unit: gain, resampling, level measurement and the
// sound file.
//
// The unit outputs 16-bit frames. They become floats (value / 32768), are scaled by the
// gain, resampled when the output rate differs, measured (peak, samples at full scale)
// and written as 16-bit or 24-bit integers or 32-bit floats. Integers are rounded to
// the nearest value and clamped at full scale, with no dither: at 0 dB and the unit's own
// rate the 16-bit output is exactly the unit's, and every render of a song is the same
// bytes. (Dither would hide nothing the unit's own 16-bit output stage does not already
// quantise; --dither adds it for those who want it.) Floats are not clamped: a level above full scale
// survives in a float file.
#pragma once


#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/song_render.h"
#include "kit/resampler.h"

enum class Container { Wav, Flac };
enum class SampleType { Int16, Int24, Float32 };

struct AudioFormat {
    Container container = Container::Wav;
    SampleType sample = SampleType::Int16;
    // Triangular dither of +-1 step before integers are rounded (off by default, see
    // above). Its noise comes from a generator with a fixed seed, so a dithered render is
    // as repeatable as any other.
    bool dither = false;
};

// "wav", "wav16", "wav24", "wav32f", "flac", "flac16", "flac24"; false for anything else
// (FLAC holds no floats).
bool parse_audio_format(const std::string& name, AudioFormat& format);
const char* container_extension(Container c);  // ".wav", ".flac"

struct LevelStats {
    double peak = 0;       // largest |sample| written, 1.0 = full scale
    uint64_t clipped = 0;  // samples at or beyond full scale
    uint64_t frames = 0;   // frames written
};

// 20 log10(peak), or -inf for silence, as text: "-6.02 dBFS", "-inf dBFS".
std::string dbfs_text(double peak);

// Where the converted frames go.
class AudioFile {
   public:
    virtual ~AudioFile() = default;
    virtual bool write(const float* samples, size_t frames) = 0;
    virtual bool close() = 0;
    virtual const std::string& error() const = 0;  // the reason, e.g. "No space left on device"
};

// Opens a sound file on `fd` (taken over). A seekable descriptor gets a normal file
// through libsndfile (WAV becomes RF64 when `max_frames` could take it past 4 GB); a pipe
// gets FLAC through libsndfile, or a WAV stream whose lengths are left at their maximum
// (0xFFFFFFFF), as streaming tools write it, since they cannot be filled in afterwards.
std::unique_ptr<AudioFile> open_audio_file(int fd, const AudioFormat& format, uint32_t rate,
                                           uint64_t max_frames, std::string& error);

// The stage between render_song and the file: a RenderSink.
class AudioChain : public RenderSink {
   public:
    // `file` may be null: the chain then only measures (the first pass of normalisation).
    AudioChain(AudioFile* file, const AudioFormat& format, double gain, uint32_t native_rate,
               uint32_t out_rate);
    ~AudioChain() override;
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool write_failed() const { return write_failed_; }  // error() is the file's

    bool frames(const int16_t* samples, size_t count) override;
    // Hands over the resampler's last frames.
    bool finish();
    const LevelStats& stats() const { return stats_; }

   private:
    bool emit(const float* samples, size_t count);

    AudioFile* file_;
    AudioFormat format_;
    float gain_;
    uint64_t noise_ = 0x9E3779B97F4A7C15ull;  // the dither's generator state
    std::unique_ptr<orvale::kit::Resampler> resampler_;  // null at the unit's own rate
    std::vector<float> in_, out_, dithered_;
    LevelStats stats_;
    std::string error_;
    bool write_failed_ = false;
};
