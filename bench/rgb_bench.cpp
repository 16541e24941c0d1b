// The R'G'B' conversions of picture/rgb.h against the double formulas of
// picture/rgb_reference.h, on one 1920x1080 picture of random colours, in the
// layouts the faces use. Each iteration runs both, one after the other, so
// the counter vs_reference (this conversion's time over the formulas') stays
// meaningful on a busy machine; the reported time is the conversion's own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "picture/rgb.h"
#include "picture/rgb_reference.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kCount = 1920 * 1080;

template <class Sample>
std::vector<Sample> RandomSamples(int channels) {
    std::mt19937 random(3);
    std::vector<Sample> samples(kCount * channels);
    for (Sample& s : samples) s = static_cast<Sample>(random() & 0xFF);
    return samples;
}

template <class Fast, class Reference>
void Paired(benchmark::State& state, Fast fast, Reference reference) {
    double fastSeconds = 0, referenceSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        reference();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        fast();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double seconds = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(seconds);
        fastSeconds += seconds;
        referenceSeconds += std::chrono::duration<double>(t1 - t0).count();
    }
    state.counters["vs_reference"] = fastSeconds / referenceSeconds;
    state.counters["reference_ms"] = 1e3 * referenceSeconds / static_cast<double>(state.iterations());
}

// Into pixels: qv-gray's 8-bit PNG samples (RGB in 16-bit words) and the
// page's and frei0r's RGBA bytes.
template <class Sample, int Channels>
void ToPixels(benchmark::State& state) {
    const std::vector<Sample> samples = RandomSamples<Sample>(Channels);
    std::vector<Pixel> pixels(kCount);
    Paired(
        state, [&] { qv::RgbToPixels(samples.data(), kCount, Channels, 255, qv::Matrix::kBt601, pixels.data()); },
        [&] { qv::RgbToPixelsReference(samples.data(), kCount, Channels, 255, qv::Matrix::kBt601, pixels.data()); });
    state.SetLabel(qv::RgbaLoopName());
}

// Back after the mask: every pixel black or white.
template <class Sample, int Channels>
void StoreMask(benchmark::State& state) {
    std::vector<Sample> samples = RandomSamples<Sample>(Channels);
    std::vector<Pixel> before(kCount), after(kCount);
    qv::RgbToPixels(samples.data(), kCount, Channels, 255, qv::Matrix::kBt601, before.data());
    for (size_t i = 0; i < kCount; ++i) after[i] = {static_cast<int16_t>(i % 3 ? 0 : 4095), 0, 0};
    std::vector<Sample> out(samples.size());
    Paired(
        state,
        [&] { qv::StoreChangedRgb(before.data(), after.data(), kCount, Channels, 255, qv::Matrix::kBt601, out.data()); },
        [&] {
            qv::StoreChangedRgbReference(before.data(), after.data(), kCount, Channels, 255, qv::Matrix::kBt601,
                                         out.data());
        });
}

BENCHMARK(ToPixels<uint16_t, 3>)->Name("ToPixels/png_rgb8")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ToPixels<uint8_t, 4>)->Name("ToPixels/rgba_bytes")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StoreMask<uint16_t, 3>)->Name("StoreMask/png_rgb8")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StoreMask<uint8_t, 4>)->Name("StoreMask/rgba_bytes")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
