// Everything the OBS filter asks of the filter's core, in one place: the
// sliders' ranges, a filter instance with its thresholds, the CPU path over
// packed R'G'B' frames, and the tables the GPU effect reads (all made by the
// core's own code, so the effect decides nothing of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/parameters.h"
#include "picture/frame.h"

namespace qv::obs {

inline constexpr int kSliders = qv::kSliderCount;  // curve, strength, tolerance
inline constexpr int kBoxes = qv::kCheckCount;     // non-gray white, make gray, gray black, check mode

// One row of the filter's parameter table as OBS offers it. The ids are what
// saved scenes hold: the table's name in lower case with '_' for ' ' and '-'
// ("non-gray white" -> non_gray_white). The label's key in data/locale/*.ini
// is the name's words capitalised and joined (NonGrayWhite). The matrix
// option is OBS's list "matrix" (key Matrix) of bt601 and bt709.
struct Property {
    enum class Kind { kSlider, kBox, kMatrix };
    Kind kind;
    int index;  // among the sliders, or among the boxes
    std::string id, textKey;  // the label under textKey, the tooltip under textKey + "Tip"
    int32_t min, max, defaultValue;
};
// Every row of the table, in its order.
const std::vector<Property>& Properties();

// What OBS's properties say, in the core's terms: the filter's settings, the
// matrix option, and the key (alpha 0 for gray pixels, or for the others)
// with its softness (filter/key.h).
struct FaceSettings {
    qv::Settings filter;
    qv::Matrix matrix;
    qv::AlphaKey key;
    int32_t keySoftness;
};

// The integer form of the R'G'B' conversion the effect computes, for one
// matrix: N = kr r + kg g + kb b; y = floor((ay x + by) / cy) with x = N,
// cb likewise with x = d b - N + 255 (d - kb), less 2048, cr with r and kr.
// Each quotient comes with its single-precision estimate a / c.
struct ConversionConstants {
    int32_t kr, kg, kb, d;
    int32_t y[3], cb[3], cr[3];  // a, b, c
    float yScale, cbScale, crScale;
};
ConversionConstants ConversionOf(bool bt709);

// Where the integer form's y is exactly halfway between two integers, the
// filter's own conversion settles the pixel; for 8-bit R'G'B' those are
// fewer than a thousand colours, and some of them round down. Per (r, g), the
// (at most two) blue values b whose (r, g, b) rounds down, stored as b + 1
// (0: none); 256 x 256 entries of two, rows by r. Empty when more than two
// were found (the effect could not hold them). Found once per process.
const std::vector<uint16_t>& TiesRoundingDown(bool bt709);

// One filter: the core's filter instance, shared by the render and the
// asynchronous frames (calls may overlap).
class Filter {
public:
    Filter();
    ~Filter();

    // The thresholds for settings' sliders (kept by the caller for as long
    // as it reads them); empty when there is no memory.
    ThresholdsRef Thresholds(const FaceSettings& settings) const;

    // What the effect reads per luma 0..4095 from thresholds: the threshold
    // (a pixel is gray when max(|cb|, |cr|) is below it, clamped to
    // -(kMaxKeySoftness + 1) .. 2^20, exact in a float, which changes neither
    // the gray test nor the key's alpha at any softness) and the byte R' = G' = B' a colourless pixel
    // of that luma is written as. 4096 pairs.
    static void LumaTable(const ThresholdsRef& thresholds, Matrix matrix, float* pairs);

    // Check mode's square for a frame of width x height: min(width, height)
    // squared pixels, rows apart by that size. pixels: the chart as judged
    // and recoloured (y, cb, cr, each + 32768, then the chart pixel's
    // threshold less its max(|cb|, |cr|), clamped to -1024 .. 1024, + 32768:
    // above 32768 where the pixel is gray; the key's alpha follows from it),
    // rgba: the bytes the filter writes for each (alpha 255).
    // Returns the square's size.
    int32_t CheckSquare(const ThresholdsRef& thresholds, const FaceSettings& settings, int32_t width, int32_t height,
                        std::vector<uint16_t>& pixels, std::vector<uint8_t>& rgba) const;

    // Filters a frame of packed 8-bit pixels in place: R, G, B at offsets r,
    // g, b of each four bytes (0, 1, 2 for RGBA; 2, 1, 0 for BGRA), alpha at
    // alpha (or -1 when the fourth byte is padding). The key sets alpha
    // (filter/key.h).
    void FilterPacked(uint8_t* data, size_t lineBytes, int32_t width, int32_t height, int r, int g, int b, int alpha,
                      const FaceSettings& settings);

private:
    FrameFilter* core_;
};

}  // namespace qv::obs
