// qv-descriptions: writes every face's description of the filter's parameters
// from the one table (filter/parameters.h), at build time:
//   kdenlive/frei0r_qv_gray.xml        Kdenlive's effect for the frei0r plug-in
//   shotcut/qv_gray/meta.qml, ui.qml   Shotcut's filter for it
//   obs/locale/en-US.ini, ja-JP.ini    the OBS filter's texts
//   gegl/properties.h                  the GEGL operation's property list
//   web/parameters.json                what the page builds its controls from
//   kdenlive/frei0r_qv_gray_presets.xml  the presets (filter/presets.h) as Kdenlive effects
// A file whose content is already right is left alone, so nothing rebuilds.
//
// It runs on the build machine: it reads nothing but the table's header, so a
// cross build compiles it with the build machine's compiler
// (descriptions/CMakeLists.txt).
//
// Usage: qv-descriptions OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "filter/parameters.h"
#include "filter/presets.h"
#include "frei0r/mapping.h"
#include "web/parameters_json.h"

namespace {

using qv::kParameters;
using qv::Parameter;
using qv::ParamKind;

// The parameters in frei0r's order, as the editors know them: index i is
// frei0r's parameter i.
std::vector<int> Frei0rRows() {
    std::vector<int> rows;
    // rows[i] is the table row of frei0r parameter i.
    for (int i = 0; i < qv::kParamCount; ++i) rows.push_back(qv::frei0r::TableIndex(i));
    return rows;
}

bool IsSlider(int row) { return kParameters[row].kind == ParamKind::kSlider; }

// "non-gray white" -> "Non-gray white".
std::string Capitalized(const char* name) {
    std::string s = name;
    // Only a leading ASCII lower-case letter changes; an empty name or one that starts otherwise
    // comes back as it is.
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// Words split at ' ' and '-', each starting with a capital: "non-gray white"
// -> "NonGrayWhite" (OBS's text keys); with lowerFirst the first word stays
// lower case and dots go ("BT.709" -> "bt709"; QML ids).
std::string Joined(const char* name, bool lowerFirst) {
    // Each separator starts a new word; firstWord stays true only while nothing has been written,
    // so leading separators do not end the first word.
    std::string out;
    bool wordStart = true, firstWord = true;
    for (const char* c = name; *c; ++c) {
        if (*c == ' ' || *c == '-') {
            wordStart = true;
            firstWord = out.empty();
            continue;
        }
        // Without lowerFirst the dot stays: "BT.709" gives "Bt.709"; with it, "bt709".
        if (*c == '.' && lowerFirst) continue;
        char ch = *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
        // Every letter is first lowered, then a word's first letter is raised unless it opens the
        // first word under lowerFirst: "make gray" with lowerFirst gives "makeGray".
        if (wordStart && !(lowerFirst && firstWord) && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        out += ch;
        wordStart = false;
    }
    return out;
}

// A parameter without a brief text uses its help text.
std::string Brief(const Parameter& p) { return p.brief ? p.brief : p.help; }

// The double frei0r maps onto the slider's default, as the editors write it.
std::string DefaultDouble(const Parameter& p) {
    // The slider's default as a share of its range, written with the fewest significant digits
    // that read back to the same double: a default of 50 on 0..100 gives "0.5"; 1 on 0..3 needs 16
    // digits.
    const double d = static_cast<double>(p.defaultValue - p.minimum) / (p.maximum - p.minimum);
    char text[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, d);
        if (std::stod(text) == d) break;
    }
    return text;
}

std::string XmlEscaped(const std::string& text) {
    // Only these four characters change; other bytes, UTF-8 included, pass through.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A JavaScript string in single quotes.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A quote or backslash gets a backslash before it, so "it's" becomes 'it\'s'.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Kdenlive's effect stack cuts a title of about 13 characters in the middle
// ("Gray e…action"); its info pane does not wrap, shows about four lines of
// some 40 characters, and adds the effect's id after the description (here
// on a line of its own).
constexpr const char* kKdenliveName = "Gray finder";
constexpr const char* kKdenliveDescription =
    "Gray extraction (灰色抽出):\n"
    "finds the gray (low-colour) parts;\n"
    "tick a box: mask, blacken, decolour.\n";
// The double frei0r maps onto value of slider p: the shortest that reads back.
std::string SliderDouble(const Parameter& p, int32_t value) {
    // The same computation as DefaultDouble for any value; DefaultDouble(p) equals SliderDouble(p,
    // p.defaultValue).
    const double d = static_cast<double>(value - p.minimum) / (p.maximum - p.minimum);
    char text[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, d);
        if (std::stod(text) == d) break;
    }
    return text;
}

// The presets a frei0r host can offer: every one but those that key.
std::vector<const qv::Preset*> Frei0rPresets() {
    // Kept in kPresets' order; the Kdenlive and Shotcut preset lists both come from here, so they
    // hold the same presets.
    std::vector<const qv::Preset*> out;
    for (const qv::Preset& p : qv::kPresets) {
        if (!p.keyGray) out.push_back(&p);
    }
    return out;
}

// The preset's value of frei0r parameter i as the editors store it: a
// slider's double, a box's 0 or 1.
std::string Frei0rPresetValue(const qv::Preset& preset, int frei0rIndex) {
    // The option row would also go through to_string, but both callers skip option rows.
    const int row = qv::frei0r::TableIndex(frei0rIndex);
    const int32_t value = qv::PresetValueOf(preset, row);
    return kParameters[row].kind == ParamKind::kSlider ? SliderDouble(kParameters[row], value) : std::to_string(value);
}

// Declared here because KdenlivePresets, defined first, builds on its text.
std::string Kdenlive();

// Kdenlive 22.12 lists saved presets only from the user's own folder
// (effects/presets/ in its data folder, written by its "Save preset"), so the
// presets come as effects of their own on the same plug-in, as Kdenlive's
// fade to black is the brightness filter with other defaults: the effect of
// Kdenlive() with another id, name, description and defaults. The matrix
// option keeps its default.
std::string KdenlivePresets() {
    // The whole effect element is cut from Kdenlive's file, from "<effect " through "</effect>" (9
    // characters, hence + 9); without either, an empty string goes back and main reports it.
    const std::string effect = Kdenlive();
    const size_t begin = effect.find("<effect "), end = effect.rfind("</effect>");
    if (begin == std::string::npos || end == std::string::npos) return {};
    const std::string body = effect.substr(begin, end + 9 - begin);
    std::ostringstream o;
    o << "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE kpartgui>\n"
         "<!-- The filter's named presets (filter/presets.h) as Kdenlive effects on the\n"
         "     frei0r plug-in qv_gray.so, made by the build beside frei0r_qv_gray.xml:\n"
         "     each is that effect with the preset's values as its defaults. -->\n"
         "<group>\n";
    for (const qv::Preset* preset : Frei0rPresets()) {
        std::string id = preset->name;
        // A name such as "a-b" gives the effect id frei0r.qv_gray_a_b.
        for (char& c : id) c = c == '-' ? '_' : c;
        // Only the id attribute changes; tag="frei0r.qv_gray" does not match the pattern, so every
        // preset effect still runs the same plug-in.
        std::string e = std::regex_replace(body, std::regex("id=\"frei0r\\.qv_gray\""),
                                           "id=\"frei0r.qv_gray_" + id + "\"");
        // Parameters have <name> elements too; first-only replaces just the effect's own, which
        // comes before them.
        e = std::regex_replace(e, std::regex("<name>[^<]*</name>"),
                               "<name>" + XmlEscaped(std::string(preset->title) + " (gray extraction)") + "</name>",
                               std::regex_constants::format_first_only);
        e = std::regex_replace(e, std::regex("<description>[^<]*</description>"),
                               "<description>" + XmlEscaped(std::string(preset->help) + ". / " + preset->titleUtf8) +
                                   "</description>",
                               std::regex_constants::format_first_only);
        for (int i = 0; i < qv::kParamCount; ++i) {
            if (kParameters[qv::frei0r::TableIndex(i)].kind == ParamKind::kOption) continue;
            const std::regex at("<parameter [^>]*name=\"" + std::to_string(i) + "\" default=\"([^\"]*)\"");
            std::smatch m;
            // A parameter that cannot be found gives up on the whole file, so main writes none of
            // it.
            if (!std::regex_search(e, m, at)) return {};
            e.replace(static_cast<size_t>(m.position(1)), static_cast<size_t>(m.length(1)), Frei0rPresetValue(*preset, i));
        }
        std::string indented;
        // Every line gets four spaces, the last one too even without a newline, so each effect
        // sits inside <group>.
        for (size_t at = 0; at < e.size();) {
            const size_t line = e.find('\n', at);
            indented += "    " + e.substr(at, line == std::string::npos ? std::string::npos : line + 1 - at);
            if (line == std::string::npos) break;
            at = line + 1;
        }
        o << indented << "\n";
    }
    o << "</group>\n";
    return o.str();
}

// Shotcut 22.12 keeps presets only in the user's folder, and its own filters
// ship theirs by saving them from their panel (filter.savePreset with a name).
// The panel saves each preset the list lacks, in the system's language, and
// puts the filter's values back as they were (keyframes too, as strings).
std::string ShotcutPresets() {
    // Emits the QML list of presets and the function that saves the missing ones; every entry
    // skips the same option rows, so the keys taken from namedPresets[0] fit all of them, and with
    // no missing preset the function returns before reading that entry.
    std::ostringstream o;
    o << "    // The filter's named presets (filter/presets.h): the plug-in's doubles by index.\n"
         "    readonly property var namedPresets: [\n";
    const std::vector<const qv::Preset*> presets = Frei0rPresets();
    for (size_t n = 0; n < presets.size(); ++n) {
        o << "        {\"title\": " << Quoted(presets[n]->title) << ", \"ja\": " << Quoted(presets[n]->titleUtf8)
          << ", \"values\": {";
        bool first = true;
        for (int i = 0; i < qv::kParamCount; ++i) {
            if (kParameters[qv::frei0r::TableIndex(i)].kind == ParamKind::kOption) continue;
            o << (first ? "" : ", ") << "\"" << i << "\": " << Frei0rPresetValue(*presets[n], i);
            first = false;
        }
        // A comma goes between entries only, none after the last.
        o << "}}" << (n + 1 < presets.size() ? "," : "") << "\n";
    }
    o << "    ]\n"
         "\n"
         "    function saveNamedPresets() {\n"
         "        filter.loadPresets();\n"
         "        var missing = namedPresets.filter(function (p) {\n"
         "            return filter.presets.indexOf(text(p.title, p.ja)) < 0;\n"
         "        });\n"
         "        if (missing.length === 0)\n"
         "            return;\n"
         "        var names = Object.keys(namedPresets[0].values);\n"
         "        var kept = names.map(function (name) {\n"
         "            return filter.get(name);\n"
         "        });\n"
         "        var blocked = filter.blockSignals;\n"
         "        filter.blockSignals = true;\n"
         "        for (var p = 0; p < missing.length; p++) {\n"
         "            for (var i = 0; i < names.length; i++)\n"
         "                filter.set(names[i], missing[p].values[names[i]]);\n"
         "            filter.savePreset(names, text(missing[p].title, missing[p].ja));\n"
         "        }\n"
         "        for (var k = 0; k < names.length; k++)\n"
         "            filter.set(names[k], kept[k]);\n"
         "        filter.blockSignals = blocked;\n"
         "    }\n"
         "\n";
    return o.str();
}

// The line every panel shows: with the defaults the filter changes nothing.
std::string ShotcutHint() {
    // The same hint in both languages, English ended with "." and Japanese with "。".
    return "\n"
           "        Label {\n"
           "            Layout.columnSpan: 4\n"
           "            Layout.fillWidth: true\n"
           "            wrapMode: Text.WordWrap\n"
           "            text: root.text(" +
           Quoted(std::string(qv::kTickABoxHint) + ".") + ", " + Quoted(std::string(qv::kTickABoxHintUtf8) + "。") +
           ")\n"
           "        }\n";
}

// Sliders become animated parameters with min 0, max and factor both the span, so Kdenlive shows
// 0..span and stores the double; with, say, a range of -20..80 and default 0 the label gains " +
// 20" and the comment reads "Shown plus 20: 0..100 is the filter's -20..80, the default 20 its 0."
std::string Kdenlive() {
    std::ostringstream o;
    o << "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE kpartgui>\n"
         "<!-- Kdenlive's panel for the frei0r plug-in qv_gray.so, made by the build from\n"
         "     the filter's parameter table. Parameters go by the plug-in's indices, as\n"
         "     Kdenlive names them when it builds a panel by itself, so projects saved\n"
         "     without this file keep their values. Kdenlive stores the slider's value /\n"
         "     factor, the plug-in's doubles 0..1, which the plug-in maps back onto the\n"
         "     same whole slider values. Kdenlive 22.12 shows a parameter only as its\n"
         "     value times factor (no type of parameter, keyframable or not, shifts it by\n"
         "     an `offset`), so a slider whose range starts below 0 shows shifted by its\n"
         "     lowest value; the one form that would show its own range is a list of\n"
         "     entries, which cannot be keyframed. Its effect list files an effect under\n"
         "     a category only by the id lists of its own kdenliveeffectscategory.rc, so\n"
         "     this one shows under Misc. The name is short enough for the effect\n"
         "     stack's title, and the description is in short lines, as the info pane\n"
         "     does not wrap. -->\n"
         "<effect LC_NUMERIC=\"C\" tag=\"frei0r.qv_gray\" id=\"frei0r.qv_gray\">\n"
         "    <name>" << kKdenliveName << "</name>\n"
         "    <description>" << kKdenliveDescription << "</description>\n"
         "    <author>The qv_gray developers</author>\n";
    const std::vector<int> rows = Frei0rRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Parameter& p = kParameters[rows[i]];
        // labelJa is empty when the row has no Japanese label; it is only written when labelUtf8
        // is set.
        std::string label = Capitalized(p.name), labelJa = p.labelUtf8 ? p.labelUtf8 : "", comment;
        if (IsSlider(rows[i])) {
            const int32_t span = p.maximum - p.minimum;
            o << "    <parameter type=\"animated\" name=\"" << i << "\" default=\"" << DefaultDouble(p)
              << "\" min=\"0\" max=\"" << span << "\" factor=\"" << span << "\" decimals=\"0\">\n";
            if (p.minimum == 0) {
                comment = Brief(p) + ". " + std::to_string(p.minimum) + ".." + std::to_string(p.maximum) +
                          ", default " + std::to_string(p.defaultValue) + ".";
            } else {
                // The shown value is the filter's minus its minimum, so a negative minimum reads "
                // + 20" and a positive one " - 20".
                const std::string shift = (p.minimum < 0 ? " + " : " - ") + std::to_string(std::abs(p.minimum));
                label += shift;
                labelJa += shift;
                comment = Brief(p) + ". Shown " + (p.minimum < 0 ? "plus " : "minus ") +
                          std::to_string(std::abs(p.minimum)) + ": 0.." + std::to_string(span) + " is the filter's " +
                          std::to_string(p.minimum) + ".." + std::to_string(p.maximum) + ", the default " +
                          std::to_string(p.defaultValue - p.minimum) + " its " + std::to_string(p.defaultValue) + ".";
            }
        } else {
            // Every row that is not a slider, the matrix option included, is a frei0r bool with
            // its default written as an integer.
            o << "    <parameter type=\"bool\" name=\"" << i << "\" default=\"" << p.defaultValue << "\">\n";
            comment = Brief(p) + ".";
        }
        o << "        <name>" << XmlEscaped(label) << (p.labelUtf8 ? " (" + XmlEscaped(labelJa) + ")" : "")
          << "</name>\n"
          << "        <comment>" << XmlEscaped(comment) << "</comment>\n"
          << "    </parameter>\n";
    }
    o << "</effect>\n";
    return o.str();
}

// Slider and box frei0r indices, in frei0r's order.
struct Split {
    std::vector<int> sliders, boxes;  // frei0r indices
};
Split SplitRows() {
    Split s;
    const std::vector<int> rows = Frei0rRows();
    // Frei0r index i goes to sliders or boxes in order; option rows land among the boxes.
    for (size_t i = 0; i < rows.size(); ++i) (IsSlider(rows[i]) ? s.sliders : s.boxes).push_back(static_cast<int>(i));
    return s;
}

const Parameter& At(int frei0rIndex) { return kParameters[qv::frei0r::TableIndex(frei0rIndex)]; }

// Falls back to the English name when there is no Japanese label.
std::string Japanese(const Parameter& p) { return p.labelUtf8 ? p.labelUtf8 : p.name; }

// Declared here for the Shotcut panel; its table is defined further down beside the OBS texts.
const char* JapaneseHelp(const Parameter& p);

// Only sliders get keyframes: simpleProperties and the parameter list name them by frei0r index as
// strings, and boxes appear in neither.
std::string ShotcutMeta() {
    const Split split = SplitRows();
    std::ostringstream o;
    o << "// Shotcut's entry for the frei0r plug-in qv_gray.so, made by the build from the\n"
         "// filter's parameter table: the name in the filter list and the sliders on the\n"
         "// keyframes timeline. Parameters go by the plug-in's indices, as Shotcut names\n"
         "// frei0r parameters; the sliders are doubles 0..1. Shotcut's translations hold\n"
         "// only its own texts, so the Japanese ones follow the system's language here\n"
         "// and in ui.qml.\n"
         "import QtQuick 2.0\n"
         "import org.shotcut.qml 1.0\n"
         "\n"
         "Metadata {\n"
         "    readonly property bool japanese: Qt.locale().name.substring(0, 2) === 'ja'\n"
         "\n"
         "    type: Metadata.Filter\n"
         "    name: japanese ? '灰色抽出' : 'Gray extraction'\n"
         "    keywords: 'gray grey mask chroma saturation colour color qv_gray 灰色 抽出 マスク'\n"
         "    objectName: 'qv_gray'\n"
         "    mlt_service: 'frei0r.qv_gray'\n"
         "    qml: 'ui.qml'\n"
         "\n"
         "    keyframes {\n"
         "        allowAnimateIn: true\n"
         "        allowAnimateOut: true\n"
         "        simpleProperties: [";
    for (size_t k = 0; k < split.sliders.size(); ++k) o << (k ? ", '" : "'") << split.sliders[k] << "'";
    o << "]\n"
         "        parameters: [\n";
    for (size_t k = 0; k < split.sliders.size(); ++k) {
        const Parameter& p = At(split.sliders[k]);
        o << "            Parameter {\n"
          << "                name: japanese ? " << Quoted(Japanese(p)) << " : " << Quoted(Capitalized(p.name)) << "\n"
          << "                property: '" << split.sliders[k] << "'\n"
          << "                isCurve: true\n"
          << "                minimum: 0\n"
          << "                maximum: 1\n"
          << "            }" << (k + 1 < split.sliders.size() ? "," : "") << "\n";
    }
    o << "        ]\n"
         "    }\n"
         "}\n";
    return o.str();
}

// Builds parallel lists: entry k of sliderIds, keyframeIds and defaults belongs to the k-th
// slider, which is what the generated sliderControl(k) and keyframesButton(k) index by.
std::string ShotcutUi() {
    const Split split = SplitRows();
    const auto list = [](const std::vector<std::string>& items) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
        return "[" + out + "]";
    };
    std::vector<std::string> sliderProperties, boxProperties, sliderIds, keyframeIds, boxIds, defaults, shown;
    for (int i : split.sliders) {
        // "curve" gives curveSlider and curveKeyframes; "BT.709" gives bt709Box.
        const std::string id = Joined(At(i).name, true);
        sliderProperties.push_back("\"" + std::to_string(i) + "\"");
        sliderIds.push_back(id + "Slider");
        keyframeIds.push_back(id + "Keyframes");
        defaults.push_back(DefaultDouble(At(i)));
        shown.push_back(id + "Slider.value");
    }
    for (int i : split.boxes) {
        boxProperties.push_back("\"" + std::to_string(i) + "\"");
        boxIds.push_back(Joined(At(i).name, true) + "Box");
    }
    std::ostringstream o;
    o << "// Shotcut's panel for the frei0r plug-in qv_gray.so, made by the build from the\n"
         "// filter's parameter table: the sliders in the filter's own units, each\n"
         "// keyframable, then the check boxes and the BT.709 switch. The plug-in takes\n"
         "// each slider as a double 0..1, (slider - lowest) / (highest - lowest), and\n"
         "// rounds it back onto the same whole slider value, so what is shown here is\n"
         "// exactly what the filter gets.\n"
         "import QtQuick 2.12\n"
         "import QtQuick.Controls 2.12\n"
         "import QtQuick.Layouts 1.12\n"
         "import Shotcut.Controls 1.0 as Shotcut\n"
         "\n"
         "Shotcut.KeyframableFilter {\n"
         "    id: root\n"
         "\n"
         "    // The sliders by the plug-in's parameter index: lowest, highest, default.\n"
         "    readonly property var sliders: [\n";
    for (size_t k = 0; k < split.sliders.size(); ++k) {
        const Parameter& p = At(split.sliders[k]);
        o << "        {\"property\": \"" << split.sliders[k] << "\", \"lo\": " << p.minimum << ", \"hi\": " << p.maximum
          << ", \"def\": " << p.defaultValue << "}" << (k + 1 < split.sliders.size() ? "," : "") << "\n";
    }
    // toSlider clamps the double to 0..1 and rounds back, so on a range of 0..100 a value of 37
    // goes to 0.37 and back to 37; the height grows 30 a row past 8 parameters, 330 at 8;
    // saveNamedPresets runs before a new filter's defaults are set and saved as its default
    // preset, and it restores the values it found.
    o << "    ]\n"
         "    // The boxes by index, all off by default.\n"
         "    readonly property var boxes: "
      << list(boxProperties)
      << "\n"
         "    readonly property bool japanese: Qt.locale().name.substring(0, 2) === 'ja'\n"
         "\n"
         "    function text(english, japaneseText) {\n"
         "        return japanese ? japaneseText : english;\n"
         "    }\n"
         "\n"
         "    // Slider k's value onto the plug-in's double, and back as the plug-in rounds it.\n"
         "    function toDouble(k, value) {\n"
         "        var s = sliders[k];\n"
         "        return (value - s.lo) / (s.hi - s.lo);\n"
         "    }\n"
         "\n"
         "    function toSlider(k, value) {\n"
         "        var s = sliders[k];\n"
         "        var d = Math.min(Math.max(value, 0), 1);\n"
         "        return s.lo + Math.round(d * (s.hi - s.lo));\n"
         "    }\n"
         "\n"
         "    function allParameters() {\n"
         "        return "
      << list(sliderProperties)
      << ".concat(boxes);\n"
         "    }\n"
         "\n"
         "    function sliderControl(k) {\n"
         "        return "
      << list(sliderIds)
      << "[k];\n"
         "    }\n"
         "\n"
         "    function keyframesButton(k) {\n"
         "        return "
      << list(keyframeIds)
      << "[k];\n"
         "    }\n"
         "\n"
         "    function boxControl(i) {\n"
         "        return "
      << list(boxIds)
      << "[i];\n"
         "    }\n"
         "\n"
         "    function setControls() {\n"
         "        var position = getPosition();\n"
         "        blockUpdate = true;\n"
         "        for (var k = 0; k < sliders.length; k++) {\n"
         "            var p = sliders[k].property;\n"
         "            sliderControl(k).value = toSlider(k, filter.getDouble(p, position));\n"
         "            keyframesButton(k).checked = filter.keyframeCount(p) > 0 && filter.animateIn <= 0 && "
         "filter.animateOut <= 0;\n"
         "            sliderControl(k).enabled = isSimpleKeyframesActive();\n"
         "        }\n"
         "        for (var i = 0; i < boxes.length; i++)\n"
         "            boxControl(i).checked = filter.getDouble(boxes[i]) >= 0.5;\n"
         "        blockUpdate = false;\n"
         "    }\n"
         "\n"
         "    function sliderChanged(k) {\n"
         "        updateFilter(sliders[k].property, toDouble(k, sliderControl(k).value), keyframesButton(k), "
         "getPosition());\n"
         "    }\n"
         "\n"
         "    function boxChanged(i) {\n"
         "        if (!blockUpdate)\n"
         "            filter.set(boxes[i], boxControl(i).checked ? 1 : 0);\n"
         "    }\n"
         "\n"
         "    function setDefaults() {\n"
         "        for (var k = 0; k < sliders.length; k++) {\n"
         "            var d = toDouble(k, sliders[k].def);\n"
         "            filter.set(sliders[k].property, d);\n"
         "            startValues[k] = middleValues[k] = endValues[k] = d;\n"
         "        }\n"
         "        for (var i = 0; i < boxes.length; i++)\n"
         "            filter.set(boxes[i], 0);\n"
         "    }\n"
         "\n"
      << ShotcutPresets() <<
         "    keyframableParameters: "
      << list(sliderProperties) << "\n"
      << "    startValues: " << list(defaults) << "\n"
      << "    middleValues: " << list(defaults) << "\n"
      << "    endValues: " << list(defaults) << "\n"
      << "    width: 400\n"
      << "    height: " << 330 + 30 * (qv::kParamCount - 8) << "\n"
      << "    Component.onCompleted: {\n"
         "        saveNamedPresets();\n"
         "        if (filter.isNew) {\n"
         "            setDefaults();\n"
         "            filter.savePreset(allParameters());\n"
         "        }\n"
         "        setControls();\n"
         "        // One line in Shotcut's log with what the panel shows, in the filter's units.\n"
         "        var shown = "
      << list(shown)
      << ";\n"
         "        for (var i = 0; i < boxes.length; i++)\n"
         "            shown.push(boxControl(i).checked ? 1 : 0);\n"
         "        console.log('Gray extraction panel: ' + shown.join(' '));\n"
         "    }\n"
         "\n"
         "    GridLayout {\n"
         "        columns: 4\n"
         "        anchors.fill: parent\n"
         "        anchors.margins: 8\n"
         "\n"
         "        Label {\n"
         "            Layout.columnSpan: 4\n"
         "            Layout.fillWidth: true\n"
         "            wrapMode: Text.WordWrap\n"
         "            text: root.text('Finds the gray parts of the picture (little colour for their brightness): "
         "paint them black, the rest white, or strip their colour.', "
         "'彩度の低い灰色部分を抽出し、黒・白に塗り分けるか色を除きます。')\n"
         "        }\n"      << ShotcutHint() <<
         "\n"
         "        Label {\n"
         "            text: qsTr('Preset')\n"
         "            Layout.alignment: Qt.AlignRight\n"
         "        }\n"
         "\n"
         "        Shotcut.Preset {\n"
         "            Layout.columnSpan: 3\n"
         "            parameters: allParameters()\n"
         "            onBeforePresetLoaded: resetSimpleKeyframes()\n"
         "            onPresetSelected: {\n"
         "                setControls();\n"
         "                initializeSimpleKeyframes();\n"
         "            }\n"
         "        }\n";
    // Each slider fills one grid row of four columns: label, spinner, undo button, keyframes
    // button.
    for (size_t k = 0; k < split.sliders.size(); ++k) {
        const Parameter& p = At(split.sliders[k]);
        const std::string slider = sliderIds[k], keyframes = keyframeIds[k], n = std::to_string(k);
        o << "\n"
             "        Label {\n"
             "            text: root.text("
          << Quoted(Capitalized(p.name)) << ", " << Quoted(Japanese(p))
          << ")\n"
             "            Layout.alignment: Qt.AlignRight\n"
             "\n"
             "            Shotcut.HoverTip {\n"
             "                text: root.text("
          << Quoted(Brief(p)) << ", " << Quoted(JapaneseHelp(p))
          << ")\n"
             "            }\n"
             "        }\n"
             "\n"
             "        Shotcut.SliderSpinner {\n"
             "            id: "
          << slider
          << "\n"
             "\n"
             "            minimumValue: sliders["
          << n
          << "].lo\n"
             "            maximumValue: sliders["
          << n
          << "].hi\n"
             "            onValueChanged: sliderChanged("
          << n
          << ")\n"
             "        }\n"
             "\n"
             "        Shotcut.UndoButton {\n"
             "            onClicked: "
          << slider << ".value = sliders[" << n
          << "].def\n"
             "        }\n"
             "\n"
             "        Shotcut.KeyframesButton {\n"
             "            id: "
          << keyframes
          << "\n"
             "\n"
             "            onToggled: toggleKeyframes(checked, sliders["
          << n << "].property, toDouble(" << n << ", " << slider
          << ".value))\n"
             "        }\n";
    }
    // An empty item takes the first column so each check box lines up under the spinners and spans
    // the other three.
    for (size_t b = 0; b < split.boxes.size(); ++b) {
        const Parameter& p = At(split.boxes[b]);
        o << "\n"
             "        Item {\n"
             "            width: 1\n"
             "        }\n"
             "\n"
             "        CheckBox {\n"
             "            id: "
          << boxIds[b]
          << "\n"
             "\n"
             "            Layout.columnSpan: 3\n"
             "            text: "
          << (p.labelUtf8 ? "root.text(" + Quoted(Capitalized(p.name)) + ", " + Quoted(p.labelUtf8) + ")"
                          : Quoted(p.name))
          << "\n"
             "            onCheckedChanged: boxChanged("
          << b
          << ")\n"
             "\n"
             "            Shotcut.HoverTip {\n"
             "                text: root.text("
          << Quoted(Brief(p)) << ", " << Quoted(JapaneseHelp(p))
          << ")\n"
             "            }\n"
             "        }\n";
    }
    // Pushed on in/out and animate changes: every slider's current value, with no position.
    const char* update =
        "            for (var k = 0; k < sliders.length; k++) updateFilter(sliders[k].property, toDouble(k, "
        "sliderControl(k).value), keyframesButton(k), null)\n";
    o << "\n"
         "        Item {\n"
         "            Layout.fillHeight: true\n"
         "        }\n"
         "    }\n"
         "\n"
         "    Connections {\n"
         "        function onChanged() {\n"
         "            setControls();\n"
         "        }\n"
         "\n"
         "        function onInChanged() {\n"
      << update
      << "        }\n"
         "\n"
         "        function onOutChanged() {\n"
      << update
      << "        }\n"
         "\n"
         "        function onAnimateInChanged() {\n"
      << update
      << "        }\n"
         "\n"
         "        function onAnimateOutChanged() {\n"
      << update
      << "        }\n"
         "\n"
         "        function onPropertyChanged(name) {\n"
         "            setControls();\n"
         "        }\n"
         "\n"
         "        target: filter\n"
         "    }\n"
         "\n"
         "    Connections {\n"
         "        function onPositionChanged() {\n"
         "            setControls();\n"
         "        }\n"
         "\n"
         "        target: producer\n"
         "    }\n"
         "}\n";
    return o.str();
}

