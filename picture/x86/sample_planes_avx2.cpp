// Eight samples of each plane per step, in 32-bit lanes: LinearMap's 64-bit
// products two lanes at a time, pixels interleaved and split with byte shuffles.
#include <immintrin.h>

#include "picture/x86/sample_planes_x86.h"

namespace qv::x86 {
namespace {

// One LinearMap broadcast to all eight lanes, so Apply runs the map on eight samples at once. mul
// and add are kept both as 64-bit lanes for the wide path and cut to 32 bits for the narrow one.
struct VectorMap {
    __m256i lo, hi, bias, mul, add, mul32, add32, offset;
    // The count sits in the low bits of a 128-bit register, the form the register-count shifts
    // _mm256_srl_epi32 and _mm256_srl_epi64 take; a count above the element width gives zero.
    __m128i shift;

    explicit VectorMap(const LinearMap& m)
        : lo(_mm256_set1_epi32(m.lo)),
          hi(_mm256_set1_epi32(m.hi)),
          bias(_mm256_set1_epi32(m.bias)),
          mul(_mm256_set1_epi64x(m.mul)),
          add(_mm256_set1_epi64x(static_cast<long long>(m.add))),
          mul32(_mm256_set1_epi32(static_cast<int>(m.mul))),
          add32(_mm256_set1_epi32(static_cast<int>(m.add))),
          offset(_mm256_set1_epi32(m.offset)),
          shift(_mm_cvtsi32_si128(static_cast<int>(m.shift))) {}

    // Narrow: the map's products fit 32 bits (LinearMap::narrow).
    template <bool Narrow>
    QV_SAMPLES_INLINE __m256i Apply(__m256i x) const {
        // x is clamped into [lo, hi] before bias is added; the multiply and logical shifts below
        // then treat u as unsigned.
        const __m256i u = _mm256_add_epi32(_mm256_min_epi32(_mm256_max_epi32(x, lo), hi), bias);
        if constexpr (Narrow) {
            // A 32-bit multiply keeps only the low 32 bits, so this is exact only while u * mul +
            // add fits 32 bits; the logical shift treats the sum as unsigned.
            return _mm256_add_epi32(_mm256_srl_epi32(_mm256_add_epi32(_mm256_mullo_epi32(u, mul32), add32), shift), offset);
        }
        // _mm256_mul_epu32 multiplies the unsigned low 32 bits of each 64-bit lane, giving full
        // 64-bit products for lanes 0, 2, 4 and 6; only the low 32 bits of mul take part.
        const __m256i even = _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(u, mul), add), shift);
        // Shifting each 64-bit lane right by 32 moves lanes 1, 3, 5 and 7 down, so they get full
        // products the same way.
        const __m256i odd =
            _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(u, 32), mul), add), shift);
        // Mask 0xAA takes the odd 32-bit elements from the second operand. Even lanes keep the low
        // 32 bits of their shifted result, and odd lanes get theirs after the left shift by 32.
        // With shift 12, a product of 0x12345000 becomes 0x12345 in either position.
        return _mm256_add_epi32(_mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA), offset);
    }
};

// SampleMaps in registers. Refine: depths above 12 bits, where several
// samples share a filter value and black, white and neutral keep theirs alone.
// NarrowIn: lumaIn and chromaIn are narrow (8 bits); chromaOut is narrow at
// every depth (its products stay below 12288 * 65535 + 2048).
template <bool Refine, bool NarrowIn>
struct Maps {
    VectorMap lumaIn, chromaIn, lumaOut, chromaOut;
    // big and small are bounds that change nothing. Where a comparison is false, the min or max
    // against them leaves the lane as it is.
    __m256i max, black, white, neutral, zero, one, minusOne, v4094, v4096, v4095, big, small;

    explicit Maps(const SampleMaps& m)
        : lumaIn(m.lumaIn),
          chromaIn(m.chromaIn),
          lumaOut(m.lumaOut),
          chromaOut(m.chromaOut),
          max(_mm256_set1_epi32(m.maxSample)),
          black(_mm256_set1_epi32(m.black)),
          white(_mm256_set1_epi32(m.white)),
          neutral(_mm256_set1_epi32(m.neutral)),
          zero(_mm256_setzero_si256()),
          one(_mm256_set1_epi32(1)),
          minusOne(_mm256_set1_epi32(-1)),
          v4094(_mm256_set1_epi32(4094)),
          v4096(_mm256_set1_epi32(4096)),
          v4095(_mm256_set1_epi32(4095)),
          big(_mm256_set1_epi32(0x7FFFFFFF)),
          small(_mm256_set1_epi32(-0x7FFFFFFF)) {}

