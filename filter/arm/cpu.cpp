// The CPU probe on aarch64: Advanced SIMD (NEON) is part of the architecture,
// so every aarch64 CPU has it and there is nothing to ask.
#include "filter/cpu.h"

namespace qv {

uint32_t DetectedCpuFlags() { return kCpuNeon; }

}  // namespace qv
