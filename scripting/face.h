// What the VapourSynth and AviSynth+ plug-ins share: their function's
// arguments, made from the filter's parameter table, and whole frames of
// their hosts' planes filtered in place. The plug-ins (vapoursynth/,
// avisynth/) know their host's API only.
//
// Portable C++ (no POSIX or Windows calls), so that the same files build the
// Linux modules and the Windows DLLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "filter/instance.h"
#include "filter/parameters.h"
#include "picture/colour.h"
#include "picture/sample_planes.h"
#include "picture/sample_scale.h"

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

// The values a script gave, by row of kParameters: sliders as integers,
// boxes 0 or 1, the matrix 0 (BT.601) or 1 (BT.709). Rows not given take the
// table's defaults.
struct Arguments {
    bool given[kParamCount] = {};
    int64_t value[kParamCount] = {};
};

// "bt601" -> 0, "bt709" -> 1 (any case), anything else -1.
int MatrixFromName(const char* name);

// Settings from arguments. A slider outside its range, a box other than 0 or
// 1: false, with a message naming the argument and its range in error (up to
// errorSize bytes with its NUL).
bool SettingsFrom(const Arguments& arguments, Settings& settings, char* error, size_t errorSize);

// One plane of a frame: row r starts at data + r * stride (stride in bytes,
// negative for pictures stored bottom-up).
struct Plane {
    uint8_t* data;
    ptrdiff_t stride;
};

// R'G'B' samples, planar or packed in any order: sample x of row r of
// channel c starts at c.data + r * c.stride + x * step (bytes).
struct RgbPlanes {
    Plane r, g, b;
    ptrdiff_t step;
};

// The filter of one function call: its settings, its thresholds built once,
// the conversions of its clip's sample depth. Every member function is const:
// frames may be filtered on several threads at once.
class FrameFilter {
public:
    enum class Colour { kYcbcr, kRgb };

    // Y'CbCr at 8 to 16 bits, R'G'B' at 8 or 16 bits. nullptr when memory is short.
    static std::unique_ptr<FrameFilter> Make(const Settings& settings, Colour colour, int bitDepth);

    // Whether any pixel can change: with every box off a frame passes as it is.
    bool ChangesPixels() const;

    // Filters a width x height frame of Y'CbCr planes in place: the samples
    // of every pixel whose filter value changed are rewritten, the others
    // keep their bytes. False, changing nothing, when memory is short.
    bool FilterYcbcr(Range range, const Plane& y, const Plane& cb, const Plane& cr, int width, int height) const;

    // The same for R'G'B' samples (alpha, if any, is never touched).
    bool FilterRgb(const RgbPlanes& rgb, int width, int height) const;

    FrameFilter(const Settings& settings, Colour colour, int bitDepth);

private:
    Settings settings_;
    Colour colour_;
    int bitDepth_;
    std::unique_ptr<Filter> filter_;  // 144 KB: on the heap
    std::unique_ptr<SampleConverter> limited_, full_;
};

}  // namespace qv::scripting
