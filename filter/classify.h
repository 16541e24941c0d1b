// The gray test on one row of pixels: what a row kernel is, and the plain
// loop that defines it.
#pragma once

#include <cstdint>

#include "filter/parameters.h"
#include "filter/pixel.h"
#include "filter/threshold_table.h"

namespace qv {

// Judges pixels [0, width) of one row and recolours them as action says.
using ClassifyKernelFn = void (*)(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action);

// Judges pixels [0, width) of one row against table (4096 entries indexed by
// luminance; luminance outside 0..4095 uses the nearest end) and recolours
// them: the plain per-pixel loop every other kernel must match bit for bit.
void ClassifyRowReference(Pixel* row, int32_t width, const int32_t* table, Recolour action);

}  // namespace qv
