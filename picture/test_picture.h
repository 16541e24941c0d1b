// The built-in synthetic test picture: gray and coloured areas in the filter's scale.
//
// 512 x 384 pixels in four bands of 96 rows:
//   1. a neutral luma ramp, black to white (gray everywhere);
//   2. the same ramp tinted orange (cb -500, cr +1000): gray where the
//      threshold for its luma exceeds 1000 (the darker half at the default
//      sliders), so the sliders move the edge along it;
//   3. full colour bars from R'G'B' (white, yellow, cyan, green, magenta, red,
//      blue, black), 64 pixels each;
//   4. every hue across, chroma growing from 0 at the band's top to about
//      2048 at its bottom, at mid luma: the gray edge is where the chroma
//      magnitude reaches the threshold for luma 2048.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/pixel.h"
#include "picture/colour.h"

namespace qv {

struct PixelFrame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Pixel> pixels;  // packed rows
};

PixelFrame MakeTestPicture(Matrix matrix);

}  // namespace qv
