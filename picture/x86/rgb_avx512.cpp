// The 8-bit R'G'B' conversion with AVX-512 (F and BW): sixteen pixels per step, the same
// shortcut as the AVX2 loop (kMargin), the same exact path for the rest; and
// the store of colourless pixels, sixteen per step.
//
// This file is compiled for AVX-512 and FMA: it calls no inline function of a
// shared header, whose copy the linker could keep for everyone.
#include <immintrin.h>

#include <bit>

#include "picture/rgb_exact.h"

namespace qv::x86 {
namespace {

// floor(x * scale + 1/2) on sixteen lanes, where single precision settles it
// (kMargin); lanes where it does not are set in doubt. Rounds to nearest.
inline __m512i Settle16(__m512i x, float scale, __mmask16& doubt) {
    const __m512 xf = _mm512_cvtepi32_ps(x);
    const __m512i low = _mm512_cvtps_epi32(_mm512_fmadd_ps(xf, _mm512_set1_ps(scale), _mm512_set1_ps(-kMargin)));
    const __m512i high = _mm512_cvtps_epi32(_mm512_fmadd_ps(xf, _mm512_set1_ps(scale), _mm512_set1_ps(kMargin)));
    doubt = static_cast<__mmask16>(doubt | _mm512_cmpneq_epi32_mask(low, high));
    return low;
}

// Word indices for vpermt2w from a = packs(y, cb), per 128-bit lane L the
// words y[4L..4L+3] cb[4L..4L+3], and b = packs(cr, cr), cr[4L..4L+3] at 8L:
// output word 3p + {0, 1, 2} is pixel p's y, cb, cr.
struct Interleave {
    short words[64];
};

constexpr Interleave MakeInterleave(int first) {
    Interleave t{};
    for (int w = 0; w < 32; ++w) {
        const int p = (first + w) / 3, part = (first + w) % 3;
        const int lane = p / 4, k = p % 4;
        t.words[w] = static_cast<short>(part == 0 ? 8 * lane + k : part == 1 ? 8 * lane + 4 + k : 32 + 8 * lane + k);
        if (first + w >= 48) t.words[w] = 0;
    }
    return t;
}

constexpr Interleave kFirst = MakeInterleave(0), kSecond = MakeInterleave(32);

template <const Fractions& F>
size_t Run(const uint8_t* rgba, size_t count, Pixel* pixels, uint16_t* doubtful) {
    using C = Conversion<F>;
    // Word pairs (r, b) and (g, a) against (low, high) coefficients.
    const auto pair = [](int32_t low, int32_t high) { return _mm512_set1_epi32((high << 16) | (low & 0xFFFF)); };
    const __m512i nRb = pair(F.kr, F.kb), cbRb = pair(-F.kr, C::kEb), crRb = pair(C::kEr, -F.kb),
                  gOnly = pair(C::kKg, 0), bytes = _mm512_set1_epi32(0x00FF00FF);
    const __m512i first = _mm512_loadu_si512(kFirst.words), second = _mm512_loadu_si512(kSecond.words);
    size_t doubts = 0;
    for (size_t i = 0; i < count; i += 16) {
        const __m512i words = _mm512_loadu_si512(rgba + 4 * i);
        const __m512i rb = _mm512_and_si512(words, bytes);
        const __m512i ga = _mm512_and_si512(_mm512_srli_epi32(words, 8), bytes);
        const __m512i g = _mm512_madd_epi16(ga, gOnly);  // Kg g
        const __m512i n = _mm512_add_epi32(_mm512_madd_epi16(rb, nRb), g);
        // D b - N = (D - Kb) b - Kr r - Kg g, and likewise for r (see the AVX2 loop).
        const __m512i dCb = _mm512_sub_epi32(_mm512_madd_epi16(rb, cbRb), g);
        const __m512i dCr = _mm512_sub_epi32(_mm512_madd_epi16(rb, crRb), g);
        __mmask16 doubt = 0;
        const __m512i y = Settle16(n, C::kY.scale, doubt);
        const __m512i cb = Settle16(dCb, C::kCb.scale, doubt);
        const __m512i cr = Settle16(dCr, C::kCr.scale, doubt);
        for (auto lanes = static_cast<uint32_t>(doubt); lanes != 0; lanes &= lanes - 1) {
            doubtful[doubts++] = static_cast<uint16_t>(i + std::countr_zero(lanes));
        }
        const __m512i yc = _mm512_packs_epi32(y, cb);
        const __m512i crcr = _mm512_packs_epi32(cr, cr);
        auto* out = reinterpret_cast<uint8_t*>(pixels + i);
        _mm512_storeu_si512(out, _mm512_permutex2var_epi16(yc, first, crcr));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64),
                            _mm512_castsi512_si256(_mm512_permutex2var_epi16(yc, second, crcr)));
    }
    return doubts;
}

}  // namespace

