/*
 * Chooses the filter's kernels from the CPU flags and from what this build compiled in. It covers
 * three kinds: the row classifier, the converters between Y'CbCr planes and pixels, and the RGBA
 * vector loops. For each kind, a kernel is available only when it was built and the CPU has every
 * flag it needs. The Use* functions install a kind into a KernelSet only when that check passes,
 * and otherwise return false and leave the set as it was. SelectKernels takes the last available
 * choice of each kind, and the process-wide set is chosen once when the library loads.
 */
#include "picture/kernel_set.h"

#include "picture/rgb_exact.h"
#include "picture/sample_planes.h"

#if QV_HAVE_X86_SAMPLES
#include "picture/x86/sample_planes_x86.h"
#endif
#if QV_HAVE_NEON_SAMPLES
#include "picture/arm/sample_planes_arm.h"
#endif

namespace qv {
namespace {

// Flags a sample kernel needs: the SSE4.1 converters also need SSSE3.
uint32_t SampleNeeds(SampleKernel kernel) {
    switch (kernel) {
        case SampleKernel::kReference: return 0;
        case SampleKernel::kSse41: return kCpuSse41 | kCpuSsse3;
        case SampleKernel::kAvx2: return kCpuAvx2;
        case SampleKernel::kNeon: return kCpuNeon;
    }
    return 0;
}

// The vector loops multiply and add with FMA.
uint32_t RgbaNeeds(RgbaLoops loops) {
    switch (loops) {
        case RgbaLoops::kPlain: return 0;
        // AVX-512 also needs AVX2 and FMA, because its store step runs the AVX2 loop.
        case RgbaLoops::kAvx2: return kCpuAvx2 | kCpuFma;
        case RgbaLoops::kAvx512: return kCpuAvx2 | kCpuFma | kCpuAvx512;
        case RgbaLoops::kNeon: return kCpuNeon;
    }
    return 0;
}

bool RgbaLoopsBuilt(RgbaLoops loops) {
    switch (loops) {
        case RgbaLoops::kPlain: return true;
        case RgbaLoops::kAvx2:
        // Both x86 loop kinds hang on one build switch.
        case RgbaLoops::kAvx512: return QV_HAVE_X86_RGB;
        case RgbaLoops::kNeon: return QV_HAVE_NEON_RGB;
    }
    return false;
}

}  // namespace

const char* SampleKernelName(SampleKernel kernel) {
    switch (kernel) {
        case SampleKernel::kReference: return "reference";
        case SampleKernel::kSse41: return "sse41";
        case SampleKernel::kAvx2: return "avx2";
        case SampleKernel::kNeon: return "neon";
    }
    return "?";
}

bool SampleKernelBuilt(SampleKernel kernel) {
    switch (kernel) {
        case SampleKernel::kReference: return true;
        case SampleKernel::kSse41:
        case SampleKernel::kAvx2: return QV_HAVE_X86_SAMPLES;
        case SampleKernel::kNeon: return QV_HAVE_NEON_SAMPLES;
    }
    return false;
}

bool SampleKernelAvailable(SampleKernel kernel, uint32_t cpuFlags) {
    // Every needed flag must be present. For example, needs AVX2|FMA with flags holding only AVX2
    // leaves the FMA bit in needs & ~cpuFlags, so the result is false.
    return SampleKernelBuilt(kernel) && (SampleNeeds(kernel) & ~cpuFlags) == 0;
}

SampleKernel BestSampleKernel(uint32_t cpuFlags) {
    SampleKernel best = SampleKernel::kReference;
    for (SampleKernel k : kSampleKernels) {
        // The last available kernel wins, so with SSE4.1 and AVX2 both present AVX2 is chosen.
        if (SampleKernelAvailable(k, cpuFlags)) best = k;  // listed in rising order
    }
    return best;
}

const char* RgbaLoopsName(RgbaLoops loops) {
    switch (loops) {
        case RgbaLoops::kPlain: return "plain";
        case RgbaLoops::kAvx2: return "avx2";
        case RgbaLoops::kAvx512: return "avx512";
        case RgbaLoops::kNeon: return "neon";
    }
    return "?";
}

bool RgbaLoopsAvailable(RgbaLoops loops, uint32_t cpuFlags) {
    return RgbaLoopsBuilt(loops) && (RgbaNeeds(loops) & ~cpuFlags) == 0;
}

bool UseRowKernel(KernelSet& set, Kernel kernel, uint32_t cpuFlags) {
    // A kernel that cannot run leaves the set unchanged.
    if (!KernelRuns(kernel, cpuFlags)) return false;
    set.rowKernel = kernel;
    set.classify = KernelFunction(kernel);
    return true;
}

bool UseSampleKernel(KernelSet& set, SampleKernel kernel, uint32_t cpuFlags) {
    if (!SampleKernelAvailable(kernel, cpuFlags)) return false;
    set.sampleKernel = kernel;
    switch (kernel) {
#if QV_HAVE_X86_SAMPLES
        case SampleKernel::kSse41:
            set.planesToPixels[0] = x86::ToPixelsSse41<1>, set.planesToPixels[1] = x86::ToPixelsSse41<2>;
            set.planesStore[0] = x86::StoreChangedSse41<1>, set.planesStore[1] = x86::StoreChangedSse41<2>;
            break;
        case SampleKernel::kAvx2:
            set.planesToPixels[0] = x86::ToPixelsAvx2<1>, set.planesToPixels[1] = x86::ToPixelsAvx2<2>;
            set.planesStore[0] = x86::StoreChangedAvx2<1>, set.planesStore[1] = x86::StoreChangedAvx2<2>;
            break;
#endif
#if QV_HAVE_NEON_SAMPLES
        case SampleKernel::kNeon:
            set.planesToPixels[0] = arm::ToPixelsNeon<1>, set.planesToPixels[1] = arm::ToPixelsNeon<2>;
            set.planesStore[0] = arm::StoreChangedNeon<1>, set.planesStore[1] = arm::StoreChangedNeon<2>;
            break;
#endif
        // Reached by kReference, because SampleKernelAvailable already rejected kernels that were
        // not built. Index 0 serves one-byte samples and index 1 two-byte samples.
        default:
            set.planesToPixels[0] = PlanesToPixelsPlain<1>, set.planesToPixels[1] = PlanesToPixelsPlain<2>;
            set.planesStore[0] = PlanesStorePlain<1>, set.planesStore[1] = PlanesStorePlain<2>;
            break;
    }
    return true;
}

bool UseRgbaLoops(KernelSet& set, RgbaLoops loops, uint32_t cpuFlags) {
    if (!RgbaLoopsAvailable(loops, cpuFlags)) return false;
    set.rgbaLoops = loops;
    // Cleared first, so a kind without its own loop (plain, or NEON's store) keeps nullptr with
    // step 1; a step is the pixels per vector pass.
    set.rgbaConvert = nullptr;
    set.storeColourless = nullptr;
    set.storeChanged = nullptr;
    set.rgbaConvertStep = set.storeColourlessStep = set.storeChangedStep = 1;
    switch (loops) {
#if QV_HAVE_X86_RGB
        case RgbaLoops::kAvx2:
            set.rgbaConvert = x86::ConvertRunAvx2, set.rgbaConvertStep = 8;
            set.storeColourless = x86::StoreColourlessRunAvx2, set.storeColourlessStep = 8;
            set.storeChanged = x86::StoreRunAvx2, set.storeChangedStep = 8;
            break;
        case RgbaLoops::kAvx512:
            set.rgbaConvert = x86::ConvertRunAvx512, set.rgbaConvertStep = 16;
            set.storeColourless = x86::StoreColourlessRunAvx512, set.storeColourlessStep = 16;
            // The AVX-512 choice stores with the AVX2 loop, eight pixels at a time.
            set.storeChanged = x86::StoreRunAvx2, set.storeChangedStep = 8;
            break;
#endif
#if QV_HAVE_NEON_RGB
        case RgbaLoops::kNeon:
            set.rgbaConvert = arm::ConvertRunNeon, set.rgbaConvertStep = 8;
            set.storeColourless = arm::StoreColourlessRunNeon, set.storeColourlessStep = 8;
            break;
#endif
        default: break;
    }
    return true;
}

KernelSet SelectKernels(uint32_t cpuFlags) {
    KernelSet set{};
    UseRowKernel(set, BestKernel(cpuFlags), cpuFlags);
    UseSampleKernel(set, BestSampleKernel(cpuFlags), cpuFlags);
    // Same rule as BestSampleKernel: the last available entry of kRgbaLoops is taken.
    RgbaLoops best = RgbaLoops::kPlain;
    for (RgbaLoops loops : kRgbaLoops) {
        if (RgbaLoopsAvailable(loops, cpuFlags)) best = loops;
    }
    UseRgbaLoops(set, best, cpuFlags);
    return set;
}

namespace {
// Chosen as the library loads (no function-local static: its guard would need
// the C++ runtime, which the plug-ins do not link).
const KernelSet processKernels = SelectKernels();
}  // namespace

// The same set, chosen when the library loaded, on every call.
const KernelSet& ProcessKernels() { return processKernels; }

}  // namespace qv
