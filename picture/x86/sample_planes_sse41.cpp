// Four samples of each plane per step, in 32-bit lanes: LinearMap's 64-bit
// products two lanes at a time, pixels interleaved and split with byte shuffles.
// SSE4.1 (with SSSE3's byte shuffles): every x86-64 processor of the last
// fifteen years, for those without AVX2.
#include <smmintrin.h>

#include <cstring>

#include "picture/x86/sample_planes_x86.h"

namespace qv::x86 {
namespace {

// One LinearMap broadcast to all four lanes. mul and add are kept both as 64-bit lanes for the
// wide path and cut to 32 bits for the narrow one.
struct VectorMap {
    __m128i lo, hi, bias, mul, add, mul32, add32, offset;
    // The count sits in the low bits of the register, as _mm_srl_epi32 and _mm_srl_epi64 take it;
    // a count above the element width gives zero.
    __m128i shift;

    explicit VectorMap(const LinearMap& m)
        : lo(_mm_set1_epi32(m.lo)),
          hi(_mm_set1_epi32(m.hi)),
          bias(_mm_set1_epi32(m.bias)),
          mul(_mm_set1_epi64x(m.mul)),
          add(_mm_set1_epi64x(static_cast<long long>(m.add))),
          mul32(_mm_set1_epi32(static_cast<int>(m.mul))),
          add32(_mm_set1_epi32(static_cast<int>(m.add))),
          offset(_mm_set1_epi32(m.offset)),
          shift(_mm_cvtsi32_si128(static_cast<int>(m.shift))) {}

    // Narrow: the map's products fit 32 bits (LinearMap::narrow).
    template <bool Narrow>
    QV_SAMPLES_INLINE __m128i Apply(__m128i x) const {
        // x is clamped into [lo, hi] before bias is added; the multiply and logical shifts below
        // treat u as unsigned.
        const __m128i u = _mm_add_epi32(_mm_min_epi32(_mm_max_epi32(x, lo), hi), bias);
        if constexpr (Narrow) {
            // The low 32 bits of the product are exact only while u * mul + add fits 32 bits.
            return _mm_add_epi32(_mm_srl_epi32(_mm_add_epi32(_mm_mullo_epi32(u, mul32), add32), shift), offset);
        }
        // _mm_mul_epu32 multiplies the unsigned low 32 bits of each 64-bit lane, giving full
        // products for lanes 0 and 2; only the low 32 bits of mul take part.
        const __m128i even = _mm_srl_epi64(_mm_add_epi64(_mm_mul_epu32(u, mul), add), shift);
        // Shifting right by 32 moves lanes 1 and 3 down for the same multiply.
        const __m128i odd =
            _mm_srl_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(u, 32), mul), add), shift);
        // Mask 0xCC selects 16-bit elements 2, 3, 6 and 7, which are 32-bit lanes 1 and 3, from
        // the left-shifted odd results. Lanes 0 and 2 keep the low 32 bits of their own results.
        return _mm_add_epi32(_mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC), offset);
    }
};

// SampleMaps in registers. Refine: depths above 12 bits, where several
// samples share a filter value and black, white and neutral keep theirs alone.
// NarrowIn: lumaIn and chromaIn are narrow (8 bits); chromaOut is narrow at
// every depth (its products stay below 12288 * 65535 + 2048).
template <bool Refine, bool NarrowIn>
struct Maps {
    VectorMap lumaIn, chromaIn, lumaOut, chromaOut;
    // big and small are bounds that leave a lane unchanged wherever the comparison beside them is
    // false.
    __m128i max, black, white, neutral, zero, one, minusOne, v4094, v4096, v4095, big, small;

