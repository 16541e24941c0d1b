// Every kernel against the plain per-pixel loop, bit for bit.
#include "filter/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/frame.h"
#include "filter/instance.h"
#include "filter/threshold_table.h"
#include "plugin/process_frame.h"
#include "tests/plugin/host_call.h"

namespace {

using qv::Kernel;

constexpr char kUnavailable[] = "kernel not available here";

std::string Unavailable(Kernel kernel) {
    return std::string(qv::KernelName(kernel)) + " " + kUnavailable +
           (qv::KernelBuilt(kernel) ? " (the CPU lacks it, or QV_GRAY_CPU masks it)" : " (not built)");
}

// The check values' boxes, as the DLL reads them (exactly 1 is on).
qv::Recolour RecolourOf(const int32_t* checks) {
    const int32_t sliders[qv::kSliderCount] = {};
    return qv::plugin::SettingsFromHost(sliders, checks).recolour;
}

struct Frame {
    int32_t width, height, pitch;
    std::vector<Pixel> pixels;  // exactly (height - 1) * pitch + width, so reads past the end are caught
};

constexpr Pixel kGuard{-12345, 23456, -31000};

// A frame whose gaps between rows hold kGuard.
Frame MakeFrame(int32_t width, int32_t height, int32_t pitch) {
    Frame f{width, height, pitch, {}};
    f.pixels.assign(static_cast<size_t>(height - 1) * pitch + width, kGuard);
    return f;
}

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v)); }

// Random pixels: most in the usual ranges, some anywhere in int16, and many
// whose chroma magnitude lies at or next to their threshold.
void FillRandom(Frame& f, const int32_t* table, std::mt19937& rng) {
    std::uniform_int_distribution<int> any(INT16_MIN, INT16_MAX), luma(-60, 4160), chroma(-2200, 2200), pick(0, 7),
        step(-1, 1);
    for (int32_t r = 0; r < f.height; ++r) {
        for (int32_t c = 0; c < f.width; ++c) {
            Pixel& p = f.pixels[static_cast<size_t>(r) * f.pitch + c];
            p.y = static_cast<int16_t>(pick(rng) == 0 ? any(rng) : luma(rng));
            p.cb = static_cast<int16_t>(pick(rng) == 0 ? any(rng) : chroma(rng));
            p.cr = static_cast<int16_t>(pick(rng) == 0 ? any(rng) : chroma(rng));
            if (pick(rng) < 3) {
                const int32_t t = table[p.y < 0 ? 0 : (p.y > qv::kMaxLuma ? qv::kMaxLuma : p.y)];
                const int16_t edge = Clamp16(static_cast<int64_t>(t) + step(rng));
                (pick(rng) & 1 ? p.cb : p.cr) = static_cast<int16_t>(pick(rng) & 1 ? edge : Clamp16(-int64_t{edge}));
            }
        }
    }
}

// First pixel where two buffers differ, described for a failure message.
std::string FirstDifference(const Frame& expected, const std::vector<Pixel>& actual) {
    for (size_t i = 0; i < actual.size(); ++i) {
        const Pixel& e = expected.pixels[i];
        const Pixel& a = actual[i];
        if (e.y != a.y || e.cb != a.cb || e.cr != a.cr) {
            const size_t r = i / expected.pitch, c = i % expected.pitch;
            return "row " + std::to_string(r) + " column " + std::to_string(c) +
                   (c >= static_cast<size_t>(expected.width) ? " (beyond the width)" : "") + ": expected (" +
                   std::to_string(e.y) + ", " + std::to_string(e.cb) + ", " + std::to_string(e.cr) + "), got (" +
                   std::to_string(a.y) + ", " + std::to_string(a.cb) + ", " + std::to_string(a.cr) + ")";
        }
    }
    return "";
}

class KernelTest : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!qv::KernelRuns(GetParam())) GTEST_SKIP() << Unavailable(GetParam());
        saved_ = qv::plugin::staticFilter.kernel();
    }
    void TearDown() override { qv::plugin::staticFilter.UseKernel(saved_); }

    // Runs the kernel and the plain loop over copies of frame with table and
    // the given checks; returns the first difference, or "" when they agree.
    std::string Compare(const Frame& frame, const int32_t* table, const int32_t* checks) {
        std::vector<int16_t> limits(qv::kLumaCodes);
        qv::MakeGrayLimits(table, limits.data());
        const qv::Recolour action = RecolourOf(checks);
        Frame expected = frame;
        qv::RecolourFrameReference(expected.pixels.data(), frame.width, frame.height, frame.pitch, table, action);
        std::vector<Pixel> actual = frame.pixels;
        qv::RecolourFrame(actual.data(), frame.width, frame.height, frame.pitch, qv::Thresholds{table, limits.data()},
                          action, qv::KernelFunction(GetParam()));
        return FirstDifference(expected, actual);
    }

    // The same through ProcessFrame (table refresh and check chart included),
    // once with the plain loop and once with the kernel.
    std::string CompareProcessFrame(const Frame& frame, const int32_t* sliders, const int32_t* checks) {
        Frame expected = frame;
        std::vector<Pixel> actual = frame.pixels;
        qv::plugin::staticFilter.UseKernel(Kernel::kReference);
        Process(expected.pixels.data(), frame, sliders, checks);
        qv::plugin::staticFilter.UseKernel(GetParam());
        Process(actual.data(), frame, sliders, checks);
        return FirstDifference(expected, actual);
    }