    QV_SAMPLES_INLINE __m256i LumaIn(__m256i s) const {
        // Samples above maxSample are lowered to it before mapping, so a 16-bit sample beyond the
        // depth acts as the largest valid one.
        s = _mm256_min_epi32(s, max);
        __m256i y = lumaIn.Apply<NarrowIn>(s);
        if constexpr (Refine) {
            // Each bound applies only where its comparison holds. Below black, luma is at most -1;
            // above black, at least 1; above white, at least 4096; below white, at most 4094. So
            // only black itself can give 0 and only white itself 4095. For example, black + 1
            // mapping to 0 is raised to 1.
            y = _mm256_min_epi32(y, _mm256_blendv_epi8(big, minusOne, _mm256_cmpgt_epi32(black, s)));
            y = _mm256_max_epi32(y, _mm256_blendv_epi8(small, one, _mm256_cmpgt_epi32(s, black)));
            y = _mm256_max_epi32(y, _mm256_blendv_epi8(small, v4096, _mm256_cmpgt_epi32(s, white)));
            y = _mm256_min_epi32(y, _mm256_blendv_epi8(big, v4094, _mm256_cmpgt_epi32(white, s)));
        }
        return y;
    }

    QV_SAMPLES_INLINE __m256i ChromaIn(__m256i s) const {
        s = _mm256_min_epi32(s, max);
        __m256i c = chromaIn.Apply<NarrowIn>(s);
        if constexpr (Refine) {
            // The same rule holds for chroma: above neutral the result is at least 1 and below it
            // at most -1, so 0 comes only from neutral itself.
            c = _mm256_max_epi32(c, _mm256_blendv_epi8(small, one, _mm256_cmpgt_epi32(s, neutral)));
            c = _mm256_min_epi32(c, _mm256_blendv_epi8(big, minusOne, _mm256_cmpgt_epi32(neutral, s)));
        }
        return c;
    }

    // The painted values (luma 0 and 4095, chroma 0) come back as black, white
    // and neutral: where every changed lane holds one, no product is needed.
    QV_SAMPLES_INLINE __m256i LumaOut(__m256i y, __m256i changed) const {
        const __m256i isWhite = _mm256_cmpeq_epi32(y, v4095);
        const __m256i painted = _mm256_or_si256(_mm256_cmpeq_epi32(y, zero), isWhite);
        // testc is 1 when no bit of changed lies outside painted, so every changed lane holds 0 or
        // 4095. Lanes holding 0 get black and those holding 4095 get white. Unchanged lanes may
        // get any value, since the caller blends them with the loaded samples.
        if (_mm256_testc_si256(painted, changed)) return _mm256_blendv_epi8(black, white, isWhite);
        // If any changed lane holds another value, every lane takes the wide lumaOut product.
        // Clamping to 0..maxSample meets StoreSamples' range.
        return Clamp(lumaOut.Apply<false>(y));
    }
    QV_SAMPLES_INLINE __m256i ChromaOut(__m256i c, __m256i changed) const {
        const __m256i painted = _mm256_cmpeq_epi32(c, zero);
        // Every changed lane holds 0, so neutral is returned for all of them.
        if (_mm256_testc_si256(painted, changed)) return neutral;
        // Otherwise the narrow path is used, which the struct comment allows at any depth, then
        // the result is clamped to 0..maxSample.
        return Clamp(chromaOut.Apply<true>(c));
    }
    QV_SAMPLES_INLINE __m256i Clamp(__m256i v) const { return _mm256_min_epi32(_mm256_max_epi32(v, zero), max); }
};

