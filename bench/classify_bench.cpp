// Frame processing timed against in-place passes over the same frame.
//
// Every frame case times, in each iteration, two passes that read and write
// every pixel and then ProcessFrame on it (the frame is restored from a
// pristine copy between iterations, untimed). The reported time is
// ProcessFrame's. Counters:
//   vs_pass    its total time divided by that of a pixel-by-pixel pass, which
//              reads each pixel's three values and writes them back
//   vs_stream  its total time divided by that of a pass the compiler
//              vectorises, which moves the frame at the memory's full speed
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "filter/kernels.h"
#include "plugin/process_frame.h"
#include "filter/threshold_table.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Content { kRandom, kScene };

struct Size {
    int32_t width, height;
};

int16_t Clamp16(double v) { return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))); }

// Uniformly random luma 0..4095 and chroma within +-1680, which makes about
// half the pixels gray under the default sliders.
void FillRandom(std::vector<Pixel>& frame, std::mt19937& rng) {
    std::uniform_int_distribution<int> luma(0, 4095), chroma(-1680, 1680);
    for (Pixel& p : frame) {
        p.y = static_cast<int16_t>(luma(rng));
        p.cb = static_cast<int16_t>(chroma(rng));
        p.cr = static_cast<int16_t>(chroma(rng));
    }
}

// A street-like scene: a sky gradient, gray buildings with windows, a road,
// coloured cars and foliage, with sensor noise. Neighbouring pixels are alike
// and large areas are gray, as in footage.
void FillScene(std::vector<Pixel>& frame, Size size, std::mt19937& rng) {
    std::normal_distribution<double> noise(0, 18);
    const double w = size.width, h = size.height;
    for (int32_t r = 0; r < size.height; ++r) {
        const double v = r / h;
        for (int32_t c = 0; c < size.width; ++c) {
            const double u = c / w;
            double y, cb, cr;
            if (v < 0.35 - 0.1 * std::sin(u * 9)) {  // sky
                y = 2600 + 900 * v;
                cb = 420 - 500 * v;
                cr = -160 + 120 * v;
            } else if (v < 0.7) {  // buildings: gray concrete, darker windows, a red sign
                const bool window = std::fmod(u * 40, 1) < 0.5 && std::fmod(v * 30, 1) < 0.55;
                y = window ? 900 : 2100 + 400 * std::sin(u * 3);
                cb = window ? 60 : 12;
                cr = window ? 40 : -8;
                if (std::hypot(u - 0.3, v - 0.5) < 0.05) {
                    y = 1500;
                    cb = -300;
                    cr = 1400;
                }
            } else if (std::fmod(u * 7 + v, 1) < 0.25) {  // foliage
                y = 1300 + 500 * std::sin(u * 80 + v * 50);
                cb = -420;
                cr = -380;
            } else {  // road, with a few cars
                y = 1100 + 300 * (1 - v);
                cb = 4;
                cr = 6;
                if (std::hypot(u - 0.6, v - 0.85) < 0.06) {
                    y = 1900;
                    cb = 900;
                    cr = -200;
                }
            }
            Pixel& p = frame[static_cast<size_t>(r) * size.width + c];
            p.y = Clamp16(y + noise(rng));
            p.cb = Clamp16(cb + noise(rng));
            p.cr = Clamp16(cr + noise(rng));
        }
    }
}

const std::vector<Pixel>& Pristine(Size size, Content content) {
    static std::map<std::tuple<int32_t, int32_t, Content>, std::vector<Pixel>> frames;
    auto& frame = frames[{size.width, size.height, content}];
    if (frame.empty()) {
        frame.resize(static_cast<size_t>(size.width) * size.height);
        std::mt19937 rng(12345);
        if (content == Content::kRandom) {
            FillRandom(frame, rng);
        } else {
            FillScene(frame, size, rng);
        }
    }
    return frame;
}

// Reads each value of every pixel and writes it back, pixel by pixel. The
// volatile accesses keep one read and one write per value: the pass changes
// nothing, and the compiler would otherwise drop or merge them.
void PixelPass(Pixel* pixels, size_t count) {
    volatile Pixel* p = pixels;
    for (size_t i = 0; i < count; ++i) {
        const int16_t y = p[i].y, cb = p[i].cb, cr = p[i].cr;
        p[i].y = y;
        p[i].cb = cb;
        p[i].cr = cr;
    }
}

// Reads and writes every pixel once, in place, changing nothing, in whole
// vector registers: the memory's speed.
void StreamPass(Pixel* pixels, size_t count) {
    auto* words = reinterpret_cast<uint16_t*>(pixels);
    uint16_t key = 0;
    benchmark::DoNotOptimize(key);
    for (size_t i = 0; i < count * 3; ++i) words[i] ^= key;
    benchmark::ClobberMemory();
}

