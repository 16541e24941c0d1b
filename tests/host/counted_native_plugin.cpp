// Native plug-ins whose tables have other counts than the filter's, for the
// stand-in host's tests: the build makes one library per QV_COUNTED case (see
// tests/CMakeLists.txt).
//   1 five sliders, six boxes: the filter's three and four, then two of each more
//   2 two sliders, two boxes:  the filter's first two of each
//   3 swapped:                 three sliders, strength first, then curve
//   4 none:                    no slider, no box
//   5 too many:                65 sliders
// The callback writes the values the host passed into the first row: pixel i
// gets slider i in y, then pixel sliders + j gets box j; nothing else.
#include <cstdint>

#include "plugin/host_records.h"

namespace {

#if QV_COUNTED == 1
constexpr int kSliders = 5, kChecks = 6;
const char* const kSliderLabels[] = {"\x83\x4A\x81\x5B\x83\x75", "\x8B\xAD\x82\xB3", "\x8B\x96\x97\x65", "extra 1", "extra 2"};
const int32_t kSliderDefaults[] = {50, 50, 10, 3, 9};
const int32_t kSliderMinimums[] = {0, 0, -500, -7, 0};
const int32_t kSliderMaximums[] = {100, 100, 500, 7, 9};
const char* const kCheckLabels[] = {"\x8A\x44\x90\x46\x88\xC8\x8A\x4F\x94\x92", "\x8A\x44\x90\x46\x89\xBB",
                                    "\x8A\x44\x90\x46\x95\x94\x95\xAA\x8D\x95", "\x8A\x6D\x94\x46\x83\x82\x81\x5B\x83\x68",
                                    "extra box 1", "extra box 2"};
const int32_t kCheckDefaults[] = {0, 0, 0, 0, 1, 0};
#elif QV_COUNTED == 2
constexpr int kSliders = 2, kChecks = 2;
const char* const kSliderLabels[] = {"\x83\x4A\x81\x5B\x83\x75", "\x8B\xAD\x82\xB3"};
const int32_t kSliderDefaults[] = {50, 50};
const int32_t kSliderMinimums[] = {0, 0};
const int32_t kSliderMaximums[] = {100, 100};
const char* const kCheckLabels[] = {"\x8A\x44\x90\x46\x88\xC8\x8A\x4F\x94\x92", "\x8A\x44\x90\x46\x89\xBB"};
const int32_t kCheckDefaults[] = {0, 0};
#elif QV_COUNTED == 3
constexpr int kSliders = 3, kChecks = 4;
const char* const kSliderLabels[] = {"\x8B\xAD\x82\xB3", "\x83\x4A\x81\x5B\x83\x75", "\x8B\x96\x97\x65"};
const int32_t kSliderDefaults[] = {50, 50, 10};
const int32_t kSliderMinimums[] = {0, 0, -500};
const int32_t kSliderMaximums[] = {100, 100, 500};
const char* const kCheckLabels[] = {"\x8A\x44\x90\x46\x88\xC8\x8A\x4F\x94\x92", "\x8A\x44\x90\x46\x89\xBB",
                                    "\x8A\x44\x90\x46\x95\x94\x95\xAA\x8D\x95", "\x8A\x6D\x94\x46\x83\x82\x81\x5B\x83\x68"};
const int32_t kCheckDefaults[] = {0, 0, 0, 0};
#elif QV_COUNTED == 4
constexpr int kSliders = 0, kChecks = 0;
const char* const* const kSliderLabels = nullptr;
const int32_t* const kSliderDefaults = nullptr;
const int32_t* const kSliderMinimums = nullptr;
const int32_t* const kSliderMaximums = nullptr;
const char* const* const kCheckLabels = nullptr;
const int32_t* const kCheckDefaults = nullptr;
#elif QV_COUNTED == 5
constexpr int kSliders = 65, kChecks = 0;
const char* const kSliderLabels[kSliders] = {"x"};
const int32_t kSliderDefaults[kSliders] = {};
const int32_t kSliderMinimums[kSliders] = {};
const int32_t kSliderMaximums[kSliders] = {};
const char* const* const kCheckLabels = nullptr;
const int32_t* const kCheckDefaults = nullptr;
#endif

int32_t WriteValues(FilterTable* filter, FrameInfo* frame) {
    for (int i = 0; i < kSliders && i < frame->width; ++i) frame->pixels[i].y = static_cast<int16_t>(filter->sliderValues[i]);
    for (int j = 0; j < kChecks && kSliders + j < frame->width; ++j) {
        frame->pixels[kSliders + j].y = static_cast<int16_t>(filter->checkValues[j]);
    }
    return 1;
}

FilterTable MakeTable() {
    FilterTable t{};
    t.name = "counted";
    t.information = "a table with other counts";
    t.sliderCount = kSliders;
    t.sliderLabels = kSliderLabels;
    t.sliderDefaults = kSliderDefaults;
    t.sliderMinimums = kSliderMinimums;
    t.sliderMaximums = kSliderMaximums;
    t.checkCount = kChecks;
    t.checkLabels = kCheckLabels;
    t.checkDefaults = kCheckDefaults;
    t.processFrame = WriteValues;
    return t;
}

FilterTable table = MakeTable();

}  // namespace

extern "C" __attribute__((visibility("default"))) FilterTable* GetFilterTable() { return &table; }
