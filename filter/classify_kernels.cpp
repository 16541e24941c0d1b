#include "filter/classify_kernels.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if QV_HAVE_SSE2_KERNEL || QV_HAVE_AVX2_KERNEL
#include "filter/x86/classify_x86.h"
#endif
#if QV_HAVE_NEON_KERNEL
#include "filter/arm/classify_arm.h"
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

// The built function of an available kernel.
ClassifyKernelFn FunctionOf(Kernel kernel) {
    switch (kernel) {
#if QV_HAVE_SSE2_KERNEL
        case Kernel::kSse2: return x86::ClassifyRowSse2;
#endif
#if QV_HAVE_AVX2_KERNEL
        case Kernel::kAvx2: return x86::ClassifyRowAvx2;
#endif
#if QV_HAVE_NEON_KERNEL
        case Kernel::kNeon: return arm::ClassifyRowNeon;
#endif
        default: return ClassifyRowReferenceKernel;
    }
}

// The active kernel, or kUnchosen until the first frame (or SelectKernel)
// chooses it. Any thread may choose: every choice made without SelectKernel
// is the same, so a race between two of them stores the same value twice.
constexpr int kUnchosen = -1;
std::atomic<int> activeKernel{kUnchosen};

Kernel Choose() {
    Kernel kernel = BestKernel();
#if !defined(_WIN32)
    // A developer's override for tests and measurements; the shipping Windows
    // library reads no environment.
    Kernel forced;
    const char* name = std::getenv("QV_GRAY_KERNEL");
    if (name && ParseKernelName(name, forced) && KernelAvailable(forced)) kernel = forced;
#endif
    return kernel;
}

}  // namespace

const char* KernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::kReference: return "reference";
        case Kernel::kSse2: return "sse2";
        case Kernel::kAvx2: return "avx2";
        case Kernel::kNeon: return "neon";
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
        case Kernel::kNeon: return QV_HAVE_NEON_KERNEL;
    }
    return false;
}

bool KernelAvailable(Kernel kernel) {
    if (!KernelBuilt(kernel)) return false;
#if QV_HAVE_AVX2_KERNEL
    if (kernel == Kernel::kAvx2) return x86::CpuHasAvx2();
#endif
    // SSE2 is part of the baseline every x86 build compiles for, NEON of every aarch64 one.
    return true;
}

ClassifyKernelFn KernelFunction(Kernel kernel) {
    return KernelAvailable(kernel) ? FunctionOf(kernel) : nullptr;
}

Kernel BestKernel() {
    Kernel best = Kernel::kReference;
    for (Kernel k : kKernels) {
        if (KernelAvailable(k)) best = k;  // listed in rising order
    }
    return best;
}

Kernel ActiveKernel() {
    int kernel = activeKernel.load(std::memory_order_relaxed);
    if (kernel == kUnchosen) {
        kernel = static_cast<int>(Choose());
        int expected = kUnchosen;
        if (!activeKernel.compare_exchange_strong(expected, kernel, std::memory_order_relaxed)) kernel = expected;
    }
    return static_cast<Kernel>(kernel);
}

bool SelectKernel(Kernel kernel) {
    if (!KernelAvailable(kernel)) return false;
    activeKernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
    return true;
}

ClassifyKernelFn ActiveKernelFunction() { return FunctionOf(ActiveKernel()); }

void ClassifyAndRecolour(Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                         const Thresholds& thresholds, Recolour action, ClassifyKernelFn kernel) {
    if (width <= 0 || action.TouchesNothing()) return;
    for (int32_t r = 0; r < height; ++r) {
        kernel(pixels + static_cast<ptrdiff_t>(r) * pitch, width, thresholds, action);
    }
}

}  // namespace qv
