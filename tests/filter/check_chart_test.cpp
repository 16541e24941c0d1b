// Check mode through ProcessFrame, with every kernel, against its definition:
// the chart painted, then every pixel judged by the plain loop. The chart's
// pixels are written already judged where rows lie apart, so the cases cover
// chart rows that are all gray, all non-gray and split, thresholds at or below
// zero, rising and falling tables, every recolouring, frames wider and taller
// than the chart, and pitches that keep rows apart, reverse them or overlap them.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "filter/frame.h"
#include "filter/kernels.h"
#include "filter/threshold_table.h"
#include "plugin/process_frame.h"
#include "tests/plugin/host_call.h"

namespace {

struct Case {
    const char* name;
    int32_t width, height, pitch;  // a negative pitch puts row 0 last in memory
    int32_t sliders[3];
};

const Case kCases[] = {
    {"wide_defaults", 301, 97, 305, {50, 50, 10}},
    {"tall_defaults", 83, 260, 83, {50, 50, 10}},
    // 2048 / n whole: many rows have a threshold that some column's chroma meets exactly.
    {"power_of_two_side", 256, 256, 260, {50, 50, 10}},
    {"power_of_two_height", 400, 128, 400, {40, 100, 0}},
    {"square_every_row_gray", 128, 128, 131, {50, 100, 500}},
    {"negative_tolerance", 200, 150, 200, {30, 60, -500}},
    {"rising_table", 160, 120, 170, {70, -80, 40}},
    {"flat_table", 99, 99, 99, {50, 0, 700}},
    {"saturated_table", 64, 40, 64, {INT32_MAX, INT32_MAX, INT32_MAX}},
    {"lowest_sliders", 64, 40, 64, {INT32_MIN, INT32_MIN, INT32_MIN}},
    {"reversed_rows", 150, 90, -156, {50, 50, 10}},
    // Rows below the chart, padded or reversed: each must be found through the pitch.
    {"tall_padded_rows", 83, 260, 91, {50, 50, 10}},
    {"tall_reversed_rows", 70, 190, -77, {40, 100, 0}},
    {"tall_reversed_unpadded_rows", 64, 130, -64, {60, 80, 20}},
    {"overlapping_rows", 120, 60, 70, {50, 50, 10}},
    {"one_column", 1, 9, 1, {50, 50, 10}},
    {"one_row", 17, 1, 17, {50, 50, 10}},
};

struct Buffer {
    std::vector<Pixel> pixels;
    ptrdiff_t origin;  // index of row 0, column 0
};

Buffer RandomFrame(const Case& k, std::mt19937& rng) {
    const ptrdiff_t span = static_cast<ptrdiff_t>(k.height - 1) * (k.pitch < 0 ? -k.pitch : k.pitch) + k.width;
    Buffer b{std::vector<Pixel>(static_cast<size_t>(span)), k.pitch < 0 ? span - k.width : 0};
    std::uniform_int_distribution<int> luma(-50, 4150), chroma(-2500, 2500);
    for (Pixel& p : b.pixels) {
        p = Pixel{static_cast<int16_t>(luma(rng)), static_cast<int16_t>(chroma(rng)), static_cast<int16_t>(chroma(rng))};
    }
    return b;
}

std::string FirstDifference(const std::vector<Pixel>& expected, const std::vector<Pixel>& actual) {
    for (size_t i = 0; i < expected.size(); ++i) {
        const Pixel& e = expected[i];
        const Pixel& a = actual[i];
        if (e.y != a.y || e.cb != a.cb || e.cr != a.cr) {
            return "pixel " + std::to_string(i) + ": expected (" + std::to_string(e.y) + ", " + std::to_string(e.cb) +
                   ", " + std::to_string(e.cr) + "), got (" + std::to_string(a.y) + ", " + std::to_string(a.cb) +
                   ", " + std::to_string(a.cr) + ")";
        }
    }
    return "";
}

class CheckChartTest : public testing::TestWithParam<Case> {};

TEST_P(CheckChartTest, SameAsChartPaintedThenEveryPixelJudged) {
    const Case& k = GetParam();
    qv::Filter& filter = qv::plugin::staticFilter;
    const qv::Kernel saved = filter.kernel();
    std::mt19937 rng(static_cast<unsigned>(k.width * 7919 + k.height));
    const Buffer frame = RandomFrame(k, rng);
    int32_t sliders[3] = {k.sliders[0], k.sliders[1], k.sliders[2]};
    for (unsigned bits = 0; bits < 8; ++bits) {
        int32_t checks[4] = {static_cast<int32_t>(bits & 1), static_cast<int32_t>(bits >> 1 & 1),
                             static_cast<int32_t>(bits >> 2 & 1), 1};
        std::vector<Pixel> expected = frame.pixels;
        int32_t table[qv::kThresholdEntries];
        qv::BuildThresholdTable(sliders, table);
        qv::DrawCheckChart(expected.data() + frame.origin, k.width, k.height, k.pitch);
        qv::RecolourFrameReference(expected.data() + frame.origin, k.width, k.height, k.pitch, table,
                                   qv::plugin::SettingsFromHost(sliders, checks).recolour);
        for (qv::Kernel kernel : qv::kKernels) {
            if (!filter.UseKernel(kernel)) continue;
            std::vector<Pixel> actual = frame.pixels;
            ASSERT_EQ(qvtest::CallProcessFrame(sliders, checks, actual.data() + frame.origin, k.width, k.height, k.pitch), 1);
            EXPECT_EQ(FirstDifference(expected, actual), "")
                << qv::KernelName(kernel) << ", checks " << checks[0] << " " << checks[1] << " " << checks[2];
        }
    }
    filter.UseKernel(saved);
}

INSTANTIATE_TEST_SUITE_P(Frames, CheckChartTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
