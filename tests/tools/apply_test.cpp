// Streams and stills through the plug-in, driven as the host drives it. The
// plug-in is the one built here, or the one QV_TEST_PLUGIN names.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "picture/colour.h"
#include "picture/sample_scale.h"
#include "tools/commands.h"
#include "tools/convert.h"
#include "tools/png_io.h"
#include "tools/y4m.h"

namespace qvtool {

using qv::FromRgb;
using qv::Quantise;
using qv::Rgb;
using qv::SampleScale;
using qv::ScaleFor;
using qv::ToRgb;
namespace {

// An empty QV_TEST_PLUGIN counts as unset, so the default plug-in path is used then too.
std::string PluginPath() {
    const char* path = std::getenv("QV_TEST_PLUGIN");
    return path && *path ? path : DefaultPluginPath();
}

// A null setter opens the session with default FilterOptions; otherwise the setter changes those
// defaults first. The option setters below are plain functions so that they fit this pointer and
// the setter list in the bands test.
Session OpenWith(void (*set)(FilterOptions&)) {
    FilterOptions settings;
    if (set) set(settings);
    return OpenSession(PluginPath(), settings);
}

void Mask(FilterOptions& s) { s.mask = true; }
void MakeGray(FilterOptions& s) { s.checks[qv::kMakeGray] = true; }
void CheckMode(FilterOptions& s) { s.checks[qv::kCheckMode] = true; }
void NonGrayWhite(FilterOptions& s) { s.checks[qv::kNonGrayWhite] = true; }

// colourSpace is the text written after "C" in the header. planes counts the sample planes stored
// per frame: 3, or 4 when the tag carries alpha. depth is the bits per sample, and above 8 a
// sample takes two bytes.
struct StreamFormat {
    const char* colourSpace;
    Range range;
    int depth;
    int planes;
};

// A stream of random samples over the whole sample range, footroom and headroom included.
std::string MakeStream(const StreamFormat& f, int width, int height, int frames, unsigned seed) {
    // The frame rate, interlacing and aspect are fixed. Only the range tag follows the format, so
    // every stream names its range explicitly.
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 C" +
                    f.colourSpace + (f.range == Range::kFull ? " XCOLORRANGE=FULL\n" : " XCOLORRANGE=LIMITED\n");
    std::mt19937 random(seed);
    // Two-byte samples are written low byte first, as the pushes below show.
    const int bytes = f.depth > 8 ? 2 : 1;
    for (int i = 0; i < frames; ++i) {
        s += "FRAME\n";
        // Each frame is just width × height × planes samples after the "FRAME\n" line, with no
        // frame parameters. The planes therefore lie one after another in the order they are
        // generated.
        for (int k = 0; k < width * height * f.planes; ++k) {
            // The mask keeps the depth's low bits. At 10 bits it is 0x3FF, so values run 0 to
            // 1023, below limited black (64) and above limited white (940).
            const uint32_t v = random() & ((1u << f.depth) - 1);
            s.push_back(static_cast<char>(v));
            if (bytes == 2) s.push_back(static_cast<char>(v >> 8));
        }
    }
    return s;
}

struct Result {
    std::string output;
    std::string fault;  // empty when the stream ended cleanly
};

// The input is copied because fmemopen needs a writable buffer. open_memstream sets buffer and
// size only once the stream is flushed or closed, so the output is read after fclose. A
// StreamBrokeOff keeps whatever was written before it; any other exception leaves this function.
Result Filter(Session& session, const std::string& input) {
    std::string in = input;
    std::FILE* inFile = fmemopen(in.data(), in.size(), "rb");
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* outFile = open_memstream(&buffer, &size);
    Result r;
    try {
        ApplyToY4m(session, inFile, "in", outFile, "out", std::nullopt, false);
    } catch (const StreamBrokeOff& e) {
        r.fault = e.what();
    }
    std::fclose(inFile);
    std::fclose(outFile);
    r.output.assign(buffer, size);
    std::free(buffer);
    return r;
}

class PluginStream : public ::testing::TestWithParam<StreamFormat> {};

// Samples in footroom and headroom must pass through untouched too, since MakeStream spreads over
// the whole word range.
TEST_P(PluginStream, EveryBoxOffGivesTheStreamBackByteForByte) {
    Session session = OpenWith(nullptr);
    const std::string input = MakeStream(GetParam(), 17, 9, 3, 1);
    const Result r = Filter(session, input);
    EXPECT_EQ(r.fault, "");
    EXPECT_TRUE(r.output == input);
}

TEST_P(PluginStream, TheMaskLeavesOnlyBlackAndWhiteWithNeutralChroma) {
    const StreamFormat& f = GetParam();
    Session session = OpenWith(Mask);
    const std::string input = MakeStream(f, 17, 9, 3, 2);
    const Result r = Filter(session, input);
    // Equal length means no frame was dropped and the header kept its size, so frame offsets in
    // input and output line up.
    ASSERT_EQ(r.output.size(), input.size());  // every frame, same layout

    // The header is the first line, newline included, and the frame data starts right after it.
    const Y4mFormat format = ParseY4mHeader(input.substr(0, input.find('\n') + 1));
    const int shift = f.depth - 8;
    // The values scale from 8-bit by the extra bits. At 10-bit limited, black is 16 << 2 = 64,
    // white 940 and neutral 512. At 10-bit full, white is 1023.
    const int32_t black = f.range == Range::kLimited ? 16 << shift : 0;
    const int32_t white = f.range == Range::kLimited ? 235 << shift : (1 << f.depth) - 1;
    const int32_t neutral = 128 << shift;
    size_t offset = format.header.size();
    for (int frame = 0; frame < 3; ++frame) {
        // MakeStream writes no frame parameters, so each FRAME line is exactly these six bytes.
        offset += 6;  // "FRAME\n"
        const auto* out = reinterpret_cast<const uint8_t*>(r.output.data() + offset);
        const auto* in = reinterpret_cast<const uint8_t*>(input.data() + offset);
        for (size_t i = 0; i < format.PlaneSamples(); ++i) {
            const int32_t y = GetSample(format, out, 0, i);
            ASSERT_TRUE(y == black || y == white) << "frame " << frame << " pixel " << i << ": " << y;
            ASSERT_EQ(GetSample(format, out, 1, i), neutral);
            ASSERT_EQ(GetSample(format, out, 2, i), neutral);
            // Alpha is the fourth plane and must come out as it went in, whatever the mask did to
            // the picture.
            if (format.alpha) {
                ASSERT_EQ(GetSample(format, out, 3, i), GetSample(format, in, 3, i));
            }
        }
        offset += format.FrameBytes();
    }
}

// Stripping the chroma keeps the luma sample exactly, also where several
// samples share one filter value.
TEST_P(PluginStream, MakeGrayKeepsEveryLumaSample) {
    // One frame of 33 × 5 = 165 pixels with seed 3. Each chroma sample may be either neutralised
    // or left alone, but the luma never changes.
    const StreamFormat& f = GetParam();
    Session session = OpenWith(MakeGray);
    const std::string input = MakeStream(f, 33, 5, 1, 3);
    const Result r = Filter(session, input);
    ASSERT_EQ(r.output.size(), input.size());
    const Y4mFormat format = ParseY4mHeader(input.substr(0, input.find('\n') + 1));
    const size_t start = format.header.size() + 6;
    const auto* out = reinterpret_cast<const uint8_t*>(r.output.data() + start);
    const auto* in = reinterpret_cast<const uint8_t*>(input.data() + start);
    const int32_t neutral = 128 << (f.depth - 8);
    int stripped = 0;
    for (size_t i = 0; i < format.PlaneSamples(); ++i) {
        ASSERT_EQ(GetSample(format, out, 0, i), GetSample(format, in, 0, i));
        for (int plane = 1; plane <= 2; ++plane) {
            const int32_t c = GetSample(format, out, plane, i);
            ASSERT_TRUE(c == neutral || c == GetSample(format, in, plane, i));
        }
        // Only Cb is counted. A pixel whose Cb already held the neutral value counts as unchanged
        // even if it was stripped.
        stripped += GetSample(format, out, 1, i) != GetSample(format, in, 1, i);
    }
    EXPECT_GT(stripped, 0);  // random samples include gray ones at the default sliders
}

TEST_P(PluginStream, ABrokenOffStreamKeepsEveryCompleteFrame) {
    // Dropping the last byte leaves frame 3 one byte short. Frames 1 and 2 must be written in full
    // before the fault is raised.
    Session session = OpenWith(Mask);
    const std::string whole = MakeStream(GetParam(), 8, 4, 3, 4);
    const Y4mFormat format = ParseY4mHeader(whole.substr(0, whole.find('\n') + 1));
    // At 8 × 4, 8-bit, 3 planes, FrameBytes is 96, so twoFrames is the header plus 2 × 102 bytes.
    const size_t twoFrames = format.header.size() + 2 * (6 + format.FrameBytes());
    const Result r = Filter(session, whole.substr(0, whole.size() - 1));  // the last byte is missing

    EXPECT_NE(r.fault.find("frame 3 is truncated"), std::string::npos) << r.fault;
    ASSERT_EQ(r.output.size(), twoFrames);
    // A fresh session with the same option filters just the two whole frames. Its output must
    // match, so the cut-off frame leaves nothing in what was written.
    Session again = OpenWith(Mask);
    EXPECT_TRUE(r.output == Filter(again, whole.substr(0, twoFrames)).output);
}

// Depths 8, 9, 10, 12, 14 and 16 appear, some in both ranges, with one alpha layout. Each colour
// space and range pair is distinct, which keeps the generated test names unique.
INSTANTIATE_TEST_SUITE_P(Formats, PluginStream,
                         ::testing::Values(StreamFormat{"444", Range::kLimited, 8, 3},
                                           StreamFormat{"444", Range::kFull, 8, 3},
                                           StreamFormat{"444alpha", Range::kLimited, 8, 4},
                                           StreamFormat{"444p9", Range::kLimited, 9, 3},
                                           StreamFormat{"444p9", Range::kFull, 9, 3},
                                           StreamFormat{"444p10", Range::kLimited, 10, 3},
                                           StreamFormat{"444p14", Range::kLimited, 14, 3},
                                           StreamFormat{"444p14", Range::kFull, 14, 3},
                                           StreamFormat{"444p12", Range::kFull, 12, 3},
                                           StreamFormat{"444p16", Range::kLimited, 16, 3},
                                           StreamFormat{"444p16", Range::kFull, 16, 3}),
                         [](const auto& info) {
                             // Names such as "C444p10Limited" are built from the tag and the
                             // range.
                             return std::string("C") + info.param.colourSpace +
                                    (info.param.range == Range::kFull ? "Full" : "Limited");
                         });

// Words above a 9- to 14-bit depth's maximum (16-bit or MSB-aligned data
// under a shallower tag) are judged as the maximum and, where the filter
// leaves their pixel alone, kept as they were.
class PluginStreamAboveTheMaximum : public ::testing::TestWithParam<int> {
protected:
    // Three planes of 16 × 4 two-byte words with no range tag. Each plane holds 64 samples, a
    // multiple of 4, so a pixel index divisible by 4 holds 0xFFFF in all planes. The next index
    // holds 1 << depth, one above the maximum (512 at 9 bits), and the rest are random 16-bit
    // words. Seeding by depth makes each depth's stream differ but repeat between runs.
    std::string Stream() const {
        std::string s = "YUV4MPEG2 W16 H4 C444p" + std::to_string(GetParam()) + "\nFRAME\n";
        std::mt19937 random(GetParam());
        for (int k = 0; k < 16 * 4 * 3; ++k) {
            const uint32_t v = k % 4 == 0 ? 0xFFFF : k % 4 == 1 ? 1u << GetParam() : random() & 0xFFFF;
            s.push_back(static_cast<char>(v));
            s.push_back(static_cast<char>(v >> 8));
        }
        return s;
    }
};

// With nothing changed, the words above the maximum must not be clamped on the way out.
TEST_P(PluginStreamAboveTheMaximum, EveryBoxOffKeepsTheirBytes) {
    Session session = OpenWith(nullptr);
    const std::string input = Stream();
    const Result r = Filter(session, input);
    EXPECT_EQ(r.fault, "");
    EXPECT_TRUE(r.output == input);
}

// Unlike MakeGrayKeepsEveryLumaSample, no chroma sample is required to be stripped here. Only the
// luma must survive exactly, even for 0xFFFF.
TEST_P(PluginStreamAboveTheMaximum, MakeGrayKeepsTheirLumaAndNeutralisesOnlyGrayChroma) {
    Session session = OpenWith(MakeGray);
    const std::string input = Stream();
    const Result r = Filter(session, input);
    ASSERT_EQ(r.output.size(), input.size());
    const Y4mFormat format = ParseY4mHeader(input.substr(0, input.find('\n') + 1));
    const size_t start = format.header.size() + 6;
    const auto* out = reinterpret_cast<const uint8_t*>(r.output.data() + start);
    const auto* in = reinterpret_cast<const uint8_t*>(input.data() + start);
    const int32_t neutral = 128 << (GetParam() - 8);
    for (size_t i = 0; i < format.PlaneSamples(); ++i) {
        ASSERT_EQ(GetSample(format, out, 0, i), GetSample(format, in, 0, i));
        for (int plane = 1; plane <= 2; ++plane) {
            const int32_t c = GetSample(format, out, plane, i);
            ASSERT_TRUE(c == neutral || c == GetSample(format, in, plane, i)) << c;
        }
    }
}

// Depth 16 is left out because no 16-bit word lies above its maximum.
INSTANTIATE_TEST_SUITE_P(Depths, PluginStreamAboveTheMaximum, ::testing::Values(9, 10, 12, 14),
                         [](const auto& info) { return "C444p" + std::to_string(info.param); });

// The chart lands in the top-left square; the rest of the frame is only classified.
TEST(PluginStreamChart, CheckModePaintsTheChartInSamples) {
    // One full-range 8-bit frame of 24 × 16 pixels, so the frame is wider than its height.
    Session session = OpenWith(CheckMode);
    const std::string input = MakeStream({"444", Range::kFull, 8, 3}, 24, 16, 1, 5);
    const Result r = Filter(session, input);
    ASSERT_EQ(r.output.size(), input.size());
    const Y4mFormat format = ParseY4mHeader(input.substr(0, input.find('\n') + 1));
    const size_t start = format.header.size() + 6;
    const auto* out = reinterpret_cast<const uint8_t*>(r.output.data() + start);
    const auto* in = reinterpret_cast<const uint8_t*>(input.data() + start);
    // In full-range 8-bit, filter luma 4095 maps to 255 and chroma 0 maps to the neutral 128.
    EXPECT_EQ(GetSample(format, out, 0, 0), 255);  // row 0: luma 4095, column 0: chroma 0
    EXPECT_EQ(GetSample(format, out, 1, 0), 128);
    EXPECT_EQ(GetSample(format, out, 2, 0), 128);
    // Columns 16 to 23 in every row lie outside a 16 × 16 square at the left edge, and all three
    // planes there must equal the input.
    for (size_t row = 0; row < 16; ++row) {
        for (size_t col = 16; col < 24; ++col) {
            for (int plane = 0; plane < 3; ++plane) {
                ASSERT_EQ(GetSample(format, out, plane, row * 24 + col), GetSample(format, in, plane, row * 24 + col));
            }
        }
    }
}

// ---- PNG stills

TEST(PngConversion, KnownColoursOnTheFilterScale) {
    struct Case {
        Rgb rgb;
        Matrix matrix;
        Pixel expected;  // y = 4095 Y', cb = 4096 Pb, cr = 4096 Pr, worked out from Kr and Kb
    };
    // The expected values show rounding to nearest, not truncation. BT.601 red gives Y' = 0.299 ×
    // 4095 ≈ 1224.4, which becomes 1224, and blue gives 466.8, which becomes 467. BT.709 green
    // gives Pb ≈ −0.38543 × 4096 ≈ −1578.7, which becomes −1579.
    const Case cases[] = {
        {{1, 1, 1}, Matrix::kBt601, {4095, 0, 0}},
        {{0, 0, 0}, Matrix::kBt601, {0, 0, 0}},
        {{1, 0, 0}, Matrix::kBt601, {1224, -691, 2048}},  // Y' .299, Pb -.299 / 1.772
        {{0, 0, 1}, Matrix::kBt601, {467, 2048, -333}},   // Y' .114, Pr -.114 / 1.402
        {{1, 0, 0}, Matrix::kBt709, {871, -469, 2048}},   // Y' .2126, Pb -.2126 / 1.8556
        {{0, 1, 0}, Matrix::kBt709, {2929, -1579, -1860}},  // Y' .7152, Pb -.7152/1.8556, Pr -.7152/1.5748
    };
    for (const Case& c : cases) {
        const Pixel p = FromRgb(c.rgb, c.matrix);
        EXPECT_EQ(p.y, c.expected.y) << c.rgb.r << c.rgb.g << c.rgb.b;
        EXPECT_EQ(p.cb, c.expected.cb) << c.rgb.r << c.rgb.g << c.rgb.b;
        EXPECT_EQ(p.cr, c.expected.cr) << c.rgb.r << c.rgb.g << c.rgb.b;
    }
}

TEST(PngConversion, EveryGrayAndPrimaryComesBackAtEitherDepth) {
    // The cases are 256 levels of gray and of each primary, under both matrices, converted to
    // filter values and back.
    for (const Matrix m : {Matrix::kBt601, Matrix::kBt709}) {
        for (const int depth : {8, 16}) {
            const double max = (1 << depth) - 1;
            for (int level = 0; level <= 255; ++level) {
                const double v = level / 255.0;
                for (const Rgb rgb : {Rgb{v, v, v}, Rgb{v, 0, 0}, Rgb{0, v, 0}, Rgb{0, 0, v}}) {
                    const Rgb back = ToRgb(FromRgb(rgb, m), m);
                    // one filter step is 1/4095 of the range: 8-bit samples come back exactly
                    if (depth == 8) {
                        ASSERT_EQ(Quantise(back.r, 255), Quantise(rgb.r, 255));
                        ASSERT_EQ(Quantise(back.g, 255), Quantise(rgb.g, 255));
                        ASSERT_EQ(Quantise(back.b, 255), Quantise(rgb.b, 255));
                    } else {
                        // At 16 bits the tolerance max / 2048 is about 32, roughly two filter
                        // steps of 65535 / 4095 ≈ 16.
                        ASSERT_NEAR(back.r * max, rgb.r * max, max / 2048);
                        ASSERT_NEAR(back.g * max, rgb.g * max, max / 2048);
                        ASSERT_NEAR(back.b * max, rgb.b * max, max / 2048);
                    }
                }
            }
        }
    }
}

// Makes a unique directory from mkdtemp's XXXXXX pattern and deletes it with everything inside
// when the object goes out of scope. Entries counts only the directory's direct entries.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-gray-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    size_t Entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path_), {}));
    }

private:
    std::filesystem::path path_;
};

