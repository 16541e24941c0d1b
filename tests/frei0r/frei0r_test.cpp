// The frei0r plug-in as hosts load it (dlopen of qv_gray.so), checked against
// what qv-gray apply does to the same pixels as an 8-bit RGBA picture: the
// picture/ conversion and the DLL's ProcessFrame over the whole frame.
#include <gtest/gtest.h>

#include <barrier>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/host_call.h"
#include "frei0r/mapping.h"
#include "picture/rgb_reference.h"
#include "plugin_loader.h"

namespace {

using qv::Matrix;
using Frame = std::vector<uint8_t>;

const qvtest::Frei0rPlugin& Plugin() {
    static const qvtest::Frei0rPlugin plugin(QV_FREI0R_PLUGIN);
    return plugin;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Parameter mapping ----

struct SliderCase {
    double value;
    int32_t lo, hi, fallback, expected;
};

class SliderMapping : public testing::TestWithParam<SliderCase> {};

// The same under every rounding mode a host may have set: the product of the
// double and the range as the default mode rounds it, then rounded half away
// from zero.
TEST_P(SliderMapping, RoundsAndClamps) {
    const SliderCase& c = GetParam();
    const int saved = std::fegetround();
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        const int32_t slider = qv::frei0r::SliderFromDouble(c.value, c.lo, c.hi, c.fallback);
        std::fesetround(saved);
        EXPECT_EQ(slider, c.expected) << c.value << ", rounding mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Frei0r, SliderMapping,
                         testing::Values(SliderCase{0.5, 0, 100, 50, 50}, SliderCase{0.51, -500, 500, 10, 10},
                                         SliderCase{0, -500, 500, 10, -500}, SliderCase{1, -500, 500, 10, 500},
                                         SliderCase{0.125, 0, 100, 50, 13},      // half away from zero
                                         SliderCase{0.0625, -500, 500, 10, -437},  // 62.5 -> 63
                                         SliderCase{0.1249, 0, 100, 50, 12}, SliderCase{-3, 0, 100, 50, 0},
                                         SliderCase{7, -500, 500, 10, 500}, SliderCase{-kInf, 0, 100, 50, 0},
                                         SliderCase{kInf, 0, 100, 50, 100}, SliderCase{kNaN, 0, 100, 50, 50},
                                         SliderCase{kNaN, -500, 500, 10, 10}, SliderCase{0.999, 0, 100, 50, 100},
                                         // products next to a half (Python's IEEE products):
                                         // 0.145 * 100 is 14.499999999999998, 0.155 * 100 is 15.5
                                         SliderCase{0.145, 0, 100, 50, 14}, SliderCase{0.155, 0, 100, 50, 16},
                                         SliderCase{0.035, 0, 100, 50, 4}, SliderCase{0.285, 0, 100, 50, 28},
                                         SliderCase{0.5105, -500, 500, 10, 10},
                                         SliderCase{0.0025, -500, 500, 10, -497},
                                         SliderCase{0.4995, -500, 500, 10, 0}));

TEST(Frei0rParameters, BoolsAreOnFromOneHalf) {
    EXPECT_TRUE(qv::frei0r::BoxFromDouble(0.5, false));
    EXPECT_FALSE(qv::frei0r::BoxFromDouble(0.49999, true));
    EXPECT_TRUE(qv::frei0r::BoxFromDouble(2, false));
    EXPECT_FALSE(qv::frei0r::BoxFromDouble(-1, true));
    EXPECT_TRUE(qv::frei0r::BoxFromDouble(kInf, false));
    EXPECT_TRUE(qv::frei0r::BoxFromDouble(kNaN, true));
    EXPECT_FALSE(qv::frei0r::BoxFromDouble(kNaN, false));
}

TEST(Frei0rParameters, DefaultsGiveTheSlidersDefaults) {
    double values[qv::frei0r::kParamCount];
    for (int i = 0; i < qv::frei0r::kParamCount; ++i) values[i] = qv::frei0r::DefaultDouble(i);
    const qv::Settings s = qv::frei0r::SettingsFrom(values);
    EXPECT_EQ(s.sliders[0], 50);
    EXPECT_EQ(s.sliders[1], 50);
    EXPECT_EQ(s.sliders[2], 10);
    EXPECT_TRUE(s.recolour.TouchesNothing());
    EXPECT_FALSE(s.checkMode);
    EXPECT_EQ(qv::frei0r::MatrixFrom(values), Matrix::kBt601);
    for (double& v : values) v = kNaN;  // NaN everywhere: the same
    const qv::Settings n = qv::frei0r::SettingsFrom(values);
    EXPECT_EQ(std::vector<int32_t>(n.sliders, n.sliders + 3), std::vector<int32_t>({50, 50, 10}));
    EXPECT_EQ(qv::frei0r::MatrixFrom(values), Matrix::kBt601);
    values[qv::kBt709Param] = 1;  // frei0r's index 7, the table's matrix row
    EXPECT_EQ(qv::frei0r::MatrixFrom(values), Matrix::kBt709);
}

// ---- The plug-in's description and lifetime ----

TEST(Frei0rPlugin, DescribesOneRgbaFilterWithItsParameters) {
    f0r_plugin_info_t info{};
    Plugin().getPluginInfo(&info);
    EXPECT_STREQ(info.name, "qv_gray");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, 1);
    ASSERT_EQ(info.num_params, 8);
    EXPECT_GT(std::strlen(info.explanation), 20u);
    const struct {
        const char* name;
        int type;
    } expected[] = {{"curve", F0R_PARAM_DOUBLE},     {"strength", F0R_PARAM_DOUBLE},  {"tolerance", F0R_PARAM_DOUBLE},
                    {"non-gray white", F0R_PARAM_BOOL}, {"make gray", F0R_PARAM_BOOL},  {"gray black", F0R_PARAM_BOOL},
                    {"check mode", F0R_PARAM_BOOL},     {"BT.709", F0R_PARAM_BOOL}};
    for (int i = 0; i < 8; ++i) {
        f0r_param_info_t p{};
        Plugin().getParamInfo(&p, i);
        EXPECT_STREQ(p.name, expected[i].name) << i;
        EXPECT_EQ(p.type, expected[i].type) << i;
        EXPECT_GT(std::strlen(p.explanation), 10u) << i;
    }
}

TEST(Frei0rPlugin, InitAndDeinitAnyNumberOfTimesOrNever) {
    const auto& plugin = Plugin();
    f0r_instance_t before = plugin.construct(4, 2);  // never initialised
    plugin.deinit();
    EXPECT_EQ(plugin.init(), 1);
    EXPECT_EQ(plugin.init(), 1);
    f0r_instance_t after = plugin.construct(4, 2);
    plugin.deinit();
    plugin.deinit();
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    for (f0r_instance_t instance : {before, after}) {
        plugin.Set(instance, qv::kFirstCheckParam + qv::kNonGrayWhite, 1);
        // frei0r's RGBA8888: R, G, B, A in this order in memory, whatever the byte order of a word.
        const auto word = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
            const uint8_t bytes[4] = {r, g, b, a};
            uint32_t w;
            std::memcpy(&w, bytes, 4);
            return w;
        };
        uint32_t in[8], out[8];
        std::memset(in, 0x40, sizeof in);  // gray (64, 64, 64), alpha 64
        in[3] = word(0, 0, 255, 128);      // blue, alpha 128 -> white
        plugin.update(instance, 0, in, out);
        EXPECT_EQ(out[0], in[0]);
        EXPECT_EQ(out[3], word(255, 255, 255, 128));
        plugin.destruct(instance);
    }
}

