// AVX2 kernel: sixteen pixels per step, as two groups of eight side by side.
//
// The low 128-bit half of each register holds pixels 0-7 and the high half
// pixels 8-15, each half in the SSE2 kernel's layout:
//   a: y0  cb0 cr0 y1  cb1 cr1 y2  cb2
//   b: cr2 y3  cb3 cr3 y4  cb4 cr4 y5
//   c: cb5 cr5 y6  cb6 cr6 y7  cb7 cr7
// so every shift and shuffle stays within a half, as AVX2's do. The cb and cr
// lanes of a, b and c are merged into one register, judged there with one
// comparison, and the judgements are shuffled back to each pixel's three
// lanes. Limits are looked up one by one from the 16-bit table (a gather
// costs more here).
//
// This file is compiled for AVX2. It must not call inline functions defined in
// shared headers: the linker could keep this file's AVX2 copy for everyone.
#include <immintrin.h>

#include <cstring>

#include "filter/x86/classify_x86.h"

namespace qv::x86 {
namespace {

// Register k (0, 1, 2 for a, b, c) of both groups.
QV_ALWAYS_INLINE __m256i Load(const Pixel* p, int k) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(v + k)), _mm_loadu_si128(v + 3 + k), 1);
}

QV_ALWAYS_INLINE void Store(Pixel* p, int k, __m256i x) {
    auto* v = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(v + k, _mm256_castsi256_si128(x));
    _mm_storeu_si128(v + 3 + k, _mm256_extracti128_si256(x, 1));
}

// Each pixel of a group has its cb in a lane of its own, in one of a, b, c:
//   lane   0  1  2  3  4  5  6  7
//   pixel  5  0  3  6  1  4  7  2
// so one register holds all eight judgements. Its cr is in the next lane
// (pixel 2's in lane 0 of b).

// The limits of a group's pixels, in those lanes. The luminances
// are read two at a time: the 8 bytes from pixel i on hold y[i] in their low
// 16 bits and y[i + 1] in their high 16 bits (x86 is little-endian), which
// saves the load ports, the kernel's bottleneck, half the luminance loads.
QV_ALWAYS_INLINE __m128i GroupLimits(const Pixel* p, const int16_t* limits) {
    uint64_t w[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&w[k], p + 2 * k, sizeof w[k]);
    const auto low = [limits](uint64_t v) { return limits[static_cast<uint16_t>(v)]; };
    const auto high = [limits](uint64_t v) { return limits[v >> 48]; };
    __m128i t = _mm_cvtsi32_si128(high(w[2]));  // pixel 5
    t = _mm_insert_epi16(t, low(w[0]), 1);       // 0
    t = _mm_insert_epi16(t, high(w[1]), 2);      // 3
    t = _mm_insert_epi16(t, low(w[3]), 3);       // 6
    t = _mm_insert_epi16(t, high(w[0]), 4);      // 1
    t = _mm_insert_epi16(t, low(w[2]), 5);       // 4
    t = _mm_insert_epi16(t, high(w[3]), 6);      // 7
    return _mm_insert_epi16(t, low(w[1]), 7);    // 2
}

QV_ALWAYS_INLINE __m256i Pair(__m128i low, __m128i high) { return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1); }

QV_ALWAYS_INLINE __m256i Lanes(short l0, short l1, short l2, short l3, short l4, short l5, short l6, short l7) {
    return _mm256_setr_epi16(l0, l1, l2, l3, l4, l5, l6, l7, l0, l1, l2, l3, l4, l5, l6, l7);
}

constexpr char Word(int lane) { return static_cast<char>(2 * lane); }