// Eight samples, zero-extended to 32 bits.
template <int Bytes>
QV_SAMPLES_INLINE __m256i LoadSamples(const uint8_t* p) {
    if constexpr (Bytes == 1) {
        // For 8-bit samples this reads exactly eight bytes; the 16-bit branch reads sixteen.
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    } else {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
}

// Eight 32-bit lanes holding 0 .. 2^(8 Bytes) - 1, stored as samples.
template <int Bytes>
QV_SAMPLES_INLINE void StoreSamples(uint8_t* p, __m256i v) {
    if constexpr (Bytes == 1) {
        // The byte shuffle works inside each 128-bit half, so each half gathers its four bytes at
        // its start. The permute then moves the upper half's dword next to the lower's for one
        // eight-byte store. Only the low byte of each lane survives, hence the range above.
        const __m256i pick = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i t = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(t));
    } else {
        const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
        // Qwords 0 and 2 hold the two halves' packed words. The order 0, 2, 1, 3 puts all eight
        // words in the low 128 bits for a single 16-byte store.
        const __m256i t = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, pick), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(t));
    }
}

// Maps eight samples of each plane and interleaves them into eight Pixels per step. The offsets
// treat each Pixel as six bytes, so a block covers bytes 0..47 at pixels + i.
template <int Bytes, bool Refine, bool NarrowIn>
void ToPixelsOf(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                Pixel* pixels) {
    const Maps<Refine, NarrowIn> m(maps);
    // Per 128-bit lane, p1 holds words y0..y3 cb0..cb3 and p2 cr0..cr3 twice;
    // a lane's four pixels are the 16 bytes of a then the first 8 of b.
    const __m256i a1 = _mm256_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13,  //
                                        0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13);
    const __m256i a2 = _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1,  //
                                        -1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
    const __m256i b1 = _mm256_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                        -1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i b2 = _mm256_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                        4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t i = 0;
    // Only whole blocks of eight run here. Count 13 runs one block and leaves five; a count below
    // 8 skips the loop.
    for (; i + 8 <= count; i += 8) {
        const __m256i vy = m.LumaIn(LoadSamples<Bytes>(y + i * Bytes));
        const __m256i vb = m.ChromaIn(LoadSamples<Bytes>(cb + i * Bytes));
        const __m256i vr = m.ChromaIn(LoadSamples<Bytes>(cr + i * Bytes));
        // _mm256_packs_epi32 packs each 128-bit half with signed saturation. The low half carries
        // pixels 0..3 and the high half pixels 4..7. Values outside -32768..32767 saturate, while
        // Refine's -1 passes through unchanged.
        const __m256i p1 = _mm256_packs_epi32(vy, vb);
        const __m256i p2 = _mm256_packs_epi32(vr, vr);
        const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(p1, a1), _mm256_shuffle_epi8(p2, a2));
        const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(p1, b1), _mm256_shuffle_epi8(p2, b2));
        auto* out = reinterpret_cast<uint8_t*>(pixels + i);
        // The low half's 24 bytes go to out and out + 16, and the high half's to out + 24 and out
        // + 40, so the four stores cover bytes 0..47 without overlap.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(a));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(a, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(b, 1));
    }
    // The remaining 0 to 7 samples take the plain LinearMap code.
    PlanesToPixelsPlain<Bytes>(maps, y + i * Bytes, cb + i * Bytes, cr + i * Bytes, count - i, pixels + i);
}

