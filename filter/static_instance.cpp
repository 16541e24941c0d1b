// The library's one static threshold state and the host's callback over it.
// Only the host-facing library links this file: every other face owns its states.
#include "filter/classify_kernels.h"
#include "filter/frame_processing.h"
#include "filter/threshold_table.h"

namespace qv {

// Zero-initialised, so it lives in uninitialised data and needs no constructor.
ThresholdState StaticThresholdState;
int32_t (&ThresholdTable)[kThresholdEntries] = StaticThresholdState.table;
int16_t (&GrayLimitTable)[kLumaCodes] = StaticThresholdState.limits;

void RefreshThresholdTable(const int32_t* sliderValues) { RefreshThresholds(StaticThresholdState, sliderValues); }

uint64_t ThresholdBuildCount() { return StaticThresholdState.builds; }

}  // namespace qv

extern "C" int32_t QV_CDECL ProcessFrame(FilterTable* filter, FrameInfo* frame) {
    qv::RefreshThresholdTable(filter->sliderValues);
    const int32_t* checks = filter->checkValues;
    qv::FilterFrame(qv::StaticThresholdState, frame->pixels, frame->width, frame->height, frame->pitch,
                    qv::RecolourFromChecks(checks), checks[qv::kCheckMode] == 1, qv::ActiveKernelFunction());
    return 1;
}
