// Everything the GEGL operation asks of the filter's core, behind one small
// interface: the sliders' ranges and defaults, and filtering one rectangle of
// R'G'B' samples with given settings. The operation itself (operation.cc)
// knows GEGL and babl only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::gegl_op {

enum Slider : int { kCurve, kStrength, kTolerance };

struct SliderRange {
    int32_t minimum, maximum, defaultValue;
};

// From the filter's own table.
SliderRange SliderRangeOf(Slider slider);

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