private:
    static void Process(Pixel* pixels, const Frame& frame, const int32_t* sliders, const int32_t* checks) {
        ASSERT_EQ(qvtest::CallProcessFrame(sliders, checks, pixels, frame.width, frame.height, frame.pitch), 1);
    }

    Kernel saved_ = Kernel::kReference;
};

// Check values for combination bits (bit k = box k on); other values than 1 count as off.
void ChecksFor(unsigned bits, int32_t* checks, std::mt19937& rng) {
    const int32_t offValues[] = {0, 2, -1, INT32_MIN};
    for (int k = 0; k < 4; ++k) checks[k] = bits >> k & 1 ? 1 : offValues[rng() % 4];
}

TEST_P(KernelTest, RandomFramesEveryCheckCombinationThroughProcessFrame) {
    const int32_t sliderSets[][3] = {{50, 50, 10}, {0, 50, 10}, {100, 100, 500}, {25, 33, -7}, {50, 0, 10},
                                     {75, 100, -500}, {INT32_MAX, INT32_MAX, INT32_MAX},
                                     {INT32_MIN, INT32_MIN, INT32_MIN}, {60, INT32_MAX, 0}, {40, -200, 300}};
    const int32_t shapes[][3] = {{64, 3, 64}, {61, 4, 67}, {1920 / 8, 2, 1920 / 8 + 3}, {17, 5, 17}, {33, 3, 40}};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const int32_t* sliders = sliderSets[seed % std::size(sliderSets)];
        const int32_t* shape = shapes[seed % std::size(shapes)];
        int32_t table[qv::kThresholdEntries];
        qv::BuildThresholdTable(sliders[0], sliders[1], sliders[2], table);
        Frame frame = MakeFrame(shape[0], shape[1], shape[2]);
        FillRandom(frame, table, rng);
        for (unsigned bits = 0; bits < 16; ++bits) {
            int32_t checks[4];
            ChecksFor(bits, checks, rng);
            const std::string diff = CompareProcessFrame(frame, sliders, checks);
            ASSERT_EQ(diff, "") << "seed " << seed << ", checks " << checks[0] << " " << checks[1] << " "
                                << checks[2] << " " << checks[3] << ", sliders " << sliders[0] << " " << sliders[1]
                                << " " << sliders[2];
        }
    }
}

// Arbitrary tables (not shaped like a threshold curve) show any mix-up of
// lanes or indices; entries around the int16 and uint16 edges test the
// narrowing.
TEST_P(KernelTest, AnyWidthAndPitchWithArbitraryTables) {
    const int32_t edges[] = {INT32_MIN, -1, 0, 1, 2, 32766, 32767, 32768, 32769, 32770, 65535, 65536, INT32_MAX};
    for (unsigned seed = 100; seed < 100 + 70; ++seed) {
        std::mt19937 rng(seed);
        std::vector<int32_t> table(qv::kThresholdEntries);
        for (int32_t& t : table) {
            t = rng() % 3 == 0 ? edges[rng() % std::size(edges)] : static_cast<int32_t>(rng() % 2400) - 100;
        }
        const int32_t width = static_cast<int32_t>(seed - 100) + 1;  // 1 .. 70
        const int32_t pitch = width + static_cast<int32_t>(rng() % 9);
        Frame frame = MakeFrame(width, 3, pitch);
        FillRandom(frame, table.data(), rng);
        for (unsigned bits = 0; bits < 8; ++bits) {
            int32_t checks[4];
            ChecksFor(bits, checks, rng);
            ASSERT_EQ(Compare(frame, table.data(), checks), "")
                << "seed " << seed << ", width " << width << ", pitch " << pitch << ", check bits " << bits;
        }
    }
}

