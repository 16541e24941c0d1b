// The double formulas of picture/colour.h over packed R'G'B' samples: the
// definition the conversions of picture/rgb.h are tested against, and what
// they fall back on for the rare 8-bit pixels the integer path leaves to it.
// Each call sets the rounding mode to nearest for its duration, so the
// results do not depend on the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/pixel.h"
#include "picture/colour.h"

namespace qv {

template <class Sample>
void RgbToPixelsReference(const Sample* samples, size_t count, int channels, uint16_t maxValue, Matrix matrix,
                          Pixel* pixels);

template <class Sample>
size_t StoreChangedRgbReference(const Pixel* before, const Pixel* after, size_t count, int channels,
                                uint16_t maxValue, Matrix matrix, Sample* samples);

template <class Sample>
void PixelsToRgbReference(const Pixel* pixels, size_t count, int channels, uint16_t maxValue, Matrix matrix,
                          Sample* samples);

}  // namespace qv
