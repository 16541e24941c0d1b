// ARM vector kernels. NEON (Advanced SIMD) is part of every aarch64 CPU, so
// the kernel needs no compile flags of its own (arm/cpu.cpp reports it as
// kCpuNeon, which QV_GRAY_CPU can mask); it lives in a file of its own,
// beside the x86 ones, with their signature.
#pragma once

#include "filter/classify.h"

namespace qv::arm {

// Eight pixels at a time, deinterleaved into y, cb and cr registers by the
// load and interleaved again by the store; the tail goes through the plain loop.
void ClassifyRowNeon(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action);

}  // namespace qv::arm
