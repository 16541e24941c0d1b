// The exact integer form of the 8-bit R'G'B' conversion of
// picture/rgb_reference.h, shared by the plain loop (picture/rgb.cpp) and the
// vector loops (picture/x86/rgb_avx2.cpp, rgb_avx512.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/pixel.h"

namespace qv {

// RgbToPixelsReference computes, in doubles, with kr = Kr / D and kb = Kb / D exactly:
//   y  = round(4095 N / (255 D)),           N = Kr r + Kg g + Kb b, Kg = D - Kr - Kb,
//   cb = round(2048 (D b - N) / (255 Eb)),  Eb = D - Kb,
//   cr = round(2048 (D r - N) / (255 Er)),  Er = D - Kr.
// Each is floor((A X + B) / C) for an integer X: y with X = N, A = 1638,
// B = 51 D, C = 102 D; cb with X = D b - N + 255 Eb (so X >= 0), A = 4096,
// B = 255 Eb, C = 510 Eb, less 2048; cr likewise. Here they are computed
// exactly in integers. The doubles err by far less than the distance of any of
// these fractions from a half that it does not equal (at least 1 / C, C below
// 2.4 million), so the two agree wherever the fraction is not exactly a half,
// that is wherever the remainder is not 0; those few pixels are converted by
// RgbToPixelsReference itself.
struct Fractions {
    int32_t kr, kb, d;
};
inline constexpr Fractions kBt601{299, 114, 1000};
inline constexpr Fractions kBt709{1063, 361, 5000};

// With scale, a / c rounded to single precision: the estimate every loop
// multiplies by, derived here once.
struct Quotient {
    int32_t a, b, c;
    float scale;
};
constexpr Quotient MakeQuotient(int32_t a, int32_t b, int32_t c) {
    return {a, b, c, static_cast<float>(a) / static_cast<float>(c)};
}

// floor((a x + b) / c) for 0 <= x < 2^24 and c < 2^23, where b / c is 1/2,
// without a division: the single-precision estimate x * (a / c) + kHalf errs
// by less than 0.001, and kHalf lies 0.002 below 1/2, so its truncation is
// the quotient or one less; the remainder, computed modulo 2^32 (its true
// value lies in [0, 2c)), sets it right. Sets tie when the remainder is 0.
// Plain arithmetic that compilers vectorise.
inline constexpr float kHalf = 0.498f;

inline int32_t Divide(uint32_t x, const Quotient& q, uint32_t& tie) {
    auto estimate = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(x)) * q.scale + kHalf);
    auto rem = static_cast<int32_t>(static_cast<uint32_t>(q.a) * x + static_cast<uint32_t>(q.b) -
                                    static_cast<uint32_t>(estimate) * static_cast<uint32_t>(q.c));
    const int32_t low = -static_cast<int32_t>(rem >= q.c);  // -1 when the estimate was one too low
    estimate -= low;
    rem -= low & q.c;
    tie |= static_cast<uint32_t>(rem == 0);
    return estimate;
}

template <const Fractions& F>
struct Conversion {
    static constexpr int32_t kKg = F.d - F.kr - F.kb, kEb = F.d - F.kb, kEr = F.d - F.kr;
    static constexpr Quotient kY = MakeQuotient(1638, 51 * F.d, 102 * F.d);
    static constexpr Quotient kCb = MakeQuotient(4096, 255 * kEb, 510 * kEb);
    static constexpr Quotient kCr = MakeQuotient(4096, 255 * kEr, 510 * kEr);
};

// The vector loops' shortcut. Each quotient is floor(x s + 1/2) with s = a / c
// (for chroma less 2048, taking x = D b - N or D r - N, negative or not). In
// round-to-nearest, v = fl(fl(x) * fl(s) -+ kMargin), one FMA with kMargin
// exact, lies within 2^-12 + 2^-13 of x s -+ kMargin: under 2^-12 from the
// rounding of s, as |x s| is below 4096, and 2^-13 from the FMA's own, as |v|
// is below 4096; that is nearer than kMargin. If both v round to the same k,
// then k - 1/2 <= v- < x s < v+ <= k + 1/2: k is the quotient, and no tie.
// Where they differ (a window of 2 kMargin around each half: about one pixel
// in three hundred at worst) the exact path decides.
inline constexpr float kMargin = 1.0f / 2048;

namespace x86 {

// ConvertRun for count, a multiple of 8, pixels with AVX2 (x86/rgb_avx2.cpp),
// settled in single precision where kMargin allows; the rounding mode must be
// to nearest. The pixels it cannot settle are written with some value, and
// their indices (at most count) go to doubtful, in rising order; returns how many.
size_t ConvertRunAvx2(const uint8_t* rgba, size_t count, bool bt709, Pixel* pixels, uint16_t* doubtful);

// ConvertRunAvx2 with AVX-512 F and BW (x86/rgb_avx512.cpp), for
// count a multiple of 16.
size_t ConvertRunAvx512(const uint8_t* rgba, size_t count, bool bt709, Pixel* pixels, uint16_t* doubtful);

// out = in for count, a multiple of 8, pixels, except that every changed
// colourless pixel with luma y in 0..4095 gets R' = G' = B' = round(255 y / 4095)
// (alpha kept), the bytes qv-gray writes for it with either matrix. Returns
// nonzero when some changed pixel is not such a pixel: its R'G'B' in out is
// then to be written by the caller.
uint32_t StoreRunAvx2(const Pixel* before, const Pixel* after, size_t count, const uint8_t* in, uint8_t* out);

// StoreColourlessRgba8's loop for count, a multiple of 8, pixels: the gray
// round(255 y / 4095) for every colourless pixel with luma 0..4095, in's bytes
// for the others, alpha kept.
void StoreColourlessRunAvx2(const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out);

// StoreColourlessRunAvx2 with AVX-512 F and BW, for count a multiple of 16.
void StoreColourlessRunAvx512(const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out);

}  // namespace x86

namespace arm {

// ConvertRunAvx2's contract with NEON (arm/rgb_neon.cpp), for count a
// multiple of 8; the FPCR must round to nearest.
size_t ConvertRunNeon(const uint8_t* rgba, size_t count, bool bt709, Pixel* pixels, uint16_t* doubtful);

// StoreColourlessRunAvx2's contract with NEON, for count a multiple of 8.
void StoreColourlessRunNeon(const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out);

}  // namespace arm
}  // namespace qv
