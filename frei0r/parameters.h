// The plug-in's parameters: frei0r doubles and bools onto the filter's three
// sliders, four check boxes and the conversion matrix.
#pragma once

#include <cstdint>

#include "picture/colour.h"
#include "plugin/host_records.h"

namespace qv::frei0r {

enum Param : int {
    kCurveParam,
    kStrengthParam,
    kToleranceParam,
    kNonGrayWhiteParam,
    kMakeGrayParam,
    kGrayBlackParam,
    kCheckModeParam,
    kBt709Param,
    kParamCount
};

struct ParamInfo {
    const char* name;
    bool isBool;  // F0R_PARAM_BOOL, otherwise F0R_PARAM_DOUBLE
    const char* explanation;
    double defaultValue;
};

// In the order of the parameter indices.
extern const ParamInfo kParams[kParamCount];

// What the filter is told, in its own terms.
struct Settings {
    int32_t sliders[kSliderCount];  // curve, strength, tolerance
    int32_t checks[kCheckCount];    // nonGrayWhite, makeGray, grayBlack, checkMode: 1 on, 0 off
    Matrix matrix;
};

// A double in 0..1 onto the integer range lo..hi, rounded to nearest (halves
// away from zero); values outside 0..1 are clamped, NaN gives fallback.
int32_t SliderFromDouble(double value, int32_t lo, int32_t hi, int32_t fallback);

// On at 0.5 or more; NaN gives fallback.
bool BoxFromDouble(double value, bool fallback);

// The settings the parameter values stand for; values[i] as the host set parameter i.
Settings SettingsFrom(const double* values);

}  // namespace qv::frei0r
