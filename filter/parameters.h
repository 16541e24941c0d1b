// The filter's parameters, once for every face, and the settings they make.
//
// kParameters is the one description of the sliders and boxes: the DLL's
// filter table, frei0r's parameter info, qv-gray's options, help and describe
// output, the man page, the page's controls and every face's description
// (descriptions/) are all made from it. To add a slider, add its row among the
// sliders, then use it in BuildThresholdTable (filter/threshold_table.cpp);
// docs/core.md says what follows from that.
#pragma once

#include <cstdint>

#include "filter/pixel.h"

namespace qv {

enum class ParamKind : uint8_t {
    kSlider,    // an integer in minimum .. maximum
    kCheckBox,  // on or off; a check box in the DLL's table
    kOption,    // on or off, for faces that convert R'G'B' only (not in the DLL's table)
};

struct Parameter {
    ParamKind kind;
    const char* name;       // English, lower case: frei0r's parameter name; qv-gray's option with '-' for ' '
    const char* label;      // the DLL table's label, NUL-terminated CP932 (Shift_JIS); nullptr for kOption
    const char* labelUtf8;  // the same label in UTF-8; nullptr for kOption
    int32_t minimum, maximum, defaultValue;  // sliders; boxes 0, 1 and their default
    const char* help;       // one sentence, no final stop, for help texts, panels and the man page
    const char* brief;      // the same said shorter, for the editors' panels; nullptr: help says it
};

// Sliders first, then check boxes, then options, each group in the order the
// DLL's hosts and saved frei0r projects know them: never reorder or rename.
inline constexpr Parameter kParameters[] = {
    {ParamKind::kSlider, "curve", "\x83\x4A\x81\x5B\x83\x75", "カーブ", 0, 100, 50,
     "Bends the threshold curve: higher keeps the threshold high further into bright luma", nullptr},
    {ParamKind::kSlider, "strength", "\x8B\xAD\x82\xB3", "強さ", 0, 100, 50,
     "Scales the height of the threshold curve", nullptr},
    {ParamKind::kSlider, "tolerance", "\x8B\x96\x97\x65", "許容", -500, 500, 10,
     "Shifts the threshold curve: the threshold at white equals the tolerance",
     "Shifts the threshold curve; the threshold at white equals the tolerance"},
#ifdef QV_TEST_EXTRA_SLIDER
    // A slider the formula does not read, only in the build that checks that
    // one new row reaches every face (tests/descriptions/run.sh).
    {ParamKind::kSlider, "extra test", "\x8E\x8E\x8C\xB1", "試験", -20, 80, 30,
     "A slider only the descriptions test adds", nullptr},
#endif
    {ParamKind::kCheckBox, "non-gray white", "\x8A\x44\x90\x46\x88\xC8\x8A\x4F\x94\x92", "灰色以外白", 0, 1, 0,
     "Paints every pixel that is not gray white", nullptr},
    {ParamKind::kCheckBox, "make gray", "\x8A\x44\x90\x46\x89\xBB", "灰色化", 0, 1, 0,
     "Removes the colour of gray pixels, keeping their luma", nullptr},
    {ParamKind::kCheckBox, "gray black", "\x8A\x44\x90\x46\x95\x94\x95\xAA\x8D\x95", "灰色部分黒", 0, 1, 0,
     "Paints gray pixels black (before make gray)",
     "Paints gray pixels black. With non-gray white: the two-level mask"},
    {ParamKind::kCheckBox, "check mode", "\x8A\x6D\x94\x46\x83\x82\x81\x5B\x83\x68", "確認モード", 0, 1, 0,
     "Shows a test chart instead of the picture in the frame's top-left square: luma/chroma combinations, "
     "filtered as the picture is, to show which count as gray",
     "Shows a test chart instead of the picture's top-left square, to show what counts as gray"},
    {ParamKind::kOption, "BT.709", nullptr, nullptr, 0, 1, 0,
     "Converts R'G'B' with the BT.709 matrix instead of BT.601 (full range both)",
     "Converts R'G'B' with the BT.709 matrix instead of BT.601"},
};

inline constexpr int kParamCount = static_cast<int>(sizeof kParameters / sizeof kParameters[0]);

constexpr int CountOf(ParamKind kind) {
    int n = 0;
    for (const Parameter& p : kParameters) n += p.kind == kind;
    return n;
}

// Indices among the sliders and among the check boxes; a parameter's index in
// kParameters is its slider index, or kSliderCount plus its box index.
enum SliderIndex : int { kCurve = 0, kStrength = 1, kTolerance = 2, kSliderCount = CountOf(ParamKind::kSlider) };
enum CheckIndex : int {
    kNonGrayWhite = 0,
    kMakeGray = 1,
    kGrayBlack = 2,
    kCheckMode = 3,
    kCheckCount = CountOf(ParamKind::kCheckBox)
};
inline constexpr int kFirstCheckParam = kSliderCount;
inline constexpr int kBt709Param = kFirstCheckParam + kCheckCount;

static_assert(kParameters[kBt709Param].kind == ParamKind::kOption && kParamCount == kBt709Param + 1);
static_assert([] {
    for (int i = 0; i < kParamCount; ++i) {
        const Parameter& p = kParameters[i];
        const ParamKind expected = i < kSliderCount               ? ParamKind::kSlider
                                   : i < kBt709Param               ? ParamKind::kCheckBox
                                                                    : ParamKind::kOption;
        if (p.kind != expected || p.minimum > p.defaultValue || p.defaultValue > p.maximum) return false;
    }
    return true;
}(), "sliders, then check boxes, then options, each default within its range");

enum class GrayAction : uint8_t { kKeep, kStripChroma, kBlack };

// What happens to gray and to non-gray pixels: the first three boxes, resolved.
struct Recolour {
    GrayAction gray;
    bool nonGrayWhite;

