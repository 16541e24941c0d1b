// The filter's pixel and the scale its values live on.
#pragma once

#include <cstdint>

extern "C" {

// One pixel: luminance then two chroma components, 6 bytes, no gap (the DLL's
// hosts hand frames of these). Luminance 0 is black and 4095 the white the
// filter paints; chroma 0 is colourless and +-2048 the edge of the colour range.
struct Pixel {
    int16_t y;
    int16_t cb;
    int16_t cr;
};

}  // extern "C"

static_assert(sizeof(Pixel) == 6 && alignof(Pixel) == 2);

namespace qv {

inline constexpr int16_t kWhiteLuma = 4095;

}  // namespace qv
