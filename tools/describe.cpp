#include <iomanip>
#include <string>

#include "tools/commands.h"

namespace qvtool {

namespace {

// English names for the filter's own labels; the table itself keeps its CP932 bytes.
struct EnglishName {
    const char* label;  // UTF-8
    const char* english;
};
constexpr EnglishName kEnglishNames[] = {
    {"qv灰色抽出", "gray extraction"}, {"カーブ", "curve"},         {"強さ", "strength"},
    {"許容", "tolerance"},             {"灰色以外白", "non-gray white"}, {"灰色化", "make gray"},
    {"灰色部分黒", "gray black"},      {"確認モード", "check mode"},
};

// The label in UTF-8, followed by its English name in parentheses when it is one of the filter's own.
std::string Labelled(const std::string& cp932) {
    std::string text = qvhost::Cp932ToUtf8(cp932);
    for (const EnglishName& n : kEnglishNames) {
        if (text == n.label) return text + " (" + n.english + ")";
    }
    return text;
}

}  // namespace

void Describe(const qvhost::TableInfo& table, std::ostream& out) {
    using qvhost::Cp932ToUtf8;
    out << "name:        " << Labelled(table.name) << "\n";
    out << "information: " << Cp932ToUtf8(table.information) << "\n";
    out << "flags:       0x" << std::hex << std::setw(8) << std::setfill('0') << table.words.at(0) << std::dec
        << std::setfill(' ') << "\n";
    out << "sliders:     " << table.sliders.size() << "\n";
    for (const qvhost::SliderInfo& s : table.sliders) {
        out << "  " << Labelled(s.label) << "  default " << s.defaultValue << ", range " << s.minimum << " .. "
            << s.maximum << "\n";
    }
    out << "check boxes: " << table.checks.size() << "\n";
    for (const qvhost::CheckInfo& c : table.checks) {
        out << "  " << Labelled(c.label) << "  default " << (c.defaultValue == 1 ? "on" : "off") << "\n";
    }
}

}  // namespace qvtool
