// The row kernels for the gray test, and the choice among them.
//
// The plain loop (ClassifyRowReference, filter/classify.h) comes first; each vector kernel that
// is built in and whose instruction sets CpuFlags() holds overrides it, best
// last. Every kernel gives the same pixels as the plain loop, bit for bit,
// reads and writes only pixels [0, width) of the row, and handles any width.
#pragma once

#include <cstdint>

#include "filter/classify.h"
#include "filter/cpu.h"

namespace qv {

// In rising order.
enum class Kernel : uint8_t { kReference, kSse2, kAvx2 };
inline constexpr Kernel kKernels[] = {Kernel::kReference, Kernel::kSse2, Kernel::kAvx2};

// "reference", "sse2", "avx2".
const char* KernelName(Kernel kernel);

// The CpuFlag bits the kernel needs.
uint32_t KernelNeeds(Kernel kernel);

// Whether the kernel is built into this library.
bool KernelBuilt(Kernel kernel);

// Whether it is built and cpuFlags holds what it needs.
bool KernelRuns(Kernel kernel, uint32_t cpuFlags = CpuFlags());

// The kernel's function, or nullptr when it is not built.
ClassifyKernelFn KernelFunction(Kernel kernel);

// The best kernel that runs with cpuFlags.
Kernel BestKernel(uint32_t cpuFlags = CpuFlags());

}  // namespace qv
