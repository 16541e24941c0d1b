#include "filter/rounded_pow.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace qv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// ln 2 as a double-double, and a 21-bit head for Cody-Waite reduction.
constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
constexpr double kLn2Head = 0x1.62e42p-1;
constexpr double kLn2Tail = 0x1.fdf473de6af28p-22;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kSqrtHalf = 0x1.6a09e667f3bcdp-1;

// 1 / (2j + 1) and 1 / j!, rounded by the compiler.
struct Coefficients {
    double values[14];
};
constexpr Coefficients OddReciprocals() {
    Coefficients c{};
    for (int j = 0; j < 14; ++j) c.values[j] = 1.0 / (2 * j + 1);
    return c;
}
constexpr Coefficients InverseFactorials() {
    Coefficients c{};
    double f = 1;
    for (int j = 0; j < 14; ++j) {
        if (j > 0) f *= j;
        c.values[j] = 1.0 / f;
    }
    return c;
}
constexpr Coefficients kOddReciprocals = OddReciprocals();
constexpr Coefficients kInverseFactorials = InverseFactorials();

uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

double FromBits(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// 2^k for -1022 <= k <= 1023, exactly.
double Pow2(int k) { return FromBits(static_cast<uint64_t>(k + 1023) << 52); }

// d * 2^k, rounded once where the result is subnormal.
double Scale(double d, int k) {
    if (k > 1023) {
        d *= Pow2(1023);
        k -= 1023;
        if (k > 1023) return d * kInf;
    } else if (k < -1022) {
        d *= Pow2(-1022 + 53);  // keep the intermediate normal, round only at the end
        k += 1022 - 53;
        if (k < -1022) {
            if (k < -1022 - 60) return d * 0.0;
            d *= Pow2(k + 60);
            k = -60;
        }
    }
    return d * Pow2(k);
}

// x = m * 2^k with m in [sqrt(1/2), sqrt(2)); x positive, finite, normal or subnormal.
double Reduce(double x, int& k) {
    int shift = 0;
    if (x < 0x1p-1022) {
        x *= 0x1p54;
        shift = -54;
    }
    const uint64_t u = Bits(x);
    k = static_cast<int>((u >> 52) & 0x7FF) - 1023;
    double m = FromBits((u & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    if (m > 2 * kSqrtHalf) {
        m *= 0.5;
        ++k;
    }
    k += shift;
    return m;
}

// Nearest integer to t, |t| < 2^30.
int RoundToInt(double t) { return static_cast<int>(t < 0 ? t - 0.5 : t + 0.5); }

// ---- quick path: plain doubles, relative error around 2^-41 ----

double LogFastImpl(double x) {
    int k;
    const double m = Reduce(x, k);
    const double z = (m - 1) / (m + 1);
    const double w = z * z;
    // 2 atanh(z) = 2z (1 + w/3 + w^2/5 + ...), |z| <= 0.1716. The even and
    // odd powers of w are summed separately (in w^2) as two independent
    // chains, which halves the latency; every term is positive and falls
    // fast, so the rounding error stays a few units in the last place.
    const double w2 = w * w;
    double even = kOddReciprocals.values[10];
    double odd = kOddReciprocals.values[11];
    for (int j = 8; j >= 0; j -= 2) {
        even = even * w2 + kOddReciprocals.values[j];
        odd = odd * w2 + kOddReciprocals.values[j + 1];
    }
    return k * kLn2Hi + 2 * z * (even + w * odd);
}

double ExpFast(double t) {
    if (t > 710) return kInf;
    if (t < -746) return 0;
    const int n = RoundToInt(t * kInvLn2);
    const double r = (t - n * kLn2Head) - n * kLn2Tail;
    // Taylor series to r^13 / 13!, |r| <= ln 2 / 2, even and odd powers as
    // two chains in r^2 (the odd sum is at most a third of the even one).
    const double r2 = r * r;
    double even = kInverseFactorials.values[12];
    double odd = kInverseFactorials.values[13];
    for (int j = 10; j >= 0; j -= 2) {
        even = even * r2 + kInverseFactorials.values[j];
        odd = odd * r2 + kInverseFactorials.values[j + 1];
    }
    return Scale(even + r * odd, n);
}

// ---- accurate path: double-double arithmetic without fused operations ----

struct DD {
    double hi;
    double lo;
};

DD TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DD QuickTwoSum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

void Split(double a, double& hi, double& lo) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

DD TwoProd(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    Split(a, ah, al);
    Split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD Add(DD a, DD b) {
    DD s = TwoSum(a.hi, b.hi);
    const DD t = TwoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = QuickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return QuickTwoSum(s.hi, s.lo);
}

DD Neg(DD a) { return {-a.hi, -a.lo}; }

DD Mul(DD a, DD b) {
    DD p = TwoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return QuickTwoSum(p.hi, p.lo);
}

DD Div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = Add(a, Neg(Mul({q1, 0}, b)));
    const double q2 = r.hi / b.hi;
    r = Add(r, Neg(Mul({q2, 0}, b)));
    const double q3 = r.hi / b.hi;
    return Add(QuickTwoSum(q1, q2), {q3, 0});
}

DD LogAccurate(double x) {
    int k;
    const double m = Reduce(x, k);
    const DD z = Div({m - 1, 0}, TwoSum(m, 1));  // m - 1 is exact
    const DD w = Mul(z, z);
    // 2 atanh(z) = 2z sum w^j / (2j + 1); w <= 0.0295, 23 terms reach 2^-110.
    DD p = Div({1, 0}, {47, 0});
    for (int j = 22; j >= 0; --j) p = Add(Mul(p, w), Div({1, 0}, {2.0 * j + 1, 0}));
    const DD logM = Mul(Mul(z, p), {2, 0});
    return Add(Mul({static_cast<double>(k), 0}, {kLn2Hi, kLn2Lo}), logM);
}

DD ExpAccurate(DD t) {
    const int n = RoundToInt(t.hi * kInvLn2);
    DD r = Add(t, Neg(Mul({static_cast<double>(n), 0}, {kLn2Hi, kLn2Lo})));
    r = {r.hi * 0x1p-4, r.lo * 0x1p-4};  // |r| < 0.022
    // Taylor series to r^16 / 16!, then square four times.
    DD p = {1, 0};
    for (int j = 16; j >= 1; --j) p = Add(Div(Mul(p, r), {static_cast<double>(j), 0}), {1, 0});
    for (int i = 0; i < 4; ++i) p = Mul(p, p);
    p = QuickTwoSum(p.hi, p.lo);
    return {Scale(p.hi, n), Scale(p.lo, n)};
}

// Cases whose result needs no approximation; returns true when r is set.
bool PowExact(double x, double y, double& r) {
    if (y == 0 || x == 1) {
        r = 1;
    } else if (x == 0) {
        r = 0;
    } else if (y == kInf) {
        r = x < 1 ? 0 : kInf;
    } else if (y == 1) {
        r = x;
    } else {
        return false;
    }
    return true;
}

}  // namespace

double PowFast(double x, double y) {
    double r;
    if (PowExact(x, y, r)) return r;
    return ExpFast(y * LogFastImpl(x));
}

double LogFast(double x) { return LogFastImpl(x); }

double PowFastFromLog(double x, double logX, double y) {
    double r;
    if (PowExact(x, y, r)) return r;
    return ExpFast(y * logX);
}

double PowAccurate(double x, double y) {
    double r;
    if (PowExact(x, y, r)) return r;
    const DD t = Mul({y, 0}, LogAccurate(x));
    if (t.hi > 710) return kInf;
    if (t.hi < -746) return 0;
    const DD e = ExpAccurate(t);
    return e.hi + e.lo;
}

}  // namespace qv
