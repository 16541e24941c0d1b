// The filter's parameter table as the page's controls read it: a JSON array
// of objects in the table's order,
//   {"name": "curve", "label": "カーブ", "kind": "slider", "min": 0, "max": 100, "default": 50, "help": "..."}
// with kind "slider", "check" or "option"; label is null for options. The
// presets (filter/presets.h) follow, but those that key, one object each:
//   {"name": "mask", "label": "二値マスク", "kind": "preset", "title": "Two-level mask", "help": "...",
//    "values": [50, 50, 10, 1, 0, 1, 0]}
// values holding every slider and box in the table's order (not the options).
#pragma once

#include <string>

#include "filter/parameters.h"
#include "filter/presets.h"

namespace qv::web {

// JSON string contents: the table's texts hold no control bytes.
inline void AppendJsonString(std::string& out, const char* text) {
    out += '"';
    for (; *text != '\0'; ++text) {
        if (*text == '"' || *text == '\\') out += '\\';
        out += *text;
    }
    out += '"';
}

inline std::string ParametersJson() {
    std::string out = "[";
    for (int i = 0; i < kParamCount; ++i) {
        const Parameter& p = kParameters[i];
        out += i == 0 ? "\n" : ",\n";
        out += "{\"name\": ";
        AppendJsonString(out, p.name);
        out += ", \"label\": ";
        if (p.labelUtf8) {
            AppendJsonString(out, p.labelUtf8);
        } else {
            out += "null";
        }
        out += ", \"kind\": ";
        out += p.kind == ParamKind::kSlider ? "\"slider\"" : p.kind == ParamKind::kCheckBox ? "\"check\"" : "\"option\"";
        out += ", \"min\": " + std::to_string(p.minimum) + ", \"max\": " + std::to_string(p.maximum) +
               ", \"default\": " + std::to_string(p.defaultValue) + ", \"help\": ";
        AppendJsonString(out, p.help);
        out += "}";
    }
    for (const Preset& preset : kPresets) {
        if (preset.keyGray) continue;
        out += ",\n{\"name\": ";
        AppendJsonString(out, preset.name);
        out += ", \"label\": ";
        AppendJsonString(out, preset.titleUtf8);
        out += ", \"kind\": \"preset\", \"title\": ";
        AppendJsonString(out, preset.title);
        out += ", \"help\": ";
        AppendJsonString(out, preset.help);
        out += ", \"values\": [";
        for (int row = 0; row < kBt709Param; ++row) {
            out += (row ? ", " : "") + std::to_string(PresetValueOf(preset, row));
        }
        out += "]}";
    }
    return out + "\n]";
}

}  // namespace qv::web
