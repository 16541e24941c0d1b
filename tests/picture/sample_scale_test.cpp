// The mapping between YCbCr samples and the filter's scale.
#include <gtest/gtest.h>

#include "picture/sample_scale.h"

namespace qv {
namespace {

struct Anchor {
    int depth;
    Range range;
    bool luma;
    int32_t sample;
    int16_t filter;  // worked out by hand from the format's black, white, neutral and span
};

class SampleAnchors : public ::testing::TestWithParam<Anchor> {};

TEST_P(SampleAnchors, MapToTheFilterScaleAndBack) {
    const Anchor& a = GetParam();
    const SampleScale s = ScaleFor(a.depth, a.range);
    EXPECT_EQ(a.luma ? s.LumaToFilter(a.sample) : s.ChromaToFilter(a.sample), a.filter);
    EXPECT_EQ(a.luma ? s.LumaFromFilter(a.filter) : s.ChromaFromFilter(a.filter), a.sample);
}

constexpr Range L = Range::kLimited, F = Range::kFull;
INSTANTIATE_TEST_SUITE_P(
    Formats, SampleAnchors,
    ::testing::Values(
        // 8-bit limited: Y 16..235, C 16..240 around 128
        Anchor{8, L, true, 16, 0}, Anchor{8, L, true, 235, 4095}, Anchor{8, L, true, 126, 2057},  // 110*4095/219
        Anchor{8, L, true, 0, -299}, Anchor{8, L, true, 255, 4469},  // footroom and headroom keep their distance
        Anchor{8, L, false, 128, 0}, Anchor{8, L, false, 240, 2048}, Anchor{8, L, false, 16, -2048},
        // 8-bit full: Y 0..255, C around 128 spanning 255
        Anchor{8, F, true, 0, 0}, Anchor{8, F, true, 255, 4095}, Anchor{8, F, false, 128, 0},
        Anchor{8, F, false, 255, 2040}, Anchor{8, F, false, 0, -2056},  // 127*4096/255, -128*4096/255
        // 10-bit limited: Y 64..940, C 64..960 around 512
        Anchor{10, L, true, 64, 0}, Anchor{10, L, true, 940, 4095}, Anchor{10, L, false, 512, 0},
        Anchor{10, L, false, 960, 2048}, Anchor{10, L, false, 64, -2048},
        // halves round up: (502 - 64) * 4095 / 876 = 2047.5, (210 - 64) * 4095 / 876 = 682.5
        Anchor{10, L, true, 502, 2048}, Anchor{10, L, true, 210, 683},
        // 12-bit full: luma is the filter scale itself
        Anchor{12, F, true, 1234, 1234}, Anchor{12, F, true, 4095, 4095}, Anchor{12, F, false, 2048, 0},
        // 16-bit: the ends and the neutral still map exactly
        Anchor{16, L, true, 4096, 0}, Anchor{16, L, true, 60160, 4095}, Anchor{16, L, false, 32768, 0},
        Anchor{16, L, false, 61440, 2048}, Anchor{16, F, true, 65535, 4095}, Anchor{16, F, false, 32768, 0}),
    [](const auto& info) {
        const Anchor& a = info.param;
        return std::to_string(a.depth) + (a.range == L ? "Limited" : "Full") + (a.luma ? "Luma" : "Chroma") +
               std::to_string(a.sample);
    });

struct Format {
    int depth;
    Range range;
};

class EveryFormat : public ::testing::TestWithParam<Format> {};

// The values the filter paints must come back as the format's black, white and neutral.
TEST_P(EveryFormat, PaintedValuesLandOnBlackWhiteAndNeutral) {
    const auto [depth, range] = GetParam();
    const int shift = depth - 8;
    const SampleScale s = ScaleFor(depth, range);
    const int32_t max = (1 << depth) - 1;
    EXPECT_EQ(s.LumaFromFilter(0), range == L ? 16 << shift : 0);
    EXPECT_EQ(s.LumaFromFilter(4095), range == L ? 235 << shift : max);
    EXPECT_EQ(s.ChromaFromFilter(0), 128 << shift);
}

// Only the exact black, white and neutral samples take the painted values, so a
// pixel painted black or white is always seen as changed unless it already was.
TEST_P(EveryFormat, OnlyTheExactEndsAndNeutralMapToThePaintedValues) {
    const auto [depth, range] = GetParam();
    const SampleScale s = ScaleFor(depth, range);
    int16_t previousLuma = s.LumaToFilter(0), previousChroma = s.ChromaToFilter(0);
    for (int32_t v = 0; v <= s.maxSample; ++v) {
        const int16_t y = s.LumaToFilter(v), c = s.ChromaToFilter(v);
        ASSERT_EQ(y == 0, v == s.black) << v;
        ASSERT_EQ(y == 4095, v == s.white) << v;
        ASSERT_EQ(c == 0, v == s.neutral) << v;
        ASSERT_GE(y, previousLuma) << v;  // monotonic: the order of samples is kept
        ASSERT_GE(c, previousChroma) << v;
        previousLuma = y;
        previousChroma = c;
    }
}

std::string FormatName(const ::testing::TestParamInfo<Format>& info) {
    return std::to_string(info.param.depth) + (info.param.range == L ? "BitLimited" : "BitFull");
}

// Up to 12 bits every sample has its own filter value and comes back exactly.
class InjectiveFormat : public ::testing::TestWithParam<Format> {};

TEST_P(InjectiveFormat, TheWayBackIsTheExactInverse) {
    const auto [depth, range] = GetParam();
    const SampleScale s = ScaleFor(depth, range);
    for (int32_t v = 0; v <= s.maxSample; ++v) {
        ASSERT_EQ(s.LumaFromFilter(s.LumaToFilter(v)), v);
        ASSERT_EQ(s.ChromaFromFilter(s.ChromaToFilter(v)), v);
    }
}

// Chart values far outside the format's range are clamped to the samples there are.
TEST_P(EveryFormat, ValuesBeyondTheSamplesAreClamped) {
    const auto [depth, range] = GetParam();
    const SampleScale s = ScaleFor(depth, range);
    EXPECT_EQ(s.LumaFromFilter(-32768), 0);
    EXPECT_EQ(s.LumaFromFilter(32767), s.maxSample);
    EXPECT_EQ(s.ChromaFromFilter(-32768), 0);
    EXPECT_EQ(s.ChromaFromFilter(32767), s.maxSample);
}

INSTANTIATE_TEST_SUITE_P(Depths, EveryFormat,
                         ::testing::Values(Format{8, L}, Format{8, F}, Format{9, L}, Format{10, L}, Format{10, F},
                                           Format{12, L}, Format{12, F}, Format{14, L}, Format{16, L},
                                           Format{16, F}),
                         FormatName);
INSTANTIATE_TEST_SUITE_P(UpTo12Bits, InjectiveFormat,
                         ::testing::Values(Format{8, L}, Format{8, F}, Format{9, L}, Format{9, F}, Format{10, L},
                                           Format{10, F}, Format{11, L}, Format{12, L}, Format{12, F}),
                         FormatName);

}  // namespace
}  // namespace qv
