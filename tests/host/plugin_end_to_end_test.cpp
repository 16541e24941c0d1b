// The plug-in as the host application meets it: the table read through
// GetFilterTable, and frames processed through the callback. The same cases
// run against the native library and the Windows DLL in the emulated CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tests/host/plugin_cases.h"

// Pixel comparison and printing for the assertions; found by argument-dependent lookup.
static bool operator==(const Pixel& a, const Pixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }
static std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(" << p.y << ", " << p.cb << ", " << p.cr << ")";
}

namespace {

using qvtest::PluginCase;

using Sliders = std::array<int32_t, 3>;
using Checks = std::array<int32_t, 4>;
constexpr Sliders kDefaults = {50, 50, 10};
constexpr Checks kAllOff = {0, 0, 0, 0};
constexpr Checks kMask = {1, 0, 1, 0};  // nonGrayWhite and grayBlack: gray black, the rest white

std::vector<PluginCase> EndToEndCases() {
    std::vector<PluginCase> cases{{"native", QV_NATIVE_PLUGIN, false, {}}};
    if (qvtest::HaveDll()) {
        cases.push_back({"dll", QV_GRAY_DLL, true, {}});
        cases.push_back({"dll_isolated", QV_GRAY_DLL, true, {}, true});
    }
    return cases;
}

class PluginEndToEnd : public testing::TestWithParam<PluginCase> {
protected:
    void SetUp() override { plugin_ = qvtest::Load(GetParam()); }

public:
    int32_t Process(const Sliders& sliders, const Checks& checks, std::vector<Pixel>& buffer, int32_t width,
                    int32_t height, int32_t pitch) {
        qvtest::HostFloatingPointState fp(GetParam());
        return plugin_->CallFrameCallback(sliders.data(), checks.data(),
                                     {buffer.data(), buffer.size(), width, height, pitch});
    }

    // One pixel through the callback.
    Pixel ProcessOne(const Sliders& sliders, const Checks& checks, Pixel p) {
        std::vector<Pixel> buffer{p};
        EXPECT_EQ(Process(sliders, checks, buffer, 1, 1, 1), 1);
        return buffer[0];
    }

protected:
    qvhost::EmulatedPlugin* Emulated() { return dynamic_cast<qvhost::EmulatedPlugin*>(plugin_.get()); }

    std::unique_ptr<qvhost::Plugin> plugin_;
};

TEST_P(PluginEndToEnd, TableHoldsTheWordsAndTextsOfTheFilter) {
    const qvhost::TableInfo& t = plugin_->Table();
    ASSERT_EQ(t.words.size(), 35u);
    EXPECT_EQ(t.words[0], 0x00040000u);
    EXPECT_EQ(t.words[4], 3u);
    EXPECT_EQ(t.words[9], 4u);
    for (int w : {3, 5, 6, 7, 8, 10, 11, 12, 21}) EXPECT_NE(t.words[w], 0u) << "word " << w;
    for (int w = 0; w < 35; ++w) {
        const bool used = w == 0 || w == 4 || w == 9 || (w >= 3 && w <= 12) || w == 21;
        if (!used) {
            EXPECT_EQ(t.words[w], 0u) << "word " << w;
        }
    }
    EXPECT_EQ(t.name, "qv\x8A\x44\x90\x46\x92\x8A\x8F\x6F");
    EXPECT_EQ(t.information,
              "qv\x8A\x44\x90\x46\x92\x8A\x8F\x6F\x83\x74\x83\x42\x83\x8B\x83\x5E version 0.00 by Quelmo");

    struct Slider {
        const char* label;
        int32_t defaultValue, minimum, maximum;
    };
    const Slider sliders[] = {{"\x83\x4A\x81\x5B\x83\x75", 50, 0, 100},
                              {"\x8B\xAD\x82\xB3", 50, 0, 100},
                              {"\x8B\x96\x97\x65", 10, -500, 500}};
    ASSERT_EQ(t.sliders.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.sliders[i].label, sliders[i].label) << "slider " << i;
        EXPECT_EQ(t.sliders[i].defaultValue, sliders[i].defaultValue) << "slider " << i;
        EXPECT_EQ(t.sliders[i].minimum, sliders[i].minimum) << "slider " << i;
        EXPECT_EQ(t.sliders[i].maximum, sliders[i].maximum) << "slider " << i;
    }
    const char* checkLabels[] = {"\x8A\x44\x90\x46\x88\xC8\x8A\x4F\x94\x92", "\x8A\x44\x90\x46\x89\xBB",
                                 "\x8A\x44\x90\x46\x95\x94\x95\xAA\x8D\x95",
                                 "\x8A\x6D\x94\x46\x83\x82\x81\x5B\x83\x68"};
    ASSERT_EQ(t.checks.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.checks[i].label, checkLabels[i]) << "check box " << i;
        EXPECT_EQ(t.checks[i].defaultValue, 0) << "check box " << i;
    }
}

