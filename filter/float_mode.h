// The one floating-point guard of the tree. The threshold build, the double
// R'G'B' formulas and the vector R'G'B' loops rely on round-to-nearest
// without flush-to-zero, whatever mode the host process left: for its
// lifetime this sets that mode (SSE's MXCSR and x87's rounding on x86,
// aarch64's FPCR) where the caller's differs, and restores the caller's
// afterwards. It calls no C library function, so the DLL can use it.
// WebAssembly has one mode and nothing to set.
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
    uint32_t savedSse_ = 0;
    uint16_t savedX87_ = 0;
    uint64_t savedFpcr_ = 0;
    bool changed_ = false;
};

}  // namespace qv
