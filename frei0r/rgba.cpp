#include "frei0r/rgba.h"

#include "picture/rgb.h"

namespace qv::frei0r {

void RgbaToPixels(const uint8_t* rgba, size_t count, Matrix matrix, Pixel* pixels) {
    RgbToPixels(rgba, count, 4, 255, matrix, pixels);
}

void StoreChangedRgba(const Pixel* before, const Pixel* after, size_t count, Matrix matrix, uint8_t* rgba) {
    StoreChangedRgb(before, after, count, 4, 255, matrix, rgba);
}

}  // namespace qv::frei0r