size_t ConvertRunAvx512(const uint8_t* rgba, size_t count, bool bt709, Pixel* pixels, uint16_t* doubtful) {
    return bt709 ? Run<kBt709>(rgba, count, pixels, doubtful) : Run<kBt601>(rgba, count, pixels, doubtful);
}

}  // namespace qv::x86

namespace qv::x86 {
namespace {

// Word indices for vpermt2w from sixteen 6-byte pixels, a = bytes 0-63 and
// b = bytes 64-95: per pixel p, dword p of low is its y and cb, word 2p of
// high its cr (word 2p + 1 is zeroed by the mask).
constexpr Interleave MakeSplit(bool high) {
    Interleave t{};
    for (int p = 0; p < 16; ++p) {
        t.words[2 * p] = static_cast<short>(high ? 3 * p + 2 : 3 * p);
        t.words[2 * p + 1] = static_cast<short>(high ? 0 : 3 * p + 1);
    }
    return t;
}

constexpr Interleave kLow = MakeSplit(false), kHigh = MakeSplit(true);

}  // namespace

void StoreColourlessRunAvx512(const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out) {
    const __m512i lowIndex = _mm512_loadu_si512(kLow.words), highIndex = _mm512_loadu_si512(kHigh.words);
    // Byte 2 of each dword into bytes 0, 1 and 2, byte 3 cleared.
    const __m512i spread = _mm512_setr4_epi32(static_cast<int>(0x80020202u), static_cast<int>(0x80060606u),
                                              static_cast<int>(0x800A0A0Au), static_cast<int>(0x800E0E0Eu));
    const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u)), maxLuma = _mm512_set1_epi32(4095);
    for (size_t i = 0; i < count; i += 16) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(pixels + i);
        const __m512i a = _mm512_loadu_si512(bytes);
        const __m512i b = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 64)));
        const __m512i low = _mm512_permutex2var_epi16(a, lowIndex, b);
        const __m512i high = _mm512_maskz_permutex2var_epi16(0x55555555u, a, highIndex, b);
        // Colourless with luma 0..4095: low (y + 65536 cb) at most 4095 and high (cr) zero, unsigned.
        const __m512i key = _mm512_max_epu32(low, _mm512_slli_epi32(high, 12));
        const __mmask16 plain = _mm512_cmple_epu32_mask(key, maxLuma);
        // R' = G' = B' = (4081 y + 32768) >> 16, as in StoreColourlessRunAvx2.
        const __m512i level = _mm512_add_epi32(_mm512_madd_epi16(low, _mm512_set1_epi32(4081)), _mm512_set1_epi32(32768));
        const __m512i words = _mm512_loadu_si512(in + 4 * i);
        const __m512i painted = _mm512_or_si512(_mm512_and_si512(words, alpha), _mm512_shuffle_epi8(level, spread));
        _mm512_storeu_si512(out + 4 * i, _mm512_mask_blend_epi32(plain, words, painted));
    }
}

}  // namespace qv::x86
