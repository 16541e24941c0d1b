#include "filter/rounded_pow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct PowCase {
    double x, y, expected;
};

// Correctly rounded results computed with mpmath at 256 bits.
const PowCase kCases[] = {
        {0x1.4000000000000p+3, -0x1.0000000000000p+1, 0x1.47ae147ae147bp-7},
        {0x1.4000000000000p+3, -0x1.7ae1480000000p+0, 0x1.0f4339effbe91p-5},
        {0x1.4000000000000p+3, -0x1.0000000000000p+0, 0x1.999999999999ap-4},
        {0x1.4000000000000p+3, -0x1.0a3d700000000p-1, 0x1.353e39d1b57d9p-2},
        {0x1.4000000000000p+3, -0x1.47ae140000000p-5, 0x1.d2f315c163e0ep-1},
        {0x1.4000000000000p+3, 0x1.47ae140000000p-5, 0x1.18b2cb7f845eep+0},
        {0x1.4000000000000p+3, 0x1.0a3d700000000p-1, 0x1.a7d90a86f99c3p+1},
        {0x1.4000000000000p+3, 0x1.0000000000000p+0, 0x1.4000000000000p+3},
        {0x1.4000000000000p+3, 0x1.851eb80000000p+0, 0x1.08e7a6945c01ap+5},
        {0x1.4000000000000p+3, 0x1.0000000000000p+1, 0x1.9000000000000p+6},
        {0x1.0010010010010p-12, 0x1.47ae140000000p-7, 0x1.d72321660ad27p-1},
        {0x1.3413413413413p-6, 0x1.47ae140000000p-7, 0x1.ec0db27dac195p-1},
        {0x1.ffdffdffdffe0p-2, 0x1.47ae140000000p-7, 0x1.fc764d3aab34bp-1},
        {0x1.ffdffdffdffe0p-1, 0x1.47ae140000000p-7, 0x1.ffffae0cd2bb4p-1},
        {0x1.0010010010010p-12, 0x1.99999a0000000p-4, 0x1.bdbb969143157p-2},
        {0x1.3413413413413p-6, 0x1.99999a0000000p-4, 0x1.581b6b41978b9p-1},
        {0x1.ffdffdffdffe0p-2, 0x1.99999a0000000p-4, 0x1.ddb3836cb441cp-1},
        {0x1.ffdffdffdffe0p-1, 0x1.99999a0000000p-4, 0x1.fffccc828790ap-1},
        {0x1.0010010010010p-12, 0x1.d2f3160000000p-1, 0x1.0a2ae6fd7b290p-11},
        {0x1.3413413413413p-6, 0x1.d2f3160000000p-1, 0x1.b5061ed5d7da7p-6},
        {0x1.ffdffdffdffe0p-2, 0x1.d2f3160000000p-1, 0x1.1009e4b098a32p-1},
        {0x1.ffdffdffdffe0p-1, 0x1.d2f3160000000p-1, 0x1.ffe2cee7019dcp-1},
        {0x1.0010010010010p-12, 0x1.18b2cc0000000p+0, 0x1.cb1835d9e50fep-14},
        {0x1.3413413413413p-6, 0x1.18b2cc0000000p+0, 0x1.a3f0dfa5193d6p-7},
        {0x1.ffdffdffdffe0p-2, 0x1.18b2cc0000000p+0, 0x1.dec092eca1c27p-2},
        {0x1.ffdffdffdffe0p-1, 0x1.18b2cc0000000p+0, 0x1.ffdce79010042p-1},
        {0x1.0010010010010p-12, 0x1.6ccdec0000000p+6, 0x0.0p+0},
        {0x1.3413413413413p-6, 0x1.6ccdec0000000p+6, 0x1.1d63307a865fdp-523},
        {0x1.ffdffdffdffe0p-2, 0x1.6ccdec0000000p+6, 0x1.b3929d235ab63p-92},
        {0x1.ffdffdffdffe0p-1, 0x1.6ccdec0000000p+6, 0x1.f4b8c531cf2eep-1},
        {0x1.0010010010010p-12, 0x1.9000000000000p+6, 0x0.0p+0},
        {0x1.3413413413413p-6, 0x1.9000000000000p+6, 0x1.a3e4cb224adb1p-574},
        {0x1.ffdffdffdffe0p-2, 0x1.9000000000000p+6, 0x1.f3a59a3d5cdc8p-101},
        {0x1.ffdffdffdffe0p-1, 0x1.9000000000000p+6, 0x1.f3a59a3d5cdc8p-1},
        {0x1.0000000000000p-1, 0x1.0000000000000p-1, 0x1.6a09e667f3bcdp-1},
        {0x1.56e1fc2f8f359p-997, 0x1.47ae147ae147bp-7, 0x1.0624dd2f1a9fbp-10},
        {0x1.fffffff768fa1p-1, 0x1.9000000000000p+6, 0x1.fffffca501b11p-1},
        {0x1.8000000000000p+1, 0x1.8000000000000p-1, 0x1.23c6e3224f9d0p+1},
};

