/*
 * Loads the plug-in and fills the host-owned slider and check arrays that Session::Process hands
 * to it. OpenSession first folds the preset into the command-line options, then checks every given
 * slider against the plug-in's table by position and label. It takes each table slider's value
 * from the option or the table default and range-checks it, copies the table's check defaults, and
 * turns on the requested boxes through TurnOn, which refuses a box the table lacks or labels
 * differently. Whether frames may go in bands is decided last.
 */
#include "tools/session.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace qvtool {

std::string DefaultPluginPath() {
    // An absolute configured path is used as it is; a relative one is resolved against the folder
    // of the running executable, read from /proc/self/exe.
    const std::filesystem::path configured = QV_PLUGIN_FROM_BINDIR;
    if (configured.is_absolute()) return configured.string();
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};  // nothing to anchor the path to; the caller must give --plugin
    // lexically_normal folds the "..": a binary at /usr/bin/qv-gray with "../lib/x.so" gives
    // "/usr/lib/x.so".
    return (exe.parent_path() / configured).lexically_normal().string();
}

std::string OptionName(int parameter) {
    std::string name = std::string("--") + qv::kParameters[parameter].name;
    for (char& c : name) {
        if (c == ' ') c = '-';
    }
    return name;
}

namespace {

// Whether the plug-in's table has the control of parameter (a row of
// kParameters) at index under the same label; the reason when not.
std::string Mismatch(const Session& session, int parameter, size_t index, const std::vector<std::string>& labels) {
    const qv::Parameter& p = qv::kParameters[parameter];
    const char* what = p.kind == qv::ParamKind::kSlider ? "slider" : "check box";
    // index counts from 0 while the messages count from 1, so index 2 is reported as slider 3.
    if (index >= labels.size()) {
        return "the plug-in " + session.pluginPath + " has no " + what + " " + std::to_string(index + 1) + " (its table has " +
               std::to_string(labels.size()) + ")";
    }
    if (labels[index] != p.label) {
        // The comparison above is byte for byte against p.label; only the message converts the
        // plug-in's CP932 label to UTF-8.
        return "the plug-in " + session.pluginPath + "'s " + what + " " + std::to_string(index + 1) + " is " +
               qvhost::Cp932ToUtf8(labels[index]) + ", not " + p.labelUtf8 + " (its table differs from qv-gray's)";
    }
    return {};
}

std::vector<std::string> Labels(const qvhost::TableInfo& table, bool sliders) {
    std::vector<std::string> labels;
    if (sliders) {
        for (const qvhost::SliderInfo& s : table.sliders) labels.push_back(s.label);
    } else {
        for (const qvhost::CheckInfo& c : table.checks) labels.push_back(c.label);
    }
    return labels;
}

bool FiltersInBands(const Session& session) {
    const auto at = static_cast<size_t>(qv::kCheckMode);
    // Bands need the mode box to exist at kCheckMode under this program's label and hold anything
    // but 1, a default 0 included.
    return at < session.checks.size() && session.checks[at] != 1 &&
           Mismatch(session, qv::kFirstCheckParam + qv::kCheckMode, at, Labels(session.plugin->Table(), false)).empty();
}

}  // namespace

void TurnOn(Session& session, int check, const std::string& what) {
    const std::string problem =
        Mismatch(session, qv::kFirstCheckParam + check, static_cast<size_t>(check), Labels(session.plugin->Table(), false));
    if (!problem.empty()) throw std::runtime_error(what + ": " + problem);
    session.checks[static_cast<size_t>(check)] = 1;
}

namespace {

// The options with the preset's values where the command line gives none:
// its sliders unless given, its boxes on besides those given.
FilterOptions WithPreset(const FilterOptions& given) {
    FilterOptions options = given;
    if (!given.preset) return options;
    for (int i = 0; i < given.preset->count; ++i) {
        const qv::PresetValue& v = given.preset->values[i];
        // Parameters below kSliderCount are sliders; the rest are check boxes, offset by
        // kFirstCheckParam.
        if (v.parameter < qv::kSliderCount) {
            // A slider given on the command line wins over the preset's value.
            if (!options.sliders[v.parameter]) options.sliders[v.parameter] = v.value;
        } else if (v.value != 0) {
            // A preset can only turn boxes on: its 0 leaves the given option as it is.
            options.checks[v.parameter - qv::kFirstCheckParam] = true;
        }
    }
    return options;
}

}  // namespace

Session OpenSession(const std::string& pluginPath, const FilterOptions& givenOptions) {
    const FilterOptions options = WithPreset(givenOptions);
    Session session;
    session.plugin = qvhost::LoadPlugin(pluginPath, DefaultPluginPath());
    session.pluginPath = pluginPath;
    const qvhost::TableInfo& table = session.plugin->Table();
    const std::vector<std::string> sliderLabels = Labels(table, true);
    for (int i = 0; i < qv::kSliderCount; ++i) {
        // Only sliders the user gave must match by position and label; the others take whatever
        // the plug-in's table holds.
        if (!options.sliders[i]) continue;
        const std::string problem = Mismatch(session, i, static_cast<size_t>(i), sliderLabels);
        if (!problem.empty()) throw std::runtime_error(OptionName(i) + ": " + problem);
    }
    // The loop follows the plug-in's table, not this program's: sliders past kSliderCount take
    // only their defaults, and a given slider beyond the table's end was already refused above.
    for (size_t i = 0; i < table.sliders.size(); ++i) {
        const qvhost::SliderInfo& slider = table.sliders[i];
        const bool given = i < qv::kSliderCount && options.sliders[i];
        const int32_t value = given ? *options.sliders[i] : slider.defaultValue;
        if (value < slider.minimum || value > slider.maximum) {
            const std::string name =
                i < qv::kSliderCount ? OptionName(static_cast<int>(i)) : "the plug-in's slider " + std::to_string(i + 1);
            const std::string message = name + " " + std::to_string(value) + " is outside " +
                                        std::to_string(slider.minimum) + ".." + std::to_string(slider.maximum);
            // A given value out of range is a usage error; a table default outside its own range
            // is the plug-in's problem, reported as a plain runtime_error.
            if (given) throw UsageError(message);
            throw std::runtime_error(message);
        }
        session.sliders.push_back(value);
    }
    // session.checks must be filled before TurnOn, which writes into it by index.
    for (const qvhost::CheckInfo& check : table.checks) session.checks.push_back(check.defaultValue);
    for (int i = 0; i < qv::kCheckCount; ++i) {
        if (options.checks[i]) TurnOn(session, i, OptionName(qv::kFirstCheckParam + i));
    }
    if (options.mask) {
        // Each of the two boxes is checked on its own, so a plug-in lacking either one refuses
        // --mask.
        TurnOn(session, qv::kNonGrayWhite, "--mask");
        TurnOn(session, qv::kGrayBlack, "--mask");
    }
    // Decided after every TurnOn, since an option may have set the mode box to 1.
    session.inBands = FiltersInBands(session);
    return session;
}

}  // namespace qvtool
