// Packed R'G'B' samples to and from the filter's pixels: the conversion every
// face uses (qv-gray's PNG path, the frei0r plug-in, the page).
//
// Going in, every pixel is converted with the matrix (alpha ignored). Coming
// back only pixels whose filter value changed are converted and written, so a
// picture the filter leaves alone keeps its samples byte for byte. Sample is
// uint8_t or uint16_t; each pixel holds channels samples (3 RGB, 4 RGBA, the
// colour first) in 0 .. maxValue.
//
// Every function gives the bytes of the double formulas in
// picture/rgb_reference.h, whatever the caller's rounding mode. 8-bit
// samples (maxValue 255) are converted in exact integer arithmetic
// (picture/rgb_exact.h), packed RGBA bytes with AVX2 or AVX-512 where the CPU
// flags allow; the colourless pixels the filter paints are written from a
// table. Deeper samples go through the double formulas with the rounding
// mode set to nearest for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "filter/pixel.h"
#include "picture/colour.h"
#include "picture/kernel_set.h"

namespace qv {

template <class Sample>
void RgbToPixels(const Sample* samples, size_t count, int channels, uint16_t maxValue, Matrix matrix,
                 Pixel* pixels);

// Writes the R'G'B' of every pixel that differs from before; the other
// samples, alpha included, are left alone. Returns the pixels written.
template <class Sample>
size_t StoreChangedRgb(const Pixel* before, const Pixel* after, size_t count, int channels, uint16_t maxValue,
                       Matrix matrix, Sample* samples);

// Writes the R'G'B' of every pixel (alpha, if any, left alone): a picture
// made in the filter's scale, such as the check chart.
template <class Sample>
void PixelsToRgb(const Pixel* pixels, size_t count, int channels, uint16_t maxValue, Matrix matrix, Sample* samples);

// Packed RGBA bytes: out = in, but with the R, G, B of every pixel whose
// filter value changed converted back (alpha kept). in may equal out.
void StoreChangedRgba8(const Pixel* before, const Pixel* after, size_t count, Matrix matrix, const uint8_t* in,
                       uint8_t* out);

// Packed RGBA bytes: out = in, but every colourless pixel (cb and cr zero,
// luma 0..4095) written as its gray R' = G' = B' (alpha kept). in may equal
// out. For pixels that are each either as RgbToPixels made them or made
// colourless, this is StoreChangedRgba8 without the pixels as they were: the
// only 8-bit colours that convert to colourless pixels are the grays, and
// they convert back to themselves. The filter outside check mode leaves
// pixels so.
void StoreColourlessRgba8(const Pixel* pixels, size_t count, Matrix matrix, const uint8_t* in, uint8_t* out);

// Pixels for a frame's conversion, from malloc and freed with the holder:
// null when memory is short (or count is beyond size_t), which the plug-ins,
// built without exceptions, answer by passing the frame through.
struct FreeMalloced {
    void operator()(void* p) const noexcept { std::free(p); }
};
using PixelBuffer = std::unique_ptr<Pixel[], FreeMalloced>;
inline PixelBuffer AllocatePixels(size_t count) {
    if (count > SIZE_MAX / sizeof(Pixel)) return nullptr;
    return PixelBuffer(static_cast<Pixel*>(std::malloc(count * sizeof(Pixel))));
}

// The loops the RGBA byte conversions run now: "avx512", "avx2", "neon" or "plain".
const char* RgbaLoopName();

// The same with the kernels of set, for callers that chose their own (a
// FrameFilter) and hold a NearestRounding (filter/float_mode.h) around them;
// the functions above take ProcessKernels() and the rounding guard per call.
template <class Sample>
void RgbToPixels(const KernelSet& set, const Sample* samples, size_t count, int channels, uint16_t maxValue,
                 Matrix matrix, Pixel* pixels);
void StoreChangedRgba8(const KernelSet& set, const Pixel* before, const Pixel* after, size_t count, Matrix matrix,
                       const uint8_t* in, uint8_t* out);
void StoreColourlessRgba8(const KernelSet& set, const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out);

}  // namespace qv
