// Eight samples of each plane per step, as two registers of four 32-bit
// lanes: LinearMap's 64-bit products two lanes at a time (widening multiply),
// pixels interleaved and split by the structure loads and stores.
#include <arm_neon.h>

#include "filter/machine.h"
#include "picture/arm/sample_planes_arm.h"

// Forces each helper inline into the loops that use it.
#define QV_SAMPLES_INLINE inline __attribute__((always_inline))

namespace qv::arm {
namespace {

// Eight 32-bit values, four in each half.
struct Lanes {
    int32x4_t lo, hi;
};

// A LinearMap broadcast to every lane. Apply clamps each value to [lo, hi], adds bias, reads the
// sum as unsigned, computes (u * mul + add) >> shift and adds offset. mul, add and shift64 serve
// the 64-bit path; mul32, add32 and shift32 serve the 32-bit one.
struct VectorMap {
    int32x4_t lo, hi, bias, offset;
    uint32x2_t mul;
    uint64x2_t add;
    uint32x4_t mul32, add32;
    int64x2_t shift64;  // negative: a right shift
    int32x4_t shift32;

    // Shifts are stored negated because vshlq shifts right for a negative count. add32 keeps only
    // the low 32 bits of add, and only the narrow path uses it.
    explicit VectorMap(const LinearMap& m)
        : lo(vdupq_n_s32(m.lo)),
          hi(vdupq_n_s32(m.hi)),
          bias(vdupq_n_s32(m.bias)),
          offset(vdupq_n_s32(m.offset)),
          mul(vdup_n_u32(m.mul)),
          add(vdupq_n_u64(m.add)),
          mul32(vdupq_n_u32(m.mul)),
          add32(vdupq_n_u32(static_cast<uint32_t>(m.add))),
          shift64(vdupq_n_s64(-static_cast<int64_t>(m.shift))),
          shift32(vdupq_n_s32(-static_cast<int32_t>(m.shift))) {}

    // Narrow: the map's products fit 32 bits (LinearMap::narrow).
    template <bool Narrow>
    QV_SAMPLES_INLINE int32x4_t Apply(int32x4_t x) const {
        // Clamping before the bias bounds every lane to the map's input range. The sum is then
        // treated as unsigned, so the multiply and the shift are unsigned as well.
        const uint32x4_t u = vreinterpretq_u32_s32(vaddq_s32(vminq_s32(vmaxq_s32(x, lo), hi), bias));
        if constexpr (Narrow) {
            // Narrow path: one 32-bit multiply-accumulate and one logical shift per lane. It is
            // exact only while u * mul + add stays below 2^32.
            const uint32x4_t q = vshlq_u32(vmlaq_u32(add32, u, mul32), shift32);
            return vaddq_s32(vreinterpretq_s32_u32(q), offset);
        }
        // Wide path: each half widens to two 64-bit products and is shifted in 64 bits. vmovn then
        // keeps the low 32 bits of each result before offset is added.
        const uint64x2_t low = vshlq_u64(vmlal_u32(add, vget_low_u32(u), mul), shift64);
        const uint64x2_t high = vshlq_u64(vmlal_u32(add, vget_high_u32(u), mul), shift64);
        return vaddq_s32(vreinterpretq_s32_u32(vcombine_u32(vmovn_u64(low), vmovn_u64(high))), offset);
    }
};

// SampleMaps in registers. Refine: depths above 12 bits, where several
// samples share a filter value and black, white and neutral keep theirs alone.
// NarrowIn: lumaIn and chromaIn are narrow (8 bits); chromaOut is narrow at
// every depth (its products stay below 12288 * 65535 + 2048).
template <bool Refine, bool NarrowIn>
struct Maps {
    // There is one map per direction and component. max bounds samples both ways, and black, white
    // and neutral are the sample codes that Refine protects.
    VectorMap lumaIn, chromaIn, lumaOut, chromaOut;
    int32x4_t max, black, white, neutral, zero;

    explicit Maps(const SampleMaps& m)
        : lumaIn(m.lumaIn),
          chromaIn(m.chromaIn),
          lumaOut(m.lumaOut),
          chromaOut(m.chromaOut),
          max(vdupq_n_s32(m.maxSample)),
          black(vdupq_n_s32(m.black)),
          white(vdupq_n_s32(m.white)),
          neutral(vdupq_n_s32(m.neutral)),
          zero(vdupq_n_s32(0)) {}

    // Samples above maxSample are clamped first. With Refine, samples below black give at most -1,
    // samples above white give at least 4096, and samples strictly between give 1..4094. So 0 and
    // 4095 can come only from black and white themselves.
    QV_SAMPLES_INLINE int32x4_t LumaIn(int32x4_t s) const {
        s = vminq_s32(s, max);
        int32x4_t y = lumaIn.Apply<NarrowIn>(s);
        if constexpr (Refine) {
            y = vbslq_s32(vcltq_s32(s, black), vminq_s32(y, vdupq_n_s32(-1)), y);
            y = vbslq_s32(vcgtq_s32(s, white), vmaxq_s32(y, vdupq_n_s32(4096)), y);
            const uint32x4_t inside = vandq_u32(vcgtq_s32(s, black), vcltq_s32(s, white));
            y = vbslq_s32(inside, vminq_s32(vmaxq_s32(y, vdupq_n_s32(1)), vdupq_n_s32(4094)), y);
        }
        return y;
    }

