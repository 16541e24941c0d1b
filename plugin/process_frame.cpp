#include "plugin/process_frame.h"

namespace qv::plugin {

Filter staticFilter;

Settings SettingsFromHost(const int32_t* sliderValues, const int32_t* checkValues) {
    const auto on = [checkValues](int check) { return checkValues[check] == 1; };
    Settings settings{};
    for (int k = 0; k < kSliderCount; ++k) settings.sliders[k] = sliderValues[k];
    settings.recolour = RecolourFromBoxes(on(kNonGrayWhite), on(kMakeGray), on(kGrayBlack));
    settings.checkMode = on(kCheckMode);
    return settings;
}

}  // namespace qv::plugin

extern "C" int32_t QV_CDECL ProcessFrame(FilterTable* filter, FrameInfo* frame) {
    const qv::Settings settings = qv::plugin::SettingsFromHost(filter->sliderValues, filter->checkValues);
    qv::plugin::staticFilter.Run(settings, frame->pixels, frame->width, frame->height, frame->pitch);
    return 1;
}
