/*
 * Drives the frame callback end to end through qvtest::CallProcessFrame, with the fixture holding
 * slider and check values as the host would, and checks the pixels it leaves behind. The tests
 * cover the outcome of every combination of the three recolour boxes, the strictly-below gray rule
 * out to the int16 extremes, saturated sliders, the check chart drawn by the fourth box, pitch and
 * size handling, and independence from the rounding mode. Some also read staticFilter's threshold
 * table to confirm it is rebuilt on each call.
 */
#include "plugin/process_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <random>
#include <vector>

#include "filter/threshold_table.h"
#include "tests/plugin/host_call.h"

// Defined outside the anonymous namespace so that EXPECT_EQ and gtest's printer can find them for
// Pixel.
bool operator==(const Pixel& a, const Pixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }
void PrintTo(const Pixel& p, std::ostream* os) { *os << "(" << p.y << ", " << p.cb << ", " << p.cr << ")"; }

namespace {

// The two outputs of the two-level mask: gray pixels become kBlack and the others kWhite, both
// with chroma zeroed.
constexpr Pixel kBlack{0, 0, 0};
constexpr Pixel kWhite{4095, 0, 0};

// Calls the callback as the host does: a filter record pointing at host-owned values.
class ProcessFrameTest : public testing::Test {
protected:
    // The third slider becomes the table's entry at luminance 4095, as the refresh test checks;
    // tests change these values between calls.
    int32_t sliders[3] = {50, 50, 10};
    // Box order is nonGrayWhite, makeGray, grayBlack, check chart, as SetChecks writes them.
    int32_t checks[4] = {0, 0, 0, 0};

    int32_t Run(Pixel* pixels, int32_t width, int32_t height, int32_t pitch) {
        return qvtest::CallProcessFrame(sliders, checks, pixels, width, height, pitch);
    }

    // One row of pixels, processed in place; returns the result.
    std::vector<Pixel> RunRow(std::vector<Pixel> row) {
        // Width and pitch are both the row length and height is 1, so every pixel lies inside the
        // frame.
        EXPECT_EQ(Run(row.data(), static_cast<int32_t>(row.size()), 1, static_cast<int32_t>(row.size())), 1);
        return row;
    }

