// The exact 8-bit R'G'B' conversion's loops with NEON: eight pixels per step, the
// quotients settled in single precision where they can be (one fused
// multiply-add each way, as the x86 loops do), the rest left to the exact
// loop; and the store of colourless pixels. NEON is part of every aarch64 CPU.
#include <arm_neon.h>

#include "filter/machine.h"
#include "picture/rgb_exact.h"

namespace qv::arm {
namespace {

#define QV_RGBA_INLINE inline __attribute__((always_inline))

// floor(x * scale + 1/2) on four lanes, where single precision settles it
// (kMargin); lanes where it does not get a nonzero doubt. vfmaq_f32 is one
// fused multiply-add, rounded once in the FPCR's mode (to nearest: the caller
// checks); the conversions round to nearest whatever the mode.
QV_RGBA_INLINE int32x4_t Settle4(int32x4_t x, float scale, uint32x4_t& doubt) {
    const float32x4_t xf = vcvtq_f32_s32(x);
    const float32x4_t s = vdupq_n_f32(scale);
    const int32x4_t low = vcvtnq_s32_f32(vfmaq_f32(vdupq_n_f32(-kMargin), xf, s));
    const int32x4_t high = vcvtnq_s32_f32(vfmaq_f32(vdupq_n_f32(kMargin), xf, s));
    doubt = vorrq_u32(doubt, vreinterpretq_u32_s32(vsubq_s32(high, low)));
    return low;
}

template <const Fractions& F>
size_t Run(const uint8_t* rgba, size_t count, Pixel* pixels, uint16_t* doubtful) {
    using C = Conversion<F>;
    constexpr int16_t kr = F.kr, kb = F.kb, kg = C::kKg, eb = C::kEb, er = C::kEr;
    size_t doubts = 0;
    for (size_t i = 0; i < count; i += 8) {
        const uint8x8x4_t bytes = vld4_u8(rgba + 4 * i);
        const int16x8_t r = vreinterpretq_s16_u16(vmovl_u8(bytes.val[0]));
        const int16x8_t g = vreinterpretq_s16_u16(vmovl_u8(bytes.val[1]));
        const int16x8_t b = vreinterpretq_s16_u16(vmovl_u8(bytes.val[2]));
        int32x4_t y[2], cb[2], cr[2];
        uint32x4_t doubt[2] = {vdupq_n_u32(0), vdupq_n_u32(0)};
        for (int h = 0; h < 2; ++h) {
            const int16x4_t rh = h ? vget_high_s16(r) : vget_low_s16(r);
            const int16x4_t gh = h ? vget_high_s16(g) : vget_low_s16(g);
            const int16x4_t bh = h ? vget_high_s16(b) : vget_low_s16(b);
            // N = Kr r + Kg g + Kb b; D b - N = Eb b - Kr r - Kg g; D r - N = Er r - Kb b - Kg g.
            const int32x4_t n = vmlal_n_s16(vmlal_n_s16(vmull_n_s16(rh, kr), gh, kg), bh, kb);
            const int32x4_t dCb = vmlsl_n_s16(vmlsl_n_s16(vmull_n_s16(bh, eb), rh, kr), gh, kg);
            const int32x4_t dCr = vmlsl_n_s16(vmlsl_n_s16(vmull_n_s16(rh, er), bh, kb), gh, kg);
            y[h] = Settle4(n, C::kY.scale, doubt[h]);
            cb[h] = Settle4(dCb, C::kCb.scale, doubt[h]);
            cr[h] = Settle4(dCr, C::kCr.scale, doubt[h]);
        }
        if (vmaxvq_u32(vorrq_u32(doubt[0], doubt[1])) != 0) {
            uint32_t lanes[8];
            vst1q_u32(lanes, doubt[0]);
            vst1q_u32(lanes + 4, doubt[1]);
            for (int k = 0; k < 8; ++k) {
                if (lanes[k] != 0) doubtful[doubts++] = static_cast<uint16_t>(i + k);
            }
        }
        int16x8x3_t out;
        out.val[0] = vcombine_s16(vqmovn_s32(y[0]), vqmovn_s32(y[1]));
        out.val[1] = vcombine_s16(vqmovn_s32(cb[0]), vqmovn_s32(cb[1]));
        out.val[2] = vcombine_s16(vqmovn_s32(cr[0]), vqmovn_s32(cr[1]));
        vst3q_s16(reinterpret_cast<int16_t*>(pixels + i), out);
    }
    return doubts;
}

}  // namespace

size_t ConvertRunNeon(const uint8_t* rgba, size_t count, bool bt709, Pixel* pixels, uint16_t* doubtful) {
    return bt709 ? Run<kBt709>(rgba, count, pixels, doubtful) : Run<kBt601>(rgba, count, pixels, doubtful);
}

void StoreColourlessRunNeon(const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out) {
    for (size_t i = 0; i < count; i += 8) {
        const int16x8x3_t p = vld3q_s16(reinterpret_cast<const int16_t*>(pixels + i));
        const uint16x8_t y = vreinterpretq_u16_s16(p.val[0]);
        // Colourless with luma 0..4095: cb and cr zero, and y read unsigned at most 4095.
        const uint16x8_t plain = vandq_u16(vceqzq_s16(vorrq_s16(p.val[1], p.val[2])), vcleq_u16(y, vdupq_n_u16(4095)));
        // R' = G' = B' = round(255 y / 4095) = (4081 y + 32768) >> 16 for y in 0..4095,
        // as the x86 loops compute it (checked against StoreChangedRgb for every y).
        const uint32x4_t low = vmlal_n_u16(vdupq_n_u32(32768), vget_low_u16(y), 4081);
        const uint32x4_t high = vmlal_n_u16(vdupq_n_u32(32768), vget_high_u16(y), 4081);
        const uint8x8_t level = vmovn_u16(vcombine_u16(vshrn_n_u32(low, 16), vshrn_n_u32(high, 16)));
        const uint8x8_t take = vmovn_u16(plain);
        uint8x8x4_t words = vld4_u8(in + 4 * i);
        for (int k = 0; k < 3; ++k) words.val[k] = vbsl_u8(take, level, words.val[k]);
        vst4_u8(out + 4 * i, words);
    }
}

}  // namespace qv::arm