    bool TouchesNothing() const { return gray == GrayAction::kKeep && !nonGrayWhite; }
};

// Gray black wins over make gray.
constexpr Recolour RecolourFromBoxes(bool nonGrayWhite, bool makeGray, bool grayBlack) {
    return {grayBlack ? GrayAction::kBlack : (makeGray ? GrayAction::kStripChroma : GrayAction::kKeep), nonGrayWhite};
}

// Everything a frame is filtered with, in the filter's own terms; each face
// fills it in from its host's form of the values. (How a face's R'G'B' maps
// onto pixels, the matrix option, is part of its picture's format:
// picture/colour.h.)
struct Settings {
    int32_t sliders[kSliderCount];  // by SliderIndex
    Recolour recolour;
    bool checkMode;
};

// The settings two arrays of host values stand for, as the DLL's hosts and
// the page hand them: sliders (kSliderCount, by SliderIndex) as they are, and
// each check box (kCheckCount, by CheckIndex) on only when its value is
// exactly 1.
constexpr Settings SettingsFromArrays(const int32_t* sliders, const int32_t* checks) {
    const auto on = [checks](int check) { return checks[check] == 1; };
    Settings s{};
    for (int k = 0; k < kSliderCount; ++k) s.sliders[k] = sliders[k];
    s.recolour = RecolourFromBoxes(on(kNonGrayWhite), on(kMakeGray), on(kGrayBlack));
    s.checkMode = on(kCheckMode);
    return s;
}

// The defaults of kParameters.
constexpr Settings DefaultSettings() {
    Settings s{};
    for (int k = 0; k < kSliderCount; ++k) s.sliders[k] = kParameters[k].defaultValue;
    const auto on = [](int check) { return kParameters[kFirstCheckParam + check].defaultValue != 0; };
    s.recolour = RecolourFromBoxes(on(kNonGrayWhite), on(kMakeGray), on(kGrayBlack));
    s.checkMode = on(kCheckMode);
    return s;
}

}  // namespace qv
