// The frame pipeline (picture/frame.h) against the definitions it stands
// for: the double R'G'B' formulas and SampleScale's mappings, the whole-frame
// chart and the plain row loop. Every kernel set the machine runs is checked
// in one process; tiles, bands and threads must give the bytes of one pass.
#include "picture/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filter/frame.h"
#include "filter/threshold_table.h"
#include "picture/rgb_reference.h"
#include "picture/sample_scale.h"

namespace {

using qv::AlphaKey;
using qv::FrameFilter;
using qv::Matrix;
using qv::RgbFormat;
using qv::Settings;

// Each filter goes back through FrameFilter::Destroy, the counterpart of FrameFilter::Create. The
// filter is then freed even when a failing ASSERT returns early from a test.
struct FilterDeleter {
    void operator()(FrameFilter* f) const { FrameFilter::Destroy(f); }
};
using FilterPtr = std::unique_ptr<FrameFilter, FilterDeleter>;

// A deterministic stream of numbers (a linear congruential generator).
struct Numbers {
    // The seed, advanced by every Next. The same seed gives the same numbers, so fixtures and tile
    // layouts repeat exactly from run to run.
    uint64_t state;
    uint32_t Next() {
        // The unsigned 64-bit multiply and add wrap modulo 2^64.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Shifting right by 33 keeps the top 31 bits, so Next returns 0 .. 2^31-1. That is enough
        // for the "% 65536" and "% 90" draws below.
        return static_cast<uint32_t>(state >> 33);
    }
};

// Slider and box fields not named here stay zero from the value-initialisation. With white,
// makeGray and black all false the tests below expect a plain copy and no table built.
Settings Make(int32_t curve, int32_t strength, int32_t tolerance, bool white, bool makeGray, bool black, bool check) {
    Settings s{};
    s.sliders[qv::kCurve] = curve;
    s.sliders[qv::kStrength] = strength;
    s.sliders[qv::kTolerance] = tolerance;
    s.recolour = qv::RecolourFromBoxes(white, makeGray, black);
    s.checkMode = check;
    return s;
}

// Settings that change many pixels of the fixtures, each way.
const Settings kSettings[] = {
    Make(50, 50, 10, true, false, false, false),  Make(70, 80, 200, false, true, false, false),
    Make(30, 100, 300, true, false, true, false), Make(50, 50, 10, false, true, false, true),
    Make(50, 50, 10, false, false, false, true),  Make(90, 20, -40, true, true, false, true),
};

// Samples of a picture: half of the pixels near-gray (small differences
// between the colours), the rest anything; alpha anything.
template <class Sample>
std::vector<Sample> MakeSamples(size_t pixels, int channels, uint64_t seed) {
    // The top sample value: 255 for 8-bit samples, 65535 for 16-bit.
    constexpr uint32_t kMax = sizeof(Sample) == 1 ? 255 : 65535;
    Numbers n{seed};
    std::vector<Sample> s(pixels * channels);
    for (size_t i = 0; i < pixels; ++i) {
        // The shared level that a near-gray pixel's three colour channels start from.
        const uint32_t base = n.Next() % (kMax + 1);
        // About half of the pixels come out near-gray.
        const bool grayish = n.Next() % 2 == 0;
        // 256/64 = 4 for 8 bits, 65536/64 = 1024 for 16 bits. Near-gray channels lie within base
        // .. base+spread-1, so they differ by less than spread.
        const uint32_t spread = (kMax + 1) / 64;
        for (int c = 0; c < channels; ++c) {
            // Every channel draws a full-range value first. Alpha (c == 3) always keeps it,
            // because the near-gray nudge applies to c < 3 only.
            uint32_t v = n.Next() % (kMax + 1);
            // The sum is clamped at kMax. With 8 bits, base 254 plus a draw of 3 gives 257, which
            // is stored as 255.
            if (grayish && c < 3) v = std::min<uint32_t>(kMax, base + n.Next() % spread);
            s[i * channels + c] = static_cast<Sample>(v);
        }
    }
    return s;
}

// What the filter makes of a whole width x height picture (rows packed), by
// the definitions: the double formulas both ways, the chart as one frame, the
// plain loop over the thresholds as built.
// The key's alpha by its meaning: of the softness + 1 thresholds moved 0 ..
// softness steps against the kept side, the share under which the plain loop
// still judges the pixel on the kept side, times alpha, rounded to nearest
// with halves up.
std::vector<uint32_t> KeptShares(const std::vector<Pixel>& judged, int32_t width, int32_t height,
                                 const int32_t* table, AlphaKey key, int32_t softness) {
    // Counts, per pixel, how many of the softness + 1 moved tables judge it on the kept side. The
    // count runs from 0 to softness + 1.
    std::vector<uint32_t> kept(judged.size(), 0);
    // j runs from 0 to softness inclusive. With softness 0 only the unmoved table is tried, so
    // each count is 0 or 1 and the key is hard.
    for (int32_t j = 0; j <= softness; ++j) {
        int32_t moved[qv::kThresholdEntries];
        for (int e = 0; e < qv::kThresholdEntries; ++e) {
            // For kGray every entry moves up by j, otherwise down by j. The sum is taken in 64
            // bits and clamped to the int32 range, so entries near INT32_MIN or INT32_MAX can't
            // wrap.
            const int64_t t = int64_t{table[e]} + (key == AlphaKey::kGray ? j : -j);
            moved[e] = static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
        }
        // Each round recolours a fresh copy, so every moved table judges the same pixels. Those
        // pixels already carry the chart when check mode drew it.
        std::vector<Pixel> mask = judged;
        qv::RecolourFrameReference(mask.data(), width, height, width, moved, {qv::GrayAction::kBlack, true});
        // For kAllButGray a pixel counts when this pass leaves its luma at 0. For kGray it counts
        // when the luma is anything else.
        for (size_t i = 0; i < mask.size(); ++i) kept[i] += (mask[i].y == 0) == (key == AlphaKey::kAllButGray);
    }
    return kept;
}

// alpha * kept / (softness + 1), rounded to nearest with halves up. Alpha 255, kept 3, softness 6:
// 765 / 7 = 109 rem 2, and 2*2 < 7, so 109. Alpha 1, kept 1, softness 1: 0 rem 1, and 2 >= 2, so
// 1. At most 65535 * 7 here, well inside uint32.
uint32_t Share(uint32_t alpha, uint32_t kept, int32_t softness) {
    const uint32_t whole = alpha * kept, steps = static_cast<uint32_t>(softness) + 1;
    return whole / steps + (2 * (whole % steps) >= steps ? 1 : 0);
}

// The reference result. It gathers R', G', B' into packed triples and converts them with the
// double formulas. It builds the table, draws the chart, takes key shares, recolours, and stores
// the pixels back. Only the R', G', B' and alpha positions of a copy of the input are then
// overwritten.
template <class Sample>
std::vector<Sample> Expected(const std::vector<Sample>& in, const RgbFormat& f, int32_t width, int32_t height,
                             const Settings& s, AlphaKey key, int32_t softness = 0) {
    // The top sample value for the sample width, passed to both reference conversions.
    constexpr auto kMax = static_cast<uint16_t>(sizeof(Sample) == 1 ? 255 : 65535);
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<Sample> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        rgb[3 * i] = in[i * f.channels + f.red];
        rgb[3 * i + 1] = in[i * f.channels + f.green];
        rgb[3 * i + 2] = in[i * f.channels + f.blue];
    }
    std::vector<Pixel> before(n);
    qv::RgbToPixelsReference(rgb.data(), n, 3, kMax, f.matrix, before.data());
    int32_t table[qv::kThresholdEntries];
    qv::BuildThresholdTable(s.sliders, table);
    // The unfiltered pixels stay in `before` so StoreChangedRgbReference gets both the converted
    // and the filtered pixels.
    std::vector<Pixel> after = before;
    // The chart replaces the picture before any judging, so both the key shares and the recolour
    // see the chart's pixels.
    if (s.checkMode) qv::DrawCheckChart(after.data(), width, height, width);
    // The shares are taken from the charted but not yet recoloured pixels. Without a key, or when
    // the format has no alpha channel (alpha -1), the vector stays empty and alpha passes through.
    const std::vector<uint32_t> kept = key != AlphaKey::kNone && f.alpha >= 0
                                           ? KeptShares(after, width, height, table, key, softness)
                                           : std::vector<uint32_t>();
    qv::RecolourFrameReference(after.data(), width, height, width, table, s.recolour);
    qv::StoreChangedRgbReference(before.data(), after.data(), n, 3, kMax, f.matrix, rgb.data());
    // The output starts as a copy of the input. Channels outside R', G', B' and a keyed alpha
    // therefore come through unchanged, such as bgrx8's fourth byte.
    std::vector<Sample> out = in;
    for (size_t i = 0; i < n; ++i) {
        out[i * f.channels + f.red] = rgb[3 * i];
        out[i * f.channels + f.green] = rgb[3 * i + 1];
        out[i * f.channels + f.blue] = rgb[3 * i + 2];
        if (!kept.empty()) {
            Sample& alpha = out[i * f.channels + f.alpha];
            alpha = static_cast<Sample>(Share(alpha, kept[i], softness));
        }
    }
    return out;
}