// A sample is written back only where its pixel value differs from what the current sample maps
// to. The return value is the number of pixels with at least one plane changed.
template <int Bytes, bool Refine, bool NarrowIn>
size_t StoreChangedOf(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                      uint8_t* cr) {
    const Maps<Refine, NarrowIn> m(maps);
    // A lane's four pixels as 16 bytes a and 8 bytes b; p1 gathers words
    // y0..y3 cb0..cb3, p2 cr0..cr3.
    const __m256i y1 = _mm256_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1,  //
                                        0, 1, 6, 7, 12, 13, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1);
    const __m256i y2 = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 4, 5,  //
                                        -1, -1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 4, 5);
    const __m256i r1 = _mm256_setr_epi8(4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                        4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i r2 = _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                        -1, -1, -1, -1, 0, 1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t touched = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const auto* in = reinterpret_cast<const uint8_t*>(pixels + i);
        // Each 128-bit half loads one group of four pixels: bytes 0..15 and 24..39 into a, and
        // 16..23 and 40..47 into b. This mirrors the stores in ToPixelsOf.
        const __m256i a = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 24)), 1);
        const __m256i b = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 40)), 1);
        // The shuffles work per half. Ordering the qwords 0, 2, 1, 3 puts y0..y7 in p1's low 128
        // bits and cb0..cb7 in its high bits; p2's low 128 bits hold cr0..cr7.
        const __m256i p1 = _mm256_permute4x64_epi64(
            _mm256_or_si256(_mm256_shuffle_epi8(a, y1), _mm256_shuffle_epi8(b, y2)), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i p2 = _mm256_permute4x64_epi64(
            _mm256_or_si256(_mm256_shuffle_epi8(a, r1), _mm256_shuffle_epi8(b, r2)), _MM_SHUFFLE(3, 1, 2, 0));
        // Sign extension keeps a stored -1 as -1, so it can equal the -1 that Refine lets LumaIn
        // and ChromaIn return.
        const __m256i py = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(p1));
        const __m256i pb = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(p1, 1));
        const __m256i pr = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(p2));

        const __m256i sy = LoadSamples<Bytes>(y + i * Bytes);
        const __m256i sb = LoadSamples<Bytes>(cb + i * Bytes);
        const __m256i sr = LoadSamples<Bytes>(cr + i * Bytes);
        const __m256i ones = _mm256_set1_epi32(-1);
        // A lane is changed when remapping the current sample does not reproduce the pixel's
        // value. XOR with all ones inverts the equality mask.
        const __m256i cy = _mm256_xor_si256(_mm256_cmpeq_epi32(m.LumaIn(sy), py), ones);
        const __m256i cbm = _mm256_xor_si256(_mm256_cmpeq_epi32(m.ChromaIn(sb), pb), ones);
        const __m256i crm = _mm256_xor_si256(_mm256_cmpeq_epi32(m.ChromaIn(sr), pr), ones);
        const __m256i any = _mm256_or_si256(cy, _mm256_or_si256(cbm, crm));
        // If no lane of any plane changed, nothing is counted or written.
        if (_mm256_testz_si256(any, any)) continue;
        // movemask takes the sign bit of each 32-bit lane, so this counts pixels changed in any
        // plane. For example, changes in lanes 0 and 5 add 2.
        touched += static_cast<size_t>(__builtin_popcount(_mm256_movemask_ps(_mm256_castsi256_ps(any))));
        // Only planes with a changed lane are stored. The blend keeps the loaded sample in
        // unchanged lanes, so storing all eight rewrites those with their own value.
        if (!_mm256_testz_si256(cy, cy)) StoreSamples<Bytes>(y + i * Bytes, _mm256_blendv_epi8(sy, m.LumaOut(py, cy), cy));
        if (!_mm256_testz_si256(cbm, cbm)) {
            StoreSamples<Bytes>(cb + i * Bytes, _mm256_blendv_epi8(sb, m.ChromaOut(pb, cbm), cbm));
        }
        if (!_mm256_testz_si256(crm, crm)) {
            StoreSamples<Bytes>(cr + i * Bytes, _mm256_blendv_epi8(sr, m.ChromaOut(pr, crm), crm));
        }
    }
    // The last 0 to 7 pixels take the plain code, and its count is added to the total.
    return touched + PlanesStorePlain<Bytes>(maps, pixels + i, count - i, y + i * Bytes, cb + i * Bytes, cr + i * Bytes);
}

}  // namespace

template <int Bytes>
void ToPixelsAvx2(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                  Pixel* pixels) {
    // ForMaps passes a tag whose kRefine and kNarrow pick the instantiation, so the loops contain
    // no runtime test of the map's kind.
    ForMaps(maps, [&](auto tag) {
        using Tag = decltype(tag);
        ToPixelsOf<Bytes, Tag::kRefine, Tag::kNarrow>(maps, y, cb, cr, count, pixels);
    });
}

template <int Bytes>
size_t StoreChangedAvx2(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                        uint8_t* cr) {
    return ForMaps(maps, [&](auto tag) {
        using Tag = decltype(tag);
        return StoreChangedOf<Bytes, Tag::kRefine, Tag::kNarrow>(maps, pixels, count, y, cb, cr);
    });
}

// Only these four instantiations exist, for 8- and 16-bit samples, and they are built with this
// file's instruction-set flags.
template void ToPixelsAvx2<1>(const SampleMaps&, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Pixel*);
template void ToPixelsAvx2<2>(const SampleMaps&, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Pixel*);
template size_t StoreChangedAvx2<1>(const SampleMaps&, const Pixel*, size_t, uint8_t*, uint8_t*, uint8_t*);
template size_t StoreChangedAvx2<2>(const SampleMaps&, const Pixel*, size_t, uint8_t*, uint8_t*, uint8_t*);

}  // namespace qv::x86
