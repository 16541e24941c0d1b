// The named presets every face offers, once: each is a set of slider and box
// values of kParameters (filter/parameters.h), so a preset gives the same
// pixels in every face. With every box off the filter changes nothing; these
// are the starting points a new user picks instead.
//
// A preset names only the values it changes: every other slider keeps its
// default and every other box is off. Faces apply all of them, so picking a
// preset after another leaves nothing of the first. The matrix option is the
// picture's, not the preset's, and stays as it is.
#pragma once

#include <cstdint>
#include <cstring>

#include "filter/parameters.h"

namespace qv {

struct PresetValue {
    int parameter;  // a row of kParameters: a slider or a check box
    int32_t value;
};

struct Preset {
    const char* name;       // qv-gray's --preset NAME: lower case, '-' between words
    const char* title;      // English, for menus
    const char* titleUtf8;  // Japanese, for menus, UTF-8
    const char* help;       // one sentence, no final stop
    bool keyGray;           // for faces that key only: gray pixels transparent (alpha 0), every box off
    PresetValue values[kParamCount];
    int count;              // of values
};

inline constexpr Preset kPresets[] = {
    {"mask", "Two-level mask", "二値マスク", "Gray black, everything else white", false,
     {{kFirstCheckParam + kNonGrayWhite, 1}, {kFirstCheckParam + kGrayBlack, 1}}, 2},
    {"strict-mask", "Two-level mask, strict", "二値マスク(厳しめ)",
     "The two-level mask with a lower threshold: only nearly colourless pixels count as gray", false,
     {{kStrength, 30}, {kTolerance, 0}, {kFirstCheckParam + kNonGrayWhite, 1}, {kFirstCheckParam + kGrayBlack, 1}}, 4},
    {"make-gray", "Neutral grays", "灰色を無彩色に", "Removes the slight colour cast of gray pixels, keeping their brightness",
     false, {{kFirstCheckParam + kMakeGray, 1}}, 1},
    {"gray-black", "Gray to black", "灰色部分を黒に", "Paints gray pixels black and leaves the others as they are",
     false, {{kFirstCheckParam + kGrayBlack, 1}}, 1},
    {"check-chart", "Check chart", "確認チャート",
     "Paints the test chart into the top-left square as a two-level mask: black shows what counts as gray", false,
     {{kFirstCheckParam + kNonGrayWhite, 1}, {kFirstCheckParam + kGrayBlack, 1}, {kFirstCheckParam + kCheckMode, 1}},
     3},
    {"key-gray", "Key gray", "灰色を透明に", "Makes gray pixels transparent, for compositing over another source",
     true, {}, 0},
};

inline constexpr int kPresetCount = static_cast<int>(sizeof kPresets / sizeof kPresets[0]);

// The one line a panel shows, since the defaults change nothing.
inline constexpr const char* kTickABoxHint =
    "With every box off the picture passes unchanged: tick a box, or pick a preset";
inline constexpr const char* kTickABoxHintUtf8 = "チェックがすべて外れていると画像は変わりません。チェックを入れるかプリセットを選んでください";

// The preset's value of kParameters[parameter]: what it names, else the
// slider's default, else off.
constexpr int32_t PresetValueOf(const Preset& preset, int parameter) {
    for (int i = 0; i < preset.count; ++i) {
        if (preset.values[i].parameter == parameter) return preset.values[i].value;
    }
    return kParameters[parameter].kind == ParamKind::kSlider ? kParameters[parameter].defaultValue : 0;
}

// The settings a preset stands for.
constexpr Settings PresetSettings(const Preset& preset) {
    int32_t sliders[kSliderCount] = {};
    int32_t checks[kCheckCount] = {};
    for (int k = 0; k < kSliderCount; ++k) sliders[k] = PresetValueOf(preset, k);
    for (int c = 0; c < kCheckCount; ++c) checks[c] = PresetValueOf(preset, kFirstCheckParam + c);
    return SettingsFromArrays(sliders, checks);
}

// The preset of that name, or nullptr.
inline const Preset* FindPreset(const char* name) {
    for (const Preset& p : kPresets) {
        if (std::strcmp(p.name, name) == 0) return &p;
    }
    return nullptr;
}

static_assert([] {
    for (const Preset& p : kPresets) {
        if (p.count < 0 || p.count > kParamCount) return false;
        for (int i = 0; i < p.count; ++i) {
            const int row = p.values[i].parameter;
            if (row < 0 || row >= kBt709Param) return false;
            for (int j = 0; j < i; ++j) {
                if (p.values[j].parameter == row) return false;
            }
        }
        if (p.keyGray && p.count != 0) return false;
    }
    return true;
}(), "presets name sliders and boxes only, each once; a key preset ticks no box");

}  // namespace qv
