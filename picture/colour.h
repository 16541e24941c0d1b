// Between the filter's YCbCr scale and RGB.
//
// Filter scale: luma 0 (black) .. 4095 (white); chroma 0 neutral, +-2048 at
// full saturation. As normalised values: Y' = y / 4095, Pb = cb / 4096,
// Pr = cr / 4096, related to non-linear R'G'B' in 0..1 by the chosen matrix
// (BT.601 or BT.709, full range).
#pragma once

#include <cstdint>

#include "filter/float_mode.h"
#include "filter/parameters.h"
#include "filter/pixel.h"

namespace qv {

// How R'G'B' relates to the pixel's components (full range both): faces that
// convert pictures pick one; the gray test itself does not depend on it.
enum class Matrix : uint8_t { kBt601, kBt709 };

// The matrix kParameters' option defaults to.
constexpr Matrix DefaultMatrix() { return kParameters[kBt709Param].defaultValue != 0 ? Matrix::kBt709 : Matrix::kBt601; }
constexpr Matrix MatrixOf(bool bt709) { return bt709 ? Matrix::kBt709 : Matrix::kBt601; }

struct Rgb {
    double r, g, b;  // 0..1, unclamped
};

Rgb ToRgb(const Pixel& p, Matrix m);
Pixel FromRgb(const Rgb& c, Matrix m);

// Rounds and clamps a 0..1 value to 0..maxValue.
uint16_t Quantise(double v, uint16_t maxValue);

// The functions above round as documented only in the default rounding mode,
// to nearest: callers hold a NearestRounding (filter/float_mode.h).

}  // namespace qv
