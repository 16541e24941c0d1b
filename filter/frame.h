// The filter's work on a whole frame, in place: the check chart and the gray
// test row by row, with the row kernel its caller chose.
#pragma once

#include <cstdint>

#include "filter/classify.h"
#include "filter/parameters.h"
#include "filter/pixel.h"
#include "filter/threshold_table.h"

namespace qv {

// Paints the luminance/chroma test chart into the top-left min(width, height) square.
void DrawCheckChart(Pixel* pixels, int32_t width, int32_t height, int32_t pitch);

// Paints one rectangle of the chart of a size x size square: the chart's
// columns [left, left + width) and rows [top, top + height), clipped to the
// square, with chart pixel (left + c, top + r) written to pixels[r * pitch + c].
// Those are the pixels DrawCheckChart paints there in a frame whose smaller
// side is size, so a frame filtered in tiles (each tile asking for its part)
// gets the same chart as in one piece. Pixels of the rectangle outside the
// square are left alone.
void DrawCheckChartPart(Pixel* pixels, int32_t pitch, int32_t size, int32_t left, int32_t top, int32_t width,
                        int32_t height);

// Applies action to every pixel of the frame, row by row, with the plain loop:
// the frame-level definition every kernel is checked against.
void RecolourFrameReference(Pixel* pixels, int32_t width, int32_t height, int32_t pitch, const int32_t* table,
                            Recolour action);

// Applies action to every pixel of the frame, row by row, with kernel.
void RecolourFrame(Pixel* pixels, int32_t width, int32_t height, int32_t pitch, const Thresholds& thresholds,
                   Recolour action, ClassifyKernelFn kernel);

// DrawCheckChart followed by RecolourFrame, pixel for pixel the same.
// Where rows lie at least width apart, chart pixels are written already
// judged: along a chart row the chroma rises with the column at one luminance,
// so the row splits into a gray stretch and a non-gray one.
void DrawCheckChartAndRecolour(Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                               const Thresholds& thresholds, Recolour action, ClassifyKernelFn kernel);

// In check mode the chart first, then every pixel judged and recoloured, over
// thresholds as last refreshed. Only reads them, and writes only pixels
// [0, width) of rows [0, height).
void FilterFrame(const ThresholdState& thresholds, Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                 Recolour action, bool checkMode, ClassifyKernelFn kernel);

}  // namespace qv
