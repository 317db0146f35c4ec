// The frames the sound chip's output stage writes, held by the board for
// whoever renders the unit on the board's own thread.
//
// A plain circular buffer of interleaved signed 16-bit stereo values: the
// chip appends a frame at write_pos, the renderer takes frames from read_pos.
// Nothing here is shared between threads; a live front end keeps its own
// thread-shared ring and copies rendered frames into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FrameSink {
    std::vector<int16_t> samples;  // even index left, odd index right
    int32_t size = 0;              // number of 16-bit values; a multiple of 8 once allocated
    int32_t write_pos = 0;         // where the chip's next frame goes
    int32_t read_pos = 0;          // the renderer's next value
};

// Allocates `size` zeroed values and sets both positions to 0. False when the
// memory cannot be had (the sink is then left without storage).
bool frame_sink_alloc(FrameSink& sink, int32_t size);

// One stereo frame at write_pos, then write_pos advances by 2, wrapping at the
// end of the buffer. The caller makes sure the sink has storage.
inline void frame_sink_put(FrameSink& sink, int16_t left, int16_t right) {
    int32_t wp = sink.write_pos;
    sink.samples[static_cast<size_t>(wp)] = left;
    sink.samples[static_cast<size_t>(wp) + 1] = right;
    wp += 2;
    if (wp >= sink.size) wp -= sink.size;
    sink.write_pos = wp;
}

// The write position rounded down to a multiple of 4 values: the frames
// below it are final, since the alignment made before each pass (rounding
// write_pos down to a multiple of 4 while the sound chip writes two frames
// per period) can take back a frame above it, never one below.
inline int32_t frame_sink_final_pos(const FrameSink& sink) { return sink.write_pos & ~3; }

// Copies `count` values from read_pos to `out` and advances read_pos, wrapping
// at the end of the buffer.
void frame_sink_take(FrameSink& sink, int16_t* out, int32_t count);