    void SetChecks(int32_t nonGrayWhite, int32_t makeGray, int32_t grayBlack, int32_t checkMode = 0) {
        checks[0] = nonGrayWhite;
        checks[1] = makeGray;
        checks[2] = grayBlack;
        checks[3] = checkMode;
    }
};

// With the default sliders entry 0 is 2057 and entry 4095 is 10.
constexpr Pixel kGray{4095, 0, 9};
// Both have luminance 4095, whose threshold is 10: chroma 9 is below it and so gray, while 10
// equals it and is not.
constexpr Pixel kNotGray{4095, 0, 10};

TEST_F(ProcessFrameTest, ActionForEveryCheckCombination) {
    // Values other than exactly 1 count as off.
    struct Case {
        int32_t nonGrayWhite, makeGray, grayBlack;
        Pixel gray, notGray;
    };
    // From the cases: nonGrayWhite turns non-gray pixels white, makeGray zeroes a gray pixel's
    // chroma but keeps its luminance, and grayBlack paints gray pixels black, taking precedence
    // over makeGray.
    const Pixel grayKept = kGray, grayStripped{4095, 0, 0}, notGrayKept = kNotGray;
    // The last rows use 65537 and 257, whose low 16 and low 8 bits equal 1, so reading only part
    // of a check value would wrongly turn a box on.
    const Case cases[] = {
        {0, 0, 0, grayKept, notGrayKept},     {1, 0, 0, grayKept, kWhite},
        {0, 1, 0, grayStripped, notGrayKept}, {1, 1, 0, grayStripped, kWhite},
        {0, 0, 1, kBlack, notGrayKept},       {1, 0, 1, kBlack, kWhite},
        {0, 1, 1, kBlack, notGrayKept},       {1, 1, 1, kBlack, kWhite},
        {2, 2, 2, grayKept, notGrayKept},     {-1, -1, -1, grayKept, notGrayKept},
        {2, 1, -1, grayStripped, notGrayKept}, {1, 65537, 0, grayKept, kWhite},
        {0, 0, 257, grayKept, notGrayKept},   {0, 1, INT32_MIN, grayStripped, notGrayKept},
    };
    for (const Case& c : cases) {
        SetChecks(c.nonGrayWhite, c.makeGray, c.grayBlack);
        SCOPED_TRACE(testing::Message() << "nonGrayWhite " << c.nonGrayWhite << ", makeGray " << c.makeGray
                                        << ", grayBlack " << c.grayBlack);
        EXPECT_EQ(RunRow({kGray, kNotGray}), (std::vector<Pixel>{c.gray, c.notGray}));
    }
}

TEST_F(ProcessFrameTest, GrayIsStrictlyBelowTheThresholdOfTheLuminance) {
    SetChecks(1, 0, 1);  // two-level mask
    struct Case {
        Pixel in;
        bool gray;
    };
    // The cases show a pixel is gray when both |cb| and |cr| are below the entry for its
    // luminance: (4095, -9, 9) is gray at threshold 10, while (4095, -12, 3) is not, since 12 is
    // not below 10.
    const Case cases[] = {
        {{4095, 0, 9}, true},       {{4095, 0, 10}, false},      {{4095, -12, 3}, false},
        {{4095, -9, 9}, true},      {{4095, 9, -10}, false},     {{0, 2056, -2056}, true},
        {{0, 0, -2057}, false},     {{0, -2057, 0}, false},      {{2048, 1032, 1032}, true},
        {{2048, 0, 1033}, false},   {{188, 1962, 0}, true},      {{189, 1962, 0}, false},
        // Luminance outside 0..4095 is judged with the nearest end of the table.
        {{4096, 0, 9}, true},       {{4096, 0, 10}, false},      {{32767, 9, 9}, true},
        {{32767, 0, 10}, false},    {{-1, 2056, 0}, true},       {{-1, 2057, 0}, false},
        {{-32768, 0, 2056}, true},  {{-32768, 0, 2057}, false},
        // Chroma at the int16 extremes: magnitude 32767 and 32768.
        {{0, 32767, 0}, false},     {{0, 0, -32768}, false},     {{-32768, -32768, -32768}, false},
        {{32767, 32767, 32767}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel (" << c.in.y << ", " << c.in.cb << ", " << c.in.cr << ")");
        EXPECT_EQ(RunRow({c.in})[0], c.gray ? kBlack : kWhite);
    }
}

TEST_F(ProcessFrameTest, ExtremeThresholdsFromOutOfRangeSliders) {
    SetChecks(1, 0, 1);
    const std::vector<Pixel> row = {{0, -32768, -32768}, {4095, 32767, 0}, {2000, 0, 0}};
    sliders[0] = 50, sliders[1] = INT32_MAX, sliders[2] = INT32_MAX;  // every threshold saturates high
    // Even chroma -32768, of magnitude 32768, falls below a saturated threshold, so all three
    // pixels turn black.
    EXPECT_EQ(RunRow(row), (std::vector<Pixel>{kBlack, kBlack, kBlack}));
    sliders[1] = 0, sliders[2] = 0;  // every threshold 0: nothing is gray
    EXPECT_EQ(RunRow(row), (std::vector<Pixel>{kWhite, kWhite, kWhite}));
    sliders[1] = 0, sliders[2] = INT32_MIN;
    // With the tolerance at INT32_MIN every pixel still comes out white: no chroma magnitude is
    // below the resulting thresholds.
    EXPECT_EQ(RunRow(row), (std::vector<Pixel>{kWhite, kWhite, kWhite}));
}

TEST_F(ProcessFrameTest, EveryBoxOffLeavesTheFrameAndRefreshesTheTable) {
    std::mt19937 rng(1234);
    std::vector<Pixel> frame(97 * 13);
    for (Pixel& p : frame) {
        p = Pixel{static_cast<int16_t>(rng()), static_cast<int16_t>(rng()), static_cast<int16_t>(rng())};
    }
    const std::vector<Pixel> original = frame;
    // None of these check values is exactly 1, so every box is off, the check chart included.
    const int32_t variants[][4] = {{0, 0, 0, 0}, {2, 3, 4, 5}, {-1, 0, 0, 0}};
    int32_t tolerance = 11;
    for (const auto& v : variants) {
        SetChecks(v[0], v[1], v[2], v[3]);
        // A new tolerance each pass gives a new table, so each call must rebuild it exactly once,
        // as counted by builds, even though no pixel changes.
        sliders[2] = tolerance++;
        const uint64_t builds = qv::plugin::staticFilter.thresholds().builds;
        EXPECT_EQ(Run(frame.data(), 97, 13, 97), 1);
        EXPECT_EQ(frame, original);
        EXPECT_EQ(qv::plugin::staticFilter.thresholds().builds, builds + 1);
        EXPECT_EQ(qv::plugin::staticFilter.thresholds().table[4095], sliders[2]);
    }
}

TEST_F(ProcessFrameTest, CheckChartOnA640By480Frame) {
    SetChecks(0, 0, 0, 1);
    const int32_t width = 640, height = 480;
    const Pixel untouched{1234, -567, 89};
    std::vector<Pixel> frame(width * height, untouched);
    EXPECT_EQ(Run(frame.data(), width, height, width), 1);
    // The chart fills the left height-by-height square: row r gets luminance (height - r) * 4095 /
    // height and column c gets cb = cr = c * 2048 / height, truncated; at (240, 240) that is
    // 2047.5, stored as 2047, and 1024.
    auto at = [&](int r, int c) { return frame[r * width + c]; };
    EXPECT_EQ(at(0, 0), (Pixel{4095, 0, 0}));
    EXPECT_EQ(at(479, 0), (Pixel{8, 0, 0}));          // 4095 / 480
    EXPECT_EQ(at(0, 479), (Pixel{4095, 2043, 2043}));  // 479 * 2048 / 480
    EXPECT_EQ(at(479, 479), (Pixel{8, 2043, 2043}));
    EXPECT_EQ(at(240, 240), (Pixel{2047, 1024, 1024}));
    EXPECT_EQ(at(1, 1), (Pixel{4086, 4, 4}));  // 479 * 4095 / 480 = 4086.4, 2048 / 480 = 4.27
    for (int r = 0; r < height; ++r) {
        for (int c = 480; c < width; ++c) ASSERT_EQ(at(r, c), untouched) << "row " << r << ", column " << c;
    }
}

TEST_F(ProcessFrameTest, CheckChartIsClassifiedLikeTheRestOfTheFrame) {
    SetChecks(1, 0, 1, 1);
    // The chart overwrites this input before classification, so its own strong chroma plays no
    // part.
    std::vector<Pixel> frame(1, Pixel{100, 2000, -2000});
    EXPECT_EQ(Run(frame.data(), 1, 1, 1), 1);  // chart pixel (4095, 0, 0) is gray at threshold 10
    EXPECT_EQ(frame[0], kBlack);

    SetChecks(0, 0, 0, 1);
    frame[0] = Pixel{100, 2000, -2000};
    Run(frame.data(), 1, 1, 1);
    EXPECT_EQ(frame[0], (Pixel{4095, 0, 0}));

    // Under the mask the default chart splits along its diagonal (the default curve is linear).
    SetChecks(1, 0, 1, 1);
    const int32_t n = 64;
    std::vector<Pixel> square(n * n);
    Run(square.data(), n, n, n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // The chart formula again, with the threshold read back from the table this call
            // built.
            const int64_t y = (n - r) * 4095 / n, chroma = c * 2048 / n;
            const bool gray = chroma < qv::plugin::staticFilter.thresholds().table[y];
            ASSERT_EQ(square[r * n + c], gray ? kBlack : kWhite) << "row " << r << ", column " << c;
        }
    }
    // Bottom-left has luminance 63 and chroma 0, below its positive threshold; top-right has
    // luminance 4095, threshold 10, and chroma 63 * 2048 / 64 = 2016.
    EXPECT_EQ(square[(n - 1) * n], kBlack);
    EXPECT_EQ(square[n - 1], kWhite);
}

TEST_F(ProcessFrameTest, PixelsBeyondTheWidthOfEachRowAreNeverTouched) {
    const int32_t width = 5, height = 3, pitch = 8;
    const Pixel guard{-7777, 7777, -7777};
    // Columns 5 to 7 of each row and four pixels past the last row are guards; with every box on,
    // each pixel inside must come out black or white.
    std::vector<Pixel> frame(pitch * height + 4, guard);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) frame[r * pitch + c] = Pixel{static_cast<int16_t>(100 * c), 0, 0};
    }
    SetChecks(1, 1, 1, 1);
    EXPECT_EQ(Run(frame.data(), width, height, pitch), 1);
    for (size_t i = 0; i < frame.size(); ++i) {
        const bool inside = i < static_cast<size_t>(pitch * height) && static_cast<int>(i % pitch) < width;
        if (!inside) {
            EXPECT_EQ(frame[i], guard) << "pixel " << i;
        } else {
            EXPECT_TRUE(frame[i] == kBlack || frame[i] == kWhite) << "pixel " << i;
        }
    }
}