    // With Refine, a sample above neutral gives at least 1 and one below gives at most -1, so only
    // the neutral sample can give chroma 0.
    QV_SAMPLES_INLINE int32x4_t ChromaIn(int32x4_t s) const {
        s = vminq_s32(s, max);
        int32x4_t c = chromaIn.Apply<NarrowIn>(s);
        if constexpr (Refine) {
            c = vbslq_s32(vcgtq_s32(s, neutral), vmaxq_s32(c, vdupq_n_s32(1)), c);
            c = vbslq_s32(vcltq_s32(s, neutral), vminq_s32(c, vdupq_n_s32(-1)), c);
        }
        return c;
    }

    // Luma goes out through the 64-bit path at every depth and chroma through the 32-bit one. Both
    // end clamped to 0..maxSample.
    QV_SAMPLES_INLINE int32x4_t LumaOut(int32x4_t y) const { return Clamp(lumaOut.Apply<false>(y)); }
    QV_SAMPLES_INLINE int32x4_t ChromaOut(int32x4_t c) const { return Clamp(chromaOut.Apply<true>(c)); }
    QV_SAMPLES_INLINE int32x4_t Clamp(int32x4_t v) const { return vminq_s32(vmaxq_s32(v, zero), max); }
};

// Eight samples, zero-extended to 32 bits (two-byte samples little-endian).
template <int Bytes>
QV_SAMPLES_INLINE Lanes LoadSamples(const uint8_t* p) {
    // Reads exactly eight samples. That is 8 bytes when Bytes is 1, else 16 bytes reinterpreted as
    // 16-bit lanes in the machine's byte order.
    uint16x8_t w;
    if constexpr (Bytes == 1) {
        w = vmovl_u8(vld1_u8(p));
    } else {
        w = vreinterpretq_u16_u8(vld1q_u8(p));
    }
    return {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(w))), vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(w)))};
}

// Eight lanes holding 0 .. 2^(8 Bytes) - 1, stored as samples.
template <int Bytes>
QV_SAMPLES_INLINE void StoreSamples(uint8_t* p, Lanes v) {
    // vmovn truncates, so lanes must already hold valid samples. The Out maps clamp to
    // 0..maxSample, and unchanged lanes are the samples as read.
    const uint16x8_t w = vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(v.lo)), vmovn_u32(vreinterpretq_u32_s32(v.hi)));
    if constexpr (Bytes == 1) {
        vst1_u8(p, vmovn_u16(w));
    } else {
        vst1q_u8(p, vreinterpretq_u8_u16(w));
    }
}

// Saturates to int16, so a filter value beyond -32768..32767 is clamped rather than wrapped. Widen
// sign-extends back.
QV_SAMPLES_INLINE int16x8_t Narrow(Lanes v) { return vcombine_s16(vqmovn_s32(v.lo), vqmovn_s32(v.hi)); }
QV_SAMPLES_INLINE Lanes Widen(int16x8_t v) { return {vmovl_s16(vget_low_s16(v)), vmovl_s16(vget_high_s16(v))}; }

// Whole blocks of eight go through the vector maps, and the remaining 0..7 samples go through
// PlanesToPixelsPlain. For count 21, blocks start at 0 and 8, and the plain code takes 5 samples
// from 16. vst3q_s16 writes each pixel as three consecutive int16 values: y, cb, cr.
template <int Bytes, bool Refine, bool NarrowIn>
void ToPixelsOf(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                Pixel* pixels) {
    const Maps<Refine, NarrowIn> m(maps);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const Lanes sy = LoadSamples<Bytes>(y + i * Bytes), sb = LoadSamples<Bytes>(cb + i * Bytes),
                    sr = LoadSamples<Bytes>(cr + i * Bytes);
        int16x8x3_t p;
        p.val[0] = Narrow({m.LumaIn(sy.lo), m.LumaIn(sy.hi)});
        p.val[1] = Narrow({m.ChromaIn(sb.lo), m.ChromaIn(sb.hi)});
        p.val[2] = Narrow({m.ChromaIn(sr.lo), m.ChromaIn(sr.hi)});
        vst3q_s16(reinterpret_cast<int16_t*>(pixels + i), p);
    }
    PlanesToPixelsPlain<Bytes>(maps, y + i * Bytes, cb + i * Bytes, cr + i * Bytes, count - i, pixels + i);
}

