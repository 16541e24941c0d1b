/*
 * Converts whole Y, Cb and Cr planes to filter pixels and writes changed samples back. At
 * construction it chooses between two paths: a per-sample table built from SampleScale (the
 * reference kernel) or the kernel set's functions over SampleMaps. The constructor fixes bytes per
 * sample from the depth, rejects an unavailable kernel, takes the kernel set's entries for that
 * sample width and, only for the reference kernel, fills one table per channel. ToPixels and
 * StoreChanged then dispatch on kernel_ and bytes_. Nothing is modified after construction, so one
 * converter can serve several threads.
 */
#include "picture/sample_planes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qv {

SampleConverter::SampleConverter(int bitDepth, const SampleScale& scale, SampleKernel kernel)
    : bytes_(bitDepth > 8 ? 2 : 1), kernel_(kernel), scale_(scale), maps_(MakeSampleMaps(scale)) {
    if (!SampleKernelAvailable(kernel)) {
        throw std::invalid_argument(std::string("sample kernel ") + SampleKernelName(kernel) + " is not available");
    }
    KernelSet set{};
    UseSampleKernel(set, kernel);
    // Index bytes_ - 1 picks the 1-byte or 2-byte entry of the kernel set.
    toPixels_ = set.planesToPixels[bytes_ - 1];
    store_ = set.planesStore[bytes_ - 1];
    if (kernel == SampleKernel::kReference) {
        // One entry per sample value, maxSample + 1 in all (1024 at 10 bits); loads are clamped to
        // maxSample before indexing, so two-byte values above the depth stay inside the table.
        luma_.resize(scale.maxSample + 1);
        chroma_.resize(scale.maxSample + 1);
        for (int32_t v = 0; v <= scale.maxSample; ++v) {
            luma_[v] = scale.LumaToFilter(v);
            chroma_[v] = scale.ChromaToFilter(v);
        }
    }
}

// The reference kernel is the table lookup below, the definition the others
// are tested against; the others come from the kernel set.
void SampleConverter::ToPixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                               Pixel* pixels) const {
    if (kernel_ != SampleKernel::kReference) return toPixels_(maps_, y, cb, cr, count, pixels);
    return bytes_ == 1 ? ToPixelsReference<1>(y, cb, cr, count, pixels) : ToPixelsReference<2>(y, cb, cr, count, pixels);
}

size_t SampleConverter::StoreChanged(const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb, uint8_t* cr) const {
    if (kernel_ != SampleKernel::kReference) return store_(maps_, pixels, count, y, cb, cr);
    return bytes_ == 1 ? StoreChangedReference<1>(pixels, count, y, cb, cr)
                       : StoreChangedReference<2>(pixels, count, y, cb, cr);
}

// Samples above the depth's maximum are looked up as the maximum.
template <int Bytes>
void SampleConverter::ToPixelsReference(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                                        Pixel* pixels) const {
    const int32_t max = scale_.maxSample;
    for (size_t i = 0; i < count; ++i) {
        pixels[i] = Pixel{luma_[std::min(LoadSample<Bytes>(y, i), max)], chroma_[std::min(LoadSample<Bytes>(cb, i), max)],
                          chroma_[std::min(LoadSample<Bytes>(cr, i), max)]};
    }
}

template <int Bytes>
size_t SampleConverter::StoreChangedReference(const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                                              uint8_t* cr) const {
    const int32_t max = scale_.maxSample;
    size_t touched = 0;
    for (size_t i = 0; i < count; ++i) {
        const Pixel& p = pixels[i];
        bool changed = false;
        // A sample is rewritten only when its current filter value differs from the pixel's, so
        // samples the filter left alone keep their bytes, including values above maxSample;
        // touched counts pixels, not samples.
        if (luma_[std::min(LoadSample<Bytes>(y, i), max)] != p.y) {
            StoreSample<Bytes>(y, i, scale_.LumaFromFilter(p.y));
            changed = true;
        }
        if (chroma_[std::min(LoadSample<Bytes>(cb, i), max)] != p.cb) {
            StoreSample<Bytes>(cb, i, scale_.ChromaFromFilter(p.cb));
            changed = true;
        }
        if (chroma_[std::min(LoadSample<Bytes>(cr, i), max)] != p.cr) {
            StoreSample<Bytes>(cr, i, scale_.ChromaFromFilter(p.cr));
            changed = true;
        }
        touched += changed;
    }
    return touched;
}

}  // namespace qv
