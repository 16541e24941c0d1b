// The one floating-point guard of the tree. The threshold build, the double
// R'G'B' formulas and the vector R'G'B' loops rely on round-to-nearest
// without flush-to-zero, whatever mode the host process left: for its
// lifetime this sets that mode (SSE's MXCSR on x86, the FPCR on aarch64)
// where the caller's differs, and restores the caller's afterwards. It calls
// no C library function, so the DLL can use it. x87 is left alone: every
// build does its floating point in SSE (cmake/QvCompileOptions.cmake), and
// the C library's rounding functions on x86-64 follow MXCSR. WebAssembly has
// one mode and nothing to set.
#pragma once

#include <cstdint>

namespace qv {

class NearestRounding {
public:
    NearestRounding();
    ~NearestRounding();
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    [[maybe_unused]] uint32_t savedSse_ = 0;
    [[maybe_unused]] uint64_t savedFpcr_ = 0;
    [[maybe_unused]] bool changed_ = false;
};

}  // namespace qv
