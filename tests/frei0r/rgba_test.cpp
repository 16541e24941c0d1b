// The plug-in's RGBA conversion against qv-gray's (picture/rgb.h), on every
// 8-bit colour and every colourless filter pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frei0r/rgba.h"
#include "picture/rgb.h"

namespace {

using qv::Matrix;

// The suite runs against the loop the CPU flags choose (QV_GRAY_CPU masks them
// in the runs the build registers).
class RgbaConversion : public testing::TestWithParam<Matrix> {
protected:
    void SetUp() override { RecordProperty("loop", qv::frei0r::ConversionLoopName()); }
};

TEST_P(RgbaConversion, EveryColourAsQvGrayConvertsIt) {
    const Matrix matrix = GetParam();
    // One red value at a time: 65536 colours, alpha set to the red value.
    std::vector<uint8_t> rgba(65536 * 4);
    std::vector<Pixel> expected(65536), actual(65536);
    int mismatches = 0;
    for (int r = 0; r < 256; ++r) {
        for (int gb = 0; gb < 65536; ++gb) {
            rgba[4 * gb] = static_cast<uint8_t>(r);
            rgba[4 * gb + 1] = static_cast<uint8_t>(gb >> 8);
            rgba[4 * gb + 2] = static_cast<uint8_t>(gb);
            rgba[4 * gb + 3] = static_cast<uint8_t>(r);
        }
        qv::RgbToPixels(rgba.data(), 65536, 4, 255, matrix, expected.data());
        qv::frei0r::RgbaToPixels(rgba.data(), 65536, matrix, actual.data());
        for (int i = 0; i < 65536; ++i) {
            const Pixel& e = expected[i];
            const Pixel& a = actual[i];
            if (e.y != a.y || e.cb != a.cb || e.cr != a.cr) {
                if (++mismatches <= 5) {
                    ADD_FAILURE() << "rgb " << r << " " << (i >> 8) << " " << (i & 255) << ": expected " << e.y << " "
                                  << e.cb << " " << e.cr << ", got " << a.y << " " << a.cb << " " << a.cr;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Frei0r, RgbaConversion, testing::Values(Matrix::kBt601, Matrix::kBt709),
                         [](const testing::TestParamInfo<Matrix>& info) {
                             return std::string(info.param == Matrix::kBt709 ? "bt709" : "bt601");
                         });

}  // namespace

namespace {

// Every colourless pixel (black, white and every gray), plus colours, stored
// over a changed pixel: the bytes StoreChangedRgb writes; unchanged pixels and
// alpha keep their bytes.
TEST_P(RgbaConversion, StoresChangedPixelsAsQvGrayDoes) {
    const Matrix matrix = GetParam();
    std::vector<Pixel> before, after;
    for (int y = -2; y <= 4097; ++y) {
        before.push_back(Pixel{static_cast<int16_t>(y), 3, -1});
        after.push_back(Pixel{static_cast<int16_t>(y), 0, 0});
        before.push_back(Pixel{static_cast<int16_t>(y), 0, 0});  // unchanged
        after.push_back(before.back());
        before.push_back(Pixel{static_cast<int16_t>(y), 0, 0});
        after.push_back(Pixel{static_cast<int16_t>(y), static_cast<int16_t>(y % 700 - 350), 17});
    }
    std::vector<uint8_t> expected(before.size() * 4);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::vector<uint8_t> in = expected;
    std::vector<uint8_t> actual(in.size(), 0x5A), inPlace = in;
    qv::StoreChangedRgb(before.data(), after.data(), before.size(), 4, 255, matrix, expected.data());
    qv::frei0r::StoreChangedRgba(before.data(), after.data(), before.size(), matrix, in.data(), actual.data());
    qv::frei0r::StoreChangedRgba(before.data(), after.data(), before.size(), matrix, inPlace.data(), inPlace.data());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "byte " << i;
        ASSERT_EQ(inPlace[i], expected[i]) << "byte " << i << " in place";
    }
}

}  // namespace

namespace {

// Every luma with and without colour, each pixel stored alone: colourless ones
// with luma 0..4095 get the bytes StoreChangedRgb writes for them, every other
// pixel keeps its bytes, and alpha always does.
TEST_P(RgbaConversion, StoresColourlessPixelsAsQvGrayDoes) {
    const Matrix matrix = GetParam();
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
            qv::StoreChangedRgb(&before, &p, 1, 4, 255, matrix, &expected[4 * i]);
        }
    }
    std::vector<uint8_t> actual(in.size(), 0x5A), inPlace = in;
    qv::frei0r::StoreColourlessRgba(pixels.data(), pixels.size(), matrix, in.data(), actual.data());
    qv::frei0r::StoreColourlessRgba(pixels.data(), pixels.size(), matrix, inPlace.data(), inPlace.data());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Pixel& p = pixels[i / 4];
        ASSERT_EQ(actual[i], expected[i]) << "byte " << i % 4 << " of " << p.y << " " << p.cb << " " << p.cr;
        ASSERT_EQ(inPlace[i], expected[i]) << "byte " << i % 4 << " of " << p.y << " " << p.cb << " " << p.cr
                                           << " in place";
    }
}

// What lets the plug-in store without the pixels as they were: every colour
// converted and stored back unchanged keeps its bytes, the grays included.
TEST_P(RgbaConversion, EveryColourKeepsItsBytesWhenLeftAlone) {
    const Matrix matrix = GetParam();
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
        qv::frei0r::RgbaToPixels(rgba.data(), 65536, matrix, pixels.data());
        qv::frei0r::StoreColourlessRgba(pixels.data(), 65536, matrix, rgba.data(), out.data());
        for (int i = 0; i < 65536 * 4; ++i) {
            if (out[i] != rgba[i] && ++mismatches <= 5) {
                ADD_FAILURE() << "rgb " << (i / 4 >> 8) << " " << (i / 4 & 255) << " " << r << ", byte " << i % 4;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