// frame's samples filtered through filter into a separate buffer whose rows
// have `pad` extra samples, which must stay as they were; returns the rows packed.
template <class Sample>
std::vector<Sample> Filtered(const FrameFilter& filter, const std::vector<Sample>& in, const RgbFormat& f,
                             int32_t width, int32_t height, const Settings& s, AlphaKey key, int threads = 1,
                             int32_t softness = 0) {
    // Five guard samples of 0x5A follow each output row. They must survive the filter, so any
    // write past a row's width shows up.
    constexpr int kPad = 5;
    constexpr Sample kGuard = 0x5A;
    const size_t row = static_cast<size_t>(width) * f.channels;
    std::vector<Sample> out((row + kPad) * height, kGuard);
    qv::RgbFrame frame{};
    frame.format = f;
    frame.in = in.data();
    // Strides are in bytes. Input rows are packed, output rows are padded.
    frame.inStride = static_cast<ptrdiff_t>(row * sizeof(Sample));
    frame.out = out.data();
    frame.outStride = static_cast<ptrdiff_t>((row + kPad) * sizeof(Sample));
    // The region covers the whole picture here. The tile tests place smaller regions inside the
    // same picture size.
    frame.region = {0, 0, width, height};
    frame.picture = {width, height};
    frame.key = key;
    frame.keySoftness = softness;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_TRUE(filter.FilterRgb(s, frame, threads));
    std::vector<Sample> packed;
    for (int32_t r = 0; r < height; ++r) {
        const Sample* from = out.data() + r * (row + kPad);
        packed.insert(packed.end(), from, from + row);
        for (int k = 0; k < kPad; ++k) EXPECT_EQ(from[row + k], kGuard) << "row " << r << " padding";
    }
    return packed;
}

// The name only labels traces. The format carries the layout under test.
struct FormatCase {
    const char* name;
    RgbFormat format;
};
// Positional fields: bits, channels, then the channel indices of red, green, blue and alpha (-1
// for none), then the matrix. The list covers 3 and 4 channels, both byte orders, alpha and none
// (bgrx8 keeps an unused fourth sample), both matrices and both sample widths.
const FormatCase kFormats[] = {
    {"rgba8", qv::Rgba8(Matrix::kBt601)},
    {"rgb8", {8, 3, 0, 1, 2, -1, Matrix::kBt709}},
    {"bgra8", {8, 4, 2, 1, 0, 3, Matrix::kBt709}},
    {"bgrx8", {8, 4, 2, 1, 0, -1, Matrix::kBt601}},
    {"rgba16", qv::Rgba16(Matrix::kBt709)},
    {"bgr16", {16, 3, 2, 1, 0, -1, Matrix::kBt601}},
};

