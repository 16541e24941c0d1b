/*
 * Implements SampleScale's four mappings with 64-bit integer arithmetic and round-half-up
 * division, plus ScaleFor's depth check. The to-filter mappings keep black, white and neutral
 * alone on their filter values; the from-filter mappings clamp to 0 .. maxSample.
 */
#include "picture/sample_scale.h"

#include <algorithm>
#include <stdexcept>

namespace qv {
namespace {

// num / den rounded to nearest, halves upwards; den > 0.
int64_t RoundDiv(int64_t num, int64_t den) {
    // Computes floor((2 num + den) / (2 den)); since C++ division truncates toward zero, an
    // inexact negative quotient steps down one. Example: num -3, den 4 gives twice -2 and q 0,
    // corrected to -1.
    const int64_t twice = 2 * num + den;
    const int64_t q = twice / (2 * den);
    return (twice % (2 * den) != 0 && twice < 0) ? q - 1 : q;  // floor
}

int32_t ClampSample(int64_t v, int32_t maxSample) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, maxSample));
}

}  // namespace

SampleScale ScaleFor(int bitDepth, Range range) {
    if (bitDepth < 8 || bitDepth > 16) throw std::invalid_argument("sample depth must be 8 .. 16 bits");
    return ScaleOfDepth(bitDepth, range);
}

int16_t SampleScale::LumaToFilter(int32_t sample) const {
    int64_t y = RoundDiv(static_cast<int64_t>(sample - black) * 4095, white - black);
    if (sample < black) {
        y = std::min<int64_t>(y, -1);
    } else if (sample > white) {
        y = std::max<int64_t>(y, 4096);
    } else if (sample != black && sample != white) {
        y = std::clamp<int64_t>(y, 1, 4094);
    }
    return static_cast<int16_t>(y);
}

int16_t SampleScale::ChromaToFilter(int32_t sample) const {
    int64_t c = RoundDiv(static_cast<int64_t>(sample - neutral) * 4096, chromaSpan);
    // Only neutral keeps chroma 0: an off-neutral sample whose quotient rounds to 0 is pushed to
    // +1 or -1.
    if (c == 0 && sample != neutral) c = sample > neutral ? 1 : -1;
    return static_cast<int16_t>(c);
}

int32_t SampleScale::LumaFromFilter(int16_t y) const {
    return ClampSample(black + RoundDiv(static_cast<int64_t>(y) * (white - black), 4095), maxSample);
}

int32_t SampleScale::ChromaFromFilter(int16_t c) const {
    return ClampSample(neutral + RoundDiv(static_cast<int64_t>(c) * chromaSpan, 4096), maxSample);
}

}  // namespace qv
