#include "tools/convert.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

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

namespace {

// Pixels per band of rows filtered together: their pixels stay in the caches.
constexpr size_t kBandPixels = size_t{1} << 17;
// Pixels converted again per step of a store.
constexpr size_t kStoreRun = 2048;

template <class Sample>
void StoreRun(const Pixel* after, size_t count, int channels, uint16_t max, Matrix matrix, Sample* samples) {
    Pixel before[kStoreRun];
    for (size_t at = 0; at < count; at += kStoreRun) {
        const size_t n = std::min(kStoreRun, count - at);
        qv::RgbToPixels(samples + at * channels, n, channels, max, matrix, before);
        qv::StoreChangedRgb(before, after + at, n, channels, max, matrix, samples + at * channels);
    }
}

}  // namespace

PngRowFilter::PngRowFilter(Session& session, Matrix matrix, PngRows& rows, WorkPool* pool)
    : session_(session), matrix_(matrix), rows_(rows), pool_(pool) {
    bandRows_ = session.inBands
                    ? static_cast<uint32_t>(std::clamp<size_t>(kBandPixels / rows.width, 1, rows.height))
                    : rows.height;
    pixels_ = qv::AllocatePixels(size_t{bandRows_} * rows.width);
    if (!pixels_) {
        throw std::runtime_error("filtering a " + std::to_string(rows.width) + "x" + std::to_string(rows.height) +
                                 " picture needs " + std::to_string(sizeof(Pixel) * bandRows_ * rows.width) +
                                 " bytes more, more memory than is available");
    }
}

uint32_t PngRowFilter::Rows(uint32_t decoded) {
    while (done_ < rows_.height && (decoded - done_ >= bandRows_ || decoded == rows_.height)) {
        const uint32_t end = std::min(rows_.height, done_ + bandRows_);
        Band(done_, end);
        done_ = end;
    }
    return done_;
}

void PngRowFilter::Band(uint32_t first, uint32_t end) {
    const size_t n = size_t{end - first} * rows_.width;
    const int channels = rows_.channels;
    const auto max = static_cast<uint16_t>((1 << rows_.bitDepth) - 1);
    Pixel* pixels = pixels_.get();
    uint8_t* bytes = rows_.Row(first);
    auto each = [&](auto&& fn) {
        ForSlices(pool_, n, kSlicePixels, [&](size_t begin, size_t stop) {
            if (rows_.bitDepth == 8) {
                fn(bytes + begin * channels, begin, stop);
            } else {
                fn(reinterpret_cast<uint16_t*>(bytes) + begin * channels, begin, stop);
            }
        });
    };
    each([&](auto* samples, size_t begin, size_t stop) {
        qv::RgbToPixels(samples, stop - begin, channels, max, matrix_, pixels + begin);
    });
    const auto w = static_cast<int32_t>(rows_.width), h = static_cast<int32_t>(end - first);
    session_.Process({pixels, n, w, h, w});
    each([&](auto* samples, size_t begin, size_t stop) {
        StoreRun(pixels + begin, stop - begin, channels, max, matrix_, samples);
    });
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
