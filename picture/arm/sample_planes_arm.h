// ARM vector kernels for whole sample planes: NEON, which every aarch64 CPU
// runs. They handle any count: whole blocks of eight samples in registers,
// the rest through the plain LinearMap code. Same contracts as the x86 ones
// (picture/x86/sample_planes_x86.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/pixel.h"
#include "picture/sample_maps.h"

namespace qv::arm {

// Bytes 1 or 2 per sample; see SampleConverter for the contracts.
template <int Bytes>
void ToPixelsNeon(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                  Pixel* pixels);
template <int Bytes>
size_t StoreChangedNeon(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                        uint8_t* cr);

}  // namespace qv::arm