TEST(Frei0rPlugin, GetReturnsWhatWasSet) {
    const auto& plugin = Plugin();
    f0r_instance_t instance = plugin.construct(8, 8);
    const double defaults[] = {0.5, 0.5, 0.51, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(plugin.Get(instance, i), defaults[i]) << i;
    const double set[] = {1.7, -0.25, 0.3333, 0.7, 0.2, 1, 5, -2};
    for (int i = 0; i < 8; ++i) plugin.Set(instance, i, set[i]);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(plugin.Get(instance, i), set[i]) << i;
    plugin.Set(instance, 0, kNaN);
    EXPECT_TRUE(std::isnan(plugin.Get(instance, 0)));
    // Indices outside the list change nothing and read nothing.
    plugin.Set(instance, 8, 0.9);
    plugin.Set(instance, -1, 0.9);
    EXPECT_EQ(plugin.Get(instance, 8), -12345);
    EXPECT_EQ(plugin.Get(instance, 1), -0.25);
    plugin.destruct(instance);
}

// ---- Pixels ----

struct Settings {
    int32_t sliders[3];
    int32_t checks[4];
    bool bt709;
};

// The parameters that stand for settings (the inverse of the documented mapping).
std::vector<double> ParamsFor(const Settings& s) {
    return {s.sliders[0] / 100.0, s.sliders[1] / 100.0, (s.sliders[2] + 500) / 1000.0, double(s.checks[0]),
            double(s.checks[1]),  double(s.checks[2]),  double(s.checks[3]),           s.bt709 ? 1.0 : 0.0};
}

// What qv-gray apply makes of the frame as an 8-bit RGBA picture.
Frame Expected(const Frame& rgba, int32_t width, int32_t height, const Settings& s) {
    const size_t n = static_cast<size_t>(width) * height;
    const Matrix matrix = s.bt709 ? Matrix::kBt709 : Matrix::kBt601;
    std::vector<Pixel> before(n);
    qv::RgbToPixelsReference(rgba.data(), n, 4, 255, matrix, before.data());
    std::vector<Pixel> after = before;
    qvtest::CallProcessFrame(s.sliders, s.checks, after.data(), width, height, width);
    Frame out = rgba;
    qv::StoreChangedRgbReference(before.data(), after.data(), n, 4, 255, matrix, out.data());
    return out;
}

// Random pixels, a third of them near gray, with random alpha.
Frame RandomFrame(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255), noise(-6, 6), kind(0, 2);
    Frame f(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < f.size(); i += 4) {
        if (kind(random) == 0) {
            const int g = byte(random);
            for (int c = 0; c < 3; ++c) f[i + c] = static_cast<uint8_t>(std::clamp(g + noise(random), 0, 255));
        } else {
            for (int c = 0; c < 3; ++c) f[i + c] = static_cast<uint8_t>(byte(random));
        }
        f[i + 3] = static_cast<uint8_t>(byte(random));
    }
    return f;
}

