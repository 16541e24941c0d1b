/*
 * Maps each Kernel to its name, needed CPU flags and row function, and picks among them.
 * KernelFunction gives nullptr for kernels not compiled in, so KernelBuilt and KernelRuns report
 * them as unusable.
 */
#include "filter/kernels.h"

#if QV_HAVE_SSE2_KERNEL || QV_HAVE_AVX2_KERNEL
#include "filter/x86/classify_x86.h"
#endif

namespace qv {

namespace {

// Adapts the plain loop to the kernel signature by passing only the threshold table.
void ClassifyRowReferenceKernel(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    ClassifyRowReference(row, width, thresholds.table, action);
}

}  // namespace

const char* KernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::kReference: return "reference";
        case Kernel::kSse2: return "sse2";
        case Kernel::kAvx2: return "avx2";
    }
    return "?";
}

uint32_t KernelNeeds(Kernel kernel) {
    switch (kernel) {
        case Kernel::kReference: return 0;
        case Kernel::kSse2: return kCpuSse2;
        case Kernel::kAvx2: return kCpuSse2 | kCpuAvx2;  // its tails go to the SSE2 kernel
    }
    return 0;
}

ClassifyKernelFn KernelFunction(Kernel kernel) {
    switch (kernel) {
        case Kernel::kReference: return ClassifyRowReferenceKernel;
#if QV_HAVE_SSE2_KERNEL
        case Kernel::kSse2: return x86::ClassifyRowSse2;
#endif
#if QV_HAVE_AVX2_KERNEL
        case Kernel::kAvx2: return x86::ClassifyRowAvx2;
#endif
        default: return nullptr;
    }
}

bool KernelBuilt(Kernel kernel) { return KernelFunction(kernel) != nullptr; }

bool KernelRuns(Kernel kernel, uint32_t cpuFlags) {
    // Every needed bit must be in cpuFlags: AVX2 with only kCpuSse2 set leaves kCpuAvx2 unmatched,
    // giving false.
    return KernelBuilt(kernel) && (KernelNeeds(kernel) & ~cpuFlags) == 0;
}

Kernel BestKernel(uint32_t cpuFlags) {
    Kernel best = Kernel::kReference;
    // kKernels rises, so the last kernel that runs wins; reference always runs, so it is the
    // fallback.
    for (Kernel k : kKernels) {
        if (KernelRuns(k, cpuFlags)) best = k;
    }
    return best;
}

}  // namespace qv
