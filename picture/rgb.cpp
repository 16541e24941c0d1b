#include "picture/rgb.h"

namespace qv {
namespace {

bool Same(const Pixel& a, const Pixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

}  // namespace

template <class Sample>
void RgbToPixels(const Sample* samples, size_t count, int channels, uint16_t maxValue, Matrix matrix,
                 Pixel* pixels) {
    const double max = maxValue;
    for (size_t i = 0; i < count; ++i, samples += channels) {
        pixels[i] = FromRgb({samples[0] / max, samples[1] / max, samples[2] / max}, matrix);
    }
}

template <class Sample>
size_t StoreChangedRgb(const Pixel* before, const Pixel* after, size_t count, int channels, uint16_t maxValue,
                       Matrix matrix, Sample* samples) {
    size_t touched = 0;
    for (size_t i = 0; i < count; ++i, samples += channels) {
        if (Same(before[i], after[i])) continue;
        const Rgb c = ToRgb(after[i], matrix);
        samples[0] = static_cast<Sample>(Quantise(c.r, maxValue));
        samples[1] = static_cast<Sample>(Quantise(c.g, maxValue));
        samples[2] = static_cast<Sample>(Quantise(c.b, maxValue));
        ++touched;
    }
    return touched;
}

template void RgbToPixels(const uint8_t*, size_t, int, uint16_t, Matrix, Pixel*);
template void RgbToPixels(const uint16_t*, size_t, int, uint16_t, Matrix, Pixel*);
template size_t StoreChangedRgb(const Pixel*, const Pixel*, size_t, int, uint16_t, Matrix, uint8_t*);
template size_t StoreChangedRgb(const Pixel*, const Pixel*, size_t, int, uint16_t, Matrix, uint16_t*);

}  // namespace qv
