// The R'G'B' conversions of picture/rgb.h against the double formulas they
// stand for (picture/rgb_reference.h), on every 8-bit colour and every
// colourless filter pixel, in every sample layout and under every rounding
// mode a caller may have set.
#include "picture/rgb.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

#include "picture/rgb_reference.h"

namespace {

using qv::Matrix;

struct RoundingMode {
    int mode;
    const char* name;
};
constexpr RoundingMode kModes[] = {
    {FE_TONEAREST, "nearest"}, {FE_UPWARD, "upward"}, {FE_DOWNWARD, "downward"}, {FE_TOWARDZERO, "towardzero"}};

// Sets a rounding mode for its lifetime.
class Rounding {
public:
    explicit Rounding(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
    ~Rounding() { std::fesetround(saved_); }

private:
    int saved_;
};

struct Case {
    Matrix matrix;
    RoundingMode rounding;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << (c.matrix == Matrix::kBt709 ? "BT.709" : "BT.601") << ", rounding " << c.rounding.name;
}

std::string Name(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.matrix == Matrix::kBt709 ? "bt709_" : "bt601_") + info.param.rounding.name;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (Matrix m : {Matrix::kBt601, Matrix::kBt709}) {
        for (const RoundingMode& r : kModes) cases.push_back({m, r});
    }
    return cases;
}

// The loop in use (RgbaLoopName) follows the CPU flags, which QV_GRAY_CPU
// masks in the runs the build registers; the reference runs in the default
// mode, as it sets that mode itself.
class RgbConversion : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { RecordProperty("loop", qv::RgbaLoopName()); }
};