void BM_Frame(benchmark::State& state, Size size, Content content, std::array<int32_t, 4> checks, qv::Kernel kernel) {
    if (!qv::plugin::staticFilter.UseKernel(kernel)) {
        state.SkipWithError((std::string(qv::KernelName(kernel)) + " is not available here").c_str());
        return;
    }
    const std::vector<Pixel>& pristine = Pristine(size, content);
    std::vector<Pixel> frame = pristine;
    int32_t sliders[3] = {50, 50, 10};
    FilterTable record{};
    record.sliderValues = sliders;
    record.checkValues = checks.data();
    FrameInfo info{};
    info.pixels = frame.data();
    info.width = size.width;
    info.height = size.height;
    info.pitch = size.width;
    ProcessFrame(&record, &info);  // builds the table outside the timing

    double processSeconds = 0, passSeconds = 0, streamSeconds = 0;
    for (auto _ : state) {
        std::memcpy(frame.data(), pristine.data(), frame.size() * sizeof(Pixel));
        const auto t0 = Clock::now();
        StreamPass(frame.data(), frame.size());
        const auto t1 = Clock::now();
        PixelPass(frame.data(), frame.size());
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(ProcessFrame(&record, &info));
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        const double seconds = std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(seconds);
        processSeconds += seconds;
        passSeconds += std::chrono::duration<double>(t2 - t1).count();
        streamSeconds += std::chrono::duration<double>(t1 - t0).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["vs_pass"] = processSeconds / passSeconds;
    state.counters["vs_stream"] = processSeconds / streamSeconds;
    state.counters["pass_ms"] = 1e3 * passSeconds / iterations;
    state.counters["stream_ms"] = 1e3 * streamSeconds / iterations;
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(frame.size()) * 1e-6 *
                                                    static_cast<double>(state.iterations()) / processSeconds);
    qv::plugin::staticFilter.UseKernel(qv::BestKernel());
}

void BM_TableRebuild(benchmark::State& state, std::array<int32_t, 3> sliders, bool drag) {
    int32_t table[qv::kThresholdEntries];
    static int16_t limits[qv::kLumaCodes];
    int32_t curve = sliders[0];
    for (auto _ : state) {
        // A drag moves the curve slider one step per rebuild, as a user does.
        if (drag) curve = curve >= 100 ? 0 : curve + 1;
        qv::BuildThresholdTable(curve, sliders[1], sliders[2], table);
        qv::MakeGrayLimits(table, limits);
        benchmark::DoNotOptimize(table);
        benchmark::DoNotOptimize(limits);
    }
}

struct Behaviour {
    const char* name;
    std::array<int32_t, 4> checks;  // nonGrayWhite, makeGray, grayBlack, checkMode
};

const int registered = [] {
    const Behaviour behaviours[] = {
        {"none", {0, 0, 0, 0}},          {"non_gray_white", {1, 0, 0, 0}}, {"make_gray", {0, 1, 0, 0}},
        {"make_gray_white", {1, 1, 0, 0}}, {"gray_black", {0, 0, 1, 0}},   {"mask", {1, 0, 1, 0}},
        {"check_mode_mask", {1, 0, 1, 1}},
    };
    const std::pair<const char*, Size> sizes[] = {{"1920x1080", {1920, 1080}}, {"3840x2160", {3840, 2160}}};
    const std::pair<const char*, Content> contents[] = {{"random", Content::kRandom}, {"scene", Content::kScene}};
    for (const auto& [sizeName, size] : sizes) {
        for (const auto& [contentName, content] : contents) {
            for (const Behaviour& b : behaviours) {
                for (qv::Kernel kernel : qv::kKernels) {
                    const std::string name = std::string("Frame/") + sizeName + "/" + contentName + "/" + b.name + "/" +
                                             qv::KernelName(kernel);
                    benchmark::RegisterBenchmark(name.c_str(), BM_Frame, size, content, b.checks, kernel)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond)
                        // A fixed count: with every box off the timed part is
                        // next to nothing, and a minimum time would take ages.
                        ->Iterations(size.width > 1920 ? 15 : 40);
                }
            }
        }
    }
    const std::pair<const char*, std::array<int32_t, 3>> tables[] = {
        // curve 48: e close to 1 but not 1, nearly every entry distinct, the slowest found.
        {"defaults", {50, 50, 10}}, {"strength100", {50, 100, 500}}, {"curve0", {0, 50, 10}}, {"curve48", {48, 50, 10}},
        {"out_of_range", {INT32_MAX, INT32_MAX, INT32_MIN}}};
    for (const auto& [name, sliders] : tables) {
        benchmark::RegisterBenchmark((std::string("TableRebuild/") + name).c_str(), BM_TableRebuild, sliders, false)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("TableRebuild/curve_drag", BM_TableRebuild, std::array<int32_t, 3>{50, 50, 10}, true)
        ->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