TEST_F(ProcessFrameTest, EmptyAndNegativeSizesProcessNothing) {
    SetChecks(1, 0, 1, 1);
    const Pixel guard{-7777, 7777, -7777};
    // Zero and negative widths and heights, INT32_MIN included, must still return 1 and write
    // nothing, with pitch fixed at 4.
    const int32_t sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {-1, 5}, {5, -1}, {-3, -3}, {INT32_MIN, 2}, {2, INT32_MIN}};
    for (const auto& s : sizes) {
        std::vector<Pixel> frame(16, guard);
        EXPECT_EQ(Run(frame.data(), s[0], s[1], 4), 1);
        EXPECT_EQ(frame, std::vector<Pixel>(16, guard)) << "width " << s[0] << ", height " << s[1];
    }
}

TEST_F(ProcessFrameTest, EachPixelIsJudgedOnItsOwnValues) {
    // A painted pixel does not change how its neighbours are judged.
    SetChecks(1, 0, 1);
    const std::vector<Pixel> row = {kGray, kNotGray, kGray, kNotGray, kNotGray, kGray};
    EXPECT_EQ(RunRow(row), (std::vector<Pixel>{kBlack, kWhite, kBlack, kWhite, kWhite, kBlack}));
}

// The host may call with any rounding mode set: the thresholds built under
// each, and so the frame, are those of the default mode.
TEST_F(ProcessFrameTest, SameFrameUnderEveryRoundingMode) {
    std::mt19937 random(11);
    // Luminance reaches past both ends of 0..4095, and chroma divided by 3 stays within ±700.
    std::uniform_int_distribution<int> luma(-100, 4200), chroma(-2100, 2100);
    std::vector<Pixel> frame(64 * 48);
    for (Pixel& p : frame) {
        p = Pixel{static_cast<int16_t>(luma(random)), static_cast<int16_t>(chroma(random) / 3),
                  static_cast<int16_t>(chroma(random) / 3)};
    }
    SetChecks(1, 0, 1, 1);
    const int32_t sliderSets[][3] = {{25, 33, -7}, {50, 100, 500}, {100, 100, -500}, {73, 61, 19}};
    const int saved = std::fegetround();
    for (const auto& set : sliderSets) {
        std::copy(set, set + 3, sliders);
        std::vector<Pixel> expected = frame;
        sliders[0] += 1;  // a different table first, so that every run below rebuilds
        Run(expected.data(), 64, 48, 64);
        sliders[0] -= 1;
        expected = frame;
        Run(expected.data(), 64, 48, 64);
        // The rounding mode is set only around the measured run and restored at once, so the
        // scratch runs and gtest itself work under the saved mode.
        for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
            sliders[0] += 1;
            std::vector<Pixel> scratch = frame;
            Run(scratch.data(), 64, 48, 64);
            sliders[0] -= 1;
            std::vector<Pixel> actual = frame;
            std::fesetround(mode);
            Run(actual.data(), 64, 48, 64);
            std::fesetround(saved);
            EXPECT_EQ(actual, expected) << "sliders " << set[0] << " " << set[1] << " " << set[2] << ", mode " << mode;
        }
    }
}

}  // namespace
