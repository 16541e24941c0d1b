// RGBA8888 pixels to and from the filter's scale, as qv-gray converts 8-bit
// RGBA pictures (picture/rgb.h): the same values, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/colour.h"
#include "filter/pixel.h"

namespace qv::frei0r {

// pixels[i] from the R, G, B bytes of rgba[4i .. 4i + 3]; alpha is not read.
void RgbaToPixels(const uint8_t* rgba, size_t count, Matrix matrix, Pixel* pixels);

// The loops RgbaToPixels and StoreColourlessRgba run now: "avx512", "avx2"
// or "plain" (all give the same bytes), as the core's CPU flags allow
// (QV_GRAY_CPU=-avx512 keeps the AVX2 ones).
const char* ConversionLoopName();

// out = in, but with the R, G, B of every pixel whose filter value changed
// converted back (alpha kept). in may equal out.
void StoreChangedRgba(const Pixel* before, const Pixel* after, size_t count, Matrix matrix, const uint8_t* in,
                      uint8_t* out);

// out = in, but every colourless pixel (cb and cr zero, luma 0..4095) written
// as its gray R' = G' = B', the bytes StoreChangedRgb writes for it (alpha
// kept). in may equal out. For pixels that are each either as RgbaToPixels
// made them or made colourless, this is StoreChangedRgba without the pixels
// as they were: the only 8-bit colours that convert to colourless pixels are
// the grays, and they convert back to themselves.
void StoreColourlessRgba(const Pixel* pixels, size_t count, Matrix matrix, const uint8_t* in, uint8_t* out);

}  // namespace qv::frei0r
