// The key's alpha (filter/key.h) against numbers worked by hand: alpha times
// the kept share of softness + 1 steps past the threshold, nearest, halves up.
#include "filter/key.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Case {
    int32_t threshold, chroma;
    bool keepGray;
    int32_t softness;
    uint32_t alpha, expected;
};

// 255 * 1 / 4 = 63.75 -> 64; 255 * 2 / 4 = 127.5 -> 128 (half up); 255 * 3 / 4 = 191.25 -> 191;
// 65535 * 2 / 4 = 32767.5 -> 32768; 65535 / 501 = 130.81 -> 131; 200 * 1 / 2 = 100.
const Case kCases[] = {
    // Softness 0, the two-level key: the kept side keeps alpha, the other gets 0.
    {100, 99, true, 0, 255, 255},     // gray (99 < 100), gray kept
    {100, 100, true, 0, 255, 0},      // not gray
    {100, 99, false, 0, 255, 0},      // gray, gray keyed out
    {100, 100, false, 0, 255, 255},   // not gray, kept
    {100, 100, false, 0, 77, 77},     // a kept pixel keeps its own alpha
    {0, 0, true, 0, 255, 0},          // threshold 0: nothing is gray
    // Softness 3: four steps past the threshold, non-gray kept.
    {100, 99, false, 3, 255, 0},
    {100, 100, false, 3, 255, 64},
    {100, 101, false, 3, 255, 128},
    {100, 102, false, 3, 255, 191},
    {100, 103, false, 3, 255, 255},
    {100, 2000, false, 3, 255, 255},
    // Softness 3, gray kept, 16-bit alpha.
    {100, 100, true, 3, 65535, 0},
    {100, 99, true, 3, 65535, 16384},
    {100, 98, true, 3, 65535, 32768},
    {100, 97, true, 3, 65535, 49151},
    {100, 96, true, 3, 65535, 65535},
    {100, 0, true, 3, 65535, 65535},
    {100, 99, true, 1, 200, 100},
    // Softness outside 0 .. 500 is the nearest end.
    {100, 99, true, -5, 255, 255},
    {100, 99, true, 9999, 65535, 131},
    // Saturated thresholds and the largest chroma do not overflow.
    {INT32_MAX, 0, true, 500, 65535, 65535},
    {INT32_MAX, 32768, false, 500, 65535, 0},
    {INT32_MIN, 32768, false, 500, 65535, 65535},
    {INT32_MIN, 0, true, 500, 65535, 0},
};

TEST(KeyAlpha, WorkedNumbers) {
    for (const Case& c : kCases) {
        EXPECT_EQ(qv::KeyAlpha(c.threshold, c.chroma, c.keepGray, c.softness, c.alpha), c.expected)
            << "threshold " << c.threshold << " chroma " << c.chroma << (c.keepGray ? " gray kept" : " gray keyed")
            << " softness " << c.softness << " alpha " << c.alpha;
    }
}

// Along a ramp of chroma, alpha never falls on the kept side's way and
// reaches the whole alpha exactly softness + 1 steps in.
TEST(KeyAlpha, RisesAcrossTheSoftnessAndReachesAlpha) {
    for (int32_t softness : {0, 1, 7, 100, 500}) {
        uint32_t last = 0;
        for (int32_t chroma = 0; chroma < 1200; ++chroma) {
            const uint32_t a = qv::KeyAlpha(300, chroma, false, softness, 65535);
            EXPECT_GE(a, last) << softness << " " << chroma;
            EXPECT_EQ(a == 65535, chroma >= 300 + softness) << softness << " " << chroma;
            EXPECT_EQ(a == 0, chroma < 300) << softness << " " << chroma;
            last = a;
        }
    }
}

// The loops' form, with its multiplication for the division, gives the
// definition's alpha: every softness and share for the alphas at the ends and
// a spread between, and every alpha for a few softnesses.
TEST(KeyAlpha, ByStepsEqualsTheDefinition) {
    const auto check = [](int32_t softness, int32_t distance, uint32_t alpha) {
        const qv::KeySteps steps = qv::KeyStepsOf(softness);
        for (bool keepGray : {false, true}) {
            const int32_t chroma = keepGray ? 1000 - distance : 1000 + distance - 1;
            ASSERT_EQ(qv::KeyAlphaBySteps(1000, chroma, keepGray, steps, alpha),
                      qv::KeyAlpha(1000, chroma, keepGray, softness, alpha))
                << "softness " << softness << " distance " << distance << " alpha " << alpha;
        }
    };
    for (int32_t softness = -1; softness <= qv::kMaxKeySoftness + 1; ++softness) {
        for (int32_t distance = -2; distance <= softness + 3; ++distance) {
            for (uint32_t alpha : {0u, 1u, 2u, 127u, 128u, 254u, 255u, 256u, 32767u, 32768u, 65533u, 65534u, 65535u}) {
                check(softness, distance, alpha);
            }
            for (uint32_t alpha = 3; alpha < 65535; alpha += 997) check(softness, distance, alpha);
        }
    }
    for (int32_t softness : {1, 2, 254, 499, 500}) {
        for (int32_t distance = 1; distance <= softness; distance += softness > 10 ? 37 : 1) {
            for (uint32_t alpha = 0; alpha <= 65535; ++alpha) check(softness, distance, alpha);
        }
    }
    const qv::KeySteps steps = qv::KeyStepsOf(500);
    EXPECT_EQ(qv::KeyAlphaBySteps(INT32_MAX, 0, true, steps, 65535), 65535u);
    EXPECT_EQ(qv::KeyAlphaBySteps(INT32_MIN, 32768, false, steps, 65535), 65535u);
    EXPECT_EQ(qv::KeyAlphaBySteps(INT32_MIN, 0, true, steps, 65535), 0u);
}

}  // namespace
