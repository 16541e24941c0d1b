// Whole planes of YCbCr samples to and from filter pixels.
//
// A frame's samples lie in planes Y, Cb and Cr, one byte per sample at 8 bits
// and two little-endian bytes at 9 to 16 bits. Going in, every sample takes
// the filter value SampleScale gives it; a sample above the depth's maximum
// (the two bytes hold more than the depth) is judged as that maximum. Coming
// back, a sample is rewritten only when the filter changed its value, so the
// bytes of every sample the filter left alone are kept, out-of-range ones
// included.
//
// The plain kernel looks every sample up in a table made with SampleScale;
// vector kernels compute the same mapping with LinearMap, exactly. Every
// kernel gives the same bytes as the plain one for every sample and every
// filter value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter/cpu.h"
#include "filter/pixel.h"
#include "picture/kernel_set.h"
#include "picture/sample_maps.h"
#include "picture/sample_scale.h"

namespace qv {

// Conversions for one depth and scale. Slices of a frame may be converted on
// several threads at once: the converter is read only after construction.
class SampleConverter {
public:
    // bitDepth 8 .. 16; kernel must be available.
    SampleConverter(int bitDepth, const SampleScale& scale, SampleKernel kernel = BestSampleKernel());

    int BytesPerSample() const { return bytes_; }
    SampleKernel kernel() const { return kernel_; }

    // count samples of each plane (y, cb and cr point at the first one to
    // convert) into count pixels.
    void ToPixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count, Pixel* pixels) const;

    // Writes back every sample whose filter value differs from the pixel's.
    // Returns the number of pixels with at least one sample written.
    size_t StoreChanged(const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb, uint8_t* cr) const;

private:
    template <int Bytes>
    void ToPixelsReference(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                           Pixel* pixels) const;
    template <int Bytes>
    size_t StoreChangedReference(const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb, uint8_t* cr) const;

    int bytes_;
    SampleKernel kernel_;
    PlanesToPixelsFn toPixels_;
    PlanesStoreFn store_;
    SampleScale scale_;
    SampleMaps maps_;
    std::vector<int16_t> luma_, chroma_;  // plain kernel: filter value of each sample
};

}  // namespace qv