// Word lanes w0..w7 of x, in both halves.
QV_ALWAYS_INLINE __m256i PickWords(__m256i x, int w0, int w1, int w2, int w3, int w4, int w5, int w6, int w7) {
    const int w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
    char b[32];
    for (int i = 0; i < 16; ++i) b[i] = b[i + 16] = static_cast<char>(Word(w[i / 2]) + i % 2);
    return _mm256_shuffle_epi8(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

// The recoloured register x, given the lanes of its non-gray pixels and its y lanes.
template <GrayAction kGray, bool kWhite>
QV_ALWAYS_INLINE __m256i Apply(__m256i x, __m256i nonGray, __m256i yLanes) {
    const __m256i white = _mm256_and_si256(yLanes, _mm256_set1_epi16(kWhiteLuma));
    if constexpr (kGray == GrayAction::kBlack) {
        return _mm256_and_si256(nonGray, kWhite ? white : x);
    } else if constexpr (kGray == GrayAction::kStripChroma) {
        return kWhite ? _mm256_and_si256(_mm256_blendv_epi8(x, white, nonGray), yLanes)
                      : _mm256_and_si256(_mm256_or_si256(nonGray, yLanes), x);
    } else {
        return _mm256_blendv_epi8(x, white, nonGray);
    }
}

template <GrayAction kGray, bool kWhite>
QV_ALWAYS_INLINE void Sixteen(Pixel* p, const int16_t* limits) {
    const __m256i a = Load(p, 0);
    const __m256i b = Load(p, 1);
    const __m256i c = Load(p, 2);
    const __m256i limit = Pair(GroupLimits(p, limits), GroupLimits(p + 8, limits));

    // Every pixel's cb, and its cr moved from the next lane, in the pixel's lane.
    const __m256i m0 = Lanes(-1, 0, 0, -1, 0, 0, -1, 0);
    const __m256i m1 = Lanes(0, -1, 0, 0, -1, 0, 0, -1);
    const __m256i m2 = Lanes(0, 0, -1, 0, 0, -1, 0, 0);
    // Lanes 0 3 6 (m0) are taken from c, 1 4 7 (m1) from a, 2 5 (m2) from b;
    // the lane before each cb holds that pixel's cr taking m0 from b, m1 from c, m2 from a.
    const __m256i cb = _mm256_blend_epi16(_mm256_blend_epi16(c, a, 0x92), b, 0x24);
    const __m256i crBefore = _mm256_blend_epi16(_mm256_blend_epi16(a, b, 0x49), c, 0x92);
    const __m256i cr = _mm256_alignr_epi8(crBefore, crBefore, 2);
    // max(|cb|, |cr|) read as unsigned (-32768 gives 32768), negated: exact in
    // int16, as 0 - 32768 wraps to -32768.
    const __m256i negMagnitude = _mm256_sub_epi16(
        _mm256_setzero_si256(), _mm256_max_epu16(_mm256_abs_epi16(cb), _mm256_abs_epi16(cr)));
    const __m256i nonGray = _mm256_cmpgt_epi16(limit, negMagnitude);

    // Back to the three lanes of each pixel: a holds pixels 0 0 0 1 1 1 2 2,
    // b 2 3 3 3 4 4 4 5, c 5 5 6 6 6 7 7 7.
    const __m256i fa = PickWords(nonGray, 1, 1, 1, 4, 4, 4, 7, 7);
    const __m256i fb = PickWords(nonGray, 7, 2, 2, 2, 5, 5, 5, 0);
    const __m256i fc = PickWords(nonGray, 0, 0, 3, 3, 3, 6, 6, 6);
    Store(p, 0, Apply<kGray, kWhite>(a, fa, m0));
    Store(p, 1, Apply<kGray, kWhite>(b, fb, m1));
    Store(p, 2, Apply<kGray, kWhite>(c, fc, m2));
}

template <GrayAction kGray, bool kWhite>
void Row(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    const int16_t* const limits = thresholds.limits;  // in a register: the stores could alias thresholds
    int32_t c = 0;
    for (; width - c >= 16; c += 16) Sixteen<kGray, kWhite>(row + c, limits);
    if (c < width) ClassifyRowSse2(row + c, width - c, thresholds, action);
}

}  // namespace

void ClassifyRowAvx2(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    ForAction(action, [&](auto tag) {
        using Tag = decltype(tag);
        Row<Tag::kGray, Tag::kWhite>(row, width, thresholds, action);
    });
}

}  // namespace qv::x86