// Every kernel set this machine runs: each row kernel with each R'G'B' loop.
std::vector<std::pair<std::string, qv::KernelSet>> KernelSets() {
    // Each pairing of row kernel and R'G'B' loop. A pair is kept only when UseRowKernel and
    // UseRgbaLoops both accept it, so the list depends on the machine. Names are joined with "+"
    // for the traces.
    std::vector<std::pair<std::string, qv::KernelSet>> sets;
    for (qv::Kernel row : qv::kKernels) {
        for (qv::RgbaLoops loops : qv::kRgbaLoops) {
            // A fresh set from SelectKernels for each pair, so one pair's choices never carry into
            // the next.
            qv::KernelSet set = qv::SelectKernels();
            if (!qv::UseRowKernel(set, row) || !qv::UseRgbaLoops(set, loops)) continue;
            sets.emplace_back(std::string(qv::KernelName(row)) + "+" + qv::RgbaLoopsName(loops), set);
        }
    }
    return sets;
}

template <class Sample>
void CheckFormat(const FormatCase& fc) {
    // Wider than a piece of a row (512 pixels), with a tail for every vector width.
    constexpr int32_t kWidth = 523, kHeight = 37;
    // Seed 7; the same samples for every kernel set, setting and key.
    const auto in = MakeSamples<Sample>(static_cast<size_t>(kWidth) * kHeight, fc.format.channels, 7);
    const FilterPtr filter(FrameFilter::Create());
    ASSERT_TRUE(filter);
    for (const auto& [name, set] : KernelSets()) {
        // One filter object is switched between kernel sets, so every set is checked on a filter
        // that has already run others.
        filter->UseKernels(set);
        for (const Settings& s : kSettings) {
            // No key, a hard key (softness 0) on all but gray, and a soft key (softness 6) on
            // gray.
            const std::pair<AlphaKey, int32_t> keys[] = {
                {AlphaKey::kNone, 0}, {AlphaKey::kAllButGray, 0}, {AlphaKey::kGray, 6}};
            for (const auto& [key, softness] : keys) {
                SCOPED_TRACE(std::string(fc.name) + " " + name + (s.checkMode ? " check" : "") +
                             (key != AlphaKey::kNone ? " key softness " + std::to_string(softness) : ""));
                // One thread. The first mismatch stops this format, with the trace naming format,
                // kernels, check mode and key.
                ASSERT_EQ(Filtered(*filter, in, fc.format, kWidth, kHeight, s, key, 1, softness),
                          Expected(in, fc.format, kWidth, kHeight, s, key, softness));
            }
        }
    }
}

TEST(FrameFilterRgb, EveryKernelSetGivesTheDefinitionsBytesInEveryLayout) {
    for (const FormatCase& fc : kFormats) {
        // Every format listed with other than 8 bits has 16, so bits alone picks the sample type.
        if (fc.format.bits == 8) {
            CheckFormat<uint8_t>(fc);
        } else {
            CheckFormat<uint16_t>(fc);
        }
    }
}

// The conversion jobs, for a host that filters the pixels itself: the
// definition's pixels out, and its bytes back once the pixels are filtered
// (here by the definitions), whatever order the bands run in.
template <class Sample>
void CheckConversionJobs(const FormatCase& fc) {
    // The top sample value for the reference conversion.
    constexpr auto kMax = static_cast<uint16_t>(sizeof(Sample) == 1 ? 255 : 65535);
    constexpr int32_t kWidth = 523, kHeight = 131;  // several bands of the core's
    const size_t n = static_cast<size_t>(kWidth) * kHeight;
    const auto in = MakeSamples<Sample>(n, fc.format.channels, 11);
    std::vector<Sample> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The channel index of R', G' and B' in turn, taken from the format.
            const int at = c == 0 ? fc.format.red : c == 1 ? fc.format.green : fc.format.blue;
            rgb[3 * i + c] = in[i * fc.format.channels + at];
        }
    }
    std::vector<Pixel> reference(n);
    // The definition's pixels that the to-pixels job must reproduce exactly.
    qv::RgbToPixelsReference(rgb.data(), n, 3, kMax, fc.format.matrix, reference.data());
    const FilterPtr filter(FrameFilter::Create());
    ASSERT_TRUE(filter);
    constexpr int kPad = 5;
    const size_t row = static_cast<size_t>(kWidth) * fc.format.channels;
    for (const auto& [name, set] : KernelSets()) {
        filter->UseKernels(set);
        for (const Settings& s : kSettings) {
            SCOPED_TRACE(std::string(fc.name) + " " + name + (s.checkMode ? " check" : ""));
            std::vector<Sample> out((row + kPad) * kHeight, 0x5A);
            qv::RgbFrame frame{};
            frame.format = fc.format;
            frame.in = in.data();
            frame.inStride = static_cast<ptrdiff_t>(row * sizeof(Sample));
            frame.out = out.data();
            frame.outStride = static_cast<ptrdiff_t>((row + kPad) * sizeof(Sample));
            frame.region = {0, 0, kWidth, kHeight};
            frame.picture = {kWidth, kHeight};
            std::vector<Pixel> pixels(n + kHeight);  // rows one pixel apart
            // The job converts into the pixel buffer with a stride of kWidth + 1 pixels. The spare
            // pixel at each row's end is never compared.
            const qv::FrameJob to = filter->PrepareRgbToPixels(frame, pixels.data(), kWidth + 1);
            ASSERT_TRUE(to.ok());
            // More than one band is required, so running them last to first really tests order
            // independence.
            ASSERT_GT(to.Bands(), 1);
            for (int b = to.Bands() - 1; b >= 0; --b) to.RunBand(b);
            std::vector<Pixel> packed;
            for (int32_t r = 0; r < kHeight; ++r) {
                packed.insert(packed.end(), pixels.begin() + r * (kWidth + 1), pixels.begin() + r * (kWidth + 1) + kWidth);
            }
            // Pixels match when their y, cb and cr match.
            ASSERT_TRUE(std::equal(packed.begin(), packed.end(), reference.begin(), [](const Pixel& a, const Pixel& b) {
                return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
            })) << "pixels";
            // The work a host would do between the two jobs, done here by the definitions on the
            // same padded pixel buffer.
            int32_t table[qv::kThresholdEntries];
            qv::BuildThresholdTable(s.sliders, table);
            if (s.checkMode) qv::DrawCheckChart(pixels.data(), kWidth, kHeight, kWidth + 1);
            qv::RecolourFrameReference(pixels.data(), kWidth, kHeight, kWidth + 1, table, s.recolour);
            // The from-pixels job writes bytes into out. The padding check and the comparison
            // below show it wrote every row sample and nothing past them.
            filter->PrepareRgbFromPixels(frame, pixels.data(), kWidth + 1).Run(3);
            std::vector<Sample> got;
            for (int32_t r = 0; r < kHeight; ++r) {
                const Sample* from = out.data() + r * (row + kPad);
                got.insert(got.end(), from, from + row);
                for (int k = 0; k < kPad; ++k) ASSERT_EQ(from[row + k], 0x5A) << "row " << r << " padding";
            }
            ASSERT_EQ(got, Expected(in, fc.format, kWidth, kHeight, s, AlphaKey::kNone));
        }
    }
}

