// Row kernels for the gray test, and the choice among them.
//
// The plain loop (ClassifyRowReference) is installed first; vector kernels
// that are built in and that the CPU runs override it, best last. Every kernel
// gives the same pixels as the plain loop, bit for bit, reads and writes only
// pixels [0, width) of the row, and handles any width.
#pragma once

#include <cstdint>

#include "filter/frame_processing.h"
#include "filter/threshold_table.h"

namespace qv {

// The thresholds in both forms the kernels read: table, 4096 int32 entries as
// built, and limits, kLumaCodes entries made from them by MakeGrayLimits.
struct Thresholds {
    const int32_t* table;
    const int16_t* limits;
};

inline Thresholds ThresholdsOf(const ThresholdState& state) { return {state.table, state.limits}; }

using ClassifyKernelFn = void (*)(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action);

// kNeon is aarch64's; the x86 kernels are x86's: at most one family is built.
enum class Kernel : uint8_t { kReference, kSse2, kAvx2, kNeon };
inline constexpr Kernel kKernels[] = {Kernel::kReference, Kernel::kSse2, Kernel::kAvx2, Kernel::kNeon};

// "reference", "sse2", "avx2", "neon".
const char* KernelName(Kernel kernel);

// Parses a name as KernelName gives it; false when it names no kernel.
bool ParseKernelName(const char* name, Kernel& kernel);

// Whether the kernel is built into this library, and whether the CPU and the
// operating system run it too.
bool KernelBuilt(Kernel kernel);
bool KernelAvailable(Kernel kernel);

// The kernel's function, or nullptr when it is not available.
ClassifyKernelFn KernelFunction(Kernel kernel);

// The best available kernel.
Kernel BestKernel();

// The kernel ProcessFrame and FilterFrame use by default. Chosen on first use,
// on any thread: the best available one, unless (native builds only) the
// environment variable QV_GRAY_KERNEL names an available kernel, which is then
// used instead.
Kernel ActiveKernel();

// ActiveKernel's function.
ClassifyKernelFn ActiveKernelFunction();

// Makes ProcessFrame and FilterFrame use kernel from now on (frames already
// running may finish with the previous one). Returns false, changing nothing,
// when the kernel is not available.
bool SelectKernel(Kernel kernel);

// Applies action to every pixel of the frame, row by row, with kernel.
void ClassifyAndRecolour(Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                         const Thresholds& thresholds, Recolour action, ClassifyKernelFn kernel);

// DrawCheckChart followed by ClassifyAndRecolour, pixel for pixel the same.
// Where rows lie at least width apart, chart pixels are written already
// judged: along a chart row the chroma rises with the column at one luminance,
// so the row splits into a gray stretch and a non-gray one.
void DrawCheckChartAndClassify(Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                               const Thresholds& thresholds, Recolour action, ClassifyKernelFn kernel);

// The filter's work on one frame, given its owner's state as last refreshed:
// in check mode the chart first, then every pixel judged and recoloured. Only
// reads state, and writes only pixels [0, width) of rows [0, height).
void FilterFrame(const ThresholdState& state, Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                 Recolour action, bool checkMode, ClassifyKernelFn kernel = ActiveKernelFunction());

}  // namespace qv
