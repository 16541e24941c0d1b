// What the format fuzzers share: the filter run on a frame as a host runs it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/plugin/host_call.h"

namespace qvfuzz {

// Check values from the bits of one byte: non-gray white, make gray, gray black, check mode.
inline void ChecksFromByte(uint8_t b, int32_t checks[4]) {
    for (int i = 0; i < 4; ++i) checks[i] = (b >> i) & 1;
}

inline void Filter(std::vector<Pixel>& pixels, int32_t width, int32_t height, const int32_t* checks) {
    static const int32_t kSliders[3] = {50, 50, 10};
    if (qvtest::CallProcessFrame(kSliders, checks, pixels.data(), width, height, width) != 1) std::abort();
}

[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace qvfuzz
