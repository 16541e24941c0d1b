/*
 * Maps the eight frei0r parameters, by index, onto the filter's settings. It holds a table of
 * names, help texts and default doubles, plus the integer ranges of the sliders. It also converts
 * host doubles into slider integers, box states and the matrix. SettingsFrom relies on the sliders
 * taking the first indices and the boxes following them consecutively.
 */
#include "frei0r/parameters.h"

#include <cmath>

namespace qv::frei0r {

namespace {

struct SliderRange {
    int32_t lo, hi, defaultValue;
};
// lo, hi and default in the order of the first parameter indices; the tolerance default 10 over
// -500..500 gives the double (10 + 500) / 1000 = 0.51.
constexpr SliderRange kSliderRanges[kSliderCount] = {{0, 100, 50}, {0, 100, 50}, {-500, 500, 10}};

// The double whose mapping is the slider's default.
constexpr double DefaultDouble(const SliderRange& r) {
    return static_cast<double>(r.defaultValue - r.lo) / (r.hi - r.lo);
}

}  // namespace

const ParamInfo kParams[kParamCount] = {
    {"curve", false,
     "Bends the threshold curve: 0..1 onto the curve slider 0..100 (default 0.5 = 50). Higher keeps the "
     "threshold high further into bright luma.",
     DefaultDouble(kSliderRanges[0])},
    {"strength", false,
     "Scales the height of the threshold curve: 0..1 onto the strength slider 0..100 (default 0.5 = 50).",
     DefaultDouble(kSliderRanges[1])},
    {"tolerance", false,
     "Shifts the threshold curve: 0..1 onto the tolerance slider -500..500 (default 0.51 = 10); the threshold "
     "at white equals the tolerance.",
     DefaultDouble(kSliderRanges[2])},
    {"non-gray white", true, "Paints every pixel that is not gray white.", 0.0},
    {"make gray", true, "Removes the colour of gray pixels, keeping their luma.", 0.0},
    {"gray black", true, "Paints gray pixels black (before make gray).", 0.0},
    {"check mode", true,
     "First paints a luma/chroma test chart into the top-left square of the frame, so that the result shows "
     "which combinations count as gray.",
     0.0},
    {"BT.709", true, "Converts R'G'B' with the BT.709 matrix instead of BT.601 (full range both).", 0.0},
};

int32_t SliderFromDouble(double value, int32_t lo, int32_t hi, int32_t fallback) {
    if (std::isnan(value)) return fallback;
    const double clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
    // lround rounds halves away from zero: 0.5 on 0..100 gives 50, and 0.51 on -500..500 gives
    // -500 + 510 = 10.
    return lo + static_cast<int32_t>(std::lround(clamped * (hi - lo)));
}

bool BoxFromDouble(double value, bool fallback) { return std::isnan(value) ? fallback : value >= 0.5; }

Settings SettingsFrom(const double* values) {
    Settings s{};
    for (int k = 0; k < kSliderCount; ++k) {
        const SliderRange& r = kSliderRanges[k];
        s.sliders[k] = SliderFromDouble(values[k], r.lo, r.hi, r.defaultValue);
    }
    for (int k = 0; k < kCheckCount; ++k) {
        const int p = kNonGrayWhiteParam + k;
        // A NaN box falls back to the table default, which is 0.0, and so off, for every row.
        s.checks[k] = BoxFromDouble(values[p], kParams[p].defaultValue >= 0.5) ? 1 : 0;
    }
    // A NaN matrix value falls back to BT.601.
    s.matrix = BoxFromDouble(values[kBt709Param], false) ? Matrix::kBt709 : Matrix::kBt601;
    return s;
}

}  // namespace qv::frei0r