// A picture with gray, coloured and in-between pixels, and a varying alpha.
Image SamplePicture(int depth, int channels) {
    // Red ramps as level = max × x / 15, reaching max at x = 15. Green follows red in rows 0 to 3
    // and is mirrored below. Blue equals level on odd rows and max × y / 7 on even ones, so rows 1
    // and 3 are gray, while row 0 has blue 0 and is coloured. Alpha max × (x + y) / 22 reaches max
    // only at x = 15, y = 7.
    Image image;
    image.width = 16;
    image.height = 8;
    image.channels = channels;
    image.bitDepth = depth;
    const uint32_t max = (1u << depth) - 1;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint32_t level = max * x / 15;
            image.samples.push_back(static_cast<uint16_t>(level));
            image.samples.push_back(static_cast<uint16_t>(y < 4 ? level : max - level));
            image.samples.push_back(static_cast<uint16_t>(y % 2 ? level : max * y / 7));
            if (channels == 4) image.samples.push_back(static_cast<uint16_t>(max * (x + y) / 22));
        }
    }
    return image;
}

struct PngFormat {
    int depth;
    int channels;
};

class PluginPng : public ::testing::TestWithParam<PngFormat> {};

// Bit depth and channel count must also survive, not just the sample values.
TEST_P(PluginPng, EveryBoxOffKeepsEverySample) {
    TempDir dir;
    const Image picture = SamplePicture(GetParam().depth, GetParam().channels);
    WritePng(dir / "in.png", picture);
    Session session = OpenWith(nullptr);
    Apply(session, {dir / "in.png", dir / "out.png", Matrix::kBt709, std::nullopt, false});
    const Image out = ReadPng(dir / "out.png");
    EXPECT_EQ(out.bitDepth, picture.bitDepth);
    EXPECT_EQ(out.channels, picture.channels);
    EXPECT_TRUE(out.samples == picture.samples);
}

