// SSE2 kernel: eight pixels (48 bytes) per step, in the order they lie in memory.
//
// Word lanes of the three registers a, b, c that hold pixels 0-7:
//   a: y0  cb0 cr0 y1  cb1 cr1 y2  cb2
//   b: cr2 y3  cb3 cr3 y4  cb4 cr4 y5
//   c: cb5 cr5 y6  cb6 cr6 y7  cb7 cr7
// The cb and cr lanes of a, b and c are merged into one register, where all
// eight pixels are judged with one comparison against their biased
// thresholds, looked up one by one with the luminance read straight from
// memory; the judgements are then shuffled back to each pixel's three lanes.
// Magnitudes are biased like the thresholds (minus 32768), so that signed
// comparisons decide and the magnitude 32768 of chroma -32768 fits.
#include <emmintrin.h>

#include <cstring>

#include "filter/x86/classify_x86.h"

namespace qv::x86 {
namespace {

// The biased thresholds of pixels 0-7 in the lanes where their cb is judged,
//   lane   0  1  2  3  4  5  6  7
//   pixel  5  0  3  6  1  4  7  2
// assembled in general registers rather than with one word insert per pixel
// (the inserts all queue for the one shuffle unit). The luminances are read
// two at a time: the 8 bytes from pixel i on hold y[i] in their low 16 bits
// and y[i + 1] in their high 16 bits (x86 is little-endian), and the loads
// at pixels 0, 2, 4, 6 end with pixel 7's y.
QV_ALWAYS_INLINE __m128i GroupThresholds(const Pixel* p, const int16_t* biased) {
#if defined(__x86_64__) || defined(_M_X64)
    uint64_t w[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&w[k], p + 2 * k, sizeof w[k]);
    const auto low = [biased](uint64_t v) -> uint64_t { return static_cast<uint16_t>(biased[static_cast<uint16_t>(v)]); };
    const auto high = [biased](uint64_t v) -> uint64_t { return static_cast<uint16_t>(biased[v >> 48]); };
    const uint64_t first = high(w[2]) | low(w[0]) << 16 | high(w[1]) << 32 | low(w[3]) << 48;    // 5 0 3 6
    const uint64_t second = high(w[0]) | low(w[2]) << 16 | high(w[3]) << 32 | low(w[1]) << 48;   // 1 4 7 2
    return _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<int64_t>(first)),
                              _mm_cvtsi64_si128(static_cast<int64_t>(second)));
#else
    // No 64-bit general registers (32-bit x86): one word insert per pixel,
    // as pairs combined in 32-bit words measured no faster (in a 64-bit build).
    const auto t = [biased, p](int k) { return biased[static_cast<uint16_t>(p[k].y)]; };
    __m128i v = _mm_cvtsi32_si128(t(5));
    v = _mm_insert_epi16(v, t(0), 1);
    v = _mm_insert_epi16(v, t(3), 2);
    v = _mm_insert_epi16(v, t(6), 3);
    v = _mm_insert_epi16(v, t(1), 4);
    v = _mm_insert_epi16(v, t(4), 5);
    v = _mm_insert_epi16(v, t(7), 6);
    return _mm_insert_epi16(v, t(2), 7);
#endif
}

// The recoloured register x, given the per-lane gray mask and the y lanes.
template <GrayAction kGray, bool kWhite>
QV_ALWAYS_INLINE __m128i Apply(__m128i x, __m128i gray, __m128i yLanes) {
    const __m128i white = _mm_and_si128(yLanes, _mm_set1_epi16(4095));
    if constexpr (kGray == GrayAction::kBlack) {
        return _mm_andnot_si128(gray, kWhite ? white : x);
    } else if constexpr (kGray == GrayAction::kStripChroma) {
        const __m128i chroma = _mm_andnot_si128(yLanes, gray);  // chroma lanes of gray pixels
        return kWhite ? _mm_or_si128(_mm_and_si128(gray, _mm_and_si128(x, yLanes)), _mm_andnot_si128(gray, white))
                      : _mm_andnot_si128(chroma, x);
    } else {
        return _mm_or_si128(_mm_and_si128(gray, x), _mm_andnot_si128(gray, white));
    }
}