// Every colour in 8 bits through every layout a face uses: RGBA bytes (frei0r,
// the page), RGB and RGBA in 16-bit samples holding 8-bit values (qv-gray's PNG
// path), RGB bytes.
TEST_P(RgbConversion, EveryColourInEveryLayoutAsTheFormulasConvertIt) {
    const auto [matrix, rounding] = GetParam();
    std::vector<uint8_t> rgba(65536 * 4), rgb(65536 * 3);
    std::vector<uint16_t> rgba16(65536 * 4), rgb16(65536 * 3);
    std::vector<Pixel> expected(65536), actual(65536);
    int mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        for (int gb = 0; gb < 65536; ++gb) {
            const uint8_t c[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(gb >> 8), static_cast<uint8_t>(gb),
                                  static_cast<uint8_t>(r ^ gb)};
            for (int k = 0; k < 4; ++k) rgba[4 * gb + k] = c[k], rgba16[4 * gb + k] = c[k];
            for (int k = 0; k < 3; ++k) rgb[3 * gb + k] = c[k], rgb16[3 * gb + k] = c[k];
        }
        qv::RgbToPixelsReference(rgba.data(), 65536, 4, 255, matrix, expected.data());
        const Rounding mode(rounding.mode);
        const struct {
            const char* layout;
            void (*convert)(const void*, Matrix, Pixel*);
            const void* samples;
        } layouts[] = {
            {"RGBA bytes", [](const void* s, Matrix m, Pixel* p) { qv::RgbToPixels(static_cast<const uint8_t*>(s), 65536, 4, 255, m, p); }, rgba.data()},
            {"RGB bytes", [](const void* s, Matrix m, Pixel* p) { qv::RgbToPixels(static_cast<const uint8_t*>(s), 65536, 3, 255, m, p); }, rgb.data()},
            {"RGBA 16-bit", [](const void* s, Matrix m, Pixel* p) { qv::RgbToPixels(static_cast<const uint16_t*>(s), 65536, 4, 255, m, p); }, rgba16.data()},
            {"RGB 16-bit", [](const void* s, Matrix m, Pixel* p) { qv::RgbToPixels(static_cast<const uint16_t*>(s), 65536, 3, 255, m, p); }, rgb16.data()},
        };
        for (const auto& layout : layouts) {
            layout.convert(layout.samples, matrix, actual.data());
            for (int i = 0; i < 65536; ++i) {
                const Pixel& e = expected[i];
                const Pixel& a = actual[i];
                if ((e.y != a.y || e.cb != a.cb || e.cr != a.cr) && ++mismatches <= 5) {
                    ADD_FAILURE() << layout.layout << ", rgb " << r << " " << (i >> 8) << " " << (i & 255)
                                  << ": expected " << e.y << " " << e.cb << " " << e.cr << ", got " << a.y << " "
                                  << a.cb << " " << a.cr;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Every colourless pixel (black, white and every gray), plus colours, stored
// over a changed pixel: the bytes the formulas write; unchanged pixels and
// alpha keep their bytes.
TEST_P(RgbConversion, StoresChangedPixelsAsTheFormulasDo) {
    const auto [matrix, rounding] = GetParam();
    std::vector<Pixel> before, after;
    for (int y = -2; y <= 4097; ++y) {
        before.push_back(Pixel{static_cast<int16_t>(y), 3, -1});
        after.push_back(Pixel{static_cast<int16_t>(y), 0, 0});
        before.push_back(Pixel{static_cast<int16_t>(y), 0, 0});  // unchanged
        after.push_back(before.back());
        before.push_back(Pixel{static_cast<int16_t>(y), 0, 0});
        after.push_back(Pixel{static_cast<int16_t>(y), static_cast<int16_t>(y % 700 - 350), 17});
    }
    const size_t n = before.size();
    std::vector<uint8_t> expected(n * 4);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::vector<uint8_t> in = expected;
    const size_t written = qv::StoreChangedRgbReference(before.data(), after.data(), n, 4, 255, matrix, expected.data());
    std::vector<uint16_t> expected16(in.begin(), in.end());
    qv::StoreChangedRgbReference(before.data(), after.data(), n, 4, 65535, matrix, expected16.data());

    const Rounding mode(rounding.mode);
    std::vector<uint8_t> actual(in.size(), 0x5A), inPlace = in, generic = in;
    std::vector<uint16_t> deep(in.begin(), in.end());
    qv::StoreChangedRgba8(before.data(), after.data(), n, matrix, in.data(), actual.data());
    qv::StoreChangedRgba8(before.data(), after.data(), n, matrix, inPlace.data(), inPlace.data());
    EXPECT_EQ(qv::StoreChangedRgb(before.data(), after.data(), n, 4, 255, matrix, generic.data()), written);
    qv::StoreChangedRgb(before.data(), after.data(), n, 4, 65535, matrix, deep.data());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "byte " << i;
        ASSERT_EQ(inPlace[i], expected[i]) << "byte " << i << " in place";
        ASSERT_EQ(generic[i], expected[i]) << "byte " << i << " through StoreChangedRgb";
        ASSERT_EQ(deep[i], expected16[i]) << "sample " << i << " at 16 bits";
    }
}

// Every luma with and without colour, each pixel stored alone: colourless
// ones with luma 0..4095 get the bytes the formulas write for them, every
// other pixel keeps its bytes, and alpha always does.
TEST_P(RgbConversion, StoresColourlessPixelsAsTheFormulasDo) {
    const auto [matrix, rounding] = GetParam();
    std::vector<Pixel> pixels;
    for (int y = -2; y <= 4097; ++y) {
        const auto luma = static_cast<int16_t>(y);
        for (Pixel p : {Pixel{luma, 0, 0}, Pixel{luma, 0, 5}, Pixel{luma, -1, 0}, Pixel{luma, 1, -1},
                        Pixel{luma, static_cast<int16_t>(y % 700 - 350), 17}}) {
            pixels.push_back(p);
        }
    }
    std::vector<uint8_t> in(pixels.size() * 4);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> expected = in;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Pixel& p = pixels[i];
        if (p.cb == 0 && p.cr == 0 && p.y >= 0 && p.y <= 4095) {
            const Pixel before{static_cast<int16_t>(p.y - 1), 0, 0};
            qv::StoreChangedRgbReference(&before, &p, 1, 4, 255, matrix, &expected[4 * i]);
        }
    }
    const Rounding mode(rounding.mode);
    std::vector<uint8_t> actual(in.size(), 0x5A), inPlace = in;
    qv::StoreColourlessRgba8(pixels.data(), pixels.size(), matrix, in.data(), actual.data());
    qv::StoreColourlessRgba8(pixels.data(), pixels.size(), matrix, inPlace.data(), inPlace.data());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Pixel& p = pixels[i / 4];
        ASSERT_EQ(actual[i], expected[i]) << "byte " << i % 4 << " of " << p.y << " " << p.cb << " " << p.cr;
        ASSERT_EQ(inPlace[i], expected[i]) << "byte " << i % 4 << " of " << p.y << " " << p.cb << " " << p.cr
                                           << " in place";
    }
}

// Pictures made in the filter's scale (the check chart, the test picture):
// every pixel written as the formulas write it, 8 and 16 bits.
TEST_P(RgbConversion, WritesEveryPixelAsTheFormulasDo) {
    const auto [matrix, rounding] = GetParam();
    std::vector<Pixel> pixels;
    for (int y = -2; y <= 4097; y += 3) {
        for (int c = -2100; c <= 2100; c += 350) {
            pixels.push_back(Pixel{static_cast<int16_t>(y), static_cast<int16_t>(c), static_cast<int16_t>(-c / 2)});
            pixels.push_back(Pixel{static_cast<int16_t>(y), 0, 0});
        }
    }
    std::vector<uint8_t> expected(pixels.size() * 3);
    std::vector<uint16_t> expected16(pixels.size() * 4, 7);
    qv::PixelsToRgbReference(pixels.data(), pixels.size(), 3, 255, matrix, expected.data());
    qv::PixelsToRgbReference(pixels.data(), pixels.size(), 4, 65535, matrix, expected16.data());
    const Rounding mode(rounding.mode);
    std::vector<uint8_t> actual(expected.size());
    std::vector<uint16_t> actual16(expected16.size(), 7);
    qv::PixelsToRgb(pixels.data(), pixels.size(), 3, 255, matrix, actual.data());
    qv::PixelsToRgb(pixels.data(), pixels.size(), 4, 65535, matrix, actual16.data());
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual16, expected16);
}

