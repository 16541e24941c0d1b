// The GEGL operation's properties from the filter's table: their labels,
// descriptions, ranges and defaults. The operation (qv_gray_extraction.cc) maps them
// onto qv::Settings and hands its regions to the core's qv::FrameFilter.
#pragma once

#include <cstdint>

#include "gegl/properties.h"

namespace qv::gegl_op {

// The operation's properties, QV_GEGL_PROPERTIES(slider, box, matrix_list):
// one per row of the filter's parameter table and in its order, the C name
// GEGL's property chant needs in the source and the row it stands for; made
// by the build from the table (descriptions/). Each property's GObject name
// (what `gegl --info`, GEGL graphs and GIMP's saved settings hold) is its C
// name with '-' for '_'; that is the table's name in lower case with '-' for
// ' ' ("non-gray white" -> non-gray-white), except the matrix option, which
// GEGL offers as the list "matrix" (bt601, bt709). core_adapter.cpp checks at
// compile time that the list covers the table and follows that rule.
// A property as GEGL shows it, from the filter's own table: its label, its
// description (the table's help), its range and default (0 or 1 for boxes and
// for the matrix, 1 meaning BT.709).
struct PropertyInfo {
    const char* label;
    const char* description;
    int32_t minimum, maximum, defaultValue;
};
const PropertyInfo& PropertyOf(int row);

}  // namespace qv::gegl_op
