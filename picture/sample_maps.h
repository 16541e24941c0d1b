// The exact integer mappings between Y'CbCr samples and the filter's scale
// that the plane kernels compute (picture/sample_planes.h), as plain data the
// kernels of every instruction set include.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/pixel.h"
#include "picture/sample_scale.h"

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

// Sample i of a plane of Bytes (1, or 2 little-endian) bytes per sample.
template <int Bytes>
inline int32_t LoadSample(const uint8_t* plane, size_t i) {
    if constexpr (Bytes == 1) {
        return plane[i];
    } else {
        return plane[2 * i] | plane[2 * i + 1] << 8;
    }
}

template <int Bytes>
inline void StoreSample(uint8_t* plane, size_t i, int32_t v) {
    if constexpr (Bytes == 1) {
        plane[i] = static_cast<uint8_t>(v);
    } else {
        plane[2 * i] = static_cast<uint8_t>(v);
        plane[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// SampleScale's mappings through maps, sample by sample: the arithmetic the
// vector kernels do, in plain code.
int16_t LumaIn(const SampleMaps& maps, int32_t sample);
int16_t ChromaIn(const SampleMaps& maps, int32_t sample);
int32_t LumaOut(const SampleMaps& maps, int16_t y);
int32_t ChromaOut(const SampleMaps& maps, int16_t c);

// The plane kernels' contract in plain code over SampleMaps, for Bytes 1 or 2
// per sample: the kernel set's entries where no vector kernel runs, and the
// vector kernels' tails.
template <int Bytes>
void PlanesToPixelsPlain(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                         Pixel* pixels);
template <int Bytes>
size_t PlanesStorePlain(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                        uint8_t* cr);

// One choice of a plane kernel's template: Refine, depths above 12 bits
// (several samples share a filter value; black, white and neutral keep theirs
// alone), and Narrow, lumaIn's and chromaIn's products fitting 32 bits.
template <bool RefineChoice, bool NarrowChoice>
struct MapsTag {
    static constexpr bool kRefine = RefineChoice;
    static constexpr bool kNarrow = NarrowChoice;
};

// Returns run(the MapsTag of maps): every vector plane kernel's entry.
template <class Run>
inline auto ForMaps(const SampleMaps& maps, const Run& run) {
    const bool refine = maps.maxSample > 4095, narrow = maps.lumaIn.narrow && maps.chromaIn.narrow;
    if (refine) return narrow ? run(MapsTag<true, true>{}) : run(MapsTag<true, false>{});
    return narrow ? run(MapsTag<false, true>{}) : run(MapsTag<false, false>{});
}

}  // namespace qv