// BT.601 is used here and BT.709 in the other tests.
TEST_P(PluginPng, TheMaskIsBlackAndWhiteAndKeepsAlpha) {
    TempDir dir;
    const Image picture = SamplePicture(GetParam().depth, GetParam().channels);
    WritePng(dir / "in.png", picture);
    Session session = OpenWith(Mask);
    Apply(session, {dir / "in.png", dir / "mask.png", Matrix::kBt601, std::nullopt, false});
    const Image out = ReadPng(dir / "mask.png");
    ASSERT_EQ(out.samples.size(), picture.samples.size());
    const uint16_t max = static_cast<uint16_t>((1u << picture.bitDepth) - 1);
    bool black = false, white = false;
    // The image is walked one pixel at a time. For each pixel, R, G and B must be the same value,
    // either 0 or the depth's maximum, and alpha is compared with the input's.
    for (size_t i = 0; i < out.samples.size(); i += out.channels) {
        const uint16_t v = out.samples[i];
        ASSERT_TRUE(v == 0 || v == max) << v;
        ASSERT_EQ(out.samples[i + 1], v);
        ASSERT_EQ(out.samples[i + 2], v);
        if (out.channels == 4) {
            ASSERT_EQ(out.samples[i + 3], picture.samples[i + 3]);
        }
        (v == 0 ? black : white) = true;
    }
    // The picture mixes gray and coloured pixels, so a correct mask should show both values.
    EXPECT_TRUE(black && white);
    EXPECT_EQ(dir.Entries(), 2u);  // no temporary file left beside the output
}

