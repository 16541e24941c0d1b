// A loaded plug-in with the host-owned slider and check values.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter/parameters.h"
#include "filter/presets.h"
#include "host/plugin.h"

namespace qvtool {

// The slider and check-box values given on the command line, by the core's
// SliderIndex and CheckIndex; unset sliders take the plug-in table's defaults.
struct FilterOptions {
    std::optional<int32_t> sliders[qv::kSliderCount];
    bool checks[qv::kCheckCount] = {};  // on: the box is set to 1
    bool mask = false;                  // the two-level mask: nonGrayWhite and grayBlack together
    const qv::Preset* preset = nullptr; // --preset: its values where no option above gives one
};

// The host-owned values, one for each slider and check box of the plug-in's
// table, however many it has.
struct Session {
    std::unique_ptr<qvhost::Plugin> plugin;
    std::string pluginPath;
    std::vector<int32_t> sliders;
    std::vector<int32_t> checks;
    // Frames may go through the plug-in in bands of rows: its check mode box
    // (at the place and under the label this program's table gives it) is not
    // set, so no chart spans the frame. OpenSession sets it; a plug-in without
    // that box is given whole frames.
    bool inBands = false;

    // Runs the callback once over frame.
    int32_t Process(const qvhost::FrameView& frame) { return plugin->CallFrameCallback(sliders.data(), checks.data(), frame); }
};

// The plug-in installed with this program: a path configured at build time,
// relative to this program's folder (the build tree mirrors the installed
// layout). Empty when the program cannot find its own folder.
std::string DefaultPluginPath();

// The command-line option of kParameters[parameter]: "--" and its name with '-' for ' '.
std::string OptionName(int parameter);

// A command line that asks for something impossible, found after parsing
// (for example a slider outside the range the plug-in's table gives).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Loads the plug-in and applies options; throws std::runtime_error naming the
// problem; UsageError for a slider option outside the range the table gives.
// The options are made from this program's table: one that names a slider or
// box the plug-in's table lacks, or has under another label, is refused.
Session OpenSession(const std::string& pluginPath, const FilterOptions& options);

// Sets check box `check` (a CheckIndex) to 1 for what (an option, a command);
// throws as OpenSession does when the plug-in's table has no such box.
void TurnOn(Session& session, int check, const std::string& what);

}  // namespace qvtool
