// Every kernel a face's frames run, chosen once from the one CPU probe: the
// row kernel of the gray test, the 8-bit R'G'B' loops and the Y'CbCr plane
// kernels. A FrameFilter fills its set once when made; the free conversion
// functions of picture/rgb.h use one set for the process. Each entry starts
// as the plain code and is overridden by each vector kernel whose flags are
// all present, best last; every entry gives the plain code's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/classify.h"
#include "filter/cpu.h"
#include "filter/kernels.h"
#include "filter/pixel.h"
#include "picture/sample_maps.h"

namespace qv {

// Packed RGBA bytes to pixels for count, a multiple of step, pixels, settled
// where single precision allows; the others' indices go to doubtful (see
// picture/rgb_exact.h). Needs round-to-nearest.
using RgbaConvertFn = size_t (*)(const uint8_t* rgba, size_t count, bool bt709, Pixel* pixels, uint16_t* doubtful);
// out = in but every colourless pixel as its gray, count a multiple of step.
using StoreColourlessFn = void (*)(const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out);
// out = in but the changed colourless pixels as their gray, count a multiple of
// step; nonzero when some changed pixel is not colourless.
using StoreChangedRunFn = uint32_t (*)(const Pixel* before, const Pixel* after, size_t count, const uint8_t* in,
                                       uint8_t* out);
// Y'CbCr planes, one kernel per sample size (1 or 2 bytes): see SampleConverter.
using PlanesToPixelsFn = void (*)(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                  size_t count, Pixel* pixels);
using PlanesStoreFn = size_t (*)(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                                 uint8_t* cr);

// The Y'CbCr plane kernels, in rising order (kNeon is aarch64's, the others x86's).
enum class SampleKernel : uint8_t { kReference, kSse41, kAvx2, kNeon };
inline constexpr SampleKernel kSampleKernels[] = {SampleKernel::kReference, SampleKernel::kSse41,
                                                  SampleKernel::kAvx2, SampleKernel::kNeon};

// "reference", "sse41", "avx2", "neon".
const char* SampleKernelName(SampleKernel kernel);
// Whether the kernel is built in, and whether it is and cpuFlags holds what it needs.
bool SampleKernelBuilt(SampleKernel kernel);
bool SampleKernelAvailable(SampleKernel kernel, uint32_t cpuFlags = CpuFlags());
// The best available kernel.
SampleKernel BestSampleKernel(uint32_t cpuFlags = CpuFlags());

// The 8-bit R'G'B' loops, in rising order.
enum class RgbaLoops : uint8_t { kPlain, kAvx2, kAvx512, kNeon };
inline constexpr RgbaLoops kRgbaLoops[] = {RgbaLoops::kPlain, RgbaLoops::kAvx2, RgbaLoops::kAvx512,
                                           RgbaLoops::kNeon};
// "plain", "avx2", "avx512", "neon".
const char* RgbaLoopsName(RgbaLoops loops);
bool RgbaLoopsAvailable(RgbaLoops loops, uint32_t cpuFlags = CpuFlags());

struct KernelSet {
    Kernel rowKernel;
    ClassifyKernelFn classify;

    RgbaLoops rgbaLoops;
    RgbaConvertFn rgbaConvert;  // nullptr: the plain loop
    size_t rgbaConvertStep;
    StoreColourlessFn storeColourless;  // nullptr: the plain loop
    size_t storeColourlessStep;
    StoreChangedRunFn storeChanged;  // nullptr: the plain loop
    size_t storeChangedStep;

    SampleKernel sampleKernel;
    PlanesToPixelsFn planesToPixels[2];  // by bytes per sample - 1
    PlanesStoreFn planesStore[2];
};

// The best of each for cpuFlags.
KernelSet SelectKernels(uint32_t cpuFlags = CpuFlags());

// The set with one choice replaced; false, changing nothing, when that
// kernel does not run with cpuFlags (tests and benchmarks pick each).
bool UseRowKernel(KernelSet& set, Kernel kernel, uint32_t cpuFlags = CpuFlags());
bool UseSampleKernel(KernelSet& set, SampleKernel kernel, uint32_t cpuFlags = CpuFlags());
bool UseRgbaLoops(KernelSet& set, RgbaLoops loops, uint32_t cpuFlags = CpuFlags());

// The set the free functions of picture/rgb.h and picture/sample_planes.h
// use: SelectKernels() once for the process.
const KernelSet& ProcessKernels();

}  // namespace qv