// OBS's texts: the filter's name, one key per slider and box (its name in
// words with capitals, as obs/core_adapter.cpp makes it), the matrix list
// and the key list of OBS's own; each with a tooltip under the same key and
// "Tip" (obs/module.cpp). en-US spells as American English does.
std::string American(std::string text) {
    // "Colour" becomes "Color" and "colours" "colors"; the search resumes at the replacement,
    // which no longer holds "olour".
    for (const auto& [british, american] : {std::pair{"olour", "olor"}}) {
        for (size_t at = text.find(british); at != std::string::npos; at = text.find(british, at)) {
            text.replace(at, std::char_traits<char>::length(british), american);
        }
    }
    return text;
}

// The tooltips in Japanese, by the table's name; a row without one (only the
// descriptions test's extra slider) keeps the English.
const char* JapaneseHelp(const Parameter& p) {
    // Looked up by the table's English name; a name missing here gets the English help.
    static const std::pair<const char*, const char*> texts[] = {
        {"curve", "しきい値の曲線を曲げます。大きいほど明るい輝度までしきい値が高く保たれます"},
        {"strength", "しきい値の曲線の高さを変えます"},
        {"tolerance", "しきい値の曲線を上下にずらします。白でのしきい値が許容の値になります"},
        {"non-gray white", "灰色でない画素をすべて白にします"},
        {"make gray", "灰色の画素の色を除き、輝度だけを残します"},
        {"gray black", "灰色の画素を黒にします（灰色化より優先）"},
        {"check mode",
         "フレーム左上の正方形に、画像の代わりにテストチャート（輝度と色差の組み合わせ）を表示し、"
         "画像と同じ処理でどれが灰色とみなされるかを示します"},
        {"BT.709", "R'G'B' を BT.601 の代わりに BT.709 の行列で変換します"},
    };
    for (const auto& [name, text] : texts) {
        if (std::string(name) == p.name) return text;
    }
    return p.help;
}

