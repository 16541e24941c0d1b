#include <iomanip>

#include "tools/commands.h"

namespace qvtool {

void Describe(const qvhost::TableInfo& table, std::ostream& out) {
    using qvhost::Cp932ToUtf8;
    out << "name:        " << Cp932ToUtf8(table.name) << "\n";
    out << "information: " << Cp932ToUtf8(table.information) << "\n";
    out << "flags:       0x" << std::hex << std::setw(8) << std::setfill('0') << table.words.at(0) << std::dec
        << std::setfill(' ') << "\n";
    out << "sliders:     " << table.sliders.size() << "\n";
    for (const qvhost::SliderInfo& s : table.sliders) {
        out << "  " << Cp932ToUtf8(s.label) << "  default " << s.defaultValue << ", range " << s.minimum << " .. "
            << s.maximum << "\n";
    }
    out << "check boxes: " << table.checks.size() << "\n";
    for (const qvhost::CheckInfo& c : table.checks) {
        out << "  " << Cp932ToUtf8(c.label) << "  default " << (c.defaultValue == 1 ? "on" : "off") << "\n";
    }
}

}  // namespace qvtool
