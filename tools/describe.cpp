/*
 * Prints a plug-in's table as aligned text lines: the name, the information text, the first flag
 * word in hexadecimal, then each slider with its default and range, and each check box with its
 * default. Every label is converted from CP932 to UTF-8, and labels that match one of the filter's
 * own parameters get their English name added.
 */
#include <iomanip>
#include <string>

#include "filter/parameters.h"
#include "tools/commands.h"

namespace qvtool {

namespace {

// The label in UTF-8, followed by its English name in parentheses when it is one of the filter's own.
std::string Labelled(const std::string& cp932) {
    const std::string text = qvhost::Cp932ToUtf8(cp932);
    // The filter's own name is not among kParameters, so it is matched on its own.
    if (text == "qv灰色抽出") return text + " (gray extraction)";
    for (const qv::Parameter& p : qv::kParameters) {
        // Parameters without a UTF-8 label are skipped; the first matching parameter supplies the
        // name.
        if (p.labelUtf8 != nullptr && text == p.labelUtf8) return text + " (" + p.name + ")";
    }
    return text;
}

}  // namespace

void Describe(const qvhost::TableInfo& table, std::ostream& out) {
    using qvhost::Cp932ToUtf8;
    out << "name:        " << Labelled(table.name) << "\n";
    out << "information: " << Cp932ToUtf8(table.information) << "\n";
    // words.at(0) throws std::out_of_range on an empty table. The width of 8 gives, for example,
    // 0x00000012; base and fill are restored afterwards so later numbers print as decimal without
    // zero padding.
    out << "flags:       0x" << std::hex << std::setw(8) << std::setfill('0') << table.words.at(0) << std::dec
        << std::setfill(' ') << "\n";
    out << "sliders:     " << table.sliders.size() << "\n";
    for (const qvhost::SliderInfo& s : table.sliders) {
        out << "  " << Labelled(s.label) << "  default " << s.defaultValue << ", range " << s.minimum << " .. "
            << s.maximum << "\n";
    }
    out << "check boxes: " << table.checks.size() << "\n";
    for (const qvhost::CheckInfo& c : table.checks) {
        // Only a value of exactly 1 prints as on; every other value prints as off.
        out << "  " << Labelled(c.label) << "  default " << (c.defaultValue == 1 ? "on" : "off") << "\n";
    }
}

}  // namespace qvtool
