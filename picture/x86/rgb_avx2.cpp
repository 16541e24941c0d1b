// The 8-bit R'G'B' conversion with AVX2 (picture/rgb_exact.h): eight pixels
// per step in 32-bit lanes, the quotients settled in single precision where
// kMargin allows, the rest listed for the exact loop; and the stores of
// changed and of colourless pixels.
//
// This file is compiled for AVX2 and FMA: it calls no inline function of a
// shared header, whose copy the linker could keep for everyone.
#include <immintrin.h>

#include <bit>

#include "picture/rgb_exact.h"

namespace qv::x86 {
namespace {

// floor(x * scale + 1/2) on eight lanes, where single precision settles it
// (kMargin); lanes where it does not get 1 in doubt. Rounds to nearest.
inline __m256i Settle8(__m256i x, float scale, __m256i& doubt) {
    const __m256 xf = _mm256_cvtepi32_ps(x);
    const __m256i low = _mm256_cvtps_epi32(_mm256_fmadd_ps(xf, _mm256_set1_ps(scale), _mm256_set1_ps(-kMargin)));
    const __m256i high = _mm256_cvtps_epi32(_mm256_fmadd_ps(xf, _mm256_set1_ps(scale), _mm256_set1_ps(kMargin)));
    doubt = _mm256_or_si256(doubt, _mm256_sub_epi32(high, low));
    return low;
}

template <const Fractions& F>
size_t Run(const uint8_t* rgba, size_t count, Pixel* pixels, uint16_t* doubtful) {
    using C = Conversion<F>;
    // Word pairs (r, b) and (g, a) against (low, high) coefficients.
    const auto pair = [](int32_t low, int32_t high) { return _mm256_set1_epi32((high << 16) | (low & 0xFFFF)); };
    const __m256i nRb = pair(F.kr, F.kb), cbRb = pair(-F.kr, C::kEb), crRb = pair(C::kEr, -F.kb),
                  gOnly = pair(C::kKg, 0), bytes = _mm256_set1_epi32(0x00FF00FF);
    // Per 128-bit lane, from (y0..y3, cb0..cb3) and (cr0..cr3, cr0..cr3): the
    // words y0 cb0 cr0 y1 cb1 cr1 y2 cb2, then cr2 y3 cb3 cr3.
    const __m256i firstYc = _mm256_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13,  //
                                             0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13);
    const __m256i firstCr = _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1,  //
                                             -1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
    const __m256i secondYc = _mm256_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              -1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i secondCr = _mm256_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t doubts = 0;
    for (size_t i = 0; i < count; i += 8) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
        const __m256i rb = _mm256_and_si256(words, bytes);
        const __m256i ga = _mm256_and_si256(_mm256_srli_epi32(words, 8), bytes);
        const __m256i g = _mm256_madd_epi16(ga, gOnly);  // Kg g
        const __m256i n = _mm256_add_epi32(_mm256_madd_epi16(rb, nRb), g);
        // D b - N = (D - Kb) b - Kr r - Kg g, and likewise for r: the chroma
        // quotients less 2048 are floor((D b - N) 4096 / (510 Eb) + 1/2).
        const __m256i dCb = _mm256_sub_epi32(_mm256_madd_epi16(rb, cbRb), g);
        const __m256i dCr = _mm256_sub_epi32(_mm256_madd_epi16(rb, crRb), g);
        __m256i doubt = _mm256_setzero_si256();
        const __m256i y = Settle8(n, C::kY.scale, doubt);
        const __m256i cb = Settle8(dCb, C::kCb.scale, doubt);
        const __m256i cr = Settle8(dCr, C::kCr.scale, doubt);
        if (!_mm256_testz_si256(doubt, doubt)) {
            auto lanes = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(doubt, 31))));
            for (; lanes != 0; lanes &= lanes - 1) doubtful[doubts++] = static_cast<uint16_t>(i + std::countr_zero(lanes));
        }

        const __m256i yc = _mm256_packs_epi32(y, cb);
        const __m256i crcr = _mm256_packs_epi32(cr, cr);
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(yc, firstYc), _mm256_shuffle_epi8(crcr, firstCr));
        const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(yc, secondYc), _mm256_shuffle_epi8(crcr, secondCr));
        auto* out = reinterpret_cast<uint8_t*>(pixels + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
    }
    return doubts;
}

}  // namespace

size_t ConvertRunAvx2(const uint8_t* rgba, size_t count, bool bt709, Pixel* pixels, uint16_t* doubtful) {
    return bt709 ? Run<kBt709>(rgba, count, pixels, doubtful) : Run<kBt601>(rgba, count, pixels, doubtful);
}

}  // namespace qv::x86

