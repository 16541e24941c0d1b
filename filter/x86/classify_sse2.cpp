// SSE2 kernel: eight pixels (48 bytes) per step, in the order they lie in memory.
//
// Word lanes of the three registers a, b, c that hold pixels 0-7:
//   a: y0  cb0 cr0 y1  cb1 cr1 y2  cb2
//   b: cr2 y3  cb3 cr3 y4  cb4 cr4 y5
//   c: cb5 cr5 y6  cb6 cr6 y7  cb7 cr7
// Each pixel is judged in its cb lane: the magnitude max(|cb|, |cr|) is formed
// there (cr is the next lane) and the pixel's biased threshold, looked up with
// its luminance read straight from memory, is inserted there; the result is
// then spread to the pixel's y and cr lanes. Magnitudes are biased like the
// thresholds (minus 32768), so that signed comparisons decide and the
// magnitude 32768 of chroma -32768 fits.
#include <emmintrin.h>

#include "filter/x86/classify_x86.h"

namespace qv::x86 {
namespace {

// max(|cb|, |cr|) - 32768 in every cb lane; next is the register that follows
// x in memory, the source of a's last cr. Other lanes hold no meaning.
__m128i BiasedMagnitude(__m128i x, __m128i next) {
    const __m128i bias = _mm_set1_epi16(INT16_MIN);
    // max(v, -v) read as unsigned is |v|, -32768 included; the bias makes it signed.
    const __m128i m = _mm_xor_si128(_mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)), bias);
    const __m128i n = _mm_xor_si128(_mm_max_epi16(next, _mm_sub_epi16(_mm_setzero_si128(), next)), bias);
    return _mm_max_epi16(m, _mm_or_si128(_mm_srli_si128(m, 2), _mm_slli_si128(n, 14)));
}

// t with lane set to the biased threshold of p's luminance.
template <int lane>
__m128i Insert(__m128i t, const int16_t* biased, const Pixel& p) {
    return _mm_insert_epi16(t, biased[static_cast<uint16_t>(p.y)], lane);
}

// A cb lane's mask copied into the lanes on either side (the pixel's y and cr).
__m128i Spread(__m128i g) { return _mm_or_si128(g, _mm_or_si128(_mm_slli_si128(g, 2), _mm_srli_si128(g, 2))); }

// The recoloured register x, given the per-lane gray mask and the y lanes.
template <GrayAction kGray, bool kWhite>
__m128i Apply(__m128i x, __m128i gray, __m128i yLanes) {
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
void Eight(Pixel* p, const int16_t* biased) {
    auto* v = reinterpret_cast<__m128i*>(p);
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);

    // Lanes without a threshold hold -32768, which no magnitude is below.
    const __m128i never = _mm_set1_epi16(INT16_MIN);
    const __m128i ta = Insert<7>(Insert<4>(Insert<1>(never, biased, p[0]), biased, p[1]), biased, p[2]);
    const __m128i tb = Insert<5>(Insert<2>(never, biased, p[3]), biased, p[4]);
    const __m128i tc = Insert<6>(Insert<3>(Insert<0>(never, biased, p[5]), biased, p[6]), biased, p[7]);

    const __m128i ga = _mm_cmpgt_epi16(ta, BiasedMagnitude(a, b));
    const __m128i gb = _mm_cmpgt_epi16(tb, BiasedMagnitude(b, b));
    const __m128i gc = _mm_cmpgt_epi16(tc, BiasedMagnitude(c, c));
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
    for (; width - c >= 8; c += 8) Eight<kGray, kWhite>(row + c, thresholds.biased);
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
