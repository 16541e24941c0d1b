// x raised to y, rounded to nearest double as if computed exactly.
//
// The threshold table must come out the same on every compiler, C runtime and
// CPU, so it cannot depend on how accurate the platform's pow happens to be.
// Every function here uses only IEEE double additions, multiplications and
// divisions (the build forbids contraction and wider intermediates) and bit
// manipulation, never the C runtime's maths.
//
// Domain: x >= 0 and y >= 0, both finite or y = +inf; that is all the table needs.
#pragma once

namespace qv {

// Quick estimate whose relative error is far below kPowFastRelativeError.
double PowFast(double x, double y);
inline constexpr double kPowFastRelativeError = 0x1p-31;

// The quick estimate's logarithm; x > 0.
double LogFast(double x);

// PowFast(x, y), given logX = LogFast(x) (any value when x is 0). For callers
// that raise the same x to many powers.
double PowFastFromLog(double x, double logX, double y);

// Double-double evaluation (about 100 correct bits), rounded to double.
double PowAccurate(double x, double y);

// Returns g(pow(x, y)) with pow correctly rounded, for any g that is monotone
// in its argument, given f = PowFast(x, y). g is evaluated at both ends of the
// quick estimate's error window; only when they disagree is the accurate
// evaluation needed.
template <class G>
auto MapRoundedPowFrom(double f, double x, double y, G g) -> decltype(g(0.0)) {
    if (f <= 0x1p+1000) {
        const double slack = f * (2 * kPowFastRelativeError) + 0x1p-1060;
        const auto low = g(f > slack ? f - slack : 0.0);
        if (low == g(f + slack)) return low;
    }
    return g(PowAccurate(x, y));
}

// MapRoundedPowFrom with the quick estimate computed here.
template <class G>
auto MapRoundedPow(double x, double y, G g) -> decltype(g(0.0)) {
    return MapRoundedPowFrom(PowFast(x, y), x, y, g);
}

}  // namespace qv
