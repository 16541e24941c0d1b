/*
 * Each host callback turns the host's current slider and check-box arrays into Settings, then runs
 * the one static filter over the frame in place and reports 1.
 */
#include "plugin/process_frame.h"

namespace qv::plugin {

Filter staticFilter;

Settings SettingsFromHost(const int32_t* sliderValues, const int32_t* checkValues) {
    return SettingsFromArrays(sliderValues, checkValues);
}

}  // namespace qv::plugin

extern "C" int32_t QV_CDECL ProcessFrame(FilterTable* filter, FrameInfo* frame) {
    const qv::Settings settings = qv::plugin::SettingsFromHost(filter->sliderValues, filter->checkValues);
    qv::plugin::staticFilter.Run(settings, frame->pixels, frame->width, frame->height, frame->pitch);
    return 1;
}
