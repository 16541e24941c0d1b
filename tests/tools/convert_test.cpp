// YUV4MPEG2 frames through every sample kernel, at the edges of every depth:
// 0, the depth's maximum, and words above it that a 9- to 16-bit stream can
// carry (16-bit or MSB-aligned data under a shallower tag).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture/sample_planes.h"
#include "tools/y4m.h"

namespace qvtool {
namespace {

// atZero and atMaximum are the filter values that every kernel must give a sample of 0 and of the
// depth's maximum.
struct EdgeCase {
    int depth;
    Range range;
    Pixel atZero;     // filter values of sample 0 (worked out with exact fractions)
    Pixel atMaximum;  // filter values of sample 2^depth - 1
};

class SampleEdges : public ::testing::TestWithParam<EdgeCase> {
protected:
    // One row of four pixels whose Y, Cb and Cr all hold the sample: 0, the
    // maximum, the maximum + 1 and 0xFFFF (as far as the sample's bytes reach).
    void SetUp() override { Fill(); }

    void Fill() {
        const EdgeCase& c = GetParam();
        // A limited case writes no range tag and a full case writes XCOLORRANGE=FULL. Eight bits
        // take the plain "444" tag.
        format_ = ParseY4mHeader("YUV4MPEG2 W4 H1 C" + std::string(c.depth == 8 ? "444" : "444p" + std::to_string(c.depth)) +
                                 (c.range == Range::kFull ? " XCOLORRANGE=FULL" : ""));
        // At 10 bits the samples are {0, 1023, 1024, 65535}. At 8 bits max + 1 is held to 0xFF,
        // giving {0, 255, 255, 255}. At 16 bits they are {0, 65535, 65535, 65535}.
        const uint32_t max = (1u << c.depth) - 1, word = format_.BytesPerSample() == 2 ? 0xFFFF : 0xFF;
        samples_ = {0, max, std::min(max + 1, word), word};
        data_.resize(format_.FrameBytes());
        // Only Y, Cb and Cr are filled, since the format has no alpha.
        for (int plane = 0; plane < 3; ++plane) {
            for (size_t i = 0; i < 4; ++i) SetSample(format_, data_.data(), plane, i, static_cast<int32_t>(samples_[i]));
        }
    }

    // A whole frame's planes through one kernel.
    struct FrameConverter {
        qv::SampleConverter convert;
        size_t n;

        // The planes lie one after another, each n samples long, so Cb starts n × b bytes in and
        // Cr 2n × b.
        void ToPixels(const uint8_t* data, Pixel* pixels) const {
            const size_t b = static_cast<size_t>(convert.BytesPerSample());
            convert.ToPixels(data, data + n * b, data + 2 * n * b, n, pixels);
        }
        size_t StoreChanged(const Pixel* pixels, uint8_t* data) const {
            const size_t b = static_cast<size_t>(convert.BytesPerSample());
            return convert.StoreChanged(pixels, n, data, data + n * b, data + 2 * n * b);
        }
    };

    std::vector<FrameConverter> Converters() const {
        std::vector<FrameConverter> all;
        // Kernels that SampleKernelAvailable rejects are skipped, so the tests cover only what
        // this machine can run.
        for (const qv::SampleKernel kernel : qv::kSampleKernels) {
            if (!qv::SampleKernelAvailable(kernel)) continue;
            all.push_back({qv::SampleConverter(format_.bitDepth, ScaleFor(format_.bitDepth, format_.range), kernel),
                           format_.PlaneSamples()});
        }
        return all;
    }

