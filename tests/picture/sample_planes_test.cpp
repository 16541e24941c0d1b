// Whole-plane conversions against SampleScale, sample by sample: every kernel,
// every depth and range, every sample value a plane can hold and every filter
// value a pixel can hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "picture/sample_planes.h"

namespace qv {
namespace {

struct Case {
    int depth;
    Range range;
    SampleKernel kernel;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(SampleKernelName(info.param.kernel)) + std::to_string(info.param.depth) +
           (info.param.range == Range::kLimited ? "BitLimited" : "BitFull");
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (SampleKernel kernel : kSampleKernels) {
        for (int depth = 8; depth <= 16; ++depth) {
            for (Range range : {Range::kLimited, Range::kFull}) cases.push_back({depth, range, kernel});
        }
    }
    return cases;
}

// Planes as the stream holds them: bytes per sample by depth, little-endian.
struct Planes {
    int bytes;
    size_t count;
    std::vector<uint8_t> data;  // Y, Cb, Cr

    Planes(int depth, size_t n) : bytes(depth > 8 ? 2 : 1), count(n), data(3 * n * bytes) {}
    uint8_t* Plane(int p) { return data.data() + p * count * bytes; }
    int32_t Get(int p, size_t i) const {
        const uint8_t* q = data.data() + (p * count + i) * bytes;
        return bytes == 1 ? q[0] : q[0] | q[1] << 8;
    }
    void Set(int p, size_t i, int32_t v) {
        uint8_t* q = data.data() + (p * count + i) * bytes;
        q[0] = static_cast<uint8_t>(v);
        if (bytes == 2) q[1] = static_cast<uint8_t>(v >> 8);
    }
};

// Every value the container holds, in each plane in a different order, plus
// an odd tail so that the vector kernels' plain remainder runs too.
Planes EverySample(int depth) {
    const size_t values = depth > 8 ? 65536 : 256;
    Planes planes(depth, values + 5);
    for (size_t i = 0; i < planes.count; ++i) {
        planes.Set(0, i, static_cast<int32_t>(i % values));
        planes.Set(1, i, static_cast<int32_t>((values - 1 - i % values)));
        planes.Set(2, i, static_cast<int32_t>((i * 7919) % values));
    }
    return planes;
}

class SamplePlanes : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!SampleKernelAvailable(GetParam().kernel)) GTEST_SKIP() << "kernel not available here";
    }
};

// A sample above the depth's maximum is judged as the maximum.
int32_t Judged(const SampleScale& s, int32_t sample) { return sample > s.maxSample ? s.maxSample : sample; }

TEST_P(SamplePlanes, EverySampleTakesTheValueSampleScaleGivesIt) {
    const auto [depth, range, kernel] = GetParam();
    const SampleScale scale = ScaleFor(depth, range);
    const SampleConverter convert(depth, scale, kernel);
    Planes planes = EverySample(depth);
    std::vector<Pixel> pixels(planes.count);
    convert.ToPixels(planes.Plane(0), planes.Plane(1), planes.Plane(2), planes.count, pixels.data());
    for (size_t i = 0; i < planes.count; ++i) {
        ASSERT_EQ(pixels[i].y, scale.LumaToFilter(Judged(scale, planes.Get(0, i)))) << "Y " << planes.Get(0, i);
        ASSERT_EQ(pixels[i].cb, scale.ChromaToFilter(Judged(scale, planes.Get(1, i)))) << "Cb " << planes.Get(1, i);
        ASSERT_EQ(pixels[i].cr, scale.ChromaToFilter(Judged(scale, planes.Get(2, i)))) << "Cr " << planes.Get(2, i);
    }
}

// Pixels holding every int16 value in each component, over samples of every
// value: a component whose filter value is unchanged keeps its bytes, the
// others take SampleScale's way back.
TEST_P(SamplePlanes, OnlyChangedSamplesAreWrittenAndTheyComeBackAsSampleScaleSays) {
    const auto [depth, range, kernel] = GetParam();
    const SampleScale scale = ScaleFor(depth, range);
    const SampleConverter convert(depth, scale, kernel);
    const size_t n = 65536 + 3;
    Planes planes(depth, n);
    std::mt19937 random(static_cast<unsigned>(depth * 2 + (range == Range::kFull)));
    const uint32_t containerMask = depth > 8 ? 0xFFFF : 0xFF;
    std::vector<Pixel> pixels(n);
    for (size_t i = 0; i < n; ++i) {
        for (int p = 0; p < 3; ++p) planes.Set(p, i, static_cast<int32_t>(random() & containerMask));
    }
    convert.ToPixels(planes.Plane(0), planes.Plane(1), planes.Plane(2), n, pixels.data());
    // About half the components get a new value: every int16 value once per component, shuffled.
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<int16_t>(i);
        if (random() & 1) pixels[i].y = v;
        if (random() & 1) pixels[(i * 40503) % n].cb = v;
        if (random() & 1) pixels[(i * 12345 + 17) % n].cr = v;
    }
    // The painted values on samples that already have them, and beside them.
    pixels[0] = {0, 0, 0};
    planes.Set(0, 0, scale.black);
    planes.Set(1, 0, scale.neutral);
    planes.Set(2, 0, scale.neutral + 1);
    const Planes before = planes;

    size_t expectedTouched = 0;
    Planes expected = planes;
    for (size_t i = 0; i < n; ++i) {
        const int16_t values[3] = {pixels[i].y, pixels[i].cb, pixels[i].cr};
        bool touched = false;
        for (int p = 0; p < 3; ++p) {
            const int32_t sample = Judged(scale, before.Get(p, i));
            const int16_t was = p == 0 ? scale.LumaToFilter(sample) : scale.ChromaToFilter(sample);
            if (was == values[p]) continue;
            expected.Set(p, i, p == 0 ? scale.LumaFromFilter(values[p]) : scale.ChromaFromFilter(values[p]));
            touched = true;
        }
        expectedTouched += touched;
    }
    EXPECT_EQ(convert.StoreChanged(pixels.data(), n, planes.Plane(0), planes.Plane(1), planes.Plane(2)),
              expectedTouched);
    for (size_t i = 0; i < n; ++i) {
        for (int p = 0; p < 3; ++p) {
            ASSERT_EQ(planes.Get(p, i), expected.Get(p, i))
                << "plane " << p << " pixel " << i << " sample " << before.Get(p, i) << " filter value "
                << (p == 0 ? pixels[i].y : p == 1 ? pixels[i].cb : pixels[i].cr);
        }
    }
}

