// The presets: every value lies within its parameter's range, names are what
// qv-gray's --preset accepts, and each stands for the settings it says.
#include "filter/presets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Presets, ValuesLieWithinTheTableRanges) {
    for (const qv::Preset& preset : qv::kPresets) {
        SCOPED_TRACE(preset.name);
        for (int row = 0; row < qv::kBt709Param; ++row) {
            const qv::Parameter& p = qv::kParameters[row];
            const int32_t value = qv::PresetValueOf(preset, row);
            EXPECT_GE(value, p.minimum) << p.name;
            EXPECT_LE(value, p.maximum) << p.name;
        }
        for (int i = 0; i < preset.count; ++i) {
            EXPECT_NE(qv::kParameters[preset.values[i].parameter].kind, qv::ParamKind::kOption);
        }
    }
}

TEST(Presets, NamesAreDistinctWordsAndEveryTextIsThere) {
    std::set<std::string> names, titles;
    for (const qv::Preset& preset : qv::kPresets) {
        const std::string name = preset.name;
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_TRUE(titles.insert(preset.title).second) << preset.title;
        EXPECT_FALSE(name.empty());
        for (char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << name;
        EXPECT_NE(name.front(), '-');
        EXPECT_NE(name.back(), '-');
        EXPECT_GT(std::string(preset.titleUtf8).size(), 0u);
        EXPECT_NE(std::string(preset.help).back(), '.');
        EXPECT_EQ(qv::FindPreset(preset.name), &preset);
    }
    EXPECT_EQ(qv::FindPreset("Mask"), nullptr);
    EXPECT_EQ(qv::FindPreset(""), nullptr);
}

// Written out by hand from what each preset is meant to do.
TEST(Presets, StandForTheirSettings) {
    struct Case {
        const char* name;
        int32_t curve, strength, tolerance;
        qv::Recolour recolour;
        bool checkMode;
    };
    const Case cases[] = {
        {"mask", 50, 50, 10, {qv::GrayAction::kBlack, true}, false},
        {"strict-mask", 50, 30, 0, {qv::GrayAction::kBlack, true}, false},
        {"make-gray", 50, 50, 10, {qv::GrayAction::kStripChroma, false}, false},
        {"gray-black", 50, 50, 10, {qv::GrayAction::kBlack, false}, false},
        {"check-chart", 50, 50, 10, {qv::GrayAction::kBlack, true}, true},
        {"key-gray", 50, 50, 10, {qv::GrayAction::kKeep, false}, false},
    };
    ASSERT_EQ(std::size(cases), static_cast<size_t>(qv::kPresetCount));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qv::Preset* preset = qv::FindPreset(c.name);
        ASSERT_NE(preset, nullptr);
        const qv::Settings s = qv::PresetSettings(*preset);
        EXPECT_EQ(s.sliders[qv::kCurve], c.curve);
        EXPECT_EQ(s.sliders[qv::kStrength], c.strength);
        EXPECT_EQ(s.sliders[qv::kTolerance], c.tolerance);
        EXPECT_EQ(s.recolour.gray, c.recolour.gray);
        EXPECT_EQ(s.recolour.nonGrayWhite, c.recolour.nonGrayWhite);
        EXPECT_EQ(s.checkMode, c.checkMode);
        // Every preset but the key changes something: the defaults do not.
        EXPECT_EQ(s.recolour.TouchesNothing() && !s.checkMode, preset->keyGray);
    }
}

}  // namespace