// After the real formats come two frames the jobs must refuse. A 12-bit format, and a 3-channel
// format whose blue index is 3. Neither frame has buffers, so only the refusal is checked.
TEST(FrameFilterRgb, ConversionJobsGiveTheDefinitionsPixelsAndBytes) {
    for (const FormatCase& fc : kFormats) {
        if (fc.format.bits == 8) {
            CheckConversionJobs<uint8_t>(fc);
        } else {
            CheckConversionJobs<uint16_t>(fc);
        }
    }
    const FilterPtr filter(FrameFilter::Create());
    qv::RgbFrame odd{};
    odd.format = {12, 3, 0, 1, 2, -1, Matrix::kBt601};
    odd.region = {0, 0, 4, 4};
    Pixel pixels[16];
    EXPECT_FALSE(filter->PrepareRgbToPixels(odd, pixels, 4).ok());
    odd.format = {8, 3, 0, 1, 3, -1, Matrix::kBt601};
    EXPECT_FALSE(filter->PrepareRgbFromPixels(odd, pixels, 4).ok());
}

// The filter must leave the caller's rounding mode as it found it, and give the same bytes in
// every mode.
TEST(FrameFilterRgb, InPlaceAndUnderEveryRoundingModeTheSameBytes) {
    constexpr int32_t kWidth = 97, kHeight = 61;
    const RgbFormat f = qv::Rgba8(Matrix::kBt709);
    const auto in = MakeSamples<uint8_t>(static_cast<size_t>(kWidth) * kHeight, 4, 11);
    const FilterPtr filter(FrameFilter::Create());
    for (const Settings& s : kSettings) {
        // The expected bytes are computed once, under the mode in force before any change.
        const auto expected = Expected(in, f, kWidth, kHeight, s, AlphaKey::kNone);
        for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
            const int saved = std::fegetround();
            std::fesetround(mode);
            // A fresh copy per mode, because the filter works in place.
            std::vector<uint8_t> frame = in;
            // Positional fields: format, in, inStride, out, outStride, region, picture, key and
            // key softness. The same buffer serves as in and out.
            qv::RgbFrame rgb{f, frame.data(), kWidth * 4, frame.data(), kWidth * 4, {0, 0, kWidth, kHeight},
                             {kWidth, kHeight}, AlphaKey::kNone, 0};
            const bool ok = filter->FilterRgb(s, rgb);
            // The mode is read after the call, and the saved mode is restored before any ASSERT
            // can return. A failing mode then never leaks into later tests.
            const int during = std::fegetround();
            std::fesetround(saved);
            ASSERT_TRUE(ok);
            EXPECT_EQ(during, mode) << "the caller's mode is restored";
            ASSERT_EQ(frame, expected) << "mode " << mode;
        }
    }
}

// A picture filtered in tiles of many sizes (each placed in the picture, so
// it draws its part of the chart), in bands on the caller's threads, and on
// the core's threads: each the bytes of one pass.
TEST(FrameFilterRgb, TilesBandsAndThreadsGiveTheBytesOfOnePass) {
    // Rows 700 wide, so tiles of 300 and 129 leave ragged ends. Key on gray with softness 9
    // throughout.
    constexpr int32_t kWidth = 700, kHeight = 260;
    const RgbFormat f = qv::Rgba8(Matrix::kBt601);
    const auto in = MakeSamples<uint8_t>(static_cast<size_t>(kWidth) * kHeight, 4, 3);
    const FilterPtr filter(FrameFilter::Create());
    for (const Settings& s : kSettings) {
        SCOPED_TRACE(s.checkMode ? "check" : "plain");
        // The reference is one pass on one thread. Four threads must give the same bytes.
        const auto whole = Filtered(*filter, in, f, kWidth, kHeight, s, AlphaKey::kGray, 1, 9);
        EXPECT_EQ(Filtered(*filter, in, f, kWidth, kHeight, s, AlphaKey::kGray, 4, 9), whole);

        std::vector<uint8_t> tiled(in.size());
        // Tile widths from one pixel to the whole row, picked at random per tile.
        const int32_t tileWidths[] = {1, 64, 129, 300, 700};
        Numbers n{5};
        for (int32_t top = 0; top < kHeight;) {
            // 1 to 90 rows, cut to what is left. Each tile row starts where the last ended, so
            // every row is covered exactly once.
            const int32_t rows = std::min<int32_t>(kHeight - top, 1 + static_cast<int32_t>(n.Next() % 90));
            for (int32_t left = 0; left < kWidth;) {
                const int32_t cols = std::min(kWidth - left, tileWidths[n.Next() % 5]);
                // The byte offset of the tile's top-left sample. Top 10 and left 129 give (10 *
                // 700 + 129) * 4 = 28516.
                const size_t at = (static_cast<size_t>(top) * kWidth + left) * 4;
                // The pointers start at the tile while the strides stay the full row. The region
                // tells the filter where the tile lies, so it draws its own part of the chart.
                qv::RgbFrame tile{f, in.data() + at, kWidth * 4, tiled.data() + at, kWidth * 4, {left, top, cols, rows},
                                  {kWidth, kHeight}, AlphaKey::kGray, 9};
                EXPECT_TRUE(filter->FilterRgb(s, tile));
                left += cols;
            }
            top += rows;
        }
        EXPECT_EQ(tiled, whole);

        std::vector<uint8_t> banded(in.size());
        qv::RgbFrame rgb{f, in.data(), kWidth * 4, banded.data(), kWidth * 4, {0, 0, kWidth, kHeight},
                         {kWidth, kHeight}, AlphaKey::kGray, 9};
        // The job is prepared once and shared by reference. Each band runs on its own thread,
        // started last to first, and all must finish before the bytes are compared.
        const qv::FrameJob job = filter->PrepareRgb(s, rgb);
        ASSERT_TRUE(job.ok());
        ASSERT_GT(job.Bands(), 2);
        std::vector<std::thread> threads;
        for (int b = job.Bands() - 1; b >= 0; --b) threads.emplace_back([&job, b] { job.RunBand(b); });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(banded, whole);
    }
}