// What lets a face store without the pixels as they were: every colour
// converted and stored back unchanged keeps its bytes, the grays included.
TEST_P(RgbConversion, EveryColourKeepsItsBytesWhenLeftAlone) {
    const auto [matrix, rounding] = GetParam();
    const Rounding mode(rounding.mode);
    std::vector<uint8_t> rgba(65536 * 4), out(rgba.size());
    std::vector<Pixel> pixels(65536);
    int mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        for (int gb = 0; gb < 65536; ++gb) {
            rgba[4 * gb] = static_cast<uint8_t>(gb >> 8);
            rgba[4 * gb + 1] = static_cast<uint8_t>(gb);
            rgba[4 * gb + 2] = static_cast<uint8_t>(r);
            rgba[4 * gb + 3] = static_cast<uint8_t>(gb * 7 + r);
        }
        qv::RgbToPixels(rgba.data(), 65536, 4, 255, matrix, pixels.data());
        qv::StoreColourlessRgba8(pixels.data(), 65536, matrix, rgba.data(), out.data());
        for (int i = 0; i < 65536 * 4; ++i) {
            if (out[i] != rgba[i] && ++mismatches <= 5) {
                ADD_FAILURE() << "rgb " << (i / 4 >> 8) << " " << (i / 4 & 255) << " " << r << ", byte " << i % 4;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RgbConversion, testing::ValuesIn(AllCases()), Name);

}  // namespace
