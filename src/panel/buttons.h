// The held front-panel buttons: bit 8k + r is the key at matrix column k, row r.
#pragma once

#include <atomic>
#include <cstdint>

struct ButtonMask {
    std::atomic<uint32_t> bits{0};  // set by the window thread, read by the work thread
};
