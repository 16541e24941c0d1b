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

// The chart in parts, as a tiled host asks for it: every tiling of the square
// (tiles reaching past its edges and starting before it included) puts the
// same pixels where DrawCheckChart puts them in one piece, and touches nothing
// outside the square.
namespace {

struct Tiling {
    const char* name;
    int32_t size;               // side of the chart's square
    int32_t tileWidth, tileHeight;
    int32_t originX, originY;   // where the first tile starts, relative to the square (0 or before)
};

const Tiling kTilings[] = {
    {"one_tile", 37, 37, 37, 0, 0},
    {"uneven_tiles", 100, 23, 17, 0, 0},
    {"tiles_past_the_square", 64, 48, 40, -13, -7},
    {"one_pixel_tiles", 9, 1, 1, 0, 0},
    {"rows", 130, 130, 3, 0, 0},
    {"columns", 130, 5, 130, -2, 0},
    // A side above 2048: neighbouring columns share a chroma.
    {"wide_chart", 2100, 700, 300, -50, -1},
};

class CheckChartPartTest : public testing::TestWithParam<Tiling> {};

TEST_P(CheckChartPartTest, TilesMakeTheWholeChart) {
    const Tiling& t = GetParam();
    const Pixel sentinel{-7, 99, -99};
    // The canvas covers the square and a margin on every side, all sentinel.
    const int32_t margin = 16, side = t.size + 2 * margin;
    std::vector<Pixel> expected(static_cast<size_t>(side) * side, sentinel);
    qv::DrawCheckChart(expected.data() + margin * side + margin, t.size, t.size, side);
    std::vector<Pixel> actual(expected.size(), sentinel);
    for (int32_t top = t.originY; top < t.size; top += t.tileHeight) {
        for (int32_t left = t.originX; left < t.size; left += t.tileWidth) {
            // Each tile in a buffer of its own, as a host hands them out.
            std::vector<Pixel> tile(static_cast<size_t>(t.tileWidth) * t.tileHeight, sentinel);
            qv::DrawCheckChartPart(tile.data(), t.tileWidth, t.size, left, top, t.tileWidth, t.tileHeight);
            for (int32_t r = 0; r < t.tileHeight; ++r) {
                for (int32_t c = 0; c < t.tileWidth; ++c) {
                    const int32_t x = left + c + margin, y = top + r + margin;
                    if (x < 0 || y < 0 || x >= side || y >= side) continue;
                    const Pixel& p = tile[static_cast<size_t>(r) * t.tileWidth + c];
                    if (p.y == sentinel.y && p.cb == sentinel.cb && p.cr == sentinel.cr) continue;
                    actual[static_cast<size_t>(y) * side + x] = p;
                }
            }
        }
    }
    EXPECT_EQ(FirstDifference(expected, actual), "");
}

INSTANTIATE_TEST_SUITE_P(Tilings, CheckChartPartTest, testing::ValuesIn(kTilings),
                         [](const testing::TestParamInfo<Tiling>& info) { return std::string(info.param.name); });

// A 3-pixel chart worked by hand: rows at luma 4095, 4095 * 2 / 3 = 2730 and
// 4095 / 3 = 1365; columns at chroma 0, floor(2048 / 3) = 682 and
// floor(4096 / 3) = 1365. The part is the lower right 2 x 2.
TEST(CheckChartPart, WorkedThreePixelChart) {
    Pixel part[2 * 2];
    qv::DrawCheckChartPart(part, 2, 3, 1, 1, 2, 2);
    const int16_t expected[4][3] = {{2730, 682, 682}, {2730, 1365, 1365}, {1365, 682, 682}, {1365, 1365, 1365}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(part[i].y, expected[i][0]) << i;
        EXPECT_EQ(part[i].cb, expected[i][1]) << i;
        EXPECT_EQ(part[i].cr, expected[i][2]) << i;
    }
}

// Nothing to paint: an empty square, or a rectangle wholly outside it.
TEST(CheckChartPart, OutsideTheSquareTouchesNothing) {
    const Pixel sentinel{1, 2, 3};
    Pixel p[4] = {sentinel, sentinel, sentinel, sentinel};
    qv::DrawCheckChartPart(p, 2, 0, 0, 0, 2, 2);
    qv::DrawCheckChartPart(p, 2, 5, 5, 0, 2, 2);
    qv::DrawCheckChartPart(p, 2, 5, -2, 0, 2, 2);
    qv::DrawCheckChartPart(p, 2, 5, 0, 6, 2, 2);
    for (const Pixel& q : p) EXPECT_TRUE(q.y == 1 && q.cb == 2 && q.cr == 3);
}

}  // namespace
