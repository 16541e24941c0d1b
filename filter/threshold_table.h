// Luminance-dependent gray thresholds, shaped by the three sliders.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr int kThresholdEntries = 4096;
inline constexpr int kMaxLuma = kThresholdEntries - 1;

// Entry i is the threshold for luminance i. Shared by every call; rebuilt by
// RefreshThresholdTable when the sliders change. Calls must not overlap.
extern int32_t ThresholdTable[kThresholdEntries];

// ThresholdTable narrowed for 16-bit kernels, rebuilt together with it: every
// entry clamped to 0..kNarrowThresholdCeiling. A chroma magnitude is 0..32768,
// so "magnitude < entry" has the same result for the clamped entry.
extern uint16_t NarrowThresholdTable[kThresholdEntries];
inline constexpr int32_t kNarrowThresholdCeiling = 32769;

// narrow[i] = table[i] clamped to 0..kNarrowThresholdCeiling, for all 4096 entries.
void NarrowThresholds(const int32_t* table, uint16_t* narrow);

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