// With every box off the output must equal the input, and builds() must stay 0, meaning no table
// was built.
TEST(FrameFilterRgb, WithEveryBoxOffTheFrameIsCopiedAndNoTableBuilt) {
    const RgbFormat f = qv::Rgba16(Matrix::kBt601);
    const auto in = MakeSamples<uint16_t>(40 * 30, 4, 9);
    const FilterPtr filter(FrameFilter::Create());
    EXPECT_EQ(Filtered(*filter, in, f, 40, 30, Make(50, 50, 10, false, false, false, false), AlphaKey::kNone), in);
    EXPECT_EQ(filter->builds(), 0u);
}

// ---- R'G'B'(A) planes ----

// A picture's samples split into planes R', G', B' (and alpha), each with
// rows of its own stride (pad[p] extra samples), and joined back.
template <class Sample>
struct Planes {
    // count is 3 or 4. Plane p holds channel p of a 4-channel packed picture, so with 3 planes the
    // input's alpha is dropped.
    int32_t width, height;
    int count;
    std::vector<Sample> plane[4];
    // Each plane's stride differs by its pad. The pad samples start as the guard value.
    size_t stride[4];  // in samples

    Planes(const std::vector<Sample>& rgba, int32_t w, int32_t h, int planes, const int pad[4], Sample guard)
        : width(w), height(h), count(planes) {
        for (int p = 0; p < count; ++p) {
            stride[p] = static_cast<size_t>(w) + pad[p];
            plane[p].assign(stride[p] * h, guard);
            // i / w is the row and i % w the column. With w = 523 and pad 7, pixel 600 lands at 1
            // * 530 + 77 = 607.
            for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) plane[p][i / w * stride[p] + i % w] = rgba[4 * i + p];
        }
    }
    // Reads from `in`'s planes (the same object for in place) and writes to this one's. Strides
    // are in bytes. Planes beyond count stay null, and key softness stays 0.
    qv::RgbPlaneFrame Frame(const Planes& in, int bits, Matrix matrix, AlphaKey key) {
        qv::RgbPlaneFrame f{};
        f.format = {bits, matrix};
        for (int p = 0; p < count; ++p) {
            f.in[p] = reinterpret_cast<const uint8_t*>(in.plane[p].data());
            f.inStride[p] = static_cast<ptrdiff_t>(in.stride[p] * sizeof(Sample));
            f.out[p] = reinterpret_cast<uint8_t*>(plane[p].data());
            f.outStride[p] = static_cast<ptrdiff_t>(stride[p] * sizeof(Sample));
        }
        f.region = {0, 0, width, height};
        f.picture = {width, height};
        f.key = key;
        return f;
    }
    // The picture as packed RGBA (alpha kMax without an alpha plane), and
    // whether every sample after a row still holds guard.
    std::vector<Sample> Joined(Sample fill) const {
        // With 3 planes the fourth sample of each pixel keeps the fill.
        std::vector<Sample> rgba(static_cast<size_t>(width) * height * 4, fill);
        for (int p = 0; p < count; ++p) {
            for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
                rgba[4 * i + p] = plane[p][i / width * stride[p] + i % width];
            }
        }
        return rgba;
    }
    // Checks every sample between width and stride in each row of each plane.
    bool PaddingIs(Sample guard) const {
        for (int p = 0; p < count; ++p) {
            for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
                for (size_t x = width; x < stride[p]; ++x) {
                    if (plane[p][r * stride[p] + x] != guard) return false;
                }
            }
        }
        return true;
    }
};