    explicit Maps(const SampleMaps& m)
        : lumaIn(m.lumaIn),
          chromaIn(m.chromaIn),
          lumaOut(m.lumaOut),
          chromaOut(m.chromaOut),
          max(_mm_set1_epi32(m.maxSample)),
          black(_mm_set1_epi32(m.black)),
          white(_mm_set1_epi32(m.white)),
          neutral(_mm_set1_epi32(m.neutral)),
          zero(_mm_setzero_si128()),
          one(_mm_set1_epi32(1)),
          minusOne(_mm_set1_epi32(-1)),
          v4094(_mm_set1_epi32(4094)),
          v4096(_mm_set1_epi32(4096)),
          v4095(_mm_set1_epi32(4095)),
          big(_mm_set1_epi32(0x7FFFFFFF)),
          small(_mm_set1_epi32(-0x7FFFFFFF)) {}

    QV_SAMPLES_INLINE __m128i LumaIn(__m128i s) const {
        // Samples above maxSample are lowered to it before mapping.
        s = _mm_min_epi32(s, max);
        __m128i y = lumaIn.Apply<NarrowIn>(s);
        if constexpr (Refine) {
            // Only black itself can give 0 and only white itself 4095: below black the result is
            // at most -1, above it at least 1, above white at least 4096, and below white at most
            // 4094.
            y = _mm_min_epi32(y, _mm_blendv_epi8(big, minusOne, _mm_cmpgt_epi32(black, s)));
            y = _mm_max_epi32(y, _mm_blendv_epi8(small, one, _mm_cmpgt_epi32(s, black)));
            y = _mm_max_epi32(y, _mm_blendv_epi8(small, v4096, _mm_cmpgt_epi32(s, white)));
            y = _mm_min_epi32(y, _mm_blendv_epi8(big, v4094, _mm_cmpgt_epi32(white, s)));
        }
        return y;
    }

    QV_SAMPLES_INLINE __m128i ChromaIn(__m128i s) const {
        s = _mm_min_epi32(s, max);
        __m128i c = chromaIn.Apply<NarrowIn>(s);
        if constexpr (Refine) {
            // Above neutral the result is at least 1 and below it at most -1, so 0 comes only from
            // neutral.
            c = _mm_max_epi32(c, _mm_blendv_epi8(small, one, _mm_cmpgt_epi32(s, neutral)));
            c = _mm_min_epi32(c, _mm_blendv_epi8(big, minusOne, _mm_cmpgt_epi32(neutral, s)));
        }
        return c;
    }

    // The painted values (luma 0 and 4095, chroma 0) come back as black, white
    // and neutral: where every changed lane holds one, no product is needed.
    QV_SAMPLES_INLINE __m128i LumaOut(__m128i y, __m128i changed) const {
        const __m128i isWhite = _mm_cmpeq_epi32(y, v4095);
        const __m128i painted = _mm_or_si128(_mm_cmpeq_epi32(y, zero), isWhite);
        // testc is 1 when every changed lane holds 0 or 4095. Unchanged lanes get any value, since
        // the caller blends them away.
        if (_mm_testc_si128(painted, changed)) return _mm_blendv_epi8(black, white, isWhite);
        // Otherwise every lane takes the wide product, clamped to 0..maxSample for StoreSamples.
        return Clamp(lumaOut.Apply<false>(y));
    }
    QV_SAMPLES_INLINE __m128i ChromaOut(__m128i c, __m128i changed) const {
        const __m128i painted = _mm_cmpeq_epi32(c, zero);
        // Every changed lane holds 0, so neutral is returned.
        if (_mm_testc_si128(painted, changed)) return neutral;
        return Clamp(chromaOut.Apply<true>(c));
    }
    QV_SAMPLES_INLINE __m128i Clamp(__m128i v) const { return _mm_min_epi32(_mm_max_epi32(v, zero), max); }
};

