// The OBS filter's one file of calls into the core (filter/, picture/), so
// that they can be re-pointed in one place.
#include "obs/core_adapter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filter/frame.h"
#include "filter/key.h"
#include "filter/parameters.h"
#include "picture/rgb.h"
#include "picture/rgb_exact.h"

namespace qv::obs {

namespace {

// Copies the compile-time constants of Conversion<F> into a plain struct that the effect can be
// given. kr, kb and d come from the fractions themselves and kg from the conversion. Loop index 0,
// 1 and 2 pairs y, cb and cr with their quotient's a, b, c and float scale.
template <const Fractions& F>
ConversionConstants ConstantsOf() {
    using C = Conversion<F>;
    ConversionConstants k{};
    k.kr = F.kr;
    k.kg = C::kKg;
    k.kb = F.kb;
    k.d = F.d;
    const Quotient* q[3] = {&C::kY, &C::kCb, &C::kCr};
    int32_t* out[3] = {k.y, k.cb, k.cr};
    float* scale[3] = {&k.yScale, &k.cbScale, &k.crScale};
    for (int i = 0; i < 3; ++i) {
        out[i][0] = q[i]->a;
        out[i][1] = q[i]->b;
        out[i][2] = q[i]->c;
        *scale[i] = q[i]->scale;
    }
    return k;
}

// The R'G'B' of pixel after as the filter writes it (StoreChangedRgb of a changed pixel).
void BytesOf(const Pixel& after, Matrix matrix, uint8_t* rgb) {
    // before differs from after only in the lowest bit of y, so the single pixel always counts as
    // changed and StoreChangedRgb writes its three bytes into rgb.
    const Pixel before{static_cast<int16_t>(after.y ^ 1), after.cb, after.cr};
    StoreChangedRgb(&before, &after, 1, 3, 255, matrix, rgb);
}

}  // namespace

// Built once, on the first call, from kParameters in its order. An option row becomes the matrix
// list. Any other row builds its id and textKey from the name one letter at a time. For "non-gray
// white", 'n' at a word start gives id "n" and key "N". The '-' gives '_' in the id, is dropped
// from the key and starts a new word. The result is non_gray_white and NonGrayWhite.
const std::vector<Property>& Properties() {
    static const std::vector<Property> properties = [] {
        std::vector<Property> out;
        for (int i = 0; i < kParamCount; ++i) {
            const Parameter& p = kParameters[i];
            Property o{};
            o.min = p.minimum;
            o.max = p.maximum;
            o.defaultValue = p.defaultValue;
            if (p.kind == ParamKind::kOption) {
                o.kind = Property::Kind::kMatrix;
                o.id = "matrix";
                o.textKey = "Matrix";
            } else {
                o.kind = p.kind == ParamKind::kSlider ? Property::Kind::kSlider : Property::Kind::kBox;
                // Sliders keep their row number as their index; boxes count from kFirstCheckParam,
                // so the first box is 0.
                o.index = p.kind == ParamKind::kSlider ? i : i - kFirstCheckParam;
                bool wordStart = true;
                for (const char* c = p.name; *c; ++c) {
                    const bool gap = *c == ' ' || *c == '-';
                    // Only ASCII A..Z is lowered; other bytes pass through unchanged.
                    const char lower = static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
                    o.id += gap ? '_' : lower;
                    if (!gap) o.textKey += wordStart && lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
                    wordStart = gap;
                }
            }
            out.push_back(std::move(o));
        }
        return out;
    }();
    return properties;
}

ConversionConstants ConversionOf(bool bt709) {
    return bt709 ? ConstantsOf<kBt709>() : ConstantsOf<kBt601>();
}

namespace {

// Scans all 256^3 colours. tie is true when (a x + b) divides evenly by c, the case the header
// calls halfway. Any chroma tie, or a third rounding-down blue for one (r, g), makes the whole
// result empty, because the effect's table has room for neither.
std::vector<uint16_t> FindTiesRoundingDown(bool bt709) {
    const ConversionConstants k = ConversionOf(bt709);
    const Matrix matrix = MatrixOf(bt709);
    // Two uint16 per (r, g): r = 1, g = 2 lands at (1 * 256 + 2) * 2 = 516.
    std::vector<uint16_t> ties(256 * 256 * 2, 0);
    const auto tie = [](int64_t x, const int32_t* q) { return (q[0] * x + q[1]) % q[2] == 0; };
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            uint16_t* slot = &ties[(r * 256 + g) * 2];
            for (int b = 0; b < 256; ++b) {
                const int64_t n = int64_t{k.kr} * r + int64_t{k.kg} * g + int64_t{k.kb} * b;
                // A chroma tie would need its own entry: the effect holds none.
                if (tie(int64_t{k.d} * b - n + 255 * (k.d - k.kb), k.cb) ||
                    tie(int64_t{k.d} * r - n + 255 * (k.d - k.kr), k.cr)) {
                    return {};
                }
                if (!tie(n, k.y)) continue;
                const uint8_t rgb[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
                Pixel p;
                RgbToPixels(rgb, 1, 3, 255, matrix, &p);
                // Only colours where the filter's own conversion gives a luma other than the
                // integer quotient are recorded.
                if (p.y == (k.y[0] * n + k.y[1]) / k.y[2]) continue;  // rounded up, as the integer form does
                if (slot[0] == 0) {
                    // Stored as b + 1 so that 0 can mean an empty slot: b = 0 is written as 1.
                    slot[0] = static_cast<uint16_t>(b + 1);
                } else if (slot[1] == 0) {
                    slot[1] = static_cast<uint16_t>(b + 1);
                } else {
                    return {};
                }
            }
        }
    }
    return ties;
}

}  // namespace

