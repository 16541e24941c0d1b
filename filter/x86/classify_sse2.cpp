// SSE2 kernel: eight pixels (48 bytes) per step, in the order they lie in memory.
//
// Word lanes of the three registers a, b, c that hold pixels 0-7:
//   a: y0  cb0 cr0 y1  cb1 cr1 y2  cb2
//   b: cr2 y3  cb3 cr3 y4  cb4 cr4 y5
//   c: cb5 cr5 y6  cb6 cr6 y7  cb7 cr7
// Each pixel is judged in its cb lane: the magnitude max(|cb|, |cr|) is formed
// there (cr is the next lane), the narrow threshold of its luminance is
// inserted there, and the result is then spread to the pixel's y and cr lanes.
// Magnitudes and thresholds are compared as unsigned 16-bit values, which
// holds the magnitude 32768 of chroma -32768.
#include <emmintrin.h>

#include "filter/threshold_table.h"
#include "filter/x86/classify_x86.h"

namespace qv::x86 {
namespace {

// |v| per lane, read as unsigned: -32768 gives 32768.
__m128i Magnitude(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

__m128i MaxUnsigned(__m128i a, __m128i b) { return _mm_add_epi16(_mm_subs_epu16(a, b), b); }

// Luminance clamped to the table, so that any lane may serve as an index.
__m128i ClampLuma(__m128i v) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(kMaxLuma));
}

// threshold with lane `to` set to narrow[lane `from` of luma].
template <int from, int to>
__m128i Insert(__m128i threshold, __m128i luma, const uint16_t* narrow) {
    return _mm_insert_epi16(threshold, narrow[_mm_extract_epi16(luma, from)], to);
}

// All ones in the lanes where threshold > magnitude (unsigned). Lanes whose
// threshold is 0 are never gray.
__m128i Gray(__m128i threshold, __m128i magnitude) {
    const __m128i notGray = _mm_cmpeq_epi16(_mm_subs_epu16(threshold, magnitude), _mm_setzero_si128());
    return _mm_xor_si128(notGray, _mm_set1_epi32(-1));
}

// A cb lane's mask copied into the lanes on either side (the pixel's y and cr).
__m128i Spread(__m128i g) { return _mm_or_si128(g, _mm_or_si128(_mm_slli_si128(g, 2), _mm_srli_si128(g, 2))); }

// The recoloured register x, given the per-lane gray mask and the y lanes.
template <GrayAction kGray, bool kWhite>
__m128i Apply(__m128i x, __m128i gray, __m128i yLanes) {
    const __m128i white = _mm_and_si128(yLanes, _mm_set1_epi16(kWhiteLuma));
    if constexpr (kGray == GrayAction::kBlack) {
        return _mm_andnot_si128(gray, kWhite ? white : x);
    } else if constexpr (kGray == GrayAction::kStripChroma) {
        const __m128i grayOut = _mm_and_si128(x, _mm_or_si128(yLanes, _mm_xor_si128(gray, _mm_set1_epi32(-1))));
        return kWhite ? _mm_or_si128(_mm_and_si128(gray, grayOut), _mm_andnot_si128(gray, white)) : grayOut;
    } else {
        return _mm_or_si128(_mm_and_si128(gray, x), _mm_andnot_si128(gray, white));
    }
}

template <GrayAction kGray, bool kWhite>
void Eight(Pixel* pixels, const uint16_t* narrow) {
    auto* v = reinterpret_cast<__m128i*>(pixels);
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);

    const __m128i la = ClampLuma(a);
    const __m128i lb = ClampLuma(b);
    const __m128i lc = ClampLuma(c);
    __m128i ta = _mm_setzero_si128();
    __m128i tb = _mm_setzero_si128();
    __m128i tc = _mm_setzero_si128();
    ta = Insert<0, 1>(ta, la, narrow);
    ta = Insert<3, 4>(ta, la, narrow);
    ta = Insert<6, 7>(ta, la, narrow);
    tb = Insert<1, 2>(tb, lb, narrow);
    tb = Insert<4, 5>(tb, lb, narrow);
    tc = Insert<7, 0>(tc, lb, narrow);
    tc = Insert<2, 3>(tc, lc, narrow);
    tc = Insert<5, 6>(tc, lc, narrow);

    const __m128i ma = Magnitude(a);
    const __m128i mb = Magnitude(b);
    const __m128i mc = Magnitude(c);
    const __m128i xa = MaxUnsigned(ma, _mm_or_si128(_mm_srli_si128(ma, 2), _mm_slli_si128(mb, 14)));
    const __m128i xb = MaxUnsigned(mb, _mm_srli_si128(mb, 2));
    const __m128i xc = MaxUnsigned(mc, _mm_srli_si128(mc, 2));

    const __m128i ga = Gray(ta, xa);
    const __m128i gb = Gray(tb, xb);
    const __m128i gc = Gray(tc, xc);
    const __m128i fa = Spread(ga);
    const __m128i fb = _mm_or_si128(Spread(gb), _mm_or_si128(_mm_srli_si128(ga, 14), _mm_slli_si128(gc, 14)));
    const __m128i fc = Spread(gc);

    _mm_storeu_si128(v, Apply<kGray, kWhite>(a, fa, _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0)));
    _mm_storeu_si128(v + 1, Apply<kGray, kWhite>(b, fb, _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1)));
    _mm_storeu_si128(v + 2, Apply<kGray, kWhite>(c, fc, _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0)));
}

template <GrayAction kGray, bool kWhite>
void Row(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    int32_t c = 0;
    for (; width - c >= 8; c += 8) Eight<kGray, kWhite>(row + c, thresholds.narrow);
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