TEST_P(PluginEndToEnd, GetFilterTableReturnsTheSameAddressBeforeAndAfterFrames) {
    const uint64_t first = plugin_->TableAddress();
    EXPECT_NE(first, 0u);
    std::vector<Pixel> frame(64, Pixel{100, 5, -5});
    Process({10, 90, 3}, {1, 1, 1, 1}, frame, 8, 8, 8);
    Process(kDefaults, kMask, frame, 8, 8, 8);
    EXPECT_EQ(plugin_->TableAddress(), first);
    if (auto* e = Emulated()) {
        // The table in the plug-in's memory is still as it was read at load.
        for (uint32_t w = 0; w < 35; ++w) {
            EXPECT_EQ(e->Module().ReadWord(static_cast<uint32_t>(first) + 4 * w), plugin_->Table().words[w]) << w;
        }
    }
}

TEST_P(PluginEndToEnd, CallbackReturnsOneAndLeavesTheStackToTheCaller) {
    struct Frame {
        int32_t width, height, pitch;
        Checks checks;
    };
    const Frame frames[] = {{4, 3, 4, kAllOff}, {4, 3, 6, kMask}, {0, 5, 0, {1, 1, 1, 1}},
                            {5, 0, 5, kMask},   {-3, -3, 1, kMask}, {7, 2, 7, {0, 1, 0, 1}}};
    for (const Frame& f : frames) {
        std::vector<Pixel> buffer(static_cast<size_t>(std::max(f.height, 1) * std::max(f.pitch, 1)), Pixel{500, 40, 3});
        EXPECT_EQ(Process(kDefaults, f.checks, buffer, f.width, f.height, f.pitch), 1)
            << f.width << "x" << f.height << " pitch " << f.pitch;
        if (auto* e = Emulated()) {
            // Caller cleans up: the callback pops its return address and nothing else.
            EXPECT_EQ(e->LastCall().stackPopped, qvhost::EmulatedCall::CdeclPop());
            EXPECT_TRUE(e->LastCall().calleeSavedKept);
            EXPECT_TRUE(e->LastCall().controlStateKept);
        }
    }
}

TEST_P(PluginEndToEnd, EntryPointReportsSuccessForEveryReason) {
    auto* e = Emulated();
    if (!e) GTEST_SKIP() << "a shared object has no entry point of the plug-in's own to call";
    qvhost::EmulatedModule& m = e->Module();
    EXPECT_EQ(m.AttachCall().returned, 1u);
    EXPECT_EQ(m.AttachCall().stackPopped, qvhost::EmulatedCall::StdcallPop(3));
    for (uint32_t reason : {qvhost::kDllThreadAttach, qvhost::kDllThreadDetach, qvhost::kDllProcessAttach}) {
        const qvhost::EmulatedCall c = m.CallEntryPoint(reason);
        EXPECT_EQ(c.returned, 1u) << "reason " << reason;
        EXPECT_EQ(c.stackPopped, qvhost::EmulatedCall::StdcallPop(3)) << "reason " << reason;
        EXPECT_TRUE(c.calleeSavedKept) << "reason " << reason;
    }
    // The entry point did nothing of the filter's own: the first frame still builds the table.
    EXPECT_EQ(ProcessOne(kDefaults, kMask, {4095, 0, 9}), (Pixel{0, 0, 0}));
}

// Default sliders: entry 4095 = 10, entry 0 = 2057, entries 188..193 = 1963, 1962, 1962, 1961, 1961, 1961.
TEST_P(PluginEndToEnd, GrayTestAtTheDefaultSliders) {
    struct Case {
        Pixel in;
        bool gray;
    };
    const Case cases[] = {
        {{4095, 0, 9}, true},     {{4095, 0, 10}, false},    {{4095, -12, 3}, false},  {{4095, -9, 9}, true},
        {{0, 2056, -2056}, true}, {{0, 0, -2057}, false},    {{0, -2057, 0}, false},   {{188, 1962, 0}, true},
        {{188, 0, -1963}, false}, {{189, -1961, 1961}, true}, {{190, 1962, 0}, false}, {{191, 0, 1960}, true},
        {{191, 1961, 0}, false},  {{193, -1961, 5}, false},   {{2048, 1032, 0}, true}, {{2048, 0, 1033}, false},
        {{4000, 56, 56}, true},   {{4000, 57, -57}, false},   {{100, 2006, 0}, true},  {{100, 2007, 0}, false},
    };
    for (const Case& c : cases) {
        const Pixel expected = c.gray ? Pixel{0, 0, 0} : Pixel{4095, 0, 0};
        EXPECT_EQ(ProcessOne(kDefaults, kMask, c.in), expected) << c.in;
    }
}

