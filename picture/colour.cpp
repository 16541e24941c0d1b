/*
 * Converts pixels on the filter's scale to R'G'B' doubles and back with the BT.601 or BT.709 luma
 * weights, and quantises 0..1 values to integers. Every rounding goes through std::nearbyint, so
 * it follows the current floating-point rounding mode.
 */
#include "picture/colour.h"

#include <cmath>

namespace qv {
namespace {

struct Coefficients {
    double kr, kb;
};

// Any matrix other than kBt709 gets the BT.601 weights.
Coefficients Of(Matrix m) { return m == Matrix::kBt709 ? Coefficients{0.2126, 0.0722} : Coefficients{0.299, 0.114}; }

// Clamps after rounding, so out-of-range values saturate instead of overflowing the cast.
int16_t ToInt16(double v, double lo, double hi) {
    const double r = std::nearbyint(v);
    return static_cast<int16_t>(r < lo ? lo : (r > hi ? hi : r));
}

}  // namespace

Rgb ToRgb(const Pixel& p, Matrix m) {
    const auto [kr, kb] = Of(m);
    const double kg = 1 - kr - kb;
    const double y = p.y / 4095.0;
    const double pb = p.cb / 4096.0;
    const double pr = p.cr / 4096.0;
    const double r = y + 2 * (1 - kr) * pr;
    const double b = y + 2 * (1 - kb) * pb;
    // G' follows from Y' = Kr R' + Kg G' + Kb B' once R' and B' are known.
    const double g = (y - kr * r - kb * b) / kg;
    return {r, g, b};
}

Pixel FromRgb(const Rgb& c, Matrix m) {
    const auto [kr, kb] = Of(m);
    const double kg = 1 - kr - kb;
    const double y = kr * c.r + kg * c.g + kb * c.b;
    const double pb = (c.b - y) / (2 * (1 - kb));
    const double pr = (c.r - y) / (2 * (1 - kr));
    return Pixel{ToInt16(y * 4095, -32768, 32767), ToInt16(pb * 4096, -32768, 32767),
                 ToInt16(pr * 4096, -32768, 32767)};
}

uint16_t Quantise(double v, uint16_t maxValue) {
    const double r = std::nearbyint(v * maxValue);
    return static_cast<uint16_t>(r < 0 ? 0 : (r > maxValue ? maxValue : r));
}

}  // namespace qv