// Planes of every kernel set against the definitions: 8 and 16 bits, with and
// without an alpha plane (kept or keyed), every plane its own stride, into
// other planes and in place.
template <class Sample>
void CheckRgbPlanes(int bits) {
    // Pads differ between planes and between input and output, so a kernel that mixes up strides
    // shows.
    constexpr int32_t kWidth = 523, kHeight = 29;
    constexpr Sample kGuard = 0x5A;
    const int inPad[4] = {0, 7, 3, 12}, outPad[4] = {5, 0, 9, 2};
    const auto rgba = MakeSamples<Sample>(static_cast<size_t>(kWidth) * kHeight, 4, 21);
    const FilterPtr filter(FrameFilter::Create());
    ASSERT_TRUE(filter);
    for (const auto& [name, set] : KernelSets()) {
        filter->UseKernels(set);
        for (const Settings& s : kSettings) {
            for (int planes : {3, 4}) {
                // Three planes use BT.709 and four use BT.601, so both matrices get tried.
                const Matrix matrix = planes == 3 ? Matrix::kBt709 : Matrix::kBt601;
                // The packed layout matching the planes. With 3 planes alpha is -1, so Expected
                // applies no key even when kGray is asked for, and the filter, lacking an alpha
                // plane, must match that.
                const RgbFormat packed{bits, 4, 0, 1, 2, planes == 4 ? 3 : -1, matrix};
                const auto fill = static_cast<Sample>(sizeof(Sample) == 1 ? 255 : 65535);
                const Planes<Sample> in(rgba, kWidth, kHeight, planes, inPad, kGuard);
                // The reference starts from what the planes hold: with 3 planes alpha is the fill,
                // not the fixture's alpha.
                const std::vector<Sample> source = in.Joined(fill);
                for (AlphaKey key : {AlphaKey::kNone, AlphaKey::kGray}) {
                    SCOPED_TRACE(std::string(name) + " " + std::to_string(bits) + " bits, " + std::to_string(planes) +
                                 " planes" + (s.checkMode ? " check" : "") + (key != AlphaKey::kNone ? " key" : ""));
                    const auto expected = Expected(source, packed, kWidth, kHeight, s, key);
                    // The output planes start at 0x33, so any sample the filter fails to write
                    // shows in the comparison.
                    Planes<Sample> out(std::vector<Sample>(rgba.size(), 0x33), kWidth, kHeight, planes, outPad, kGuard);
                    ASSERT_TRUE(filter->FilterRgbPlanes(s, out.Frame(in, bits, matrix, key)));
                    EXPECT_TRUE(out.PaddingIs(kGuard));
                    ASSERT_EQ(out.Joined(fill), expected);
                    // A copy of the input filtered onto itself, the in-place case.
                    Planes<Sample> same = in;
                    ASSERT_TRUE(filter->FilterRgbPlanes(s, same.Frame(same, bits, matrix, key)));
                    ASSERT_EQ(same.Joined(fill), expected) << "in place";
                }
            }
        }
    }
}

TEST(FrameFilterRgbPlanes, EveryKernelSetGivesTheDefinitionsBytes) {
    // 8-bit and 16-bit planes each go through every kernel set.
    CheckRgbPlanes<uint8_t>(8);
    CheckRgbPlanes<uint16_t>(16);
}

// Planes filtered in tiles (each placed in the picture) and on threads, with
// rows stored bottom-up (negative strides): the bytes of one pass over the
// packed picture.
TEST(FrameFilterRgbPlanes, TilesThreadsAndBottomUpRowsGiveThePackedBytes) {
    // 600 wide, with tiles up to 400 columns, so many tiles cross the middle of a row.
    constexpr int32_t kWidth = 600, kHeight = 150;
    const auto rgba = MakeSamples<uint8_t>(static_cast<size_t>(kWidth) * kHeight, 4, 17);
    const FilterPtr filter(FrameFilter::Create());
    const int pad[4] = {1, 2, 3, 0};
    for (const Settings& s : kSettings) {
        SCOPED_TRACE(s.checkMode ? "check" : "plain");
        // The reference, as packed RGBA, is keyed on all but gray with softness 0 on one thread.
        const auto whole = Filtered(*filter, rgba, qv::Rgba8(Matrix::kBt709), kWidth, kHeight, s, AlphaKey::kAllButGray);

        // The input planes' pad samples are 0, matching the Joined(0) fill used below.
        const Planes<uint8_t> in(rgba, kWidth, kHeight, 4, pad, 0);
        Planes<uint8_t> threaded(rgba, kWidth, kHeight, 4, pad, 0);
        // The output is prefilled with the fixture, so only its comparison shows what was written.
        // Three threads.
        ASSERT_TRUE(filter->FilterRgbPlanes(s, threaded.Frame(in, 8, Matrix::kBt709, AlphaKey::kAllButGray), 3));
        EXPECT_EQ(threaded.Joined(0), whole);

        Planes<uint8_t> tiled(rgba, kWidth, kHeight, 4, pad, 0);
        Numbers n{8};
        for (int32_t top = 0; top < kHeight;) {
            // 1 to 70 rows per tile row.
            const int32_t rows = std::min<int32_t>(kHeight - top, 1 + static_cast<int32_t>(n.Next() % 70));
            for (int32_t left = 0; left < kWidth;) {
                // 1 to 400 columns per tile.
                const int32_t cols = std::min<int32_t>(kWidth - left, 1 + static_cast<int32_t>(n.Next() % 400));
                qv::RgbPlaneFrame tile = tiled.Frame(in, 8, Matrix::kBt709, AlphaKey::kAllButGray);
                for (int p = 0; p < 4; ++p) {
                    // Each plane's pointers move to the tile's first sample. With 8-bit samples,
                    // left samples are left bytes.
                    tile.in[p] += top * tile.inStride[p] + left;
                    tile.out[p] += top * tile.outStride[p] + left;
                }
                // The region places the tile in the picture, as for the packed tiles.
                tile.region = {left, top, cols, rows};
                EXPECT_TRUE(filter->FilterRgbPlanes(s, tile));
                left += cols;
            }
            top += rows;
        }
        EXPECT_EQ(tiled.Joined(0), whole);

        // The same planes with their rows listed from the bottom up.
        Planes<uint8_t> flipped(rgba, kWidth, kHeight, 4, pad, 0);
        // An in-place frame. Its pointers and strides are replaced plane by plane below.
        qv::RgbPlaneFrame up = flipped.Frame(flipped, 8, Matrix::kBt709, AlphaKey::kAllButGray);
        for (int p = 0; p < 4; ++p) {
            const ptrdiff_t stride = up.inStride[p];
            std::vector<uint8_t>& plane = flipped.plane[p];
            std::vector<uint8_t> rows(plane.size());
            for (int32_t r = 0; r < kHeight; ++r) {
                // Row r moves to row kHeight-1-r. The stride is in bytes, which with 8-bit samples
                // is also samples.
                std::copy_n(plane.begin() + r * stride, stride, rows.begin() + (kHeight - 1 - r) * stride);
            }
            plane = rows;
            // Both pointers start at the last stored row, which holds the picture's top row.
            // Picture row r is then reached at base - r * stride, so row 1 sits at stored row 148
            // of 150.
            up.in[p] = up.out[p] = plane.data() + (kHeight - 1) * stride;
            up.inStride[p] = up.outStride[p] = -stride;
        }
        ASSERT_TRUE(filter->FilterRgbPlanes(s, up));
        for (int p = 0; p < 4; ++p) {
            // up's strides are negative now, so negating gives the row length again. The rows are
            // turned back to top-down before comparing.
            const ptrdiff_t stride = -up.inStride[p];
            std::vector<uint8_t> rows(flipped.plane[p].size());
            for (int32_t r = 0; r < kHeight; ++r) {
                std::copy_n(flipped.plane[p].begin() + r * stride, stride, rows.begin() + (kHeight - 1 - r) * stride);
            }
            flipped.plane[p] = rows;
        }
        EXPECT_EQ(flipped.Joined(0), whole) << "bottom-up";
    }
}

