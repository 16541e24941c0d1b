// A loaded plug-in with the host-owned slider and check values.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "host/plugin.h"

namespace qvtool {

// Slider and check settings given on the command line; unset sliders take the table's defaults.
struct Settings {
    std::optional<int32_t> curve, strength, tolerance;
    bool nonGrayWhite = false;
    bool makeGray = false;
    bool grayBlack = false;
    bool checkMode = false;
    bool mask = false;  // the two-level mask: nonGrayWhite and grayBlack together
};

struct Session {
    std::unique_ptr<qvhost::Plugin> plugin;
    std::array<int32_t, qv::kSliderCount> sliders{};
    std::array<int32_t, qv::kCheckCount> checks{};

    // Runs the callback once over frame.
    int32_t Process(const qvhost::FrameView& frame) { return plugin->ProcessFrame(sliders.data(), checks.data(), frame); }
};

// The plug-in installed with this program: a path configured at build time,
// relative to this program's folder (the build tree mirrors the installed
// layout). Empty when the program cannot find its own folder.
std::string DefaultPluginPath();

// Loads the plug-in and applies settings; throws std::runtime_error naming the
// problem (for example a slider outside the range the table gives).
Session OpenSession(const std::string& pluginPath, const Settings& settings);

}  // namespace qvtool
