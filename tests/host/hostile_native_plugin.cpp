// Native plug-ins that misbehave, for qv-gray's hostile plug-in test: the
// build makes one library per value of QV_HOSTILE (see tests/CMakeLists.txt).
//   1 wild table:         GetFilterTable returns pointers into nowhere
//   2 null write:         a sound table whose callback writes to address 0
//   3 constructor exits:  loading it ends the process with status 0
//   4 constructor loops:  loading it never returns, using processor time
#include <unistd.h>

#include "plugin/host_records.h"

namespace {

const char* const kSliderLabels[] = {"curve", "strength", "tolerance"};
const int32_t kSliderDefaults[] = {50, 50, 10};
const int32_t kSliderMinimums[] = {0, 0, -500};
const int32_t kSliderMaximums[] = {100, 100, 500};
const char* const kCheckLabels[] = {"non-gray white", "make gray", "gray black", "check mode"};
const int32_t kCheckDefaults[] = {0, 0, 0, 0};

int32_t WriteToNull(FilterTable*, FrameInfo*) {
    *static_cast<volatile int32_t*>(nullptr) = 1;
    return 1;
}

FilterTable MakeTable() {
    FilterTable t{};
    t.name = "hostile";
    t.information = "a plug-in that misbehaves";
    t.sliderCount = 3;
    t.sliderLabels = kSliderLabels;
    t.sliderDefaults = kSliderDefaults;
    t.sliderMinimums = kSliderMinimums;
    t.sliderMaximums = kSliderMaximums;
    t.checkCount = 4;
    t.checkLabels = kCheckLabels;
    t.checkDefaults = kCheckDefaults;
    t.processFrame = WriteToNull;
#if QV_HOSTILE == 1
    t.name = reinterpret_cast<const char*>(uintptr_t{0x10});
    t.sliderLabels = reinterpret_cast<const char* const*>(uintptr_t{0xdead0000});
#endif
    return t;
}

FilterTable table = MakeTable();

#if QV_HOSTILE == 3
__attribute__((constructor)) void EndTheProcess() { _exit(0); }
#elif QV_HOSTILE == 4
__attribute__((constructor)) void Spin() {
    for (;;) asm volatile("");
}
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) FilterTable* GetFilterTable() { return &table; }
