// Everything the GEGL operation asks of the filter's core, behind one small
// interface: the properties' labels, descriptions, ranges and defaults, and filtering one rectangle of
// R'G'B' samples with given settings. The operation itself (qv_gray_extraction.cc)
// knows GEGL and babl only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::gegl_op {

// The operation's properties, one per row of the filter's parameter table and
// in its order: the C name GEGL's property chant needs in the source, and the
// row it stands for. Each property's GObject name (what `gegl --info`, GEGL
// graphs and GIMP's saved settings hold) is its C name with '-' for '_'; that
// is the table's name in lower case with '-' for ' ' ("non-gray white" ->
// non-gray-white), except the matrix option, which GEGL offers as the list
// "matrix" (bt601, bt709). core_adapter.cpp checks at compile time that the
// list covers the table and follows that rule.
#define QV_GEGL_PROPERTIES(slider, box, matrix_list)                                                 \
    slider(curve, qv::gegl_op::kCurveRow) slider(strength, qv::gegl_op::kStrengthRow)               \
    slider(tolerance, qv::gegl_op::kToleranceRow) box(non_gray_white, qv::gegl_op::kNonGrayWhiteRow) \
    box(make_gray, qv::gegl_op::kMakeGrayRow) box(gray_black, qv::gegl_op::kGrayBlackRow)           \
    box(check_mode, qv::gegl_op::kCheckModeRow) matrix_list(matrix, qv::gegl_op::kMatrixRow)

enum Row : int {
    kCurveRow,
    kStrengthRow,
    kToleranceRow,
    kNonGrayWhiteRow,
    kMakeGrayRow,
    kGrayBlackRow,
    kCheckModeRow,
    kMatrixRow,
    kRowCount
};

// A property as GEGL shows it, from the filter's own table: its label, its
// description (the table's help), its range and default (0 or 1 for boxes and
// for the matrix, 1 meaning BT.709).
struct PropertyInfo {
    const char* label;
    const char* description;
    int32_t minimum, maximum, defaultValue;
};
const PropertyInfo& PropertyOf(Row row);

// What the operation's properties say.
struct Settings {
    int32_t curve, strength, tolerance;
    bool nonGrayWhite, makeGray, grayBlack, checkMode;
    bool bt709;  // the BT.709 matrix instead of BT.601
};

// A rectangle in picture coordinates.
struct Rect {
    int64_t x, y, width, height;
};

// One operation's filter: its threshold state, rebuilt when the sliders
// change. Regions may be filtered on several threads at once.
class Filter;
Filter* NewFilter();  // nullptr when there is no memory
void DeleteFilter(Filter* filter);

// Whether these settings can change any pixel (with every box off a picture
// passes unchanged).
bool ChangesPixels(const Settings& settings);

// Filters region, region.width x region.height pixels of channels samples
// each (3: R'G'B', 4: R'G'B'A, colour first; rows packed), from in into out,
// which may be the same memory. picture is the whole picture's extent: in
// check mode the chart covers its top-left square, and each region gets its
// part of it. A pixel the filter leaves alone keeps its samples, alpha is
// never changed. Returns false, with out holding in, when there is no memory
// for the work.
bool FilterRegion(Filter& filter, const Settings& settings, const uint8_t* in, uint8_t* out, int channels,
                  const Rect& region, const Rect& picture);
bool FilterRegion(Filter& filter, const Settings& settings, const uint16_t* in, uint16_t* out, int channels,
                  const Rect& region, const Rect& picture);

}  // namespace qv::gegl_op
