// The jobs that only convert (FrameFilter::Prepare*ToPixels, *FromPixels),
// for a host whose pixels go through a filter of its own.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "filter/float_mode.h"
#include "picture/frame.h"
#include "picture/frame_rows.h"
#include "picture/rgb.h"

namespace qv {
namespace {

using frame_rows::At;
using frame_rows::BandRows;
using frame_rows::kPiece;

// Only 8 or 16 bits and 3 or 4 channels pass, and each colour index must name a channel inside the
// pixel; alpha is not looked at here.
bool RgbFormatOk(const RgbFormat& f) {
    const auto channel = [&](int c) { return c >= 0 && c < f.channels; };
    return (f.bits == 8 || f.bits == 16) && (f.channels == 3 || f.channels == 4) && channel(f.red) &&
           channel(f.green) && channel(f.blue);
}

// The colour of n pixels as the converters take them: in itself when its
// samples lie red, green, blue first, else gathered into staged.
template <class Sample>
const Sample* Colour(const RgbFormat& f, const Sample* in, int32_t n, Sample* staged, int& channels) {
    // RGB and RGBA layouts go to the converters as they are, with their own channel count. A
    // layout such as BGRA takes the gather below.
    if (f.red == 0 && f.green == 1 && f.blue == 2) {
        channels = f.channels;
        return in;
    }
    // Each pixel's three colours go into a four-sample slot whose fourth sample is 0, so staged
    // must hold 4 * n samples; callers keep n at most kPiece.
    for (int32_t i = 0; i < n; ++i) {
        const Sample* p = in + static_cast<size_t>(i) * f.channels;
        staged[4 * i] = p[f.red];
        staged[4 * i + 1] = p[f.green];
        staged[4 * i + 2] = p[f.blue];
        staged[4 * i + 3] = 0;
    }
    // Reported as 4 whatever the source width, because staged is always four samples per pixel.
    channels = 4;
    return staged;
}

// Converts rows row0 to row1 of the region into the host's pixels. Row r goes to pixels + stride *
// r, so stride counts Pixels, not bytes.
template <class Sample>
void RgbToPixelRows(const KernelSet& k, const RgbFrame& f, int32_t row0, int32_t row1, Pixel* pixels,
                    ptrdiff_t stride) {
    // Full scale of the sample type: 255 for bytes, 65535 for 16-bit samples.
    constexpr auto kMax = static_cast<uint16_t>(sizeof(Sample) == 1 ? 255 : 65535);
    Sample staged[4 * kPiece];
    for (int32_t r = row0; r < row1; ++r) {
        const auto* in = At(static_cast<const Sample*>(f.in), f.inStride, r, 0);
        // Pieces of at most kPiece pixels. For example, width 1300 gives pieces of 512, 512 and
        // 276.
        for (int32_t x = 0; x < f.region.width; x += kPiece) {
            const int32_t n = std::min(kPiece, f.region.width - x);
            int channels;
            const Sample* from = Colour(f.format, in + static_cast<size_t>(x) * f.format.channels, n, staged, channels);
            RgbToPixels(k, from, static_cast<size_t>(n), channels, kMax, f.format.matrix, pixels + stride * r + x);
        }
    }
}

// Converts in again to get the pixels before the host's filter, compares them with the host's
// pixels, and writes back only the changed pixels' colours. Out-of-order layouts are worked in
// staged and scattered back afterwards.
template <class Sample>
void RgbFromPixelRows(const KernelSet& k, const RgbFrame& f, int32_t row0, int32_t row1, const Pixel* pixels,
                      ptrdiff_t stride) {
    constexpr bool kBytes = sizeof(Sample) == 1;
    constexpr auto kMax = static_cast<uint16_t>(kBytes ? 255 : 65535);
    const RgbFormat& fmt = f.format;
    const bool inOrder = fmt.red == 0 && fmt.green == 1 && fmt.blue == 2;
    Sample staged[4 * kPiece];
    Pixel before[kPiece];
    for (int32_t r = row0; r < row1; ++r) {
        const auto* inRow = At(static_cast<const Sample*>(f.in), f.inStride, r, 0);
        auto* outRow = At(static_cast<Sample*>(f.out), f.outStride, r, 0);
        for (int32_t x = 0; x < f.region.width; x += kPiece) {
            const int32_t n = std::min(kPiece, f.region.width - x);
            const auto count = static_cast<size_t>(n);
            const Sample* in = inRow + static_cast<size_t>(x) * fmt.channels;
            Sample* out = outRow + static_cast<size_t>(x) * fmt.channels;
            const Pixel* after = pixels + stride * r + x;
            int channels;
            const Sample* from = Colour(fmt, in, n, staged, channels);
            RgbToPixels(k, from, count, channels, kMax, fmt.matrix, before);
            // In-order layouts are written straight into out; the others are written into staged,
            // which already holds the gathered colours.
            Sample* to = inOrder ? out : staged;
            if constexpr (kBytes) {
                // Four-wide 8-bit input takes StoreChangedRgba8, which reads from and writes to
                // separately. The other branches first copy from into to with memmove (to may be
                // from), so unchanged pixels keep their samples before StoreChangedRgb rewrites
                // the changed ones.
                if (channels == 4) {
                    StoreChangedRgba8(k, before, after, count, fmt.matrix, from, to);
                } else {
                    if (from != to) std::memmove(to, from, count * channels);
                    StoreChangedRgb(before, after, count, channels, kMax, fmt.matrix, to);
                }
            } else {
                if (from != to) std::memmove(to, from, count * channels * sizeof(Sample));
                StoreChangedRgb(before, after, count, channels, kMax, fmt.matrix, to);
            }
            // The whole piece of in is copied first, so alpha or padding comes from in; then only
            // the three colours are put back from staged. memmove is used because out may be in.
            if (!inOrder) {
                if (in != out) std::memmove(out, in, count * fmt.channels * sizeof(Sample));
                for (size_t i = 0; i < count; ++i) {
                    Sample* p = out + i * fmt.channels;
                    p[fmt.red] = staged[4 * i];
                    p[fmt.green] = staged[4 * i + 1];
                    p[fmt.blue] = staged[4 * i + 2];
                }
            }
        }
    }
}

// A region of width 0 or less gets no bands, so a run touches no row.
int BandsOf(const Region& region, int32_t rows) {
    return region.width <= 0 ? 0 : frame_rows::BandsOf(region.height, rows);
}

}  // namespace

// Runs region rows row0 to row1 of a convert-only job. toPixels_ being set picks the direction;
// planes_ picks the Y'CbCr path or the packed R'G'B' path.
void FrameFilter::RunPixelBand(const FrameJob& job, int32_t row0, int32_t row1) const {
    const NearestRounding nearest;  // the vector loops need it, and the double formulas
    const KernelSet& k = kernels_;
    if (job.planes_) {
        const PlaneFrame& f = job.yuv_;
        // Bytes per sample: 1 at 8 bits and 2 at 9 to 16. bytes - 1 also indexes the kernel tables
        // (0 for bytes, 1 for two-byte samples).
        const int bytes = f.format.bitDepth > 8 ? 2 : 1;
        for (int32_t r = row0; r < row1; ++r) {
            for (int32_t x = 0; x < f.region.width; x += kPiece) {
                const auto n = static_cast<size_t>(std::min(kPiece, f.region.width - x));
                // At adds this to a byte pointer, so the offset is in bytes: x samples times the
                // sample width.
                const size_t at = static_cast<size_t>(x) * bytes;
                const uint8_t* in[3];
                uint8_t* out[3];
                for (int p = 0; p < 3; ++p) {
                    in[p] = At(f.in[p], f.inStride[p], r, at);
                    out[p] = At(f.out[p], f.outStride[p], r, at);
                }
                // To pixels: the three planes are converted straight into the host's buffer, with
                // nothing stored back.
                if (job.toPixels_) {
                    k.planesToPixels[bytes - 1](job.maps_, in[0], in[1], in[2], n,
                                                job.toPixels_ + job.pixelStride_ * r + x);
                    continue;
                }
                // From pixels: out first takes in's piece (memmove, as out may be in), then
                // planesStore writes only the samples of pixels that differ from what in converts
                // to.
                for (int p = 0; p < 3; ++p) {
                    if (in[p] != out[p]) std::memmove(out[p], in[p], n * bytes);
                }
                k.planesStore[bytes - 1](job.maps_, job.fromPixels_ + job.pixelStride_ * r + x, n, out[0], out[1],
                                         out[2]);
            }
        }
        return;
    }
    // RgbFormatOk allows only 8 or 16 bits, so wide means native uint16 samples.
    const bool wide = job.rgb_.format.bits > 8;
    if (job.toPixels_) {
        wide ? RgbToPixelRows<uint16_t>(k, job.rgb_, row0, row1, job.toPixels_, job.pixelStride_)
             : RgbToPixelRows<uint8_t>(k, job.rgb_, row0, row1, job.toPixels_, job.pixelStride_);
    } else {
        wide ? RgbFromPixelRows<uint16_t>(k, job.rgb_, row0, row1, job.fromPixels_, job.pixelStride_)
             : RgbFromPixelRows<uint8_t>(k, job.rgb_, row0, row1, job.fromPixels_, job.pixelStride_);
    }
}

FrameJob FrameFilter::PrepareRgbToPixels(const RgbFrame& frame, Pixel* pixels, ptrdiff_t pixelStride) const {
    FrameJob job;
    job.filter_ = this;
    job.rgb_ = frame;
    // With a bad format or null pixels the job has zero bands, so Run and RunBand do nothing.
    job.ok_ = RgbFormatOk(frame.format) && pixels;
    job.toPixels_ = pixels;
    job.pixelStride_ = pixelStride;
    // About kBandPixels pixels per band, at least one row.
    job.bandRows_ = BandRows(frame.region.width);
    job.bands_ = job.ok_ ? BandsOf(frame.region, job.bandRows_) : 0;
    return job;
}

FrameJob FrameFilter::PrepareRgbFromPixels(const RgbFrame& frame, const Pixel* pixels, ptrdiff_t pixelStride) const {
    // Built as a to-pixels job with nullptr, so toPixels_ stays null and RunPixelBand takes the
    // from path. ok_ and bands_ are set again because that nullptr made them false and zero.
    FrameJob job = PrepareRgbToPixels(frame, nullptr, pixelStride);
    job.ok_ = RgbFormatOk(frame.format) && pixels;
    job.fromPixels_ = pixels;
    job.bands_ = job.ok_ ? BandsOf(frame.region, job.bandRows_) : 0;
    return job;
}

FrameJob FrameFilter::PreparePlanesToPixels(const PlaneFrame& frame, Pixel* pixels, ptrdiff_t pixelStride) const {
    FrameJob job;
    job.filter_ = this;
    job.planes_ = true;
    job.yuv_ = frame;
    const int depth = frame.format.bitDepth;
    // A depth outside 8 to 16 or null pixels leaves the maps unbuilt and the job with zero bands.
    job.ok_ = depth >= 8 && depth <= 16 && pixels;
    if (job.ok_) job.maps_ = MakeSampleMaps(ScaleOfDepth(depth, frame.format.range));
    job.toPixels_ = pixels;
    job.pixelStride_ = pixelStride;
    job.bandRows_ = BandRows(frame.region.width);
    job.bands_ = job.ok_ ? BandsOf(frame.region, job.bandRows_) : 0;
    return job;
}

FrameJob FrameFilter::PreparePlanesFromPixels(const PlaneFrame& frame, const Pixel* pixels,
                                              ptrdiff_t pixelStride) const {
    // const_cast lets the to-pixels setup check and keep the pointer; toPixels_ is cleared just
    // after, so nothing is written through it.
    FrameJob job = PreparePlanesToPixels(frame, const_cast<Pixel*>(pixels), pixelStride);
    job.toPixels_ = nullptr;
    job.fromPixels_ = pixels;
    return job;
}

}  // namespace qv
