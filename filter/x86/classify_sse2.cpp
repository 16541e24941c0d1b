// SSE2 kernel: eight pixels (48 bytes) per step, in the order they lie in memory.
//
// Word lanes of the three registers a, b, c that hold pixels 0-7:
//   a: y0  cb0 cr0 y1  cb1 cr1 y2  cb2
//   b: cr2 y3  cb3 cr3 y4  cb4 cr4 y5
//   c: cb5 cr5 y6  cb6 cr6 y7  cb7 cr7
// The cb and cr lanes of a, b and c are merged into one register, where all
// eight pixels are judged with one comparison against their limits, looked up
// one by one with the luminance read straight from memory. The eight
// judgements leave as one byte, which picks from a table the masks of the
// non-gray pixels' lanes in a, b and c.
#include <emmintrin.h>

#include "filter/x86/classify_x86.h"

namespace qv::x86 {
namespace {

// The pixel judged in each lane of the judgement register: every pixel's cb
// lies in a lane of its own in one of a, b, c (lanes 1 4 7 of a, 2 5 of b,
// 0 3 6 of c), and its cr in the lane after it (pixel 2's in lane 0 of b).
constexpr int kJudgedPixel[8] = {5, 0, 3, 6, 1, 4, 7, 2};

// For every byte of judgements (bit i set: the pixel of lane i is not gray),
// the 24 word lanes of a, b, c: all ones in the three lanes of each non-gray
// pixel, zero elsewhere.
struct SpreadTable {
    alignas(16) int16_t lanes[256][24];
};

constexpr SpreadTable MakeSpreadTable() {
    SpreadTable t{};
    for (int bits = 0; bits < 256; ++bits) {
        for (int i = 0; i < 8; ++i) {
            const int16_t mask = (bits >> i & 1) ? -1 : 0;
            for (int k = 0; k < 3; ++k) t.lanes[bits][3 * kJudgedPixel[i] + k] = mask;
        }
    }
    return t;
}

constexpr SpreadTable kSpread = MakeSpreadTable();

// The limits of pixels 0-7 in their judgement lanes, in two halves of four
// word inserts each (each insert reads its entry straight from the table).
QV_ALWAYS_INLINE __m128i GroupLimits(const Pixel* p, const int16_t* limits) {
    const auto l = [p, limits](int k) { return limits[static_cast<uint16_t>(p[k].y)]; };
    __m128i low = _mm_cvtsi32_si128(static_cast<uint16_t>(l(kJudgedPixel[0])));
    __m128i high = _mm_cvtsi32_si128(static_cast<uint16_t>(l(kJudgedPixel[4])));
    low = _mm_insert_epi16(low, l(kJudgedPixel[1]), 1);
    high = _mm_insert_epi16(high, l(kJudgedPixel[5]), 1);
    low = _mm_insert_epi16(low, l(kJudgedPixel[2]), 2);
    high = _mm_insert_epi16(high, l(kJudgedPixel[6]), 2);
    low = _mm_insert_epi16(low, l(kJudgedPixel[3]), 3);
    high = _mm_insert_epi16(high, l(kJudgedPixel[7]), 3);
    return _mm_unpacklo_epi64(low, high);
}

// The recoloured register x, given the lanes of its non-gray pixels and its y lanes.
template <GrayAction kGray, bool kWhite>
QV_ALWAYS_INLINE __m128i Apply(__m128i x, __m128i nonGray, __m128i yLanes) {
    const __m128i white = _mm_and_si128(yLanes, _mm_set1_epi16(kWhiteLuma));
    if constexpr (kGray == GrayAction::kBlack) {
        return _mm_and_si128(nonGray, kWhite ? white : x);
    } else if constexpr (kGray == GrayAction::kStripChroma) {
        // Gray pixels keep their y lane only; with kWhite the others become white.
        return kWhite ? _mm_xor_si128(_mm_andnot_si128(nonGray, _mm_and_si128(_mm_xor_si128(x, white), yLanes)), white)
                      : _mm_and_si128(_mm_or_si128(nonGray, yLanes), x);
    } else {
        return _mm_xor_si128(_mm_and_si128(nonGray, _mm_xor_si128(x, white)), x);
    }
}

template <GrayAction kGray, bool kWhite>
QV_ALWAYS_INLINE void Eight(Pixel* p, const int16_t* limits) {
    auto* v = reinterpret_cast<__m128i*>(p);
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);

    // The y lanes of a, b and c.
    const __m128i m0 = _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0);
    const __m128i m1 = _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1);
    const __m128i m2 = _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0);
    // Each pixel's cb in its judgement lane (from c, a, b, c, a, b, c, a), and
    // its cr moved there from the lane after.
    const __m128i cb = _mm_or_si128(_mm_or_si128(_mm_and_si128(a, m1), _mm_and_si128(b, m2)), _mm_and_si128(c, m0));
    const __m128i crBefore =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(a, m2), _mm_and_si128(b, m0)), _mm_and_si128(c, m1));
    const __m128i cr = _mm_or_si128(_mm_srli_si128(crBefore, 2), _mm_slli_si128(crBefore, 14));
    // min(v, -v) is -|v|, exact in int16 (-32768 stays -32768); the smaller of
    // the two is minus the larger magnitude.
    const __m128i zero = _mm_setzero_si128();
    const __m128i negMagnitude = _mm_min_epi16(_mm_min_epi16(cb, _mm_sub_epi16(zero, cb)),
                                               _mm_min_epi16(cr, _mm_sub_epi16(zero, cr)));
    const __m128i nonGray = _mm_cmpgt_epi16(GroupLimits(p, limits), negMagnitude);

    const int bits = _mm_movemask_epi8(_mm_packs_epi16(nonGray, nonGray)) & 0xFF;
    const auto* spread = reinterpret_cast<const __m128i*>(kSpread.lanes[bits]);
    _mm_storeu_si128(v, Apply<kGray, kWhite>(a, _mm_load_si128(spread), m0));
    _mm_storeu_si128(v + 1, Apply<kGray, kWhite>(b, _mm_load_si128(spread + 1), m1));
    _mm_storeu_si128(v + 2, Apply<kGray, kWhite>(c, _mm_load_si128(spread + 2), m2));
}

template <GrayAction kGray, bool kWhite>
void Row(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    const int16_t* const limits = thresholds.limits;  // in a register: the stores could alias thresholds
    int32_t c = 0;
    for (; width - c >= 8; c += 8) Eight<kGray, kWhite>(row + c, limits);
    if (c < width) ClassifyRowReference(row + c, width - c, thresholds.table, action);
}

}  // namespace

void ClassifyRowSse2(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    ForAction(action, [&](auto tag) {
        using Tag = decltype(tag);
        Row<Tag::kGray, Tag::kWhite>(row, width, thresholds, action);
    });
}

}  // namespace qv::x86
