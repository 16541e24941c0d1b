#include "tools/convert.h"

#include <algorithm>
#include <atomic>

#include "picture/rgb.h"
#include "tools/work_pool.h"

namespace qvtool {
namespace {

template <int Bytes>
int32_t Load(const uint8_t* plane, size_t i) {
    if constexpr (Bytes == 1) {
        return plane[i];
    } else {
        return plane[2 * i] | plane[2 * i + 1] << 8;
    }
}

template <int Bytes>
void Store(uint8_t* plane, size_t i, int32_t v) {
    if constexpr (Bytes == 1) {
        plane[i] = static_cast<uint8_t>(v);
    } else {
        plane[2 * i] = static_cast<uint8_t>(v);
        plane[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

}  // namespace

// The tables cover every code a sample's bytes can hold: a 9- to 14-bit
// stream may carry words above the depth's maximum (16-bit or MSB-aligned
// data under a shallower tag), and those are judged as the maximum.
Y4mConverter::Y4mConverter(const Y4mFormat& format, const SampleScale& scale)
    : format_(format), scale_(scale), luma_(format.bitDepth > 8 ? 65536 : 256), chroma_(luma_.size()) {
    for (int32_t v = 0; v <= scale.maxSample; ++v) {
        luma_[v] = scale.LumaToFilter(v);
        chroma_[v] = scale.ChromaToFilter(v);
    }
    std::fill(luma_.begin() + scale.maxSample + 1, luma_.end(), luma_[scale.maxSample]);
    std::fill(chroma_.begin() + scale.maxSample + 1, chroma_.end(), chroma_[scale.maxSample]);
}

void Y4mConverter::ToPixels(const uint8_t* data, Pixel* pixels) const {
    format_.bitDepth > 8 ? ToPixelsOf<2>(data, pixels) : ToPixelsOf<1>(data, pixels);
}

size_t Y4mConverter::StoreChanged(const Pixel* pixels, uint8_t* data) const {
    return format_.bitDepth > 8 ? StoreChangedOf<2>(pixels, data) : StoreChangedOf<1>(pixels, data);
}

template <int Bytes>
void Y4mConverter::ToPixelsOf(const uint8_t* data, Pixel* pixels) const {
    const size_t n = format_.PlaneSamples();
    const uint8_t *y = data, *cb = data + n * Bytes, *cr = data + 2 * n * Bytes;
    for (size_t i = 0; i < n; ++i) {
        pixels[i] = Pixel{luma_[Load<Bytes>(y, i)], chroma_[Load<Bytes>(cb, i)], chroma_[Load<Bytes>(cr, i)]};
    }
}

template <int Bytes>
size_t Y4mConverter::StoreChangedOf(const Pixel* pixels, uint8_t* data) const {
    const size_t n = format_.PlaneSamples();
    uint8_t *y = data, *cb = data + n * Bytes, *cr = data + 2 * n * Bytes;
    size_t touched = 0;
    for (size_t i = 0; i < n; ++i) {
        const Pixel& p = pixels[i];
        bool changed = false;
        if (luma_[Load<Bytes>(y, i)] != p.y) {
            // the painted values, black and white, skip the division
            Store<Bytes>(y, i, p.y == 0 ? scale_.black : p.y == 4095 ? scale_.white : scale_.LumaFromFilter(p.y));
            changed = true;
        }
        if (chroma_[Load<Bytes>(cb, i)] != p.cb) {
            Store<Bytes>(cb, i, p.cb == 0 ? scale_.neutral : scale_.ChromaFromFilter(p.cb));
            changed = true;
        }
        if (chroma_[Load<Bytes>(cr, i)] != p.cr) {
            Store<Bytes>(cr, i, p.cr == 0 ? scale_.neutral : scale_.ChromaFromFilter(p.cr));
            changed = true;
        }
        touched += changed;
    }
    return touched;
}

namespace {

// Pixels per slice of a picture's conversion.
constexpr size_t kSlicePixels = size_t{1} << 14;

}  // namespace

std::vector<Pixel> ImageToPixels(const Image& image, Matrix matrix, WorkPool* pool) {
    const size_t n = static_cast<size_t>(image.width) * image.height;
    std::vector<Pixel> pixels(n);
    const auto max = static_cast<uint16_t>((1 << image.bitDepth) - 1);
    ForSlices(pool, n, kSlicePixels, [&](size_t begin, size_t end) {
        RgbToPixels(image.samples.data() + begin * image.channels, end - begin, image.channels, max, matrix,
                    pixels.data() + begin);
    });
    return pixels;
}

size_t StoreChangedPixels(const std::vector<Pixel>& before, const std::vector<Pixel>& pixels, Matrix matrix,
                          Image& image, WorkPool* pool) {
    const auto max = static_cast<uint16_t>((1 << image.bitDepth) - 1);
    std::atomic<size_t> touched{0};
    ForSlices(pool, pixels.size(), kSlicePixels, [&](size_t begin, size_t end) {
        touched += StoreChangedRgb(before.data() + begin, pixels.data() + begin, end - begin, image.channels, max,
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
        for (size_t i = begin; i < end; ++i) {
            const Rgb c = ToRgb(pixels[i], matrix);
            image.samples[3 * i] = Quantise(c.r, max);
            image.samples[3 * i + 1] = Quantise(c.g, max);
            image.samples[3 * i + 2] = Quantise(c.b, max);
        }
    });
    return image;
}

}  // namespace qvtool
