/*
 * Sizes the sample ring and copies runs out of it; size 0 marks a sink without storage.
 */
#include "machine/frame_sink.h"

#include <algorithm>
#include <new>

bool frame_sink_alloc(FrameSink& sink, int32_t size) {
    sink.size = 0;
    sink.read_pos = 0;
    sink.write_pos = 0;
    if (size <= 0) return false;
    try {
        std::vector<int16_t>(static_cast<size_t>(size), 0).swap(sink.samples);
    } catch (const std::bad_alloc&) {
        std::vector<int16_t>().swap(sink.samples);
        return false;
    }
    sink.size = size;
    return true;
}

// write_pos is not consulted, so the caller keeps count within what was written.
void frame_sink_take(FrameSink& sink, int16_t* out, int32_t count) {
    if (sink.size <= 0 || count <= 0) return;
    int32_t rp = sink.read_pos;
    while (count > 0) {
        // With size 8, read_pos 6 and count 4, this copies two values, wraps, then copies two
        // more.
        const int32_t n = std::min(count, sink.size - rp);
        std::copy_n(sink.samples.data() + rp, n, out);
        out += n;
        count -= n;
        rp += n;
        if (rp == sink.size) rp = 0;
    }
    sink.read_pos = rp;
}
