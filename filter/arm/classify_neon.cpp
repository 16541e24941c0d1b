// NEON kernel: eight pixels (48 bytes) per step. The structure load splits
// them into a y, a cb and a cr register; all eight are judged with one
// comparison against their limits (looked up one by one with the luminance
// read straight from memory), and the structure store writes them back.
#include <arm_neon.h>

#include "filter/arm/classify_arm.h"

namespace qv::arm {
namespace {

#define QV_ALWAYS_INLINE inline __attribute__((always_inline))

// The limits of the eight pixels at p, one lane each.
QV_ALWAYS_INLINE int16x8_t Limits(const Pixel* p, const int16_t* limits) {
    int16x8_t l = vdupq_n_s16(0);
    l = vld1q_lane_s16(limits + static_cast<uint16_t>(p[0].y), l, 0);
    l = vld1q_lane_s16(limits + static_cast<uint16_t>(p[1].y), l, 1);
    l = vld1q_lane_s16(limits + static_cast<uint16_t>(p[2].y), l, 2);
    l = vld1q_lane_s16(limits + static_cast<uint16_t>(p[3].y), l, 3);
    l = vld1q_lane_s16(limits + static_cast<uint16_t>(p[4].y), l, 4);
    l = vld1q_lane_s16(limits + static_cast<uint16_t>(p[5].y), l, 5);
    l = vld1q_lane_s16(limits + static_cast<uint16_t>(p[6].y), l, 6);
    l = vld1q_lane_s16(limits + static_cast<uint16_t>(p[7].y), l, 7);
    return l;
}

template <GrayAction kGray, bool kWhite>
QV_ALWAYS_INLINE void Eight(Pixel* p, const int16_t* limits) {
    int16x8x3_t v = vld3q_s16(reinterpret_cast<const int16_t*>(p));
    // min(v, -v) is -|v|, exact in int16 (-32768 negates to itself); the
    // smaller of the two is minus the larger magnitude.
    const int16x8_t negMagnitude =
        vminq_s16(vminq_s16(v.val[1], vnegq_s16(v.val[1])), vminq_s16(v.val[2], vnegq_s16(v.val[2])));
    const uint16x8_t nonGray = vcgtq_s16(Limits(p, limits), negMagnitude);

    const int16x8_t zero = vdupq_n_s16(0);
    // Gray pixels first: black, or stripped of their colour.
    if constexpr (kGray == GrayAction::kBlack) {
        v.val[0] = vbslq_s16(nonGray, v.val[0], zero);
    }
    if constexpr (kGray != GrayAction::kKeep) {
        v.val[1] = vbslq_s16(nonGray, v.val[1], zero);
        v.val[2] = vbslq_s16(nonGray, v.val[2], zero);
    }
    // Then the others, white.
    if constexpr (kWhite) {
        v.val[0] = vbslq_s16(nonGray, vdupq_n_s16(kWhiteLuma), v.val[0]);
        v.val[1] = vbslq_s16(nonGray, zero, v.val[1]);
        v.val[2] = vbslq_s16(nonGray, zero, v.val[2]);
    }
    vst3q_s16(reinterpret_cast<int16_t*>(p), v);
}

template <GrayAction kGray, bool kWhite>
void Row(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    const int16_t* const limits = thresholds.limits;  // in a register: the stores could alias thresholds
    int32_t c = 0;
    for (; width - c >= 8; c += 8) Eight<kGray, kWhite>(row + c, limits);
    if (c < width) ClassifyRowReference(row + c, width - c, thresholds.table, action);
}

}  // namespace

void ClassifyRowNeon(Pixel* row, int32_t width, const Thresholds& thresholds, Recolour action) {
    ForAction(action, [&](auto tag) {
        using Tag = decltype(tag);
        Row<Tag::kGray, Tag::kWhite>(row, width, thresholds, action);
    });
}

}  // namespace qv::arm