// What each check box combination does to a gray and to a non-gray pixel.
TEST_P(PluginEndToEnd, CheckBoxesDecideTheRecolouring) {
    const Pixel gray{3000, 100, -200};      // threshold at 3000 is 557 with the defaults
    const Pixel colourful{3000, -600, 10};  // 600 >= 557
    struct Case {
        Checks checks;
        Pixel grayOut, colourfulOut;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, gray, colourful},
        {{1, 0, 0, 0}, gray, {4095, 0, 0}},
        {{0, 1, 0, 0}, {3000, 0, 0}, colourful},
        {{0, 0, 1, 0}, {0, 0, 0}, colourful},
        {{0, 1, 1, 0}, {0, 0, 0}, colourful},
        {{1, 1, 0, 0}, {3000, 0, 0}, {4095, 0, 0}},
        {{1, 0, 1, 0}, {0, 0, 0}, {4095, 0, 0}},
        {{1, 1, 1, 0}, {0, 0, 0}, {4095, 0, 0}},
        {{2, -1, 0, 0}, gray, colourful},  // only 1 counts as on
        {{1, 2, 0, 0}, gray, {4095, 0, 0}},
        {{0, 0, 255, 0}, gray, colourful},
    };
    for (const Case& c : cases) {
        std::vector<Pixel> frame{gray, colourful};
        EXPECT_EQ(Process(kDefaults, c.checks, frame, 2, 1, 2), 1);
        EXPECT_EQ(frame[0], c.grayOut) << c.checks[0] << c.checks[1] << c.checks[2];
        EXPECT_EQ(frame[1], c.colourfulOut) << c.checks[0] << c.checks[1] << c.checks[2];
    }
}

TEST_P(PluginEndToEnd, CheckChartFillsTheTopLeftSquare) {
    const Pixel outside{1234, 777, -777};
    std::vector<Pixel> frame(640 * 480, outside);
    ASSERT_EQ(Process(kDefaults, {0, 0, 0, 1}, frame, 640, 480, 640), 1);
    auto at = [&](int r, int c) { return frame[static_cast<size_t>(r) * 640 + c]; };
    EXPECT_EQ(at(0, 0), (Pixel{4095, 0, 0}));
    EXPECT_EQ(at(479, 0), (Pixel{8, 0, 0}));                  // 4095 / 480
    EXPECT_EQ(at(0, 479), (Pixel{4095, 2043, 2043}));         // 479 * 2048 / 480
    EXPECT_EQ(at(240, 240), (Pixel{2047, 1024, 1024}));       // 240 * 4095 / 480 = 2047.5
    EXPECT_EQ(at(1, 1), (Pixel{4086, 4, 4}));                 // 479 * 4095 / 480 = 4086.4; 2048 / 480 = 4.27
    for (int r : {0, 200, 479}) {
        for (int c : {480, 555, 639}) EXPECT_EQ(at(r, c), outside) << r << "," << c;
    }

    // A portrait frame: the square is width x width, the rows below keep their pixels.
    std::vector<Pixel> tall(3 * 5, outside);
    ASSERT_EQ(Process(kDefaults, {0, 0, 0, 1}, tall, 3, 5, 3), 1);
    EXPECT_EQ(tall[2 * 3 + 2], (Pixel{1365, 1365, 1365}));  // 1 * 4095 / 3, 2 * 2048 / 3
    EXPECT_EQ(tall[3 * 3 + 0], outside);

    // Classified after painting: as a mask, the chart's black top-left corner grows with the sliders.
    std::vector<Pixel> masked(4, outside);
    ASSERT_EQ(Process(kDefaults, {1, 0, 1, 1}, masked, 2, 2, 2), 1);
    // (4095, 0, 0): 0 < 10, gray; (4095, 1024, 1024): not; (2047, 0, 0): gray; (2047, 1024, 1024): 1024 < 1034, gray.
    EXPECT_EQ(masked[0], (Pixel{0, 0, 0}));
    EXPECT_EQ(masked[1], (Pixel{4095, 0, 0}));
    EXPECT_EQ(masked[2], (Pixel{0, 0, 0}));
    EXPECT_EQ(masked[3], (Pixel{0, 0, 0}));
}

TEST_P(PluginEndToEnd, OnePixelCheckChartIsWhite) {
    EXPECT_EQ(ProcessOne(kDefaults, {0, 0, 0, 1}, {17, -300, 300}), (Pixel{4095, 0, 0}));
}

