// Between a YCbCr format's integer samples and the filter's scale.
//
// Filter scale: luma 0 is black and 4095 white; chroma 0 is neutral and
// +-2048 is the edge of the colour range (Pb, Pr = +-0.5). For n-bit samples:
//
//   limited range  black B = 16 << (n-8), white W = 235 << (n-8),
//                  neutral N = 128 << (n-8), chroma span S = 224 << (n-8)
//   full range     B = 0, W = 2^n - 1, N = 2^(n-1), S = 2^n - 1
//
//   y = round((Y - B) * 4095 / (W - B))     Y = B + round(y * (W - B) / 4095)
//   c = round((C - N) * 4096 / S)           C = N + round(c * S / 4096)
//
// round() takes halves upwards; samples are clamped to 0 .. 2^n - 1 on the
// way back. Samples outside B..W keep their distance (footroom and headroom
// map below 0 and above 4095). One refinement keeps the painted values
// unambiguous where several samples share a filter value (depths above 12
// bits): only black maps to 0, only white to 4095 and only neutral to chroma
// 0; a sample just beside them takes the next value inwards or outwards.
//
// Up to 12 bits each step of a sample is at least one step of the filter
// scale, so the mapping is injective and the way back its exact inverse.
#pragma once

#include <cstdint>

namespace qv {

enum class Range { kLimited, kFull };

struct SampleScale {
    int32_t black, white;  // luma samples of filter luma 0 and 4095
    int32_t neutral;       // chroma sample of filter chroma 0
    int32_t chromaSpan;    // chroma samples for filter chroma 4096
    int32_t maxSample;     // 2^n - 1

    int16_t LumaToFilter(int32_t sample) const;
    int16_t ChromaToFilter(int32_t sample) const;
    int32_t LumaFromFilter(int16_t y) const;
    int32_t ChromaFromFilter(int16_t c) const;
};

// bitDepth 8 .. 16; throws std::invalid_argument for others.
SampleScale ScaleFor(int bitDepth, Range range);

// The same for a depth known to be 8 .. 16.
constexpr SampleScale ScaleOfDepth(int bitDepth, Range range) {
    const int shift = bitDepth - 8;
    const int32_t maxSample = (1 << bitDepth) - 1;
    if (range == Range::kLimited) return {16 << shift, 235 << shift, 128 << shift, 224 << shift, maxSample};
    return {0, maxSample, 1 << (bitDepth - 1), maxSample, maxSample};
}

}  // namespace qv
