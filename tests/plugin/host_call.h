// Calls the DLL's callback as its host does: a filter record pointing at the
// host's own slider and check values, and a frame record.
#pragma once

#include <cstdint>

#include "plugin/host_records.h"
#include "plugin/process_frame.h"

namespace qvtest {

inline int32_t CallProcessFrame(const int32_t* sliders, const int32_t* checks, Pixel* pixels, int32_t width,
                                int32_t height, int32_t pitch) {
    FilterTable record{};
    record.sliderValues = sliders;
    record.checkValues = checks;
    FrameInfo frame{};
    frame.pixels = pixels;
    frame.width = width;
    frame.height = height;
    frame.pitch = pitch;
    return ProcessFrame(&record, &frame);
}

}  // namespace qvtest
