// Whole-plane sample conversions of one 1920x1080 frame, per kernel and depth:
// into pixels, and back after the filter painted every pixel (the mask) or
// changed none (every box off).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "picture/sample_planes.h"

namespace {

constexpr size_t kSamples = 1920 * 1080;

// Three planes back to back, each kSamples samples of 1 byte (depth 8) or 2 bytes (deeper), plus
// room for the converted pixels.
struct Frame {
    std::vector<uint8_t> planes;
    std::vector<Pixel> pixels;
    int bytes;
    Frame(int depth) : planes(3 * kSamples * (depth > 8 ? 2 : 1)), pixels(kSamples), bytes(depth > 8 ? 2 : 1) {
        std::mt19937 random(1);
        // The mask keeps samples within the depth, e.g. 0..1023 at 10 bits.
        const uint32_t mask = (1u << depth) - 1;
        for (size_t i = 0; i < 3 * kSamples; ++i) {
            const uint32_t v = random() & mask;
            // Two-byte samples are stored low byte first.
            planes[i * bytes] = static_cast<uint8_t>(v);
            if (bytes == 2) planes[i * bytes + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    // Plane p starts p * kSamples * bytes bytes in, e.g. plane 2 at 2 * 1920 * 1080 * 2 at 16
    // bits.
    uint8_t* Plane(int p) { return planes.data() + p * kSamples * bytes; }
};

void ToPixels(benchmark::State& state) {
    // range(0) is the kernel number 0, 1 or 2 from ArgsProduct.
    const auto kernel = static_cast<qv::SampleKernel>(state.range(0));
    const int depth = static_cast<int>(state.range(1));
    if (!qv::SampleKernelAvailable(kernel)) return state.SkipWithError("kernel not available here");
    const qv::SampleConverter convert(depth, qv::ScaleFor(depth, qv::Range::kLimited), kernel);
    Frame f(depth);
    for (auto _ : state) {
        convert.ToPixels(f.Plane(0), f.Plane(1), f.Plane(2), kSamples, f.pixels.data());
        benchmark::DoNotOptimize(f.pixels.data());
    }
    state.SetLabel(qv::SampleKernelName(kernel));
}

// range(2): 1 the mask (every pixel black or white with neutral chroma), 0 nothing changed.
void StoreChanged(benchmark::State& state) {
    const auto kernel = static_cast<qv::SampleKernel>(state.range(0));
    const int depth = static_cast<int>(state.range(1));
    if (!qv::SampleKernelAvailable(kernel)) return state.SkipWithError("kernel not available here");
    const qv::SampleConverter convert(depth, qv::ScaleFor(depth, qv::Range::kLimited), kernel);
    Frame f(depth);
    // Each iteration stores into a fresh copy of these planes, made with the timer paused, so
    // every store starts from the same unchanged frame.
    const std::vector<uint8_t> pristine = f.planes;
    convert.ToPixels(f.Plane(0), f.Plane(1), f.Plane(2), kSamples, f.pixels.data());
    if (state.range(2)) {
        // Every third pixel white (4095), the rest black, chroma 0.
        for (size_t i = 0; i < kSamples; ++i) f.pixels[i] = {static_cast<int16_t>(i % 3 ? 0 : 4095), 0, 0};
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.planes = pristine;
        state.ResumeTiming();
        benchmark::DoNotOptimize(convert.StoreChanged(f.pixels.data(), kSamples, f.Plane(0), f.Plane(1), f.Plane(2)));
    }
    state.SetLabel(qv::SampleKernelName(kernel));
}

// Three kernels by three depths: nine cases.
BENCHMARK(ToPixels)->ArgsProduct({{0, 1, 2}, {8, 10, 16}})->Unit(benchmark::kMicrosecond);
// The same nine, each with and without the mask: eighteen cases.
BENCHMARK(StoreChanged)->ArgsProduct({{0, 1, 2}, {8, 10, 16}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
