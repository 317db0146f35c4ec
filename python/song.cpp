#include "song.h"

#include <cmath>

#include "api/unit_handle.h"
#include "host/smf.h"
#include "host/song_render.h"
#include "render/audio_out.h"
#include "render/render_job.h"

namespace orvale_py {

namespace {

// The audio chain's output, kept in memory as the renderer's files hold it:
// integers rounded to the nearest value and clamped at full scale.
class MemoryFile : public AudioFile {
   public:
    explicit MemoryFile(SongFrames& out, bool floats) : out_(out), floats_(floats) {}
    bool write(const float* samples, size_t frames) override {
        if (floats_) {
            out_.floats.insert(out_.floats.end(), samples, samples + 2 * frames);
            return true;
        }
        const size_t at = out_.ints.size();
        out_.ints.resize(at + 2 * frames);
        int16_t* out = out_.ints.data() + at;
        for (size_t i = 0; i < 2 * frames; ++i) {
            const double v = std::nearbyint(double(samples[i]) * 32768.0);
            out[i] = int16_t(v >= 32767 ? 32767 : v <= -32768 ? -32768 : v);
        }
        return true;
    }
    bool close() override { return true; }
    const std::string& error() const override { return error_; }

   private:
    SongFrames& out_;
    bool floats_;
    std::string error_;
};

}  // namespace

bool render_song_frames(const orvale_roms* handle, const std::string& path,
                        const std::vector<uint8_t>& data, const SongOptions& o, SongFrames& result,
                        std::string& error) {
    // The renderer's song feed runs the unit from inside (its MIDI queue in view),
    // so the song plays on a unit of that kind, of the handle's images.
    const std::shared_ptr<const orvale::Roms>& roms = handle->set;
    SmfSong song;
    if (path.empty() ? !smf_parse(data.data(), data.size(), song, error) : !smf_load(path, song, error))
        return false;
    drop_note_ons(song, o.dropped_channels);

    const uint32_t native = orvale::model_native_rate(roms->model());
    // Seconds to frames as the renderer's command line turns them.
    RenderSettings settings;
    settings.startup_frames = uint64_t(o.startup_seconds * native + 0.5);
    settings.tail_auto = o.tail_auto;
    settings.tail_frames = uint64_t((o.tail_auto ? o.tail_max_seconds : o.tail_seconds) * native + 0.5);
    settings.silence_frames = uint64_t(0.5 * native + 0.5);
    settings.reset = o.reset == 1 ? ResetMode::GS : o.reset == 2 ? ResetMode::GM : ResetMode::None;

    const uint32_t out_rate = o.rate ? o.rate : native;
    result = SongFrames{};
    result.rate = out_rate;
    const uint64_t most = uint64_t(double(render_output_frames(song, native, settings)) * out_rate / native) + 64;
    if (o.float_output)
        result.floats.reserve(2 * most);
    else
        result.ints.reserve(2 * most);

    auto unit = orvale::Unit::create(roms);
    unit->set_diagnostics(nullptr, nullptr);
    MemoryFile file(result, o.float_output);
    AudioFormat format;
    format.sample = o.float_output ? SampleType::Float32 : SampleType::Int16;
    AudioChain chain(&file, format, 1.0, native, out_rate);
    if (!chain.ok()) {
        error = chain.error();
        return false;
    }
    if (!render_song(*unit, song, settings, chain) || !chain.finish()) {
        error = chain.error().empty() ? "the render failed" : chain.error();
        return false;
    }
    return true;
}

}  // namespace orvale_py