template <GrayAction kGray, bool kWhite>
QV_ALWAYS_INLINE void Eight(Pixel* p, const int16_t* biased) {
    auto* v = reinterpret_cast<__m128i*>(p);
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);

    // The y lanes of a, b and c; every pixel's cb lies in a lane of its own,
    //   lane   0  1  2  3  4  5  6  7
    //   pixel  5  0  3  6  1  4  7  2
    // (from c, a, b, c, a, b, c, a), and its cr in the lane after it (pixel
    // 2's in lane 0 of b), so one register holds all eight judgements.
    const __m128i m0 = _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0);
    const __m128i m1 = _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1);
    const __m128i m2 = _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0);
    const __m128i cb = _mm_or_si128(_mm_or_si128(_mm_and_si128(a, m1), _mm_and_si128(b, m2)), _mm_and_si128(c, m0));
    const __m128i crBefore =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(a, m2), _mm_and_si128(b, m0)), _mm_and_si128(c, m1));
    const __m128i cr = _mm_or_si128(_mm_srli_si128(crBefore, 2), _mm_slli_si128(crBefore, 14));
    // max(v, -v) read as unsigned is |v|, -32768 included; the bias makes it
    // signed, so the signed maximum of the two is the biased magnitude.
    const __m128i bias = _mm_set1_epi16(INT16_MIN);
    const __m128i magnitude =
        _mm_max_epi16(_mm_xor_si128(_mm_max_epi16(cb, _mm_sub_epi16(_mm_setzero_si128(), cb)), bias),
                      _mm_xor_si128(_mm_max_epi16(cr, _mm_sub_epi16(_mm_setzero_si128(), cr)), bias));
    const __m128i t = GroupThresholds(p, biased);
    const __m128i g = _mm_cmpgt_epi16(t, magnitude);

    // Back to each pixel's three lanes: a holds pixels 0 0 0 1 1 1 2 2, b
    // 2 3 3 3 4 4 4 5, c 5 5 6 6 6 7 7 7. Each is a dword shuffle that brings
    // the judgements each half needs into it, then a word shuffle per half.
    const __m128i fa = _mm_shufflehi_epi16(
        _mm_shufflelo_epi16(_mm_shuffle_epi32(g, _MM_SHUFFLE(3, 2, 2, 0)), _MM_SHUFFLE(2, 1, 1, 1)),
        _MM_SHUFFLE(3, 3, 0, 0));
    const __m128i fb = _mm_shufflehi_epi16(
        _mm_shufflelo_epi16(_mm_shuffle_epi32(g, _MM_SHUFFLE(0, 2, 1, 3)), _MM_SHUFFLE(2, 2, 2, 1)),
        _MM_SHUFFLE(2, 1, 1, 1));
    const __m128i fc = _mm_shufflehi_epi16(
        _mm_shufflelo_epi16(_mm_shuffle_epi32(g, _MM_SHUFFLE(3, 1, 1, 0)), _MM_SHUFFLE(3, 3, 0, 0)),
        _MM_SHUFFLE(2, 2, 2, 1));

    _mm_storeu_si128(v, Apply<kGray, kWhite>(a, fa, m0));
    _mm_storeu_si128(v + 1, Apply<kGray, kWhite>(b, fb, m1));
    _mm_storeu_si128(v + 2, Apply<kGray, kWhite>(c, fc, m2));
}

template <GrayAction kGray, bool kWhite>
void Row(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    const int16_t* const biased = thresholds.biased;  // in a register: the stores could alias thresholds
    int32_t c = 0;
    for (; width - c >= 8; c += 8) Eight<kGray, kWhite>(row + c, biased);
    if (c < width) ClassifyRowReference(row + c, width - c, thresholds.table, action);
}

}  // namespace

void ClassifyRowSse2(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    switch (action.gray) {
        case GrayAction::kBlack:
            return action.nonGrayWhite ? Row<GrayAction::kBlack, true>(row, width, thresholds, action)
                                       : Row<GrayAction::kBlack, false>(row, width, thresholds, action);
        case GrayAction::kStripChroma:
            return action.nonGrayWhite ? Row<GrayAction::kStripChroma, true>(row, width, thresholds, action)
                                       : Row<GrayAction::kStripChroma, false>(row, width, thresholds, action);
        case GrayAction::kKeep:
            if (action.nonGrayWhite) Row<GrayAction::kKeep, true>(row, width, thresholds, action);
            return;
    }
}

}  // namespace qv::x86
