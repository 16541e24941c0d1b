// Packed R'G'B' samples to and from filter pixels.
//
// Going in, every pixel is converted with the matrix (alpha ignored). Coming
// back only pixels whose filter value changed are converted and written, so a
// picture the filter leaves alone keeps its samples byte for byte. Sample is
// uint8_t or uint16_t; each pixel holds channels samples (3 RGB, 4 RGBA, the
// colour first) in 0 .. maxValue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/colour.h"
#include "filter/pixel.h"

namespace qv {

template <class Sample>
void RgbToPixels(const Sample* samples, size_t count, int channels, uint16_t maxValue, Matrix matrix,
                 Pixel* pixels);

// Writes the R'G'B' of every pixel that differs from before; the other
// samples, alpha included, are left alone. Returns the pixels written.
template <class Sample>
size_t StoreChangedRgb(const Pixel* before, const Pixel* after, size_t count, int channels, uint16_t maxValue,
                       Matrix matrix, Sample* samples);

}  // namespace qv
