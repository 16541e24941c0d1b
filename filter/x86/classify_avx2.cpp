// AVX2 kernel: sixteen pixels per step, as two groups of eight side by side.
//
// The low 128-bit half of each register holds pixels 0-7 and the high half
// pixels 8-15, each half in the layout of the SSE2 kernel:
//   a: y0  cb0 cr0 y1  cb1 cr1 y2  cb2
//   b: cr2 y3  cb3 cr3 y4  cb4 cr4 y5
//   c: cb5 cr5 y6  cb6 cr6 y7  cb7 cr7
// so every shuffle stays within a half. Luminance and magnitude are gathered
// into one 32-bit lane per pixel, the thresholds are gathered from the int32
// table and compared there as they are; the result is packed to one word per
// pixel and shuffled back to the pixel's three lanes.
//
// This file is compiled for AVX2. It must not call inline functions defined in
// shared headers: the linker could keep this file's AVX2 copy for everyone.
#include <immintrin.h>

#include "filter/x86/classify_x86.h"

namespace qv::x86 {
namespace {

constexpr char Z = -1;  // shuffle index that yields a zero byte

// The same 16-byte shuffle in both halves.
__m256i Bytes(char b0, char b1, char b2, char b3, char b4, char b5, char b6, char b7, char b8, char b9,
              char b10, char b11, char b12, char b13, char b14, char b15) {
    return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15,  //
                            b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

// Word k of a (two bytes) into 32-bit lane j, zero-extended: k in bytes 2k, 2k+1.
#define QV_W(k) static_cast<char>(2 * (k)), static_cast<char>(2 * (k) + 1), Z, Z
#define QV_NONE Z, Z, Z, Z

// Register k (0, 1, 2 for a, b, c) of both groups.
__m256i Load(const Pixel* pixels, int k) {
    const auto* v = reinterpret_cast<const __m128i*>(pixels);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(v + k)), _mm_loadu_si128(v + 3 + k), 1);
}

void Store(Pixel* pixels, int k, __m256i x) {
    auto* v = reinterpret_cast<__m128i*>(pixels);
    _mm_storeu_si128(v + k, _mm256_castsi256_si128(x));
    _mm_storeu_si128(v + 3 + k, _mm256_extracti128_si256(x, 1));
}

__m256i ClampLuma(__m256i v) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(4095));
}

// Magnitude in every cb lane: max(|cb|, |cr|) as unsigned words (-32768 gives 32768).
// next is the register that follows x in memory (for a's last cb lane).
__m256i CbMagnitude(__m256i x, __m256i next) {
    const __m256i m = _mm256_abs_epi16(x);
    return _mm256_max_epu16(m, _mm256_alignr_epi8(_mm256_abs_epi16(next), m, 2));
}

template <GrayAction kGray, bool kWhite>
__m256i Apply(__m256i x, __m256i gray, __m256i yLanes) {
    const __m256i white = _mm256_and_si256(yLanes, _mm256_set1_epi16(4095));
    if constexpr (kGray == GrayAction::kBlack) {
        return _mm256_andnot_si256(gray, kWhite ? white : x);
    } else if constexpr (kGray == GrayAction::kStripChroma) {
        const __m256i grayOut =
            _mm256_and_si256(x, _mm256_or_si256(yLanes, _mm256_xor_si256(gray, _mm256_set1_epi32(-1))));
        return kWhite ? _mm256_or_si256(_mm256_and_si256(gray, grayOut), _mm256_andnot_si256(gray, white)) : grayOut;
    } else {
        return _mm256_or_si256(_mm256_and_si256(gray, x), _mm256_andnot_si256(gray, white));
    }
}

template <GrayAction kGray, bool kWhite>
void Sixteen(Pixel* pixels, const int32_t* table) {
    const __m256i a = Load(pixels, 0);
    const __m256i b = Load(pixels, 1);
    const __m256i c = Load(pixels, 2);

    // Luminance of pixels 0-3 and 4-7 of each group, one per 32-bit lane.
    const __m256i la = ClampLuma(a);
    const __m256i lb = ClampLuma(b);
    const __m256i lc = ClampLuma(c);
    const __m256i luma0 = _mm256_or_si256(_mm256_shuffle_epi8(la, Bytes(QV_W(0), QV_W(3), QV_W(6), QV_NONE)),
                                          _mm256_shuffle_epi8(lb, Bytes(QV_NONE, QV_NONE, QV_NONE, QV_W(1))));
    const __m256i luma1 = _mm256_or_si256(_mm256_shuffle_epi8(lb, Bytes(QV_W(4), QV_W(7), QV_NONE, QV_NONE)),
                                          _mm256_shuffle_epi8(lc, Bytes(QV_NONE, QV_NONE, QV_W(2), QV_W(5))));
    const __m256i t0 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), luma0, 4);
    const __m256i t1 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), luma1, 4);

    // Magnitudes the same way, from the cb lanes.
    const __m256i xa = CbMagnitude(a, b);
    const __m256i xb = CbMagnitude(b, b);
    const __m256i xc = CbMagnitude(c, c);
    const __m256i m0 = _mm256_or_si256(_mm256_shuffle_epi8(xa, Bytes(QV_W(1), QV_W(4), QV_W(7), QV_NONE)),
                                       _mm256_shuffle_epi8(xb, Bytes(QV_NONE, QV_NONE, QV_NONE, QV_W(2))));
    const __m256i m1 = _mm256_or_si256(_mm256_shuffle_epi8(xb, Bytes(QV_W(5), QV_NONE, QV_NONE, QV_NONE)),
                                       _mm256_shuffle_epi8(xc, Bytes(QV_NONE, QV_W(0), QV_W(3), QV_W(6))));

    // One word per pixel, 0-7 in order in each half, then back to three lanes each.
    const __m256i g = _mm256_packs_epi32(_mm256_cmpgt_epi32(t0, m0), _mm256_cmpgt_epi32(t1, m1));
    const __m256i ga = _mm256_shuffle_epi8(g, Bytes(0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5));
    const __m256i gb = _mm256_shuffle_epi8(g, Bytes(4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11));
    const __m256i gc = _mm256_shuffle_epi8(g, Bytes(10, 11, 10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15));

    const __m256i ya = _mm256_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    const __m256i yb = _mm256_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1, 0, -1, 0, 0, -1, 0, 0, -1);
    const __m256i yc = _mm256_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, -1, 0, 0);
    Store(pixels, 0, Apply<kGray, kWhite>(a, ga, ya));
    Store(pixels, 1, Apply<kGray, kWhite>(b, gb, yb));
    Store(pixels, 2, Apply<kGray, kWhite>(c, gc, yc));
}

#undef QV_W
#undef QV_NONE

template <GrayAction kGray, bool kWhite>
void Row(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    int32_t c = 0;
    for (; width - c >= 16; c += 16) Sixteen<kGray, kWhite>(row + c, thresholds.table);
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
