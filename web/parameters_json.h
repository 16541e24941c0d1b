// The filter's parameter table as the page's controls read it: a JSON array
// of objects in the table's order,
//   {"name": "curve", "label": "カーブ", "kind": "slider", "min": 0, "max": 100, "default": 50, "help": "..."}
// with kind "slider", "check" or "option"; label is null for options.
#pragma once

#include <string>

#include "filter/parameters.h"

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
    return out + "\n]";
}

}  // namespace qv::web
