#include "tools/convert.h"

#include <atomic>

#include "picture/rgb.h"
#include "tools/work_pool.h"

namespace qvtool {
namespace {

// Pixels per slice of a picture's conversion.
constexpr size_t kSlicePixels = size_t{1} << 14;

}  // namespace

std::vector<Pixel> ImageToPixels(const Image& image, Matrix matrix, WorkPool* pool) {
    const size_t n = static_cast<size_t>(image.width) * image.height;
    std::vector<Pixel> pixels(n);
    const auto max = static_cast<uint16_t>((1 << image.bitDepth) - 1);
    ForSlices(pool, n, kSlicePixels, [&](size_t begin, size_t end) {
        qv::RgbToPixels(image.samples.data() + begin * image.channels, end - begin, image.channels, max, matrix,
                    pixels.data() + begin);
    });
    return pixels;
}

size_t StoreChangedPixels(const std::vector<Pixel>& before, const std::vector<Pixel>& pixels, Matrix matrix,
                          Image& image, WorkPool* pool) {
    const auto max = static_cast<uint16_t>((1 << image.bitDepth) - 1);
    std::atomic<size_t> touched{0};
    ForSlices(pool, pixels.size(), kSlicePixels, [&](size_t begin, size_t end) {
        touched += qv::StoreChangedRgb(before.data() + begin, pixels.data() + begin, end - begin, image.channels, max,
                                   matrix, image.samples.data() + begin * image.channels);
    });
    return touched;
}

Image PixelsToImage(const Pixel* pixels, uint32_t width, uint32_t height, Matrix matrix, int bitDepth,
                    WorkPool* pool) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.bitDepth = bitDepth;
    const auto max = static_cast<uint16_t>((1 << bitDepth) - 1);
    const size_t n = static_cast<size_t>(width) * height;
    image.samples.resize(n * 3);
    ForSlices(pool, n, kSlicePixels, [&](size_t begin, size_t end) {
        qv::PixelsToRgb(pixels + begin, end - begin, 3, max, matrix, image.samples.data() + 3 * begin);
    });
    return image;
}

}  // namespace qvtool