// 16 bits and four planes, with guard 7 in the pads and 9 in the output. Every box off must copy
// the samples, leave the pads alone and build no table.
TEST(FrameFilterRgbPlanes, WithEveryBoxOffThePlanesAreCopiedAndNoTableBuilt) {
    const auto rgba = MakeSamples<uint16_t>(40 * 30, 4, 13);
    const int pad[4] = {3, 0, 1, 2};
    const Planes<uint16_t> in(rgba, 40, 30, 4, pad, 7);
    Planes<uint16_t> out(std::vector<uint16_t>(rgba.size(), 9), 40, 30, 4, pad, 7);
    const FilterPtr filter(FrameFilter::Create());
    EXPECT_TRUE(filter->FilterRgbPlanes(Make(50, 50, 10, false, false, false, false),
                                        out.Frame(in, 16, Matrix::kBt601, AlphaKey::kNone)));
    EXPECT_EQ(out.Joined(0), rgba);
    EXPECT_TRUE(out.PaddingIs(7));
    EXPECT_EQ(filter->builds(), 0u);
}

// ---- Y'CbCr planes ----

struct PlaneCase {
    // Bits per sample and the range that ScaleFor maps.
    int depth;
    qv::Range range;
};

TEST(FrameFilterPlanes, EveryKernelGivesSampleScalesBytes) {
    constexpr int32_t kWidth = 517, kHeight = 23;
    const PlaneCase cases[] = {{8, qv::Range::kLimited}, {8, qv::Range::kFull},   {10, qv::Range::kLimited},
                               {12, qv::Range::kFull},   {14, qv::Range::kLimited}, {16, qv::Range::kFull}};
    const FilterPtr filter(FrameFilter::Create());
    for (const PlaneCase& pc : cases) {
        const qv::SampleScale scale = qv::ScaleFor(pc.depth, pc.range);
        // Depths over 8 take two bytes per sample.
        const int bytes = pc.depth > 8 ? 2 : 1;
        const size_t n = static_cast<size_t>(kWidth) * kHeight;
        // Luma and chroma near neutral for half of the pixels; every sample
        // below 2^depth but a few above (kept unless the filter changes them).
        Numbers num{static_cast<uint64_t>(pc.depth)};
        std::vector<std::vector<int32_t>> values(3, std::vector<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            // Half of the pixels get chroma within 4 of the scale's neutral value.
            const bool neutral = num.Next() % 2 == 0;
            for (int p = 0; p < 3; ++p) {
                int32_t v = static_cast<int32_t>(num.Next() % (scale.maxSample + 1));
                if (p > 0 && neutral) v = scale.neutral + static_cast<int32_t>(num.Next() % 9) - 4;
                // Only for two-byte depths under 16: about one sample in 50 is set 1 to 7 above
                // maxSample.
                if (bytes == 2 && pc.depth < 16 && num.Next() % 50 == 0) v = scale.maxSample + 1 + num.Next() % 7;
                values[p][i] = v;
            }
        }
        const auto planeBytes = [&](int p) {
            std::vector<uint8_t> b(n * bytes);
            for (size_t i = 0; i < n; ++i) {
                // Two-byte samples are stored low byte first.
                b[i * bytes] = static_cast<uint8_t>(values[p][i]);
                if (bytes == 2) b[i * bytes + 1] = static_cast<uint8_t>(values[p][i] >> 8);
            }
            return b;
        };
        for (qv::SampleKernel kernel : qv::kSampleKernels) {
            qv::KernelSet set = qv::SelectKernels();
            if (!qv::UseSampleKernel(set, kernel)) continue;
            filter->UseKernels(set);
            for (const Settings& s : kSettings) {
                SCOPED_TRACE(std::to_string(pc.depth) + " bits " + qv::SampleKernelName(kernel) +
                             (s.checkMode ? " check" : ""));
                // The definition: SampleScale each way, the chart as one frame, the plain loop.
                std::vector<Pixel> pixels(n);
                for (size_t i = 0; i < n; ++i) {
                    // Over-range samples convert as maxSample. Their stored bytes stay as they
                    // were unless the filter changes that component.
                    const auto clamp = [&](int32_t v) { return std::min(v, scale.maxSample); };
                    pixels[i] = Pixel{scale.LumaToFilter(clamp(values[0][i])), scale.ChromaToFilter(clamp(values[1][i])),
                                      scale.ChromaToFilter(clamp(values[2][i]))};
                }
                // Kept so each changed component can be found below.
                const std::vector<Pixel> before = pixels;
                int32_t table[qv::kThresholdEntries];
                qv::BuildThresholdTable(s.sliders, table);
                if (s.checkMode) qv::DrawCheckChart(pixels.data(), kWidth, kHeight, kWidth);
                qv::RecolourFrameReference(pixels.data(), kWidth, kHeight, kWidth, table, s.recolour);
                std::vector<std::vector<uint8_t>> expected, in, out;
                for (int p = 0; p < 3; ++p) {
                    expected.push_back(planeBytes(p));
                    in.push_back(planeBytes(p));
                    out.push_back(std::vector<uint8_t>((n + 3 * kHeight) * bytes, 0xA5));  // rows 3 samples apart
                }
                // Expected bytes change per component, not per pixel. A pixel whose luma changed
                // but whose chroma didn't keeps its chroma bytes, over-range ones included.
                for (size_t i = 0; i < n; ++i) {
                    const int16_t got[3] = {pixels[i].y, pixels[i].cb, pixels[i].cr};
                    const int16_t was[3] = {before[i].y, before[i].cb, before[i].cr};
                    for (int p = 0; p < 3; ++p) {
                        if (got[p] == was[p]) continue;
                        const int32_t v = p == 0 ? scale.LumaFromFilter(got[p]) : scale.ChromaFromFilter(got[p]);
                        expected[p][i * bytes] = static_cast<uint8_t>(v);
                        if (bytes == 2) expected[p][i * bytes + 1] = static_cast<uint8_t>(v >> 8);
                    }
                }
                // Input rows are packed and output rows have 3 spare samples. Strides are in
                // bytes.
                qv::PlaneFrame frame{};
                frame.format = {pc.depth, pc.range};
                for (int p = 0; p < 3; ++p) {
                    frame.in[p] = in[p].data();
                    frame.inStride[p] = kWidth * bytes;
                    frame.out[p] = out[p].data();
                    frame.outStride[p] = (kWidth + 3) * bytes;
                }
                frame.region = {0, 0, kWidth, kHeight};
                frame.picture = {kWidth, kHeight};
                // Checks each plane's 0xA5 padding, then its packed rows against the expected
                // bytes.
                const auto compare = [&](const char* what) {
                    for (int p = 0; p < 3; ++p) {
                        std::vector<uint8_t> packed;
                        for (int32_t r = 0; r < kHeight; ++r) {
                            const uint8_t* row = out[p].data() + r * (kWidth + 3) * bytes;
                            packed.insert(packed.end(), row, row + kWidth * bytes);
                            for (int k = 0; k < 3 * bytes; ++k) ASSERT_EQ(row[kWidth * bytes + k], 0xA5) << "padding";
                        }
                        ASSERT_EQ(packed, expected[p]) << what << ", plane " << p;
                    }
                };
                // The whole filter on three threads.
                ASSERT_TRUE(filter->FilterPlanes(s, frame, 3));
                compare("FilterPlanes");
                // The conversion jobs, the pixels filtered here by the definitions in between.
                for (auto& o : out) std::fill(o.begin(), o.end(), 0xA5);
                std::vector<Pixel> converted(n);
                // The bands run last to first. The pixels must equal the definition's conversion,
                // clamping included.
                const qv::FrameJob to = filter->PreparePlanesToPixels(frame, converted.data(), kWidth);
                ASSERT_TRUE(to.ok());
                for (int b = to.Bands() - 1; b >= 0; --b) to.RunBand(b);
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(converted[i].y == before[i].y && converted[i].cb == before[i].cb &&
                                converted[i].cr == before[i].cr)
                        << "pixel " << i;
                }
                // The pixels filtered here by the definitions go back through the from-pixels job
                // and must give the same bytes as FilterPlanes.
                filter->PreparePlanesFromPixels(frame, pixels.data(), kWidth).Run(3);
                compare("conversion jobs");
            }
        }
    }
}

