// What the VapourSynth and AviSynth+ plug-ins share: their function's
// arguments, made from the filter's parameter table, and the core's filter of
// one function call. The plug-ins (vapoursynth/, avisynth/) know their host's
// API and how its frames lie; they hand the frames to qv::FrameFilter
// (picture/frame.h).
//
// Portable C++ (no POSIX or Windows calls), so that the same files build the
// Linux modules and the Windows DLLs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/parameters.h"
#include "picture/colour.h"
#include "picture/frame.h"

namespace qv::scripting {

// The core's settings, and the matrix R'G'B' frames are read with.
struct Settings : qv::Settings {
    Matrix matrix = Matrix::kBt601;
};

// A short text made at compile time.
struct Name {
    char s[32];
};

// The argument a script names row of kParameters by: the table's name in
// lower case with '_' for ' ' and '-' ("non-gray white" -> non_gray_white);
// the matrix option is "matrix", a string "bt601" or "bt709".
constexpr Name ArgumentName(int row) {
    Name n{};
    const Parameter& p = kParameters[row];
    const char* name = p.kind == ParamKind::kOption ? "matrix" : p.name;
    for (int i = 0; name[i]; ++i) {
        char c = name[i] == ' ' || name[i] == '-' ? '_' : name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        n.s[i] = c;
    }
    return n;
}

// A host's list of the function's arguments, made at compile time: first,
// then for each row of kParameters before, its ArgumentName and the text for
// its kind (slider, box, option). VapourSynth's
// "clip:vnode;curve:int:opt;...", AviSynth's "c[curve]i...".
struct ArgumentList {
    char s[512];
};
constexpr ArgumentList MakeArgumentList(const char* first, const char* before, const char* slider, const char* box,
                                        const char* option) {
    ArgumentList list{};
    int n = 0;
    const auto add = [&](const char* text) {
        for (int i = 0; text[i]; ++i) list.s[n++] = text[i];
    };
    add(first);
    for (int row = 0; row < kParamCount; ++row) {
        const ParamKind kind = kParameters[row].kind;
        add(before);
        add(ArgumentName(row).s);
        add(kind == ParamKind::kSlider ? slider : kind == ParamKind::kCheckBox ? box : option);
    }
    return list;
}

// The values a script gave, by row of kParameters: sliders as integers,
// boxes 0 or 1, the matrix 0 (BT.601) or 1 (BT.709). Rows not given take the
// table's defaults.
struct Arguments {
    bool given[kParamCount] = {};
    int64_t value[kParamCount] = {};
};

// "bt601" -> 0, "bt709" -> 1 (any case), anything else -1.
int MatrixFromName(const char* name);

// The matrix named given for row: arguments' row set, or false with a message
// naming the argument and the names it takes (up to errorSize bytes with its
// NUL).
bool MatrixArgument(int row, const char* given, Arguments& arguments, char* error, size_t errorSize);

// Settings from arguments. A slider outside its range, a box other than 0 or
// 1: false, with a message naming the argument and its range in error (up to
// errorSize bytes with its NUL).
bool SettingsFrom(const Arguments& arguments, Settings& settings, char* error, size_t errorSize);

// The filter of one function call: its settings and the core's filter.
struct Call {
    Settings settings;
    FrameFilter* frames;
};

// call for settings, the thresholds built now, once: frames only read them,
// on any thread. False when memory is short (then call holds nothing). Memory
// from malloc; nothing throws.
bool StartCall(Call& call, const Settings& settings);
void EndCall(Call& call);

}  // namespace qv::scripting
