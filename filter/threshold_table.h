// Luminance-dependent gray thresholds, shaped by the three sliders.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr int kThresholdEntries = 4096;
inline constexpr int kMaxLuma = kThresholdEntries - 1;

// Entry i is the threshold for luminance i. Shared by every call; rebuilt by
// RefreshThresholdTable when the sliders change. Calls must not overlap.
extern int32_t ThresholdTable[kThresholdEntries];

// ThresholdTable as the 16-bit kernels read it, rebuilt together with it.
// Entry u is for the luminance whose 16 bits read as unsigned are u, so any
// int16 luminance indexes it directly; luminance outside 0..4095 takes the
// entry of the nearest end. Each entry is 1 - threshold, clamped to -32768..1:
// a pixel is not gray exactly when -max(|cb|, |cr|), which fits an int16 for
// every chroma (-32768 included), is less than its entry.
inline constexpr int kLumaCodes = 65536;
extern int16_t GrayLimitTable[kLumaCodes];

// Fills limits[0 .. kLumaCodes - 1] from the 4096 entries of table, as above.
void MakeGrayLimits(const int32_t* table, int16_t* limits);

// Fills table from curve, strength and tolerance. Exact for every int32 input:
// entries that do not fit an int32 saturate.
void BuildThresholdTable(int32_t curve, int32_t strength, int32_t tolerance,
                         int32_t (&table)[kThresholdEntries]);

// Rebuilds ThresholdTable if any of the three slider values differs from the
// ones it was last built from.
void RefreshThresholdTable(const int32_t* sliderValues);

// How often RefreshThresholdTable has rebuilt the table since load.
uint64_t ThresholdBuildCount();

}  // namespace qv
