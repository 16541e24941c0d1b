// The frei0r plug-in's update of a 1920x1080 RGBA frame as a mask, and its
// parts one 1024-pixel run at a time, beside a plain copy of the frame.
// Counter vs_copy: the case's time divided by a memcpy of the same frame,
// measured alternately in the same iterations. Debian's invert0r, timed the
// same way, sets the scale that scripts/bench-frei0r compares against.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "filter/kernels.h"
#include "frei0r/instance.h"
#include "picture/rgb.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kCount = size_t{kWidth} * kHeight;
constexpr size_t kRun = 1024;

// Blocks of one colour with noise, a third of them near gray: like a test
// pattern or footage, not white noise.
std::vector<uint8_t> Frame() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), noise(-6, 6), kind(0, 2);
    std::vector<uint8_t> rgba(kCount * 4);
    for (uint32_t by = 0; by < kHeight; by += 60) {
        for (uint32_t bx = 0; bx < kWidth; bx += 120) {
            int base[3] = {byte(rng), byte(rng), byte(rng)};
            if (kind(rng) == 0) base[1] = base[2] = base[0];
            for (uint32_t y = by; y < by + 60; ++y) {
                for (uint32_t x = bx; x < bx + 120; ++x) {
                    uint8_t* p = &rgba[(size_t{y} * kWidth + x) * 4];
                    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::clamp(base[k] + noise(rng), 0, 255));
                    p[3] = 255;
                }
            }
        }
    }
    return rgba;
}

template <class Body>
void Timed(benchmark::State& state, Body body) {
    const std::vector<uint8_t> in = Frame();
    std::vector<uint8_t> out(in.size());
    double copy = 0, work = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        body(in.data(), out.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        copy += std::chrono::duration<double>(t1 - t0).count();
        work += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["vs_copy"] = work / copy;
}

void BM_UpdateMask(benchmark::State& state) {
    const std::unique_ptr<qv::frei0r::Instance, void (*)(qv::frei0r::Instance*)> instance(
        qv::frei0r::Instance::Create(kWidth, kHeight), qv::frei0r::Instance::Destroy);
    instance->SetParam(qv::kFirstCheckParam + qv::kNonGrayWhite, 1);
    instance->SetParam(qv::kFirstCheckParam + qv::kGrayBlack, 1);
    Timed(state, [&](const uint8_t* in, uint8_t* out) { instance->Update(in, out); });
}

// Debian's invert0r (package frei0r-plugins), the trivial frei0r filter
// scripts/bench-frei0r compares with, loaded as a host would.
void BM_Invert0r(benchmark::State& state) {
    void* so = dlopen("/usr/lib/frei0r-1/invert0r.so", RTLD_NOW | RTLD_LOCAL);
    if (so == nullptr) {
        state.SkipWithError("invert0r.so not installed (frei0r-plugins)");
        return;
    }
    using Construct = void* (*)(unsigned, unsigned);
    using Update = void (*)(void*, double, const uint32_t*, uint32_t*);
    using Destruct = void (*)(void*);
    const auto construct = reinterpret_cast<Construct>(dlsym(so, "f0r_construct"));
    const auto update = reinterpret_cast<Update>(dlsym(so, "f0r_update"));
    const auto destruct = reinterpret_cast<Destruct>(dlsym(so, "f0r_destruct"));
    void* instance = construct(kWidth, kHeight);
    Timed(state, [&](const uint8_t* in, uint8_t* out) {
        update(instance, 0, reinterpret_cast<const uint32_t*>(in), reinterpret_cast<uint32_t*>(out));
    });
    destruct(instance);
    dlclose(so);
}

void BM_ToPixels(benchmark::State& state) {
    static Pixel pixels[kRun];
    Timed(state, [&](const uint8_t* in, uint8_t*) {
        for (size_t at = 0; at < kCount; at += kRun) {
            qv::RgbToPixels(in + 4 * at, kRun, 4, 255, qv::Matrix::kBt601, pixels);
            benchmark::DoNotOptimize(pixels);
        }
    });
}

// The store outside check mode: every pixel painted black or white, as a mask.
void BM_StoreMask(benchmark::State& state) {
    static Pixel pixels[kRun];
    for (size_t i = 0; i < kRun; ++i) pixels[i] = i % 3 ? Pixel{0, 0, 0} : Pixel{4095, 0, 0};
    Timed(state, [&](const uint8_t* in, uint8_t* out) {
        for (size_t at = 0; at < kCount; at += kRun) {
            qv::StoreColourlessRgba8(pixels, kRun, qv::Matrix::kBt601, in + 4 * at, out + 4 * at);
        }
    });
}

}  // namespace

BENCHMARK(BM_UpdateMask)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Invert0r)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToPixels)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreMask)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
