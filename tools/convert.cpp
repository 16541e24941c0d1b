/*
 * Converts pictures between interleaved R'G'B' samples and the filter's Pixel values. Each
 * whole-picture conversion is split by ForSlices into slices of kSlicePixels pixels, run on the
 * pool when one is given. PngRowFilter takes decoded PNG rows through the core's FrameFilter: each
 * call to Rows hands over the count of rows decoded so far. Band then converts each complete band
 * of rows to pixels, lets the session process them, and has the core store the result back into
 * the same rows. The band height and the single band-sized pixel buffer are fixed in the
 * constructor and reused for every band.
 */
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
    // Widening width to size_t before the multiply keeps the product from wrapping in 32 bits; for
    // example, 70000 x 70000 would not fit in uint32.
    const size_t n = static_cast<size_t>(image.width) * image.height;
    std::vector<Pixel> pixels(n);
    // The top sample value for the depth, computed in int and then narrowed: 8 bits give 255 and
    // 16 bits give 65535.
    const auto max = static_cast<uint16_t>((1 << image.bitDepth) - 1);
    // Each slice covers pixels [begin, end) and starts at sample begin * channels because samples
    // are interleaved; slices write disjoint ranges of pixels, so they need no locking.
    ForSlices(pool, n, kSlicePixels, [&](size_t begin, size_t end) {
        qv::RgbToPixels(image.samples.data() + begin * image.channels, end - begin, image.channels, max, matrix,
                    pixels.data() + begin);
    });
    return pixels;
}

size_t StoreChangedPixels(const std::vector<Pixel>& before, const std::vector<Pixel>& pixels, Matrix matrix,
                          Image& image, WorkPool* pool) {
    const auto max = static_cast<uint16_t>((1 << image.bitDepth) - 1);
    // Atomic because slices on different pool threads add their counts at the same time.
    std::atomic<size_t> touched{0};
    ForSlices(pool, pixels.size(), kSlicePixels, [&](size_t begin, size_t end) {
        // before is indexed with the same offsets as pixels, so it must hold at least
        // pixels.size() entries.
        touched += qv::StoreChangedRgb(before.data() + begin, pixels.data() + begin, end - begin, image.channels, max,
                                   matrix, image.samples.data() + begin * image.channels);
    });
    return touched;
}

FrameFilterHolder MakeFrameFilter() {
    FrameFilterHolder filter(qv::FrameFilter::Create());
    // A null from Create is turned into an exception, so a returned holder always owns a filter.
    if (!filter) throw std::runtime_error("no memory for the filter's conversions");
    return filter;
}

void RunJob(WorkPool* pool, const qv::FrameJob& job) {
    // A job that is not ok is never run; this is treated as a programming error rather than a data
    // error.
    if (!job.ok()) throw std::logic_error("the core refused the frame's layout");
    // Without a pool, or with a single band, the whole job runs on the calling thread.
    if (!pool || job.Bands() <= 1) {
        job.Run();
        return;
    }
    // The pool calls the lambda once for each band index from 0 to Bands() - 1.
    pool->Run(static_cast<size_t>(job.Bands()), [&](size_t band) { job.RunBand(static_cast<int>(band)); });
}

size_t PluginBandPixels(const WorkPool* pool) {
    constexpr size_t kCoreBand = size_t{1} << 15;  // pixels of the core's bands
    // Worked numbers: kCoreBand is 32768, so 4 threads give 4 * 32768 * 2 = 262144 pixels. No pool
    // gives 65536, which is raised to the floor of 131072 (1 << 17).
    return std::max<size_t>(size_t{1} << 17, (pool ? static_cast<size_t>(pool->threads()) : 1) * kCoreBand * 2);
}

PngRowFilter::PngRowFilter(Session& session, Matrix matrix, PngRows& rows, WorkPool* pool)
    : session_(session), matrix_(matrix), rows_(rows), pool_(pool), frames_(MakeFrameFilter()) {
    // In band mode the band height is the band's pixel count divided by the width, clamped to at
    // least one row and at most the picture. For example, 131072 / 4000 gives 32 rows, and a
    // 200000-wide picture gives 0, which is clamped to 1. Otherwise the whole picture is one band.
    bandRows_ = session.inBands
                    ? static_cast<uint32_t>(std::clamp<size_t>(PluginBandPixels(pool) / rows.width, 1, rows.height))
                    : rows.height;
    // One band's pixels, reused for every band, so memory use does not grow with the picture
    // height.
    pixels_ = qv::AllocatePixels(size_t{bandRows_} * rows.width);
    if (!pixels_) {
        throw std::runtime_error("filtering a " + std::to_string(rows.width) + "x" + std::to_string(rows.height) +
                                 " picture needs " + std::to_string(sizeof(Pixel) * bandRows_ * rows.width) +
                                 " bytes more, more memory than is available");
    }
}

uint32_t PngRowFilter::Rows(uint32_t decoded) {
    // Bands are taken while a full band is decoded, or while any rows remain once decoding has
    // finished. Example with height 100, 32-row bands and decoded = 70: it does rows 0-32 and
    // 32-64, then 6 < 32 stops it and 64 is returned. Later, decoded = 100 does 64-96 and 96-100.
    // decoded must not shrink between calls, because the unsigned subtraction relies on decoded >=
    // done_.
    while (done_ < rows_.height && (decoded - done_ >= bandRows_ || decoded == rows_.height)) {
        const uint32_t end = std::min(rows_.height, done_ + bandRows_);
        Band(done_, end);
        done_ = end;
    }
    // Rows below done_ hold their final samples and will not change again.
    return done_;
}

void PngRowFilter::Band(uint32_t first, uint32_t end) {
    const auto w = static_cast<int32_t>(rows_.width), h = static_cast<int32_t>(end - first);
    qv::RgbFrame frame{};
    // Channel positions 0, 1 and 2, with an alpha position of 3 only for four-channel rows (-1
    // otherwise), the rows' depth, and the matrix.
    frame.format = {rows_.bitDepth, rows_.channels, 0, 1, 2, rows_.channels == 4 ? 3 : -1, matrix_};
    // Input and output are the same rows, starting at the band's first row, so the store back
    // writes into the decoded rows in place.
    frame.in = frame.out = rows_.Row(first);
    frame.inStride = frame.outStride = static_cast<ptrdiff_t>(rows_.RowBytes());
    // The region places the band at row first of the full picture's height.
    frame.region = {0, static_cast<int32_t>(first), w, h};
    frame.picture = {w, static_cast<int32_t>(rows_.height)};
    Pixel* pixels = pixels_.get();
    // Order matters: the conversion back must come after Process and must see the rows still
    // unchanged, because it converts the old samples again to find which pixels changed.
    RunJob(pool_, frames_->PrepareRgbToPixels(frame, pixels, w));
    // The pixel view is packed: its stride equals the width.
    session_.Process({pixels, size_t{end - first} * rows_.width, w, h, w});
    RunJob(pool_, frames_->PrepareRgbFromPixels(frame, pixels, w));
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
    // Three channels only; this image has no alpha.
    image.samples.resize(n * 3);
    ForSlices(pool, n, kSlicePixels, [&](size_t begin, size_t end) {
        // Output samples for a slice start at 3 * begin, matching its first pixel.
        qv::PixelsToRgb(pixels + begin, end - begin, 3, max, matrix, image.samples.data() + 3 * begin);
    });
    return image;
}

}  // namespace qvtool
