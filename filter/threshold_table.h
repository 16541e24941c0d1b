// Luminance-dependent gray thresholds, shaped by the three sliders.
#pragma once

#include <cstdint>

#include "filter/parameters.h"

namespace qv {

inline constexpr int kThresholdEntries = 4096;
inline constexpr int kMaxLuma = kThresholdEntries - 1;

// The limits table is indexed by a luminance's 16 bits read as unsigned.
inline constexpr int kLumaCodes = 65536;

// The slider value a state that was never built counts as built from: outside
// every slider's range, so the first refresh always builds.
inline constexpr int32_t kUnbuiltSlider = -9999;

// Everything the gray test reads, owned by its caller: one per filter instance.
// A zero-initialised state (static storage, or value-initialised with {}) has
// never been built and holds no table yet. Refreshing writes it; frames only
// read it, so frames may share one state on several threads as long as no
// refresh overlaps them.
struct ThresholdState {
    // The sliders the table was last built from, each stored as its
    // difference from kUnbuiltSlider (modulo 2^32), so that zero means
    // kUnbuiltSlider and a zeroed state needs no constructor.
    uint32_t builtFrom[kSliderCount];
    uint64_t builds;  // rebuilds since the state was zeroed
    // Entry i is the threshold for luminance i.
    int32_t table[kThresholdEntries];
    // The table as the 16-bit kernels read it (MakeGrayLimits): entry u is for
    // the luminance whose 16 bits read as unsigned are u, so any int16
    // luminance indexes it directly; luminance outside 0..4095 takes the entry
    // of the nearest end. Each entry is 1 - threshold, clamped to -32768..1: a
    // pixel is not gray exactly when -max(|cb|, |cr|), which fits an int16 for
    // every chroma (-32768 included), is less than its entry.
    int16_t limits[kLumaCodes];
};

// Rebuilds state's table and limits if any of the kSliderCount slider values
// differs from the ones it was last built from. Returns whether it rebuilt.
bool RefreshThresholds(ThresholdState& state, const int32_t* sliderValues);

// Whether state was last built from these sliders.
bool BuiltFrom(const ThresholdState& state, const int32_t* sliderValues);

// The slider k (by SliderIndex) state was last built from; kUnbuiltSlider
// before the first build.
int32_t BuiltSlider(const ThresholdState& state, int k);

// Fills limits[0 .. kLumaCodes - 1] from the 4096 entries of table, as above.
void MakeGrayLimits(const int32_t* table, int16_t* limits);

// Fills table from the sliders (by SliderIndex): the threshold formula. Exact
// for every int32 input: entries that do not fit an int32 saturate. Safe on
// any thread.
void BuildThresholdTable(const int32_t* sliderValues, int32_t (&table)[kThresholdEntries]);

// The same from curve, strength and tolerance, for tests that name them; any
// later slider at its default.
inline void BuildThresholdTable(int32_t curve, int32_t strength, int32_t tolerance,
                                int32_t (&table)[kThresholdEntries]) {
    int32_t sliders[kSliderCount];
    for (int k = 0; k < kSliderCount; ++k) sliders[k] = kParameters[k].defaultValue;
    sliders[kCurve] = curve;
    sliders[kStrength] = strength;
    sliders[kTolerance] = tolerance;
    BuildThresholdTable(sliders, table);
}

// The thresholds in both forms the row kernels read: table, 4096 int32
// entries as built, and limits, kLumaCodes entries made from them by
// MakeGrayLimits.
struct Thresholds {
    const int32_t* table;
    const int16_t* limits;
};

inline Thresholds ThresholdsOf(const ThresholdState& state) { return {state.table, state.limits}; }

}  // namespace qv
