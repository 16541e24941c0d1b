// frei0r's parameters are the core's (filter/parameters.h) under the same
// names: sliders as doubles 0..1 over their range, check boxes and options as
// bools. Hosts save projects by parameter index and name, so both stay as
// first published: the three sliders, the four boxes, the matrix (indices
// 0..7), then any slider added to the table later.
#pragma once

#include <cstdint>

#include "filter/parameters.h"
#include "picture/colour.h"

namespace qv::frei0r {

inline constexpr int kParamCount = qv::kParamCount;
inline constexpr int kPublishedSliders = 3;

// The row of kParameters that frei0r parameter index stands for.
constexpr int TableIndex(int index) {
    constexpr int boxesAndOptions = kParamCount - kSliderCount;
    if (index < kPublishedSliders) return index;
    if (index < kPublishedSliders + boxesAndOptions) return kSliderCount + (index - kPublishedSliders);
    return index - boxesAndOptions;  // a later slider
}

inline const Parameter& ParameterAt(int index) { return kParameters[TableIndex(index)]; }

// F0R_PARAM_BOOL, otherwise F0R_PARAM_DOUBLE.
inline bool IsBool(int index) { return ParameterAt(index).kind != ParamKind::kSlider; }

// The parameter's help with, for a slider, how 0..1 maps onto its range.
const char* Explanation(int index);

// The double whose mapping is the parameter's default.
double DefaultDouble(int index);

// A double in 0..1 onto the integer range lo..hi, rounded to nearest (halves
// away from zero); values outside 0..1 are clamped, NaN gives fallback.
int32_t SliderFromDouble(double value, int32_t lo, int32_t hi, int32_t fallback);

// On at 0.5 or more; NaN gives fallback.
bool BoxFromDouble(double value, bool fallback);

// The settings the parameter values stand for; values[i] as the host set
// parameter i (frei0r's order).
Settings SettingsFrom(const double* values);

// The matrix option among the same values.
Matrix MatrixFrom(const double* values);

}  // namespace qv::frei0r