TEST(RoundedPow, AccurateEvaluationIsCorrectlyRounded) {
    for (const PowCase& c : kCases) {
        EXPECT_EQ(qv::PowAccurate(c.x, c.y), c.expected) << std::hexfloat << c.x << " ^ " << c.y;
        EXPECT_EQ(qv::MapRoundedPow(c.x, c.y, [](double f) { return f; }), c.expected)
            << std::hexfloat << c.x << " ^ " << c.y;
    }
}

TEST(RoundedPow, QuickEstimateStaysInsideItsWindow) {
    for (const PowCase& c : kCases) {
        if (c.expected < 0x1p-1000) continue;  // the window's absolute slack covers these
        EXPECT_LE(std::fabs(qv::PowFast(c.x, c.y) - c.expected), c.expected * qv::kPowFastRelativeError / 64)
            << std::hexfloat << c.x << " ^ " << c.y;
    }
}

// The window logic is only sound while the quick estimate's error stays far
// inside kPowFastRelativeError; check it over the domain the filter uses:
// x = i / 4095 and every exponent the curve slider can produce, 10^(k/25).
TEST(RoundedPow, QuickEstimateBoundHoldsOverTheSliderDomain) {
    double worst = 0;
    for (int k = -50; k <= 50; ++k) {
        const double e = static_cast<float>(qv::PowAccurate(10, static_cast<float>(k / 25.0)));
        for (int i = 1; i < 4095; i += 3) {
            const double x = i / 4095.0;
            const double accurate = qv::PowAccurate(x, e);
            if (accurate < 0x1p-1000) continue;
            worst = std::max(worst, std::fabs(qv::PowFast(x, e) - accurate) / accurate);
        }
    }
    EXPECT_LT(worst, qv::kPowFastRelativeError / 64);
    RecordProperty("worst_relative_error_log2", std::to_string(std::log2(worst)));
}

TEST(RoundedPow, ExactCases) {
    const double inf = std::numeric_limits<double>::infinity();
    const PowCase cases[] = {
        {0, 0, 1},       {0, 2.5, 0},        {1, 100, 1},       {0.25, 0, 1},  {0.25, 1, 0.25},
        {0.25, inf, 0},  {1, inf, 1},        {0, inf, 0},       {10, 1, 10},   {10, 2, 100},
        {10, 400, inf},  {10, -400, 0},      {0.5, 2000, 0},    {4, 0.5, 2},
    };
    for (const PowCase& c : cases) {
        EXPECT_EQ(qv::MapRoundedPow(c.x, c.y, [](double f) { return f; }), c.expected) << c.x << " ^ " << c.y;
        EXPECT_EQ(qv::PowAccurate(c.x, c.y), c.expected) << c.x << " ^ " << c.y;
    }
}

}  // namespace