// Recomputes the filter value each current sample gives and rewrites, through the Out maps, only
// samples whose pixel differs. Unchanged lanes are written back as read. Returns the number of
// pixels with any component changed, plain tail included.
template <int Bytes, bool Refine, bool NarrowIn>
size_t StoreChangedOf(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                      uint8_t* cr) {
    const Maps<Refine, NarrowIn> m(maps);
    size_t touched = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const int16x8x3_t p = vld3q_s16(reinterpret_cast<const int16_t*>(pixels + i));
        const Lanes py = Widen(p.val[0]), pb = Widen(p.val[1]), pr = Widen(p.val[2]);
        const Lanes sy = LoadSamples<Bytes>(y + i * Bytes), sb = LoadSamples<Bytes>(cb + i * Bytes),
                    sr = LoadSamples<Bytes>(cr + i * Bytes);
        // Lanes whose filter value differs from the one the sample gives.
        const uint32x4_t cyLo = vmvnq_u32(vceqq_s32(m.LumaIn(sy.lo), py.lo));
        const uint32x4_t cyHi = vmvnq_u32(vceqq_s32(m.LumaIn(sy.hi), py.hi));
        const uint32x4_t cbLo = vmvnq_u32(vceqq_s32(m.ChromaIn(sb.lo), pb.lo));
        const uint32x4_t cbHi = vmvnq_u32(vceqq_s32(m.ChromaIn(sb.hi), pb.hi));
        const uint32x4_t crLo = vmvnq_u32(vceqq_s32(m.ChromaIn(sr.lo), pr.lo));
        const uint32x4_t crHi = vmvnq_u32(vceqq_s32(m.ChromaIn(sr.hi), pr.hi));
        const uint32x4_t anyLo = vorrq_u32(cyLo, vorrq_u32(cbLo, crLo));
        const uint32x4_t anyHi = vorrq_u32(cyHi, vorrq_u32(cbHi, crHi));
        // Shifting each all-ones mask right by 31 leaves 1 per changed pixel. The two sums
        // therefore count 0..8 pixels, each pixel once however many of its components changed.
        const uint32_t changedLanes = vaddvq_u32(vshrq_n_u32(anyLo, 31)) + vaddvq_u32(vshrq_n_u32(anyHi, 31));
        // A block with no changed pixel leaves every plane unwritten.
        if (changedLanes == 0) continue;
        touched += changedLanes;
        // Each plane's eight samples are stored only if at least one of its lanes changed.
        if (vmaxvq_u32(vorrq_u32(cyLo, cyHi)) != 0) {
            StoreSamples<Bytes>(y + i * Bytes,
                                {vbslq_s32(cyLo, m.LumaOut(py.lo), sy.lo), vbslq_s32(cyHi, m.LumaOut(py.hi), sy.hi)});
        }
        if (vmaxvq_u32(vorrq_u32(cbLo, cbHi)) != 0) {
            StoreSamples<Bytes>(cb + i * Bytes, {vbslq_s32(cbLo, m.ChromaOut(pb.lo), sb.lo),
                                                 vbslq_s32(cbHi, m.ChromaOut(pb.hi), sb.hi)});
        }
        if (vmaxvq_u32(vorrq_u32(crLo, crHi)) != 0) {
            StoreSamples<Bytes>(cr + i * Bytes, {vbslq_s32(crLo, m.ChromaOut(pr.lo), sr.lo),
                                                 vbslq_s32(crHi, m.ChromaOut(pr.hi), sr.hi)});
        }
    }
    return touched + PlanesStorePlain<Bytes>(maps, pixels + i, count - i, y + i * Bytes, cb + i * Bytes, cr + i * Bytes);
}

}  // namespace

// ForMaps calls the lambda with a tag whose kRefine and kNarrow select the instantiation for these
// maps.
template <int Bytes>
void ToPixelsNeon(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                  Pixel* pixels) {
    ForMaps(maps, [&](auto tag) {
        using Tag = decltype(tag);
        ToPixelsOf<Bytes, Tag::kRefine, Tag::kNarrow>(maps, y, cb, cr, count, pixels);
    });
}

template <int Bytes>
size_t StoreChangedNeon(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                        uint8_t* cr) {
    return ForMaps(maps, [&](auto tag) {
        using Tag = decltype(tag);
        return StoreChangedOf<Bytes, Tag::kRefine, Tag::kNarrow>(maps, pixels, count, y, cb, cr);
    });
}

// Instantiated for one- and two-byte samples only.
template void ToPixelsNeon<1>(const SampleMaps&, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Pixel*);
template void ToPixelsNeon<2>(const SampleMaps&, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Pixel*);
template size_t StoreChangedNeon<1>(const SampleMaps&, const Pixel*, size_t, uint8_t*, uint8_t*, uint8_t*);
template size_t StoreChangedNeon<2>(const SampleMaps&, const Pixel*, size_t, uint8_t*, uint8_t*, uint8_t*);

}  // namespace qv::arm
