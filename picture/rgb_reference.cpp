/*
 * Applies the double formulas of picture/colour.h to packed samples. Going in, FromRgb takes each
 * pixel's first three samples divided by maxValue; coming back, ToRgb and then Quantise write them
 * again. Every function holds round-to-nearest for its duration and steps through the samples by
 * channels per pixel, so a fourth sample, alpha, is never read or written. These are the results
 * the faster paths of picture/rgb.cpp must match, and the per-pixel fallback they call.
 */
#include "picture/rgb_reference.h"

#include "picture/colour.h"

namespace qv {
namespace {

bool Same(const Pixel& a, const Pixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

template <class Sample>
void PutRgb(const Pixel& p, uint16_t maxValue, Matrix matrix, Sample* samples) {
    // Only samples 0..2 are written; alpha, if present, stays as it was.
    const Rgb c = ToRgb(p, matrix);
    samples[0] = static_cast<Sample>(Quantise(c.r, maxValue));
    samples[1] = static_cast<Sample>(Quantise(c.g, maxValue));
    samples[2] = static_cast<Sample>(Quantise(c.b, maxValue));
}

}  // namespace

template <class Sample>
void RgbToPixelsReference(const Sample* samples, size_t count, int channels, uint16_t maxValue, Matrix matrix,
                          Pixel* pixels) {
    const NearestRounding nearest;
    const double max = maxValue;
    for (size_t i = 0; i < count; ++i, samples += channels) {
        // Dividing by maxValue scales each sample to 0..1; for example, 128 of 255 becomes about
        // 0.502.
        pixels[i] = FromRgb({samples[0] / max, samples[1] / max, samples[2] / max}, matrix);
    }
}

template <class Sample>
size_t StoreChangedRgbReference(const Pixel* before, const Pixel* after, size_t count, int channels,
                                uint16_t maxValue, Matrix matrix, Sample* samples) {
    const NearestRounding nearest;
    size_t touched = 0;
    // samples advances in the for header, so skipping an unchanged pixel with continue still keeps
    // it in step with i.
    for (size_t i = 0; i < count; ++i, samples += channels) {
        if (Same(before[i], after[i])) continue;
        PutRgb(after[i], maxValue, matrix, samples);
        ++touched;
    }
    return touched;
}

template <class Sample>
void PixelsToRgbReference(const Pixel* pixels, size_t count, int channels, uint16_t maxValue, Matrix matrix,
                          Sample* samples) {
    const NearestRounding nearest;
    for (size_t i = 0; i < count; ++i, samples += channels) PutRgb(pixels[i], maxValue, matrix, samples);
}

template void RgbToPixelsReference(const uint8_t*, size_t, int, uint16_t, Matrix, Pixel*);
template void RgbToPixelsReference(const uint16_t*, size_t, int, uint16_t, Matrix, Pixel*);
template size_t StoreChangedRgbReference(const Pixel*, const Pixel*, size_t, int, uint16_t, Matrix, uint8_t*);
template size_t StoreChangedRgbReference(const Pixel*, const Pixel*, size_t, int, uint16_t, Matrix, uint16_t*);
template void PixelsToRgbReference(const Pixel*, size_t, int, uint16_t, Matrix, uint8_t*);
template void PixelsToRgbReference(const Pixel*, size_t, int, uint16_t, Matrix, uint16_t*);

}  // namespace qv