TEST_P(PluginEndToEnd, PixelsBeyondTheWidthAndHeightStayTheHosts) {
    const Pixel host{2222, 1500, -1500};  // not gray: the mask would paint it white
    std::vector<Pixel> frame(8 * 4, host);
    ASSERT_EQ(Process(kDefaults, kMask, frame, 5, 3, 8), 1);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 8; ++c) {
            const Pixel expected = (r < 3 && c < 5) ? Pixel{4095, 0, 0} : host;
            EXPECT_EQ(frame[static_cast<size_t>(r) * 8 + c], expected) << r << "," << c;
        }
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PluginEndToEnd);
INSTANTIATE_TEST_SUITE_P(Plugins, PluginEndToEnd, testing::ValuesIn(EndToEndCases()), qvtest::PrintCase);

// ---- the whole threshold table, through frames only ----

// The floating-point states the host process may call in: the Windows default,
// full x87 precision, and non-default SSE modes (flush to zero, denormals as
// zero, directed rounding). The table must not depend on any of them.
std::vector<PluginCase> ThresholdCases() {
    std::vector<PluginCase> cases{{"native", QV_NATIVE_PLUGIN, false, {}}};
#if defined(__SSE__)
    cases.push_back({"native_mxcsr_ftz_daz_truncate", QV_NATIVE_PLUGIN, false, {0x027F, 0xFFC0}});
#endif
    if (qvtest::HaveDll()) {
        cases.push_back({"dll_fpcw_027f", QV_GRAY_DLL, true, {0x027F, 0x1F80}, true});
        cases.push_back({"dll_fpcw_037f", QV_GRAY_DLL, true, {0x037F, 0x1F80}});
        cases.push_back({"dll_fpcw_027f_mxcsr_ftz_daz_truncate", QV_GRAY_DLL, true, {0x027F, 0xFFC0}});
        cases.push_back({"dll_fpcw_0f7f_mxcsr_round_down", QV_GRAY_DLL, true, {0x0F7F, 0x3F80}});
    }
    return cases;
}

class PluginThresholds : public PluginEndToEnd {};

// For every luminance, how many chroma magnitudes 0..32768 count as gray.
// A pixel is gray exactly when its magnitude is below the threshold, so this
// is the threshold clamped to 0..32769: a binary search per row, all 4096 rows
// in one 1-pixel-wide frame per step, in mask mode.
std::vector<int32_t> GrayCounts(PluginThresholds& t, const Sliders& sliders) {
    constexpr int kRows = 4096;
    std::vector<int32_t> lo(kRows, 0), hi(kRows, 32769);  // gray below lo, not gray from hi on
    std::vector<int32_t> probe(kRows);
    for (int step = 0; step < 20; ++step) {
        std::vector<Pixel> frame(kRows);
        bool open = false;
        for (int y = 0; y < kRows; ++y) {
            const int32_t m = probe[y] = lo[y] < hi[y] ? (lo[y] + hi[y]) / 2 : 0;
            open |= lo[y] < hi[y];
            // Vary which component carries the magnitude, and its sign; the other stays smaller.
            const int variant = m == 32768 ? 2 + (y & 1) : (y + step) % 4;
            const int sign = variant >= 2 ? -1 : 1;
            const auto big = static_cast<int16_t>(sign * m);
            const auto small = static_cast<int16_t>(-sign * (m / 3));
            frame[y] = variant % 2 == 0 ? Pixel{static_cast<int16_t>(y), big, small}
                                        : Pixel{static_cast<int16_t>(y), small, big};
        }
        if (!open) break;
        EXPECT_EQ(t.Process(sliders, kMask, frame, 1, kRows, 1), 1);
        for (int y = 0; y < kRows; ++y) {
            if (lo[y] >= hi[y]) continue;
            if (frame[y].y == 0) {
                lo[y] = probe[y] + 1;
            } else {
                hi[y] = probe[y];
            }
        }
    }
    return lo;
}

TEST_P(PluginThresholds, EveryEntryMatchesTheReferenceTables) {
    for (const qvtest::ReferenceTable& ref : qvtest::ReadReferenceTables()) {
        const std::vector<int32_t> counts = GrayCounts(*this, {ref.curve, ref.strength, ref.tolerance});
        int wrong = 0;
        for (int y = 0; y < 4096; ++y) {
            const int32_t expected = std::clamp(ref.entries[y], 0, 32769);
            if (counts[y] != expected && ++wrong <= 5) {
                ADD_FAILURE() << "sliders " << ref.curve << " " << ref.strength << " " << ref.tolerance << ": luminance "
                              << y << " has threshold " << counts[y] << ", reference " << expected;
            }
        }
        EXPECT_EQ(wrong, 0) << "sliders " << ref.curve << " " << ref.strength << " " << ref.tolerance;
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PluginThresholds);
INSTANTIATE_TEST_SUITE_P(FloatingPointStates, PluginThresholds, testing::ValuesIn(ThresholdCases()),
                         qvtest::PrintCase);

}  // namespace