// One key and one tooltip key per row: an option row gives Matrix and MatrixTip, any other row its
// joined name, e.g. "non-gray white" gives NonGrayWhite and NonGrayWhiteTip; the key texts that
// follow are fixed.
std::string ObsLocale(bool japanese) {
    std::ostringstream o;
    const auto line = [&o](const std::string& key, const std::string& text) { o << key << "=\"" << text << "\"\n"; };
    line("GrayExtraction", japanese ? "灰色抽出" : "Gray extraction");
    for (int row = 0; row < qv::kParamCount; ++row) {
        const Parameter& p = kParameters[row];
        if (p.kind == ParamKind::kOption) {
            line("Matrix", japanese ? "色変換の行列" : "Color matrix");
            line("MatrixTip", japanese ? "R'G'B' を輝度と色差に変換する行列: BT.601（SD の映像、多くの画像）または "
                                         "BT.709（HD の映像）。どちらもフルレンジ"
                                       : "How R'G'B' converts to luma and chroma: BT.601 (SD video, most pictures) "
                                         "or BT.709 (HD video), full range both");
        } else {
            const std::string key = Joined(p.name, false);
            line(key, japanese ? p.labelUtf8 : American(Capitalized(p.name)));
            line(key + "Tip", japanese ? JapaneseHelp(p) : American(p.help));
        }
    }
    if (japanese) {
        o << "KeyMode=\"キー\"\nKeyOff=\"なし\"\nKeyGray=\"灰色を透明に\"\nKeyAllButGray=\"灰色以外を透明に\"\n";
        line("KeyModeTip", "灰色の画素、または灰色以外の画素を透明にし、シーンでソースの下にあるものを見せます");
        o << "KeySoftness=\"キーのなめらかさ\"\n";
        line("KeySoftnessTip", "0 で透明と不透明の二段階。大きいほど、しきい値からその段数だけ離れるまで不透明度がなだらかに上がる");
    } else {
        o << "KeyMode=\"Key\"\nKeyOff=\"Off\"\nKeyGray=\"Gray transparent\"\nKeyAllButGray=\"All but gray "
             "transparent\"\n";
        line("KeyModeTip",
             "Makes the gray pixels, or all but the gray ones, transparent, so that what lies below the source in "
             "the scene shows through");
        o << "KeySoftness=\"Key softness\"\n";
        line("KeySoftnessTip",
             "0 keys in two levels; higher lets opacity rise gradually over that many chroma steps past the threshold");
    }
    return o.str();
}

