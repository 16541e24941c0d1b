/*
 * Fills a 512 x 384 PixelFrame in filter-scale values, row by row: the band (row / 96) picks the
 * pattern, and the column sets the ramp, the bar or the hue.
 */
#include "picture/test_picture.h"

#include <cmath>
#include <numbers>

namespace qv {

PixelFrame MakeTestPicture(Matrix matrix) {
    constexpr int32_t kWidth = 512, kBand = 96;
    PixelFrame f;
    f.width = kWidth;
    f.height = 4 * kBand;
    f.pixels.resize(static_cast<size_t>(f.width) * f.height);
    static constexpr Rgb kBars[8] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                     {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    Pixel bars[8];
    for (int i = 0; i < 8; ++i) bars[i] = FromRgb(kBars[i], matrix);

    for (int32_t r = 0; r < f.height; ++r) {
        const int32_t band = r / kBand, row = r % kBand;
        for (int32_t c = 0; c < kWidth; ++c) {
            // c * 4095 / 511 runs from 0 at column 0 to 4095 at column 511, truncated; column 256
            // gives 2051.
            const auto ramp = static_cast<int16_t>(c * 4095 / (kWidth - 1));
            Pixel p{};
            switch (band) {
                case 0: p = {ramp, 0, 0}; break;
                case 1: p = {ramp, -500, 1000}; break;
                // kWidth / 8 is 64 columns per bar, so c / 64 indexes bars 0 to 7.
                case 2: p = bars[c / (kWidth / 8)]; break;
                default: {
                    const double hue = 2 * std::numbers::pi * c / kWidth;
                    // Chroma radius grows from 0 on the band's first row to 2047 on row 95, while
                    // the hue turns once across the width.
                    const double chroma = 2047.0 * row / (kBand - 1);
                    p = {2048, static_cast<int16_t>(std::lround(chroma * std::cos(hue))),
                         static_cast<int16_t>(std::lround(chroma * std::sin(hue)))};
                }
            }
            f.pixels[static_cast<size_t>(r) * kWidth + c] = p;
        }
    }
    return f;
}

}  // namespace qv
