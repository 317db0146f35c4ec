#include "kit/plugin_boot.h"

#include <algorithm>
#include <vector>

namespace orvale::kit {

namespace {

// The unit as it is, with no events, as the stream's source during its warm-up.
struct Boot final : NativeSource {
    explicit Boot(orvale::Unit& u) : unit(u) {}
    void render(float* out, uint32_t frames) override { unit.render(out, frames); }
    orvale::Unit& unit;
};

}  // namespace

void boot_unit_into_stream(orvale::Unit& unit, NativeStream& stream, double boot_seconds) {
    const uint64_t warm = stream.warm_up_frames();
    std::vector<float> scratch(2 * 4096);
    for (uint64_t left = std::max(uint64_t(boot_seconds * double(unit.sample_rate())), warm) - warm; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, 4096));
        unit.render(scratch.data(), n);
        left -= n;
    }
    Boot boot(unit);
    stream.warm_up(boot);
}

}  // namespace orvale::kit
