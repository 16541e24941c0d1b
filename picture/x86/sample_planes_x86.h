// x86 vector kernels for whole sample planes, one file per instruction set,
// each compiled with its own flags. They handle any count: whole blocks of
// four (SSE4.1) or eight (AVX2) samples in registers, the rest through the plain LinearMap code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/pixel.h"
#include "picture/sample_maps.h"

#if defined(_MSC_VER) && !defined(__clang__)
#define QV_SAMPLES_INLINE __forceinline
#else
#define QV_SAMPLES_INLINE inline __attribute__((always_inline))
#endif

namespace qv::x86 {

// Bytes 1 or 2 per sample; see SampleConverter for the contracts.
template <int Bytes>
void ToPixelsSse41(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                   Pixel* pixels);
template <int Bytes>
size_t StoreChangedSse41(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                         uint8_t* cr);
template <int Bytes>
void ToPixelsAvx2(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                  Pixel* pixels);
template <int Bytes>
size_t StoreChangedAvx2(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                        uint8_t* cr);

}  // namespace qv::x86