// 0, the maximum, one above it and 0xFFFF in every plane: a frame the filter
// leaves alone comes back byte for byte, and the samples above the maximum are
// judged as the maximum.
TEST_P(SamplePlanes, SamplesAboveTheMaximumAreJudgedAsItAndKeptWhenUnchanged) {
    const auto [depth, range, kernel] = GetParam();
    const SampleScale scale = ScaleFor(depth, range);
    const SampleConverter convert(depth, scale, kernel);
    const int32_t max = scale.maxSample;
    const std::vector<int32_t> edges =
        depth > 8 ? std::vector<int32_t>{0, max, max + 1, 0xFFFF} : std::vector<int32_t>{0, max};
    Planes planes(depth, 8 * edges.size() + 3);  // whole vector blocks and a tail
    for (size_t i = 0; i < planes.count; ++i) {
        for (int p = 0; p < 3; ++p) planes.Set(p, i, edges[(i + p) % edges.size()]);
    }
    const Planes before = planes;
    std::vector<Pixel> pixels(planes.count);
    convert.ToPixels(planes.Plane(0), planes.Plane(1), planes.Plane(2), planes.count, pixels.data());
    for (size_t i = 0; i < planes.count; ++i) {
        ASSERT_EQ(pixels[i].y, scale.LumaToFilter(Judged(scale, planes.Get(0, i))));
        ASSERT_EQ(pixels[i].cb, scale.ChromaToFilter(Judged(scale, planes.Get(1, i))));
    }
    EXPECT_EQ(convert.StoreChanged(pixels.data(), planes.count, planes.Plane(0), planes.Plane(1), planes.Plane(2)),
              0u);
    EXPECT_TRUE(planes.data == before.data);

    // Painted black with neutral chroma: the samples above the maximum take black and neutral.
    for (Pixel& p : pixels) p = {0, 0, 0};
    convert.StoreChanged(pixels.data(), planes.count, planes.Plane(0), planes.Plane(1), planes.Plane(2));
    for (size_t i = 0; i < planes.count; ++i) {
        ASSERT_EQ(planes.Get(0, i), scale.black);
        ASSERT_EQ(planes.Get(1, i), scale.neutral);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, SamplePlanes, ::testing::ValuesIn(AllCases()), CaseName);

// The arithmetic of the vector kernels, in plain code, against SampleScale for
// every sample and every filter value.
class SampleMapsExact : public ::testing::TestWithParam<Case> {};

TEST_P(SampleMapsExact, EveryValueEitherWay) {
    const auto [depth, range, kernel] = GetParam();
    const SampleScale scale = ScaleFor(depth, range);
    const SampleMaps maps = MakeSampleMaps(scale);
    EXPECT_TRUE(maps.chromaOut.narrow);  // the vector kernels take its products in 32 bits
    for (int32_t v = 0; v <= 0xFFFF; ++v) {
        ASSERT_EQ(LumaIn(maps, v), scale.LumaToFilter(Judged(scale, v))) << v;
        ASSERT_EQ(ChromaIn(maps, v), scale.ChromaToFilter(Judged(scale, v))) << v;
    }
    for (int32_t v = -32768; v <= 32767; ++v) {
        ASSERT_EQ(LumaOut(maps, static_cast<int16_t>(v)), scale.LumaFromFilter(static_cast<int16_t>(v))) << v;
        ASSERT_EQ(ChromaOut(maps, static_cast<int16_t>(v)), scale.ChromaFromFilter(static_cast<int16_t>(v))) << v;
    }
}

std::vector<Case> EveryFormat() {
    std::vector<Case> cases;
    for (int depth = 8; depth <= 16; ++depth) {
        for (Range range : {Range::kLimited, Range::kFull}) cases.push_back({depth, range, SampleKernel::kReference});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, SampleMapsExact, ::testing::ValuesIn(EveryFormat()),
                         [](const auto& info) {
                             return std::to_string(info.param.depth) +
                                    (info.param.range == Range::kLimited ? "BitLimited" : "BitFull");
                         });

}  // namespace
}  // namespace qv