// ---- thresholds shared between threads ----

// Threads asking one holder for different sliders at once: each gets a table
// built from its own sliders, which stays whole while others replace it.
TEST(FrameFilterSharedThresholds, EachThreadReadsTheTableOfItsOwnSliders) {
    // Four slider sets, one per thread, with reference tables built directly from each.
    constexpr int kThreads = 4;
    const int32_t sliders[kThreads][qv::kSliderCount] = {{50, 50, 10}, {80, 30, 200}, {10, 100, -300}, {60, 0, 40}};
    int32_t tables[kThreads][qv::kThresholdEntries];
    for (int t = 0; t < kThreads; ++t) qv::BuildThresholdTable(sliders[t], tables[t]);
    qv::SharedThresholds shared;
    std::vector<std::thread> threads;
    // One slot per thread, each written only by its own thread.
    std::vector<int> faults(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                const qv::ThresholdsRef ref = shared.For(sliders[t]);
                // A ref that holds nothing counts as a miss.
                if (!ref) {
                    ++faults[t];
                    continue;
                }
                const qv::ThresholdsRef copy = ref;  // held while others swap the current table
                std::this_thread::yield();
                // The held copy must still be built from this thread's sliders, match its
                // reference table byte for byte, and agree with the original ref on an entry of
                // limits.
                faults[t] += !qv::BuiltFrom(copy.state(), sliders[t]) ||
                             std::memcmp(copy.state().table, tables[t], sizeof tables[t]) != 0 ||
                             copy.state().limits[100] != ref.state().limits[100];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(faults, std::vector<int>(kThreads, 0));
    // At least one table was built for the four slider sets.
    EXPECT_GE(shared.builds(), 1u);
    // The same sliders again: the current table, no build.
    const uint64_t builds = shared.builds();
    const qv::ThresholdsRef a = shared.For(sliders[0]);
    const qv::ThresholdsRef b = shared.For(sliders[0]);
    // Two asks for the same sliders return the same state object. The first may build at most
    // once, when another thread's table was current.
    EXPECT_EQ(&a.state(), &b.state());
    EXPECT_LE(shared.builds(), builds + 1);
}

}  // namespace