// OBS's texts of the presets list (obs/module.cpp's AddPresets): the line
// that says a box must be ticked, the list, its first line and a key per
// preset ("Preset" and its name's words capitalised).
std::string ObsPresetLocale(bool japanese) {
    // Unlike the frei0r lists, every preset gets a key here, keying ones included; a name "a b"
    // gives the key PresetAB.
    std::ostringstream o;
    o << "TickABox=\"" << (japanese ? qv::kTickABoxHintUtf8 : qv::kTickABoxHint) << (japanese ? "。" : ".") << "\"\n"
      << "Preset=\"" << (japanese ? "プリセット" : "Preset") << "\"\n"
      << "PresetChoose=\"" << (japanese ? "(プリセットを選ぶ)" : "(choose a preset)") << "\"\n";
    for (const qv::Preset& p : qv::kPresets) {
        o << "Preset" << Joined(p.name, false) << "=\"" << (japanese ? p.titleUtf8 : p.title) << "\"\n";
    }
    return o.str();
}

// GEGL's property chant needs each property's C name in the source: the
// table's name, lower case, '_' for ' ' and '-'; the matrix option is the list
// "matrix". The row is the property's row of kParameters.
std::string GeglProperties() {
    // An option row is always named "matrix"; any other row's name is lowered with '_' for ' ' and
    // '-', so "non-gray white" gives non_gray_white.
    std::ostringstream o;
    o << "// The GEGL operation's properties, one per row of the filter's parameter\n"
         "// table and in its order, made by the build from the table: the C name\n"
         "// GEGL's property chant needs in the source and the row it stands for.\n"
         "#pragma once\n"
         "\n"
         "#define QV_GEGL_PROPERTIES(slider, box, matrix_list)";
    int sliders = 0, boxes = 0;
    for (int row = 0; row < qv::kParamCount; ++row) {
        const Parameter& p = kParameters[row];
        std::string id;
        if (p.kind == ParamKind::kOption) {
            id = "matrix";
        } else {
            for (const char* c = p.name; *c; ++c) {
                id += *c == ' ' || *c == '-' ? '_' : static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
            }
        }
        // Each row picks one of the three macro names, and the counts written below follow from
        // the same kinds.
        const char* macro = p.kind == ParamKind::kSlider ? "slider" : p.kind == ParamKind::kCheckBox ? "box" : "matrix_list";
        sliders += p.kind == ParamKind::kSlider;
        boxes += p.kind == ParamKind::kCheckBox;
        // Entries are joined with line continuations, e.g. a slider "curve" at row 0 adds
        // slider(curve, 0).
        o << " \\\n    " << macro << "(" << id << ", " << row << ")";
    }
    o << "\n"
         "\n"
         "namespace qv::gegl_op {\n"
         "\n"
         "inline constexpr int kSliderProperties = "
      << sliders
      << ";\n"
         "inline constexpr int kBoxProperties = "
      << boxes
      << ";\n"
         "inline constexpr int kPropertyCount = "
      << qv::kParamCount
      << ";\n"
         "\n"
         "}  // namespace qv::gegl_op\n";
    return o.str();
}