// Four samples, zero-extended to 32 bits.
template <int Bytes>
QV_SAMPLES_INLINE __m128i LoadSamples(const uint8_t* p) {
    if constexpr (Bytes == 1) {
        int32_t four;
        // memcpy reads exactly four bytes without needing alignment.
        std::memcpy(&four, p, 4);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
    } else {
        // Reads eight bytes, four 16-bit samples.
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
}

// Four 32-bit lanes holding 0 .. 2^(8 Bytes) - 1, stored as samples.
template <int Bytes>
QV_SAMPLES_INLINE void StoreSamples(uint8_t* p, __m128i v) {
    if constexpr (Bytes == 1) {
        // Only the low byte of each lane is kept, so values must already be 0..255; memcpy writes
        // exactly four bytes.
        const int32_t four = _mm_cvtsi128_si32(_mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)));
        std::memcpy(p, &four, 4);
    } else {
        const __m128i pick = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
        // Keeps the low two bytes of each lane and writes eight bytes.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, pick));
    }
}

// Maps four samples of each plane and interleaves them into four Pixels, 24 bytes at pixels + i,
// per step.
template <int Bytes, bool Refine, bool NarrowIn>
void ToPixelsOf(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                Pixel* pixels) {
    const Maps<Refine, NarrowIn> m(maps);
    // p1 holds words y0..y3 cb0..cb3 and p2 cr0..cr3 twice; the four pixels
    // are the 16 bytes of a then the first 8 of b.
    const __m128i a1 = _mm_setr_epi8(0, 1, 8, 9, -1, -1, 2, 3, 10, 11, -1, -1, 4, 5, 12, 13);
    const __m128i a2 = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t i = 0;
    // Only whole blocks of four run here. Count 6 runs one block and leaves two; a count below 4
    // skips the loop.
    for (; i + 4 <= count; i += 4) {
        const __m128i vy = m.LumaIn(LoadSamples<Bytes>(y + i * Bytes));
        const __m128i vb = m.ChromaIn(LoadSamples<Bytes>(cb + i * Bytes));
        const __m128i vr = m.ChromaIn(LoadSamples<Bytes>(cr + i * Bytes));
        // Packing saturates to signed 16 bits: values outside -32768..32767 are clipped, while -1
        // passes through.
        const __m128i p1 = _mm_packs_epi32(vy, vb);
        const __m128i p2 = _mm_packs_epi32(vr, vr);
        auto* out = reinterpret_cast<uint8_t*>(pixels + i);
        // Sixteen bytes, then eight, give the 24 bytes of four pixels.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_shuffle_epi8(p1, a1), _mm_shuffle_epi8(p2, a2)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                         _mm_or_si128(_mm_shuffle_epi8(p1, b1), _mm_shuffle_epi8(p2, b2)));
    }
    // The remaining 0 to 3 samples take the plain LinearMap code.
    PlanesToPixelsPlain<Bytes>(maps, y + i * Bytes, cb + i * Bytes, cr + i * Bytes, count - i, pixels + i);
}