Frame Update(f0r_instance_t instance, const Frame& in) {
    Frame out(in.size(), 0xA5);
    Plugin().update(instance, 0, reinterpret_cast<const uint32_t*>(in.data()), reinterpret_cast<uint32_t*>(out.data()));
    return out;
}

// Index of the first differing byte, or -1.
long FirstDifference(const Frame& a, const Frame& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<long>(a.size());
}

struct PixelCase {
    const char* name;
    Settings settings;
};

class Frei0rPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(Frei0rPixels, EqualQvGrayApplyOnTheSamePicture) {
    const Settings& s = GetParam().settings;
    const auto& plugin = Plugin();
    for (const auto& [width, height] : {std::pair{61, 37}, std::pair{1, 1}, std::pair{300, 9}, std::pair{7, 1}}) {
        f0r_instance_t instance = plugin.construct(width, height);
        const std::vector<double> params = ParamsFor(s);
        for (int i = 0; i < 8; ++i) plugin.Set(instance, i, params[i]);
        const Frame in = RandomFrame(width, height, static_cast<uint32_t>(width * 131 + height));
        const Frame expected = Expected(in, width, height, s);
        EXPECT_EQ(FirstDifference(Update(instance, in), expected), -1) << width << "x" << height;
        Frame inPlace = in;
        plugin.update(instance, 0, reinterpret_cast<const uint32_t*>(inPlace.data()),
                      reinterpret_cast<uint32_t*>(inPlace.data()));
        EXPECT_EQ(FirstDifference(inPlace, expected), -1) << width << "x" << height << " in place";
        for (size_t i = 3; i < in.size(); i += 4) ASSERT_EQ(expected[i], in[i]) << "alpha at " << i;
        plugin.destruct(instance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frei0r, Frei0rPixels,
    testing::Values(PixelCase{"boxes_off", {{50, 50, 10}, {0, 0, 0, 0}, false}},
                    PixelCase{"mask", {{50, 50, 10}, {1, 0, 1, 0}, false}},
                    PixelCase{"mask_bt709", {{50, 50, 10}, {1, 0, 1, 0}, true}},
                    PixelCase{"make_gray", {{75, 100, 40}, {0, 1, 0, 0}, false}},
                    PixelCase{"make_gray_bt709", {{20, 30, -7}, {0, 1, 0, 0}, true}},
                    PixelCase{"non_gray_white", {{0, 50, 10}, {1, 0, 0, 0}, false}},
                    PixelCase{"gray_black_tolerance_max", {{100, 0, 500}, {0, 0, 1, 0}, false}},
                    PixelCase{"check_mode_only", {{50, 50, 10}, {0, 0, 0, 1}, false}},
                    PixelCase{"check_mode_mask", {{60, 40, 10}, {1, 0, 1, 1}, false}},
                    PixelCase{"check_mode_make_gray_bt709", {{50, 50, -20}, {0, 1, 0, 1}, true}}),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// A host may run its plug-ins under any rounding mode: the same bytes as
// qv-gray's under each, for the sliders' mapping, the thresholds and the
// conversions alike (sliders set to doubles whose products lie next to a half).
TEST(Frei0rPlugin, SameBytesUnderEveryRoundingMode) {
    const auto& plugin = Plugin();
    const int32_t width = 45, height = 31;
    const Frame in = RandomFrame(width, height, 77);
    const double params[8] = {0.285, 0.145, 0.5105, 1, 0, 1, 1, 1};
    const Settings settings{{28, 14, 10}, {1, 0, 1, 1}, true};
    const Frame expected = Expected(in, width, height, settings);
    const int saved = std::fegetround();
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        f0r_instance_t instance = plugin.construct(width, height);
        for (int i = 0; i < 8; ++i) plugin.Set(instance, i, params[i]);
        std::fesetround(mode);
        const Frame out = Update(instance, in);
        std::fesetround(saved);
        EXPECT_EQ(FirstDifference(out, expected), -1) << "rounding mode " << mode;
        plugin.destruct(instance);
    }
}

TEST(Frei0rPlugin, EveryBoxOffPassesTheFrameUnchanged) {
    const auto& plugin = Plugin();
    f0r_instance_t instance = plugin.construct(33, 17);
    plugin.Set(instance, 0, 0.9);
    plugin.Set(instance, 7, 1);
    const Frame in = RandomFrame(33, 17, 5);
    EXPECT_EQ(Update(instance, in), in);
    plugin.destruct(instance);
}

TEST(Frei0rPlugin, InstancesKeepTheirOwnSettings) {
    const auto& plugin = Plugin();
    const Settings a{{50, 50, 10}, {1, 0, 1, 0}, false}, b{{90, 100, 200}, {0, 1, 0, 0}, true};
    f0r_instance_t first = plugin.construct(40, 30), second = plugin.construct(40, 30);
    const std::vector<double> pa = ParamsFor(a), pb = ParamsFor(b);
    for (int i = 0; i < 8; ++i) plugin.Set(first, i, pa[i]);
    for (int i = 0; i < 8; ++i) plugin.Set(second, i, pb[i]);
    for (uint32_t frame = 0; frame < 3; ++frame) {  // interleaved, as two filters of one chain
        const Frame in = RandomFrame(40, 30, frame);
        EXPECT_EQ(FirstDifference(Update(first, in), Expected(in, 40, 30, a)), -1) << frame;
        EXPECT_EQ(FirstDifference(Update(second, in), Expected(in, 40, 30, b)), -1) << frame;
    }
    plugin.destruct(first);
    plugin.destruct(second);
}

// As MLT's slice mode: one instance constructed with the strip's height,
// updated from several threads at once, each on its own strip of one frame,
// with the parameters set between frames. The frame must come out as one
// call over the whole frame (per-pixel modes) or as the strips one after
// another (check mode, whose chart belongs to each call's frame).
TEST(Frei0rPlugin, OverlappingUpdatesOnStripsOfOneFrame) {
    const auto& plugin = Plugin();
    constexpr int32_t kWidth = 97, kStrip = 23, kStrips = 5, kHeight = kStrip * kStrips;
    const size_t stripBytes = static_cast<size_t>(kWidth) * kStrip * 4;
    f0r_instance_t sliced = plugin.construct(kWidth, kStrip);
    f0r_instance_t whole = plugin.construct(kWidth, kHeight);
    f0r_instance_t serial = plugin.construct(kWidth, kStrip);
    const Settings rounds[] = {{{50, 50, 10}, {1, 0, 1, 0}, false}, {{50, 50, 10}, {1, 0, 1, 0}, false},
                               {{80, 60, 30}, {0, 1, 0, 0}, true},  {{10, 90, -40}, {1, 1, 0, 0}, false},
                               {{40, 70, 0}, {0, 0, 1, 1}, false}};
    uint32_t seed = 100;
    for (const Settings& s : rounds) {
        const std::vector<double> params = ParamsFor(s);
        for (f0r_instance_t instance : {sliced, whole, serial}) {
            for (int i = 0; i < 8; ++i) plugin.Set(instance, i, params[i]);
        }
        const Frame in = RandomFrame(kWidth, kHeight, ++seed);
        Frame out(in.size(), 0), expected(in.size(), 0);
        std::barrier start(kStrips);
        std::vector<std::thread> threads;
        for (int k = 0; k < kStrips; ++k) {
            threads.emplace_back([&, k] {
                start.arrive_and_wait();
                plugin.update(sliced, 0, reinterpret_cast<const uint32_t*>(in.data() + k * stripBytes),
                              reinterpret_cast<uint32_t*>(out.data() + k * stripBytes));
            });
        }
        for (std::thread& t : threads) t.join();
        if (s.checks[3] == 1) {
            for (int k = 0; k < kStrips; ++k) {
                plugin.update(serial, 0, reinterpret_cast<const uint32_t*>(in.data() + k * stripBytes),
                              reinterpret_cast<uint32_t*>(expected.data() + k * stripBytes));
            }
        } else {
            plugin.update(whole, 0, reinterpret_cast<const uint32_t*>(in.data()),
                          reinterpret_cast<uint32_t*>(expected.data()));
            EXPECT_EQ(FirstDifference(expected, Expected(in, kWidth, kHeight, s)), -1);
        }
        EXPECT_EQ(FirstDifference(out, expected), -1) << "sliders " << s.sliders[0] << " " << s.sliders[1];
    }
    for (f0r_instance_t instance : {sliced, whole, serial}) plugin.destruct(instance);
}

TEST(Frei0rPlugin, EmptyFramesAndUpdate2) {
    const auto& plugin = Plugin();
    f0r_instance_t empty = plugin.construct(0, 0);
    ASSERT_NE(empty, nullptr);
    plugin.Set(empty, 3, 1);
    plugin.update(empty, 0, nullptr, nullptr);
    plugin.destruct(empty);

    f0r_instance_t instance = plugin.construct(12, 5);
    plugin.Set(instance, 3, 1);
    plugin.Set(instance, 5, 1);
    const Frame in = RandomFrame(12, 5, 9);
    Frame out(in.size());
    plugin.update2(instance, 0, reinterpret_cast<const uint32_t*>(in.data()), nullptr, nullptr,
                   reinterpret_cast<uint32_t*>(out.data()));
    EXPECT_EQ(out, Expected(in, 12, 5, Settings{{50, 50, 10}, {1, 0, 1, 0}, false}));
    plugin.destruct(instance);
}

}  // namespace
