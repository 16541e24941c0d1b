// The key's alpha: how much of a pixel a key keeps, from the pixel's distance
// to its threshold. One rule for every face that keys (docs/core.md, "The key").
#pragma once

#include <cstdint>

namespace qv {

// Softness in the filter's chroma steps (the threshold's unit): 0 is the
// two-level key; s > 0 lets alpha rise over s + 1 steps past the threshold.
inline constexpr int32_t kMaxKeySoftness = 500;

// The alpha a keyed pixel keeps, of alpha (0 .. 65535). chroma is
// max(|cb|, |cr|) and threshold the table's entry at the pixel's luma, so the
// pixel is gray exactly when chroma < threshold. keepGray: the gray pixels are
// the ones kept (the others keyed out); else the gray ones are keyed out.
//
//   distance = threshold - chroma       (keepGray: 1 and more for a gray pixel)
//            = chroma - threshold + 1   (else: 1 and more for a non-gray pixel)
//   kept     = clamp(distance, 0, s + 1)
//   alpha'   = floor((2 * alpha * kept + s + 1) / (2 * (s + 1)))   alpha * kept / (s + 1), nearest, halves up
//
// Softness 0 gives alpha for a kept pixel and 0 for a keyed one; a keyed
// pixel is 0 at every softness. Softness outside 0 .. kMaxKeySoftness is
// taken as the nearest end.
constexpr uint32_t KeyAlpha(int32_t threshold, int32_t chroma, bool keepGray, int32_t softness, uint32_t alpha) {
    const int64_t s = softness < 0 ? 0 : (softness > kMaxKeySoftness ? kMaxKeySoftness : softness);
    const int64_t distance = keepGray ? int64_t{threshold} - chroma : int64_t{chroma} - threshold + 1;
    const int64_t kept = distance < 0 ? 0 : (distance > s + 1 ? s + 1 : distance);
    return static_cast<uint32_t>((2 * int64_t{alpha} * kept + s + 1) / (2 * (s + 1)));
}

}  // namespace qv
