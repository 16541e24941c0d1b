#include "tools/session.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace qvtool {

std::string DefaultPluginPath() {
    const std::filesystem::path configured = QV_PLUGIN_FROM_BINDIR;
    if (configured.is_absolute()) return configured.string();
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};  // nothing to anchor the path to; the caller must give --plugin
    return (exe.parent_path() / configured).lexically_normal().string();
}

Session OpenSession(const std::string& pluginPath, const Settings& settings) {
    Session session;
    session.plugin = qvhost::LoadPlugin(pluginPath, DefaultPluginPath());
    const qvhost::TableInfo& table = session.plugin->Table();
    if (table.sliders.size() != qv::kSliderCount || table.checks.size() != qv::kCheckCount) {
        throw std::runtime_error("plug-in " + pluginPath + " does not describe 3 sliders and 4 check boxes");
    }
    const std::optional<int32_t> requested[] = {settings.curve, settings.strength, settings.tolerance};
    const char* names[] = {"--curve", "--strength", "--tolerance"};
    for (int i = 0; i < qv::kSliderCount; ++i) {
        const qvhost::SliderInfo& slider = table.sliders[i];
        const int32_t value = requested[i].value_or(slider.defaultValue);
        if (value < slider.minimum || value > slider.maximum) {
            throw std::runtime_error(std::string(names[i]) + " " + std::to_string(value) + " is outside " +
                                     std::to_string(slider.minimum) + ".." + std::to_string(slider.maximum));
        }
        session.sliders[i] = value;
    }
    for (int i = 0; i < qv::kCheckCount; ++i) session.checks[i] = table.checks[i].defaultValue;
    if (settings.nonGrayWhite || settings.mask) session.checks[qv::kNonGrayWhite] = 1;
    if (settings.makeGray) session.checks[qv::kMakeGray] = 1;
    if (settings.grayBlack || settings.mask) session.checks[qv::kGrayBlack] = 1;
    if (settings.checkMode) session.checks[qv::kCheckMode] = 1;
    return session;
}

}  // namespace qvtool
