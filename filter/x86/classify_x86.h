// x86 vector kernels for the gray test. Each kernel lives in a
// file of its own, compiled for its instruction set; nothing else may be
// compiled with those flags, so no code outside the kernel can use them.
#pragma once

#include "filter/classify.h"

// For the small helpers of a kernel's inner loop, which must not become calls.
#if defined(_MSC_VER) && !defined(__clang__)
#define QV_ALWAYS_INLINE __forceinline
#else
#define QV_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace qv::x86 {

// Eight pixels at a time (three 16-byte registers); the tail goes through the plain loop.
void ClassifyRowSse2(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action);

// Sixteen pixels at a time; a tail of eight or more goes through ClassifyRowSse2.
void ClassifyRowAvx2(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action);

}  // namespace qv::x86
