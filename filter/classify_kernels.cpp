#include "filter/classify_kernels.h"

#include <cstddef>
#include <cstdlib>

#if QV_HAVE_SSE2_KERNEL || QV_HAVE_AVX2_KERNEL
#include "filter/x86/classify_x86.h"
#endif

namespace qv {
namespace {

// The DLL links no C runtime beyond what the compiler itself emits, so no strcmp.
bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

void ClassifyRowReferenceKernel(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    ClassifyRowReference(row, width, thresholds.table, action);
}

bool chosen = false;
Kernel activeKernel = Kernel::kReference;
ClassifyKernelFn activeFunction = ClassifyRowReferenceKernel;

void Install(Kernel kernel) {
    activeKernel = kernel;
    activeFunction = KernelFunction(kernel);
    chosen = true;
}

void Choose() {
    Kernel kernel = BestKernel();
#if !defined(_WIN32)
    // A developer's override for tests and measurements; the shipping Windows
    // library reads no environment.
    Kernel forced;
    const char* name = std::getenv("QV_GRAY_KERNEL");
    if (name && ParseKernelName(name, forced) && KernelAvailable(forced)) kernel = forced;
#endif
    Install(kernel);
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

bool ParseKernelName(const char* name, Kernel& kernel) {
    for (Kernel k : kKernels) {
        if (SameText(name, KernelName(k))) {
            kernel = k;
            return true;
        }
    }
    return false;
}

bool KernelBuilt(Kernel kernel) {
    switch (kernel) {
        case Kernel::kReference: return true;
        case Kernel::kSse2: return QV_HAVE_SSE2_KERNEL;
        case Kernel::kAvx2: return QV_HAVE_AVX2_KERNEL;
    }
    return false;
}

bool KernelAvailable(Kernel kernel) {
    if (!KernelBuilt(kernel)) return false;
#if QV_HAVE_AVX2_KERNEL
    if (kernel == Kernel::kAvx2) return x86::CpuHasAvx2();
#endif
    // SSE2 is part of the baseline every x86 build compiles for.
    return true;
}

ClassifyKernelFn KernelFunction(Kernel kernel) {
    if (!KernelAvailable(kernel)) return nullptr;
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

Kernel BestKernel() {
    Kernel best = Kernel::kReference;
    for (Kernel k : kKernels) {
        if (KernelAvailable(k)) best = k;  // listed in rising order
    }
    return best;
}

Kernel ActiveKernel() {
    if (!chosen) Choose();
    return activeKernel;
}

bool SelectKernel(Kernel kernel) {
    if (!KernelAvailable(kernel)) return false;
    Install(kernel);
    return true;
}

ClassifyKernelFn ActiveKernelFunction() {
    if (!chosen) Choose();
    return activeFunction;
}

void ClassifyAndRecolour(Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                         const Thresholds& thresholds, Recolour action, ClassifyKernelFn kernel) {
    if (width <= 0 || action.TouchesNothing()) return;
    for (int32_t r = 0; r < height; ++r) {
        kernel(pixels + static_cast<ptrdiff_t>(r) * pitch, width, thresholds, action);
    }
}

}  // namespace qv
