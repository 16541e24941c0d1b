// Gray test and recolouring of a frame, in place.
#pragma once

#include <cstdint>

#include "plugin/host_records.h"

namespace qv {

inline constexpr int16_t kWhiteLuma = 4095;

enum class GrayAction : uint8_t { kKeep, kStripChroma, kBlack };

// What happens to gray and to non-gray pixels, resolved from the check boxes.
struct Recolour {
    GrayAction gray;
    bool nonGrayWhite;

    bool TouchesNothing() const { return gray == GrayAction::kKeep && !nonGrayWhite; }
};

// A box is on only when its value is exactly 1.
Recolour RecolourFromChecks(const int32_t* checkValues);

// Judges pixels [0, width) of one row against table (4096 entries indexed by
// luminance; luminance outside 0..4095 uses the nearest end) and recolours
// them: the plain per-pixel loop every other kernel must match bit for bit.
void ClassifyRowReference(Pixel* row, int32_t width, const int32_t* table, Recolour action);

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
void ClassifyAndRecolour(Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                         const int32_t* table, Recolour action);

}  // namespace qv

extern "C" {
// The per-frame callback, over the library's one static threshold state
// (filter/static_instance.cpp): refreshes the thresholds from
// filter->sliderValues, paints the chart in check mode, then classifies and
// recolours the frame. Returns 1 on every call. Calls must not overlap.
int32_t QV_CDECL ProcessFrame(FilterTable* filter, FrameInfo* frame);
}
