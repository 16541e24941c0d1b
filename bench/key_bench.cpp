// The key's cost: one 1920 x 1080 RGBA frame through FrameFilter::FilterRgb
// with the mask's boxes, without the key, with the two-level key and with a
// soft one, in one run (compare the three, not the absolute times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "picture/frame.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

void Keyed(benchmark::State& state) {
    std::vector<uint8_t> in(static_cast<size_t>(kWidth) * kHeight * 4), out(in.size());
    uint32_t seed = 1;
    for (size_t i = 0; i < in.size(); i += 4) {
        seed = seed * 1664525u + 1013904223u;
        const int base = static_cast<int>(seed >> 24), spread = static_cast<int>(seed >> 8 & 31);
        in[i] = static_cast<uint8_t>(base);
        in[i + 1] = static_cast<uint8_t>(base + spread > 255 ? 255 : base + spread);
        in[i + 2] = static_cast<uint8_t>(base > spread ? base - spread : 0);
        in[i + 3] = 255;
    }
    qv::FrameFilter* filter = qv::FrameFilter::Create();
    qv::Settings s = qv::DefaultSettings();
    s.recolour = qv::RecolourFromBoxes(true, false, true);
    qv::RgbFrame frame{};
    frame.format = qv::Rgba8(qv::Matrix::kBt601);
    frame.in = in.data();
    frame.out = out.data();
    frame.inStride = frame.outStride = kWidth * 4;
    frame.region = {0, 0, kWidth, kHeight};
    frame.picture = {kWidth, kHeight};
    frame.key = state.range(0) < 0 ? qv::AlphaKey::kNone : qv::AlphaKey::kGray;
    frame.keySoftness = static_cast<int32_t>(state.range(0) < 0 ? 0 : state.range(0));
    for (auto _ : state) {
        filter->FilterRgb(s, frame);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    qv::FrameFilter::Destroy(filter);
}

}  // namespace

// -1: no key; 0: the two-level key; 20: a soft key.
BENCHMARK(Keyed)->Name("FilterRgb/mask_1080p_key_softness")->Arg(-1)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
