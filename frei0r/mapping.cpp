#include "frei0r/mapping.h"

#include <array>
#include <cmath>

namespace qv::frei0r {
namespace {

// Every row of the table has exactly one frei0r index.
static_assert([] {
    int seen[kParamCount] = {};
    for (int i = 0; i < kParamCount; ++i) ++seen[TableIndex(i)];
    for (int n : seen) {
        if (n != 1) return false;
    }
    return true;
}());

// The explanations, made from the parameter table when the plug-in is built.
constexpr size_t kTextBytes = 320;
using Text = std::array<char, kTextBytes>;

constexpr void Append(Text& text, size_t& at, const char* s) {
    while (*s != '\0' && at + 1 < kTextBytes) text[at++] = *s++;
}

constexpr void AppendInt(Text& text, size_t& at, int32_t v) {
    char digits[12] = {};
    int n = 0;
    int64_t u = v < 0 ? -int64_t{v} : v;
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) digits[n++] = '-';
    while (n > 0 && at + 1 < kTextBytes) text[at++] = digits[--n];
}

constexpr std::array<Text, kParamCount> kExplanations = [] {
    std::array<Text, kParamCount> texts{};
    for (int i = 0; i < kParamCount; ++i) {
        const Parameter& p = kParameters[TableIndex(i)];
        size_t at = 0;
        Append(texts[i], at, p.help);
        Append(texts[i], at, ".");
        if (p.kind == ParamKind::kSlider) {
            Append(texts[i], at, " 0..1 onto the slider's ");
            AppendInt(texts[i], at, p.minimum);
            Append(texts[i], at, "..");
            AppendInt(texts[i], at, p.maximum);
            Append(texts[i], at, ", default ");
            AppendInt(texts[i], at, p.defaultValue);
            Append(texts[i], at, ".");
        }
    }
    return texts;
}();

}  // namespace

const char* Explanation(int index) { return kExplanations[index].data(); }

double DefaultDouble(int index) {
    const Parameter& p = ParameterAt(index);
    if (p.kind != ParamKind::kSlider) return p.defaultValue != 0 ? 1.0 : 0.0;
    return static_cast<double>(p.defaultValue - p.minimum) / (p.maximum - p.minimum);
}

int32_t SliderFromDouble(double value, int32_t lo, int32_t hi, int32_t fallback) {
    if (std::isnan(value)) return fallback;
    const double clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
    // lround(clamped * (hi - lo)) as the default rounding mode computes it,
    // whatever mode the host left set: the product is formed exactly in
    // integers (clamped is m / 2^shift with a 53-bit m; frexp and ldexp are
    // exact), rounded to the nearest double, ties to even, as the
    // multiplication would round it, then rounded half away from zero.
    int exponent = 0;
    const double fraction = std::frexp(clamped, &exponent);
    int shift = 53 - exponent;  // >= 52, as clamped <= 1
    if (fraction == 0 || shift >= 120) return lo;  // below 2^-66: the product rounds to 0
    const auto m = static_cast<uint64_t>(std::ldexp(fraction, 53));
    unsigned __int128 product = static_cast<unsigned __int128>(m) * static_cast<uint64_t>(int64_t{hi} - lo);
    if (product == 0) return lo;
    int bits = 0;
    for (unsigned __int128 p = product; p != 0; p >>= 1) ++bits;
    if (bits > 53) {
        const int drop = bits - 53;
        const unsigned __int128 unit = static_cast<unsigned __int128>(1) << drop;
        const unsigned __int128 rest = product & (unit - 1), half = unit >> 1;
        product >>= drop;
        if (rest > half || (rest == half && (product & 1) != 0)) ++product;
        shift -= drop;
    }
    if (shift <= 0) return lo + static_cast<int32_t>(product << -shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    return lo + static_cast<int32_t>((product + half) >> shift);
}

bool BoxFromDouble(double value, bool fallback) { return std::isnan(value) ? fallback : value >= 0.5; }

Settings SettingsFrom(const double* values) {
    // The values in the table's order.
    double byRow[kParamCount];
    for (int i = 0; i < kParamCount; ++i) byRow[TableIndex(i)] = values[i];
    Settings s{};
    for (int k = 0; k < kSliderCount; ++k) {
        const Parameter& p = kParameters[k];
        s.sliders[k] = SliderFromDouble(byRow[k], p.minimum, p.maximum, p.defaultValue);
    }
    const auto box = [&byRow](int row) { return BoxFromDouble(byRow[row], kParameters[row].defaultValue != 0); };
    s.recolour = RecolourFromBoxes(box(kFirstCheckParam + kNonGrayWhite), box(kFirstCheckParam + kMakeGray),
                                   box(kFirstCheckParam + kGrayBlack));
    s.checkMode = box(kFirstCheckParam + kCheckMode);
    return s;
}

Matrix MatrixFrom(const double* values) {
    for (int i = 0; i < kParamCount; ++i) {
        if (TableIndex(i) == kBt709Param) return MatrixOf(BoxFromDouble(values[i], kParameters[kBt709Param].defaultValue != 0));
    }
    return DefaultMatrix();
}

}  // namespace qv::frei0r
