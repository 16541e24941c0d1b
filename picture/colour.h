// Between the filter's YCbCr scale and RGB.
//
// Filter scale: luma 0 (black) .. 4095 (white); chroma 0 neutral, +-2048 at
// full saturation. As normalised values: Y' = y / 4095, Pb = cb / 4096,
// Pr = cr / 4096, related to non-linear R'G'B' in 0..1 by the chosen matrix
// (BT.601 or BT.709, full range).
#pragma once

#include <cstdint>

#include "filter/pixel.h"

namespace qv {

struct Rgb {
    double r, g, b;  // 0..1, unclamped
};

Rgb ToRgb(const Pixel& p, Matrix m);
Pixel FromRgb(const Rgb& c, Matrix m);

// Rounds and clamps a 0..1 value to 0..maxValue.
uint16_t Quantise(double v, uint16_t maxValue);

// The functions above round as documented only in the default rounding mode,
// to nearest. For its lifetime this sets that mode where the caller's
// differs, and restores the caller's afterwards.
class NearestRounding {
public:
    NearestRounding();
    ~NearestRounding();
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    int saved_;
};

}  // namespace qv
