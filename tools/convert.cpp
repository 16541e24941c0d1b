#include "tools/convert.h"

namespace qvtool {
namespace {

Rgb RgbAt(const Image& image, size_t pixel) {
    const double max = (1 << image.bitDepth) - 1;
    const uint16_t* s = image.samples.data() + pixel * image.channels;
    return {s[0] / max, s[1] / max, s[2] / max};
}

bool Same(const Pixel& a, const Pixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

}  // namespace

void Y4mToPixels(const Y4mFormat& format, const SampleScale& scale, const uint8_t* data, Pixel* pixels) {
    const size_t n = format.PlaneSamples();
    for (size_t i = 0; i < n; ++i) {
        pixels[i] = Pixel{scale.LumaToFilter(GetSample(format, data, 0, i)),
                          scale.ChromaToFilter(GetSample(format, data, 1, i)),
                          scale.ChromaToFilter(GetSample(format, data, 2, i))};
    }
}

size_t StoreChangedPixels(const Y4mFormat& format, const SampleScale& scale, const Pixel* pixels, uint8_t* data) {
    const size_t n = format.PlaneSamples();
    size_t touched = 0;
    for (size_t i = 0; i < n; ++i) {
        const Pixel& p = pixels[i];
        bool changed = false;
        if (scale.LumaToFilter(GetSample(format, data, 0, i)) != p.y) {
            SetSample(format, data, 0, i, scale.LumaFromFilter(p.y));
            changed = true;
        }
        if (scale.ChromaToFilter(GetSample(format, data, 1, i)) != p.cb) {
            SetSample(format, data, 1, i, scale.ChromaFromFilter(p.cb));
            changed = true;
        }
        if (scale.ChromaToFilter(GetSample(format, data, 2, i)) != p.cr) {
            SetSample(format, data, 2, i, scale.ChromaFromFilter(p.cr));
            changed = true;
        }
        touched += changed;
    }
    return touched;
}

std::vector<Pixel> ImageToPixels(const Image& image, Matrix matrix) {
    const size_t n = static_cast<size_t>(image.width) * image.height;
    std::vector<Pixel> pixels(n);
    for (size_t i = 0; i < n; ++i) pixels[i] = FromRgb(RgbAt(image, i), matrix);
    return pixels;
}

size_t StoreChangedPixels(const std::vector<Pixel>& pixels, Matrix matrix, Image& image) {
    const auto max = static_cast<uint16_t>((1 << image.bitDepth) - 1);
    size_t touched = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (Same(FromRgb(RgbAt(image, i), matrix), pixels[i])) continue;
        const Rgb c = ToRgb(pixels[i], matrix);
        uint16_t* s = image.samples.data() + i * image.channels;
        s[0] = Quantise(c.r, max);
        s[1] = Quantise(c.g, max);
        s[2] = Quantise(c.b, max);
        ++touched;
    }
    return touched;
}

Image PixelsToImage(const Pixel* pixels, uint32_t width, uint32_t height, Matrix matrix, int bitDepth) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.bitDepth = bitDepth;
    const auto max = static_cast<uint16_t>((1 << bitDepth) - 1);
    const size_t n = static_cast<size_t>(width) * height;
    image.samples.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        const Rgb c = ToRgb(pixels[i], matrix);
        image.samples.push_back(Quantise(c.r, max));
        image.samples.push_back(Quantise(c.g, max));
        image.samples.push_back(Quantise(c.b, max));
    }
    return image;
}

}  // namespace qvtool
