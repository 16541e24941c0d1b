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

std::string OptionName(int parameter) {
    std::string name = std::string("--") + qv::kParameters[parameter].name;
    for (char& c : name) {
        if (c == ' ') c = '-';
    }
    return name;
}

Session OpenSession(const std::string& pluginPath, const FilterOptions& options) {
    Session session;
    session.plugin = qvhost::LoadPlugin(pluginPath, DefaultPluginPath());
    const qvhost::TableInfo& table = session.plugin->Table();
    if (table.sliders.size() != qv::kSliderCount || table.checks.size() != qv::kCheckCount) {
        throw std::runtime_error("plug-in " + pluginPath + " does not describe 3 sliders and 4 check boxes");
    }
    for (int i = 0; i < qv::kSliderCount; ++i) {
        const qvhost::SliderInfo& slider = table.sliders[i];
        const int32_t value = options.sliders[i].value_or(slider.defaultValue);
        if (value < slider.minimum || value > slider.maximum) {
            throw UsageError(OptionName(i) + " " + std::to_string(value) + " is outside " +
                                     std::to_string(slider.minimum) + ".." + std::to_string(slider.maximum));
        }
        session.sliders[i] = value;
    }
    for (int i = 0; i < qv::kCheckCount; ++i) {
        session.checks[i] = options.checks[i] ? 1 : table.checks[i].defaultValue;
    }
    if (options.mask) session.checks[qv::kNonGrayWhite] = session.checks[qv::kGrayBlack] = 1;
    return session;
}

}  // namespace qvtool
