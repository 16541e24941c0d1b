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
#include "picture/sample_scale.h"
#include "filter/pixel.h"

namespace qv {

// floor((a * x + b) / d) over a bounded range of x, as integers only:
//   out = (((clamp(x, lo, hi) + bias) * mul + add) >> shift) + offset
// with a 64-bit product. MakeSampleMaps chooses mul, add and shift so that the
// result is exact over the whole range (no rounding error can reach the next
// integer; where d is a power of two there is none), and lo, hi so that
// clamping changes no sample the caller keeps.
struct LinearMap {
    int32_t lo, hi, bias;
    uint32_t mul;
    uint64_t add;
    uint32_t shift;
    int32_t offset;
    bool narrow;  // the largest (u * mul + add) fits 32 bits

    int32_t operator()(int32_t x) const {
        const int32_t c = x < lo ? lo : x > hi ? hi : x;
        const uint64_t u = static_cast<uint32_t>(c + bias);
        return static_cast<int32_t>((u * mul + add) >> shift) + offset;
    }
};

// The four mappings of SampleScale as LinearMaps, and the samples the vector
// kernels compare with. lumaIn and chromaIn take samples (clamped to
// maxSample) to the filter scale before the refinement at black, white and
// neutral; lumaOut and chromaOut take filter values back before the clamp to
// 0 .. maxSample.
struct SampleMaps {
    LinearMap lumaIn, chromaIn, lumaOut, chromaOut;
    int32_t black, white, neutral, maxSample;
};

SampleMaps MakeSampleMaps(const SampleScale& scale);

// SampleScale's mappings through maps, sample by sample: the arithmetic the
// vector kernels do, in plain code.
int16_t LumaIn(const SampleMaps& maps, int32_t sample);
int16_t ChromaIn(const SampleMaps& maps, int32_t sample);
int32_t LumaOut(const SampleMaps& maps, int16_t y);
int32_t ChromaOut(const SampleMaps& maps, int16_t c);

enum class SampleKernel : uint8_t { kReference, kSse41, kAvx2 };
inline constexpr SampleKernel kSampleKernels[] = {SampleKernel::kReference, SampleKernel::kSse41,
                                                  SampleKernel::kAvx2};

// "reference", "sse41", "avx2".
const char* SampleKernelName(SampleKernel kernel);

// Whether the kernel is built in, and whether it is and cpuFlags (filter/cpu.h)
// holds the instruction sets it needs.
bool SampleKernelBuilt(SampleKernel kernel);
bool SampleKernelAvailable(SampleKernel kernel, uint32_t cpuFlags = CpuFlags());

// The best available kernel.
SampleKernel BestSampleKernel(uint32_t cpuFlags = CpuFlags());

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
    SampleScale scale_;
    SampleMaps maps_;
    std::vector<int16_t> luma_, chroma_;  // plain kernel: filter value of each sample
};

}  // namespace qv
