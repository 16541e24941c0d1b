// The host's per-frame callback over the library's one filter instance.
#pragma once

#include <cstdint>

#include "filter/instance.h"
#include "filter/parameters.h"
#include "plugin/host_records.h"

namespace qv::plugin {

// The library's one instance, static and zeroed (filter/instance.h): it sits
// in uninitialised data and needs no constructor. Calls on it must not overlap.
extern Filter staticFilter;

// The settings the host's arrays stand for: sliders as they are, and a box
// on only when its value is exactly 1.
Settings SettingsFromHost(const int32_t* sliderValues, const int32_t* checkValues);

}  // namespace qv::plugin

extern "C" {
// Refreshes the thresholds from filter->sliderValues, paints the chart in
// check mode, then judges and recolours every pixel of the frame. Returns 1 on
// every call. Calls must not overlap.
int32_t QV_CDECL ProcessFrame(FilterTable* filter, FrameInfo* frame);
}
