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
    const int32_t s = softness < 0 ? 0 : (softness > kMaxKeySoftness ? kMaxKeySoftness : softness);
    // Thresholds beyond +-2^16 judge every chroma (0 .. 32768) alike, whatever the softness.
    const int32_t t = threshold < -65536 ? -65536 : (threshold > 65536 ? 65536 : threshold);
    const int32_t distance = keepGray ? t - chroma : chroma - t + 1;
    if (distance <= 0) return 0;
    if (distance > s) return alpha;  // kept = s + 1: the formula gives alpha
    return static_cast<uint32_t>((2 * alpha * static_cast<uint32_t>(distance) + s + 1) / (2 * static_cast<uint32_t>(s + 1)));
}

// KeyAlpha with its division as a multiplication, for loops over many
// pixels (no branch, no divide). x = 2 alpha kept + s + 1 stays below 2^27,
// and with d = 2 (s + 1) <= 1002 and m = ceil(2^40 / d), x m / 2^40 exceeds
// x / d by less than x / 2^40 < 2^-13 < 1 / d, less than the distance from
// x / d up to the next integer when x / d is not one: the floor is the same.
struct KeySteps {
    int32_t steps;       // s + 1
    uint64_t reciprocal;  // ceil(2^40 / (2 (s + 1)))
};

constexpr KeySteps KeyStepsOf(int32_t softness) {
    const int32_t steps = (softness < 0 ? 0 : (softness > kMaxKeySoftness ? kMaxKeySoftness : softness)) + 1;
    const auto d = static_cast<uint64_t>(2 * steps);
    return {steps, ((uint64_t{1} << 40) + d - 1) / d};
}

constexpr uint32_t KeyAlphaBySteps(int32_t threshold, int32_t chroma, bool keepGray, const KeySteps& k,
                                   uint32_t alpha) {
    const int32_t t = threshold < -65536 ? -65536 : (threshold > 65536 ? 65536 : threshold);
    const int32_t distance = keepGray ? t - chroma : chroma - t + 1;
    const int32_t kept = distance < 0 ? 0 : (distance > k.steps ? k.steps : distance);
    const uint64_t x = 2 * uint64_t{alpha} * static_cast<uint32_t>(kept) + static_cast<uint32_t>(k.steps);
    return static_cast<uint32_t>((x * k.reciprocal) >> 40);
}

}  // namespace qv