namespace qv::x86 {
namespace {

// Eight 6-byte pixels split into dwords: each pixel's bytes 0-3 (y, cb) in low
// and bytes 4-5 (cr) in high. Per 128-bit lane, four pixels come as 16 bytes
// (x) and 8 more (z).
struct PixelSplit {
    __m256i lowX = _mm256_setr_epi8(0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15, -1, -1, -1, -1,  //
                                    0, 1, 2, 3, 6, 7, 8, 9, 12, 13, 14, 15, -1, -1, -1, -1);
    __m256i lowZ = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, 5,  //
                                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, 5);
    __m256i highX = _mm256_setr_epi8(4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                     4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i highZ = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 6, 7, -1, -1,  //
                                     -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 6, 7, -1, -1);

    void operator()(const Pixel* p, __m256i& low, __m256i& high) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(p);
        const __m256i x = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 24),
                                              reinterpret_cast<const __m128i*>(bytes));
        const __m256i z = _mm256_set_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 40)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16)));
        low = _mm256_or_si256(_mm256_shuffle_epi8(x, lowX), _mm256_shuffle_epi8(z, lowZ));
        high = _mm256_or_si256(_mm256_shuffle_epi8(x, highX), _mm256_shuffle_epi8(z, highZ));
    }
};

}  // namespace

uint32_t StoreRunAvx2(const Pixel* before, const Pixel* after, size_t count, const uint8_t* in, uint8_t* out) {
    const PixelSplit split;
    const __m256i lumaBits = _mm256_set1_epi32(0xFFFF), colourBits = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u)), maxLuma = _mm256_set1_epi32(4095);
    __m256i odd = _mm256_setzero_si256();
    for (size_t i = 0; i < count; i += 8) {
        __m256i beforeLow, beforeHigh, afterLow, afterHigh;
        split(before + i, beforeLow, beforeHigh);
        split(after + i, afterLow, afterHigh);
        const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(beforeLow, afterLow),
                                              _mm256_cmpeq_epi32(beforeHigh, afterHigh));
        const __m256i luma = _mm256_and_si256(afterLow, lumaBits);
        // Colourless with luma 0..4095: cb and cr zero, and y read unsigned at most 4095.
        const __m256i plain = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(afterLow, colourBits), _mm256_setzero_si256()),
                             _mm256_cmpeq_epi32(afterHigh, _mm256_setzero_si256())),
            _mm256_cmpeq_epi32(_mm256_min_epu32(luma, maxLuma), luma));
        odd = _mm256_or_si256(odd, _mm256_andnot_si256(_mm256_or_si256(same, plain), _mm256_set1_epi32(-1)));
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        // gray[y] is the byte round(255 y / 4095) = floor((34 y + 273) / 546) three times
        // (the quotient is never a whole number, so single precision floors it right).
        const __m256 scaled = _mm256_mul_ps(
            _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_mullo_epi32(luma, _mm256_set1_epi32(34)), _mm256_set1_epi32(273))),
            _mm256_set1_ps(1.0f / 546));
        const __m256i level = _mm256_and_si256(_mm256_cvttps_epi32(scaled), _mm256_set1_epi32(0xFF));
        const __m256i rgb = _mm256_mullo_epi32(level, _mm256_set1_epi32(0x010101));
        const __m256i painted = _mm256_or_si256(_mm256_and_si256(words, alpha), rgb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_blendv_epi8(painted, words, same));
    }
    return static_cast<uint32_t>(_mm256_movemask_epi8(odd));
}

}  // namespace qv::x86

namespace qv::x86 {

void StoreColourlessRunAvx2(const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out) {
    const PixelSplit split;
    // Byte 2 of each dword into bytes 0, 1 and 2, byte 3 cleared.
    const __m256i spread = _mm256_setr_epi8(2, 2, 2, -1, 6, 6, 6, -1, 10, 10, 10, -1, 14, 14, 14, -1,  //
                                            2, 2, 2, -1, 6, 6, 6, -1, 10, 10, 10, -1, 14, 14, 14, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u)), maxLuma = _mm256_set1_epi32(4095);
    for (size_t i = 0; i < count; i += 8) {
        __m256i low, high;
        split(pixels + i, low, high);
        // Colourless with luma 0..4095: low (y + 65536 cb) at most 4095 and high (cr) zero, unsigned.
        const __m256i key = _mm256_max_epu32(low, _mm256_slli_epi32(high, 12));
        const __m256i plain = _mm256_cmpeq_epi32(_mm256_min_epu32(key, maxLuma), key);
        // R' = G' = B' = round(255 y / 4095) = (4081 y + 32768) >> 16 for y in 0..4095
        // (the multiplier found by search, checked against StoreChangedRgb for every y).
        const __m256i level = _mm256_add_epi32(_mm256_madd_epi16(low, _mm256_set1_epi32(4081)), _mm256_set1_epi32(32768));
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        const __m256i painted = _mm256_or_si256(_mm256_and_si256(words, alpha), _mm256_shuffle_epi8(level, spread));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_blendv_epi8(words, painted, plain));
    }
}

}  // namespace qv::x86