// Writes back only samples whose pixel value differs from what the current sample maps to, and
// returns the number of pixels changed in any plane.
template <int Bytes, bool Refine, bool NarrowIn>
size_t StoreChangedOf(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                      uint8_t* cr) {
    const Maps<Refine, NarrowIn> m(maps);
    // Four pixels as 16 bytes a and 8 bytes b; p1 gathers words y0..y3 cb0..cb3, p2 cr0..cr3.
    const __m128i y1 = _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1);
    const __m128i y2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 4, 5);
    const __m128i r1 = _mm_setr_epi8(4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i ones = _mm_set1_epi32(-1);
    size_t touched = 0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const auto* in = reinterpret_cast<const uint8_t*>(pixels + i);
        // The four pixels' 24 bytes: 0..15 into a and 16..23 into b.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i p1 = _mm_or_si128(_mm_shuffle_epi8(a, y1), _mm_shuffle_epi8(b, y2));
        const __m128i p2 = _mm_or_si128(_mm_shuffle_epi8(a, r1), _mm_shuffle_epi8(b, r2));
        // Sign extension keeps a stored -1 equal to Refine's -1.
        const __m128i py = _mm_cvtepi16_epi32(p1);
        // Shifting by eight bytes brings cb0..cb3 down to the low half.
        const __m128i pb = _mm_cvtepi16_epi32(_mm_srli_si128(p1, 8));
        const __m128i pr = _mm_cvtepi16_epi32(p2);

        const __m128i sy = LoadSamples<Bytes>(y + i * Bytes);
        const __m128i sb = LoadSamples<Bytes>(cb + i * Bytes);
        const __m128i sr = LoadSamples<Bytes>(cr + i * Bytes);
        // A lane is changed when remapping the current sample does not reproduce the pixel's
        // value; XOR with all ones inverts the equality mask.
        const __m128i cy = _mm_xor_si128(_mm_cmpeq_epi32(m.LumaIn(sy), py), ones);
        const __m128i cbm = _mm_xor_si128(_mm_cmpeq_epi32(m.ChromaIn(sb), pb), ones);
        const __m128i crm = _mm_xor_si128(_mm_cmpeq_epi32(m.ChromaIn(sr), pr), ones);
        const __m128i any = _mm_or_si128(cy, _mm_or_si128(cbm, crm));
        // If no lane of any plane changed, nothing is counted or written.
        if (_mm_testz_si128(any, any)) continue;
        // The set bits of the four-bit mask, from a table of sixteen nibbles (no
        // POPCNT before SSE4.2, nor the runtime library's count in a plug-in).
        touched += static_cast<size_t>(0x4332322132212110ull >> (4 * _mm_movemask_ps(_mm_castsi128_ps(any))) & 0xF);
        // The blend keeps loaded samples in unchanged lanes, so storing all four rewrites those
        // with their own value.
        if (!_mm_testz_si128(cy, cy)) StoreSamples<Bytes>(y + i * Bytes, _mm_blendv_epi8(sy, m.LumaOut(py, cy), cy));
        if (!_mm_testz_si128(cbm, cbm)) {
            StoreSamples<Bytes>(cb + i * Bytes, _mm_blendv_epi8(sb, m.ChromaOut(pb, cbm), cbm));
        }
        if (!_mm_testz_si128(crm, crm)) {
            StoreSamples<Bytes>(cr + i * Bytes, _mm_blendv_epi8(sr, m.ChromaOut(pr, crm), crm));
        }
    }
    // The last 0 to 3 pixels take the plain code, and its count is added to the total.
    return touched + PlanesStorePlain<Bytes>(maps, pixels + i, count - i, y + i * Bytes, cb + i * Bytes, cr + i * Bytes);
}

}  // namespace

template <int Bytes>
void ToPixelsSse41(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                  Pixel* pixels) {
    // ForMaps passes a tag whose kRefine and kNarrow pick the instantiation, so the loops contain
    // no runtime test of the map's kind.
    ForMaps(maps, [&](auto tag) {
        using Tag = decltype(tag);
        ToPixelsOf<Bytes, Tag::kRefine, Tag::kNarrow>(maps, y, cb, cr, count, pixels);
    });
}

template <int Bytes>
size_t StoreChangedSse41(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                        uint8_t* cr) {
    return ForMaps(maps, [&](auto tag) {
        using Tag = decltype(tag);
        return StoreChangedOf<Bytes, Tag::kRefine, Tag::kNarrow>(maps, pixels, count, y, cb, cr);
    });
}

// Only these four instantiations exist, for 8- and 16-bit samples, and they are built with this
// file's flags.
template void ToPixelsSse41<1>(const SampleMaps&, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Pixel*);
template void ToPixelsSse41<2>(const SampleMaps&, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Pixel*);
template size_t StoreChangedSse41<1>(const SampleMaps&, const Pixel*, size_t, uint8_t*, uint8_t*, uint8_t*);
template size_t StoreChangedSse41<2>(const SampleMaps&, const Pixel*, size_t, uint8_t*, uint8_t*, uint8_t*);

}  // namespace qv::x86