// Writes text to path unless the file holds it already.
bool Write(const std::filesystem::path& path, const std::string& text) {
    {
        // Read in binary, so the comparison sees the exact bytes, line endings included.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            const std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (old == text) return true;
        }
    }
    // Creates missing folders such as OUT_DIR/shotcut/qv_gray before writing.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, so a failure while flushing also counts.
    if (!out) {
        std::cerr << "qv-descriptions: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

// Returns 2 on a wrong argument count and 1 if any file could not be made; Write comes before &&
// ok each time, so a failure does not stop the later files.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qv-descriptions OUT_DIR\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    bool ok = Write(out / "kdenlive/frei0r_qv_gray.xml", Kdenlive());
    ok = Write(out / "shotcut/qv_gray/meta.qml", ShotcutMeta()) && ok;
    ok = Write(out / "shotcut/qv_gray/ui.qml", ShotcutUi()) && ok;
    ok = Write(out / "obs/locale/en-US.ini", ObsLocale(false) + ObsPresetLocale(false)) && ok;
    ok = Write(out / "obs/locale/ja-JP.ini", ObsLocale(true) + ObsPresetLocale(true)) && ok;
    ok = Write(out / "gegl/properties.h", GeglProperties()) && ok;
    // The JSON text gets a trailing newline.
    ok = Write(out / "web/parameters.json", qv::web::ParametersJson() + "\n") && ok;
    const std::string kdenlivePresets = KdenlivePresets();
    if (kdenlivePresets.empty()) std::cerr << "qv-descriptions: Kdenlive's effect has no parameter defaults to set\n";
    // An empty result is reported above, and the check first in the && skips the Write and fails
    // the run.
    ok = !kdenlivePresets.empty() && Write(out / "kdenlive/frei0r_qv_gray_presets.xml", kdenlivePresets) && ok;
    return ok ? 0 : 1;
}
