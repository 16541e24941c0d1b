/*
 * Turns a script's arguments into the core's Settings and manages the FrameFilter of one function
 * call. Every row is range-checked against kParameters before any Settings field is written, so a
 * rejected call leaves settings untouched. StartCall builds the thresholds once, and if that fails
 * it releases the filter so the Call holds null.
 */
#include "scripting/face.h"

#include <cstdio>
#include <cstring>

namespace qv::scripting {

int MatrixFromName(const char* name) {
    if (!name) return -1;
    char lower[8] = {};
    for (int i = 0; name[i]; ++i) {
        // A sixth character is refused before it is stored, so the zeroed 8-byte buffer always
        // keeps its NUL; "BT7091" returns -1.
        if (i == 5) return -1;
        const char c = name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (std::strcmp(lower, "bt601") == 0) return 0;
    if (std::strcmp(lower, "bt709") == 0) return 1;
    return -1;
}

bool MatrixArgument(int row, const char* given, Arguments& arguments, char* error, size_t errorSize) {
    const int matrix = MatrixFromName(given);
    if (matrix < 0) {
        // %.40s caps the echoed text, so a long argument cannot push the argument's name and
        // choices out of the message.
        std::snprintf(error, errorSize, "%s must be \"bt601\" or \"bt709\", not \"%.40s\"", ArgumentName(row).s,
                      given ? given : "");
        return false;
    }
    arguments.given[row] = true;
    arguments.value[row] = matrix;
    return true;
}

bool SettingsFrom(const Arguments& arguments, Settings& settings, char* error, size_t errorSize) {
    // Values are compared as int64_t before the narrowing below, so a script value beyond int32_t
    // is reported rather than wrapped.
    int64_t values[kParamCount];
    for (int row = 0; row < kParamCount; ++row) {
        const Parameter& p = kParameters[row];
        values[row] = arguments.given[row] ? arguments.value[row] : p.defaultValue;
        if (values[row] < p.minimum || values[row] > p.maximum) {
            if (p.kind == ParamKind::kSlider) {
                std::snprintf(error, errorSize, "%s must be in %d .. %d, not %lld", ArgumentName(row).s,
                              static_cast<int>(p.minimum), static_cast<int>(p.maximum),
                              static_cast<long long>(values[row]));
            } else {
                std::snprintf(error, errorSize, "%s must be 0 or 1, not %lld", ArgumentName(row).s,
                              static_cast<long long>(values[row]));
            }
            return false;
        }
    }
    for (int k = 0; k < kSliderCount; ++k) settings.sliders[k] = static_cast<int32_t>(values[k]);
    // Any nonzero value counts as on; the range check above has already held the boxes to their
    // table range.
    const auto on = [&values](int check) { return values[kFirstCheckParam + check] != 0; };
    settings.recolour = RecolourFromBoxes(on(kNonGrayWhite), on(kMakeGray), on(kGrayBlack));
    settings.checkMode = on(kCheckMode);
    settings.matrix = values[kBt709Param] != 0 ? Matrix::kBt709 : Matrix::kBt601;
    return true;
}

bool StartCall(Call& call, const Settings& settings) {
    call.settings = settings;
    call.frames = FrameFilter::Create();
    // If the thresholds cannot be built, EndCall sets frames back to null, so the return below
    // reports the failure.
    if (call.frames && !call.frames->Thresholds(settings.sliders)) EndCall(call);
    return call.frames != nullptr;
}

void EndCall(Call& call) {
    FrameFilter::Destroy(call.frames);
    call.frames = nullptr;
}

}  // namespace qv::scripting