    Y4mFormat format_;
    std::vector<uint32_t> samples_;
    std::vector<uint8_t> data_;
};

void ExpectPixel(const Pixel& got, const Pixel& expected, size_t i) {
    EXPECT_EQ(got.y, expected.y) << "pixel " << i;
    EXPECT_EQ(got.cb, expected.cb) << "pixel " << i;
    EXPECT_EQ(got.cr, expected.cr) << "pixel " << i;
}

TEST_P(SampleEdges, SamplesAboveTheMaximumAreJudgedAsTheMaximum) {
    for (const FrameConverter& convert : Converters()) {
        SCOPED_TRACE(qv::SampleKernelName(convert.convert.kernel()));
        std::vector<Pixel> pixels(4);
        convert.ToPixels(data_.data(), pixels.data());
        ExpectPixel(pixels[0], GetParam().atZero, 0);
        // Pixels 1 to 3 hold the maximum or words above it, and all must give the maximum's filter
        // values.
        for (size_t i = 1; i < 4; ++i) ExpectPixel(pixels[i], GetParam().atMaximum, i);
    }
}

TEST_P(SampleEdges, UnchangedPixelsKeepTheirBytes) {
    for (const FrameConverter& convert : Converters()) {
        SCOPED_TRACE(qv::SampleKernelName(convert.convert.kernel()));
        std::vector<Pixel> pixels(4);
        convert.ToPixels(data_.data(), pixels.data());
        const std::vector<uint8_t> before = data_;
        // Pixels straight from ToPixels count as unchanged. The store must return 0 and leave
        // every byte, even above-maximum words.
        EXPECT_EQ(convert.StoreChanged(pixels.data(), data_.data()), 0u);
        EXPECT_EQ(data_, before);
    }
}

TEST_P(SampleEdges, PaintedPixelsTakeTheFormatsBlackWhiteAndNeutral) {
    const EdgeCase& c = GetParam();
    const SampleScale scale = ScaleFor(c.depth, c.range);
    for (const FrameConverter& convert : Converters()) {
        SCOPED_TRACE(qv::SampleKernelName(convert.convert.kernel()));
        for (const int16_t luma : {int16_t{0}, int16_t{4095}}) {
            std::vector<Pixel> pixels(4, Pixel{luma, 0, 0});
            // Fill restores the samples that the previous StoreChanged overwrote.
            Fill();
            convert.StoreChanged(pixels.data(), data_.data());
            for (size_t i = 0; i < 4; ++i) {
                // a luma the painting does not change keeps its sample, even one above the maximum
                const int16_t was = i == 0 ? c.atZero.y : c.atMaximum.y;
                const int32_t painted = luma == 0 ? scale.black : scale.white;
                EXPECT_EQ(GetSample(format_, data_.data(), 0, i),
                          was == luma ? static_cast<int32_t>(samples_[i]) : painted)
                    << i;
                // No table entry has zero chroma, so every chroma sample counts as changed and
                // takes the neutral value.
                EXPECT_EQ(GetSample(format_, data_.data(), 1, i), scale.neutral) << i;
                EXPECT_EQ(GetSample(format_, data_.data(), 2, i), scale.neutral) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, SampleEdges,
    ::testing::Values(EdgeCase{8, Range::kLimited, {-299, -2341, -2341}, {4469, 2322, 2322}},
                      EdgeCase{8, Range::kFull, {0, -2056, -2056}, {4095, 2040, 2040}},
                      EdgeCase{9, Range::kLimited, {-299, -2341, -2341}, {4478, 2331, 2331}},
                      EdgeCase{9, Range::kFull, {0, -2052, -2052}, {4095, 2044, 2044}},
                      EdgeCase{10, Range::kLimited, {-299, -2341, -2341}, {4483, 2336, 2336}},
                      EdgeCase{10, Range::kFull, {0, -2050, -2050}, {4095, 2046, 2046}},
                      EdgeCase{12, Range::kLimited, {-299, -2341, -2341}, {4487, 2339, 2339}},
                      EdgeCase{12, Range::kFull, {0, -2049, -2049}, {4095, 2047, 2047}},
                      EdgeCase{14, Range::kLimited, {-299, -2341, -2341}, {4487, 2340, 2340}},
                      EdgeCase{14, Range::kFull, {0, -2048, -2048}, {4095, 2048, 2048}},
                      EdgeCase{16, Range::kLimited, {-299, -2341, -2341}, {4488, 2341, 2341}},
                      EdgeCase{16, Range::kFull, {0, -2048, -2048}, {4095, 2048, 2048}}),
    [](const auto& info) {
        return std::to_string(info.param.depth) + (info.param.range == Range::kFull ? "BitFull" : "BitLimited");
    });

}  // namespace
}  // namespace qvtool
