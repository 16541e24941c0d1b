// What the filter assumes of the machine, checked where it compiles: every
// file that relies on one of these includes this header. The build states the
// same (cmake/QvCompileOptions.cmake), and pins the floating-point options the
// code cannot check: no contraction of a * b + c into a fused multiply-add.
#pragma once

#include <bit>
#include <cfloat>
#include <limits>

// Little-endian: the machines qv_gray is built and tested for (x86, arm64).
// The vector kernels load two-byte samples and pixels as little-endian lanes,
// and the emulated Windows CPU shares little-endian memory with its host; the
// plain code reads and writes bytes in a stated order. Big-endian builds are
// refused (cmake/QvCompileOptions.cmake; docs/arm64.md says what is missing).
static_assert(std::endian::native == std::endian::little,
              "qv_gray supports little-endian machines only (see docs/arm64.md)");

// The threshold table and the frei0r conversion's estimates are defined by
// IEEE 754 single and double roundings, each operation rounded to its own type.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "qv_gray assumes IEEE 754 float and double");
static_assert(FLT_EVAL_METHOD == 0,
              "qv_gray assumes float and double arithmetic at their own precision (on 32-bit x86: -msse2 -mfpmath=sse)");
#if defined(__FAST_MATH__)
#error "qv_gray must not be built with -ffast-math: its results depend on exact IEEE 754 roundings"
#endif