// A picture of many bands of rows, filtered as it is decoded, gives the
// samples of the whole frame converted, filtered at once and stored back,
// with each set of boxes and on one thread or several.
TEST_P(PluginPng, BandsGiveTheSamplesOfTheWholeFrame) {
    // 520 × 300 pixels, large enough to need many bands of rows, under each option set.
    TempDir dir;
    Image picture;
    picture.width = 520;
    picture.height = 300;
    picture.channels = GetParam().channels;
    picture.bitDepth = GetParam().depth;
    const uint32_t max = (1u << picture.bitDepth) - 1;
    // A linear congruential generator seeded with 99, so the picture is the same on every run.
    uint32_t noise = 99;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // Level runs along diagonals through (x + y) % 256. Drift adds 0 to 3 steps of max /
            // 255, which is 1 at 8 bits and 257 at 16 bits. Green gets the drift once and blue
            // twice, capped at max. Every third column takes level for all three and is gray.
            const uint32_t level = max * ((x + y) % 256) / 255, drift = (noise >> 24) % 4 * (max / 255);
            for (int c = 0; c < 3; ++c) picture.samples.push_back(static_cast<uint16_t>(x % 3 == 0 ? level : std::min(max, level + drift * c)));
            // Alpha comes from the generator's upper bits, masked to the depth.
            if (picture.channels == 4) picture.samples.push_back(static_cast<uint16_t>(noise >> 16 & max));
        }
    }
    WritePng(dir / "in.png", picture);
    // The expected image comes from converting the whole frame to pixels and running one Process
    // call on it. Only the pixels Process changed are stored back, and the result is compared with
    // a banded Apply on one thread and on three.
    for (void (*set)(FilterOptions&) : {Mask, MakeGray, NonGrayWhite, CheckMode}) {
        Session whole = OpenWith(set);
        Image expected = picture;
        const std::vector<Pixel> before = ImageToPixels(expected, Matrix::kBt709);
        std::vector<Pixel> pixels = before;
        const auto w = static_cast<int32_t>(expected.width), h = static_cast<int32_t>(expected.height);
        whole.Process({pixels.data(), pixels.size(), w, h, w});
        StoreChangedPixels(before, pixels, Matrix::kBt709, expected);
        for (int threads : {1, 3}) {
            Session session = OpenWith(set);
            Apply(session, {dir / "in.png", dir / "out.png", Matrix::kBt709, std::nullopt, false, threads});
            EXPECT_TRUE(ReadPng(dir / "out.png").samples == expected.samples) << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PluginPng,
                         ::testing::Values(PngFormat{8, 3}, PngFormat{8, 4}, PngFormat{16, 3}, PngFormat{16, 4}),
                         [](const auto& info) {
                             // Names such as "8BitRgb" and "16BitRgba" are built from depth and
                             // channel count.
                             return std::to_string(info.param.depth) + (info.param.channels == 4 ? "BitRgba" : "BitRgb");
                         });

// Writes a PNG of any colour type through libpng; rows hold packed samples as the file stores them.
void WriteRawPng(const std::string& path, uint32_t width, uint32_t height, int bitDepth, int colourType,
                 const std::vector<std::vector<uint8_t>>& rows, const std::vector<png_color>& palette = {},
                 const std::vector<uint8_t>& transparency = {}) {
    // The function returns void because the ASSERT macro returns from it on failure.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Interlacing is never used. PLTE is written only when a palette is given, and tRNS holds one
    // alpha per palette entry. rows must hold exactly height rows, already packed for bitDepth,
    // since each is written as given.
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!transparency.empty()) {
        png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
    }
    png_write_info(png, info);
    for (const auto& row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(PngReader, ExpandsGrayAndPaletteToRgbAndTransparencyToAlpha) {
    TempDir dir;
    // 4-bit gray: levels 0, 5 and 15 of 15 become 0, 85 and 255
    WriteRawPng(dir / "gray.png", 3, 1, 4, PNG_COLOR_TYPE_GRAY, {{0x05, 0xf0}});
    // Three 4-bit pixels take the nibbles 0, 5 and 15 of 0x05 0xf0. The last nibble is row
    // padding. Scaling to 8 bits multiplies by 17.
    const Image gray = ReadPng(dir / "gray.png");
    EXPECT_EQ(gray.channels, 3);
    EXPECT_EQ(gray.bitDepth, 8);
    EXPECT_EQ(gray.samples, (std::vector<uint16_t>{0, 0, 0, 85, 85, 85, 255, 255, 255}));

    // a palette with a transparent second entry
    WriteRawPng(dir / "palette.png", 2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 0}}, {{10, 20, 30}, {200, 100, 50}},
                {255, 0});
    const Image palette = ReadPng(dir / "palette.png");
    EXPECT_EQ(palette.channels, 4);
    // The indices are 1 then 0. tRNS gives entry 1 alpha 0 and entry 0 alpha 255, and the
    // transparency alone turns the image into four channels.
    EXPECT_EQ(palette.samples, (std::vector<uint16_t>{200, 100, 50, 0, 10, 20, 30, 255}));

    // 16-bit gray with alpha
    WriteRawPng(dir / "gray-alpha.png", 1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {{0x12, 0x34, 0xab, 0xcd}});
    const Image grayAlpha = ReadPng(dir / "gray-alpha.png");
    EXPECT_EQ(grayAlpha.channels, 4);
    EXPECT_EQ(grayAlpha.bitDepth, 16);
    // 16-bit samples are stored big-endian, so 0x12 0x34 reads as 0x1234. Gray is copied to R, G
    // and B.
    EXPECT_EQ(grayAlpha.samples, (std::vector<uint16_t>{0x1234, 0x1234, 0x1234, 0xabcd}));
}

}  // namespace
}  // namespace qvtool