// Luma and chroma at the int16 extremes against thresholds at the edges of
// what a 16-bit magnitude can reach, with results reasoned out by hand: a
// magnitude is gray only when strictly below its threshold, -32768 has
// magnitude 32768, and luma outside 0..4095 takes the nearest end's entry.
TEST_P(KernelTest, ExtremeLumaAndChroma) {
    struct Case {
        int32_t low, high;  // table entries 0 .. 2047 and 2048 .. 4095
        Pixel pixel;
        bool gray;
    };
    const Case cases[] = {
        {32768, 0, {INT16_MIN, INT16_MIN, 0}, false},      // 32768 is not below 32768
        {32769, 0, {INT16_MIN, 0, INT16_MIN}, true},       // but below 32769
        {INT32_MAX, 0, {-1, INT16_MIN, INT16_MIN}, true},  // any magnitude is below
        {32767, 0, {0, INT16_MAX, 0}, false},
        {32767, 0, {0, 0, -32766}, true},
        {32768, 0, {0, INT16_MAX, -INT16_MAX}, true},
        {0, INT32_MAX, {INT16_MAX, INT16_MIN, INT16_MIN}, true},  // luma 32767 uses entry 4095
        {0, 32768, {4096, INT16_MIN, 1}, false},
        {0, 1, {4095, 0, 0}, true},
        {0, 1, {4095, 0, -1}, false},
        {1, INT32_MIN, {4096, 0, 0}, false},       // nothing is below INT32_MIN
        {INT32_MIN, 1, {INT16_MIN, 0, 0}, false},  // luma -32768 uses entry 0
        {0, 5, {2048, -4, 4}, true},
        {0, 5, {2047, -4, 4}, false},
        {-1, -1, {100, 0, 0}, false},
    };
    const int32_t width = 37;  // two vectors of sixteen and a tail, for every kernel
    int32_t checks[4] = {1, 0, 1, 0};  // the two-level mask: gray black, others white
    for (const Case& k : cases) {
        std::vector<int32_t> table(qv::kThresholdEntries, k.high);
        std::fill(table.begin(), table.begin() + 2048, k.low);
        std::vector<int16_t> limits(qv::kLumaCodes);
        qv::MakeGrayLimits(table.data(), limits.data());
        for (int32_t at = 0; at < width; ++at) {  // the case in every position, beside other pixels
            std::vector<Pixel> row(width, Pixel{100, 3, -3});
            row[at] = k.pixel;
            std::vector<Pixel> copy = row;
            qv::RecolourFrame(row.data(), width, 1, width, qv::Thresholds{table.data(), limits.data()},
                              RecolourOf(checks), qv::KernelFunction(GetParam()));
            const int16_t y = k.gray ? 0 : 4095;
            ASSERT_TRUE(row[at].y == y && row[at].cb == 0 && row[at].cr == 0)
                << "pixel (" << k.pixel.y << ", " << k.pixel.cb << ", " << k.pixel.cr << ") at column " << at
                << " with entries " << k.low << " / " << k.high << " gave (" << row[at].y << ", " << row[at].cb
                << ", " << row[at].cr << ")";
            Frame expected{width, 1, width, copy};
            qv::RecolourFrameReference(expected.pixels.data(), width, 1, width, table.data(), RecolourOf(checks));
            ASSERT_EQ(FirstDifference(expected, row), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, testing::ValuesIn(qv::kKernels),
                         [](const testing::TestParamInfo<Kernel>& info) { return qv::KernelName(info.param); });

// Every int16 luminance has its entry: that of the nearest end of the table
// outside 0..4095. An entry is 1 - threshold, and thresholds beyond what a
// magnitude (0..32768) can reach are clamped to 0 or 32769 first, so that
// no entry overflows.
TEST(MakeGrayLimits, EveryLuminanceAndTheClampedRange) {
    const int32_t wide[] = {INT32_MIN, -1, 0, 1, 2, 32767, 32768, 32769, 32770, 65535, INT32_MAX};
    const int16_t stored[] = {1, 1, 1, 0, -1, -32766, -32767, -32768, -32768, -32768, -32768};
    std::vector<int32_t> table(qv::kThresholdEntries);
    for (size_t i = 0; i < table.size(); ++i) table[i] = wide[i % std::size(wide)];
    table[0] = 5;
    table[qv::kMaxLuma] = 40000;
    std::vector<int16_t> limits(qv::kLumaCodes);
    qv::MakeGrayLimits(table.data(), limits.data());
    for (int32_t y = INT16_MIN; y <= INT16_MAX; ++y) {
        const size_t code = static_cast<uint16_t>(y);
        int16_t expected;
        if (y <= 0) {
            expected = -4;
        } else if (y >= qv::kMaxLuma) {
            expected = -32768;
        } else {
            expected = stored[static_cast<size_t>(y) % std::size(wide)];
        }
        ASSERT_EQ(limits[code], expected) << "luminance " << y;
    }
}

// The best kernel runs, every kernel that runs is built, and an instance
// refuses a kernel that does not run, keeping its own.
TEST(KernelChoice, BestRunsAndAnInstanceRefusesWhatDoesNotRun) {
    EXPECT_TRUE(qv::KernelRuns(qv::BestKernel()));
    EXPECT_EQ(qv::BestKernel(0), Kernel::kReference);
    auto filter = std::make_unique<qv::Filter>();
    ASSERT_TRUE(filter->UseKernel(Kernel::kReference));
    for (Kernel k : qv::kKernels) {
        EXPECT_EQ(qv::KernelFunction(k) != nullptr, qv::KernelBuilt(k)) << qv::KernelName(k);
        if (qv::KernelRuns(k)) continue;
        EXPECT_FALSE(filter->UseKernel(k)) << qv::KernelName(k);
        EXPECT_EQ(filter->kernel(), Kernel::kReference);
    }
}

}  // namespace
