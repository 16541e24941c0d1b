// AVX2 kernel: the SSE2 kernel's method on sixteen pixels at a time, as two
// groups of eight side by side.
//
// The low 128-bit half of each register holds pixels 0-7 and the high half
// pixels 8-15, each half in the SSE2 kernel's layout:
//   a: y0  cb0 cr0 y1  cb1 cr1 y2  cb2
//   b: cr2 y3  cb3 cr3 y4  cb4 cr4 y5
//   c: cb5 cr5 y6  cb6 cr6 y7  cb7 cr7
// so every shift stays within a half, as AVX2's byte shifts do. Thresholds
// are looked up one by one from the biased table (a gather costs more here).
//
// This file is compiled for AVX2. It must not call inline functions defined in
// shared headers: the linker could keep this file's AVX2 copy for everyone.
#include <immintrin.h>

#include "filter/x86/classify_x86.h"

namespace qv::x86 {
namespace {

// Register k (0, 1, 2 for a, b, c) of both groups.
__m256i Load(const Pixel* p, int k) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(v + k)), _mm_loadu_si128(v + 3 + k), 1);
}

void Store(Pixel* p, int k, __m256i x) {
    auto* v = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(v + k, _mm256_castsi256_si128(x));
    _mm_storeu_si128(v + 3 + k, _mm256_extracti128_si256(x, 1));
}

// max(|cb|, |cr|) - 32768 in every cb lane (see the SSE2 kernel).
__m256i BiasedMagnitude(__m256i x, __m256i next) {
    const __m256i bias = _mm256_set1_epi16(INT16_MIN);
    const __m256i m = _mm256_xor_si256(_mm256_abs_epi16(x), bias);
    return _mm256_max_epi16(m, _mm256_alignr_epi8(_mm256_xor_si256(_mm256_abs_epi16(next), bias), m, 2));
}

template <int lane>
__m128i Insert(__m128i t, const int16_t* biased, const Pixel& p) {
    return _mm_insert_epi16(t, biased[static_cast<uint16_t>(p.y)], lane);
}

// Thresholds of the pixels in one register of a group of eight, at their cb lanes.
__m128i ThresholdsA(const Pixel* p, const int16_t* biased) {
    const __m128i never = _mm_set1_epi16(INT16_MIN);
    return Insert<7>(Insert<4>(Insert<1>(never, biased, p[0]), biased, p[1]), biased, p[2]);
}
__m128i ThresholdsB(const Pixel* p, const int16_t* biased) {
    const __m128i never = _mm_set1_epi16(INT16_MIN);
    return Insert<5>(Insert<2>(never, biased, p[3]), biased, p[4]);
}
__m128i ThresholdsC(const Pixel* p, const int16_t* biased) {
    const __m128i never = _mm_set1_epi16(INT16_MIN);
    return Insert<6>(Insert<3>(Insert<0>(never, biased, p[5]), biased, p[6]), biased, p[7]);
}

__m256i Pair(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

__m256i Spread(__m256i g) {
    return _mm256_or_si256(g, _mm256_or_si256(_mm256_slli_si256(g, 2), _mm256_srli_si256(g, 2)));
}

template <GrayAction kGray, bool kWhite>
__m256i Apply(__m256i x, __m256i gray, __m256i yLanes) {
    const __m256i white = _mm256_and_si256(yLanes, _mm256_set1_epi16(4095));
    if constexpr (kGray == GrayAction::kBlack) {
        return _mm256_andnot_si256(gray, kWhite ? white : x);
    } else if constexpr (kGray == GrayAction::kStripChroma) {
        const __m256i chroma = _mm256_andnot_si256(yLanes, gray);
        return kWhite ? _mm256_or_si256(_mm256_and_si256(gray, _mm256_and_si256(x, yLanes)),
                                        _mm256_andnot_si256(gray, white))
                      : _mm256_andnot_si256(chroma, x);
    } else {
        return _mm256_or_si256(_mm256_and_si256(gray, x), _mm256_andnot_si256(gray, white));
    }
}

template <GrayAction kGray, bool kWhite>
void Sixteen(Pixel* p, const int16_t* biased) {
    const __m256i a = Load(p, 0);
    const __m256i b = Load(p, 1);
    const __m256i c = Load(p, 2);
    const __m256i ta = Pair(ThresholdsA(p, biased), ThresholdsA(p + 8, biased));
    const __m256i tb = Pair(ThresholdsB(p, biased), ThresholdsB(p + 8, biased));
    const __m256i tc = Pair(ThresholdsC(p, biased), ThresholdsC(p + 8, biased));

    const __m256i ga = _mm256_cmpgt_epi16(ta, BiasedMagnitude(a, b));
    const __m256i gb = _mm256_cmpgt_epi16(tb, BiasedMagnitude(b, b));
    const __m256i gc = _mm256_cmpgt_epi16(tc, BiasedMagnitude(c, c));
    const __m256i fa = Spread(ga);
    const __m256i fb =
        _mm256_or_si256(Spread(gb), _mm256_or_si256(_mm256_srli_si256(ga, 14), _mm256_slli_si256(gc, 14)));
    const __m256i fc = Spread(gc);

    const __m256i ya = _mm256_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    const __m256i yb = _mm256_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1, 0, -1, 0, 0, -1, 0, 0, -1);
    const __m256i yc = _mm256_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, -1, 0, 0);
    Store(p, 0, Apply<kGray, kWhite>(a, fa, ya));
    Store(p, 1, Apply<kGray, kWhite>(b, fb, yb));
    Store(p, 2, Apply<kGray, kWhite>(c, fc, yc));
}

template <GrayAction kGray, bool kWhite>
void Row(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    int32_t c = 0;
    for (; width - c >= 16; c += 16) Sixteen<kGray, kWhite>(row + c, thresholds.biased);
    if (c < width) ClassifyRowSse2(row + c, width - c, thresholds, action);
}

}  // namespace

void ClassifyRowAvx2(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    if (action.gray == GrayAction::kBlack) {
        return action.nonGrayWhite ? Row<GrayAction::kBlack, true>(row, width, thresholds, action)
                                   : Row<GrayAction::kBlack, false>(row, width, thresholds, action);
    }
    if (action.gray == GrayAction::kStripChroma) {
        return action.nonGrayWhite ? Row<GrayAction::kStripChroma, true>(row, width, thresholds, action)
                                   : Row<GrayAction::kStripChroma, false>(row, width, thresholds, action);
    }
    if (action.nonGrayWhite) Row<GrayAction::kKeep, true>(row, width, thresholds, action);
}

}  // namespace qv::x86
