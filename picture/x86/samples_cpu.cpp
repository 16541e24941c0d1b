#include "picture/x86/sample_planes_x86.h"

namespace qv::x86 {

// GCC's and clang's check includes the operating system's saving of the YMM registers (XCR0).
bool SamplesCpuHasAvx2() { return __builtin_cpu_supports("avx2") != 0; }

bool SamplesCpuHasSse41() { return __builtin_cpu_supports("sse4.1") != 0 && __builtin_cpu_supports("ssse3") != 0; }

}  // namespace qv::x86