// Both tables are found on the first call, whichever matrix is asked for. Static initialisation
// makes a concurrent first call wait rather than scan a second time.
const std::vector<uint16_t>& TiesRoundingDown(bool bt709) {
    static const std::vector<uint16_t> bt601Ties = FindTiesRoundingDown(false), bt709Ties = FindTiesRoundingDown(true);
    return bt709 ? bt709Ties : bt601Ties;
}

// Each method below that uses core_ checks it for null first.
Filter::Filter() : core_(FrameFilter::Create()) {}
Filter::~Filter() { FrameFilter::Destroy(core_); }

ThresholdsRef Filter::Thresholds(const FaceSettings& settings) const {
    return core_ ? core_->Thresholds(settings.filter.sliders) : ThresholdsRef();
}

// pairs needs 2 * kThresholdEntries floats. The byte is found by writing a pixel of luma y with
// zero chroma and keeping R', which equals G' and B' for such a pixel.
void Filter::LumaTable(const ThresholdsRef& thresholds, Matrix matrix, float* pairs) {
    for (int y = 0; y < kThresholdEntries; ++y) {
        const int32_t t = thresholds.state().table[y];
        // Both bounds are far below 2^24, so the float holds the clamped threshold exactly.
        pairs[2 * y] = static_cast<float>(std::clamp<int32_t>(t, -(kMaxKeySoftness + 1), 1 << 20));
        uint8_t rgb[3];
        BytesOf(Pixel{static_cast<int16_t>(y), 0, 0}, matrix, rgb);
        pairs[2 * y + 1] = rgb[0];
    }
}

// Returns 0 with pixels and rgba untouched when the square is empty or there is no core. judged is
// a copy taken before RecolourFrame rewrites chart in place. As a result, the distance channel
// reflects the chart as drawn, and the other channels show the recoloured result.
int32_t Filter::CheckSquare(const ThresholdsRef& thresholds, const FaceSettings& settings, int32_t width,
                            int32_t height, std::vector<uint16_t>& pixels, std::vector<uint8_t>& rgba) const {
    const int32_t n = std::min(width, height);
    if (n <= 0 || !core_) return 0;
    const size_t count = static_cast<size_t>(n) * static_cast<size_t>(n);
    std::vector<Pixel> chart(count), judged;
    DrawCheckChart(chart.data(), n, n, n);
    judged = chart;
    const ClassifyKernelFn kernel = core_->kernels().classify;
    RecolourFrame(chart.data(), n, n, n, thresholds.thresholds(), settings.filter.recolour, kernel);
    const int32_t* table = thresholds.state().table;
    pixels.resize(count * 4);
    rgba.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const Pixel& p = chart[i];
        pixels[4 * i] = static_cast<uint16_t>(p.y + 32768);
        pixels[4 * i + 1] = static_cast<uint16_t>(p.cb + 32768);
        pixels[4 * i + 2] = static_cast<uint16_t>(p.cr + 32768);
        const Pixel& j = judged[i];
        const int32_t chroma = std::max(std::abs(int32_t{j.cb}), std::abs(int32_t{j.cr}));
        // Example: table[y] = 100 with cb = -30 and cr = 20 gives chroma 30 and distance 70,
        // stored as 32838. Luma is clamped to 0..kMaxLuma before it indexes the table.
        const int64_t distance = int64_t{table[std::clamp<int32_t>(j.y, 0, kMaxLuma)]} - chroma;
        pixels[4 * i + 3] = static_cast<uint16_t>(std::clamp<int64_t>(distance, -1024, 1024) + 32768);
        BytesOf(p, settings.matrix, &rgba[4 * i]);
        rgba[4 * i + 3] = 255;
    }
    return n;
}

void Filter::FilterPacked(uint8_t* data, size_t lineBytes, int32_t width, int32_t height, int r, int g, int b,
                          int alpha, const FaceSettings& settings) {
    if (!core_ || width <= 0 || height <= 0) return;
    RgbFrame frame{};
    frame.format = {8, 4, r, g, b, alpha, settings.matrix};
    // In and out are the same buffer with the same stride, so the core filters in place; region
    // and picture both cover the whole frame.
    frame.in = frame.out = data;
    frame.inStride = frame.outStride = static_cast<ptrdiff_t>(lineBytes);
    frame.region = {0, 0, width, height};
    frame.picture = {width, height};
    frame.key = settings.key;
    frame.keySoftness = settings.keySoftness;
    core_->FilterRgb(settings.filter, frame);
}

}  // namespace qv::obs
