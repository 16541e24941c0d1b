#include "frei0r/instance.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filter/classify_kernels.h"
#include "frei0r/rgba.h"

namespace qv::frei0r {

Instance::Instance(uint32_t width, uint32_t height)
    : width_(width), height_(height), state_(std::make_unique<ThresholdState>()) {
    for (int i = 0; i < kParamCount; ++i) params_[i] = kParams[i].defaultValue;
}

void Instance::SetParam(int index, double value) {
    if (index < 0 || index >= kParamCount) return;
    std::lock_guard lock(paramsMutex_);
    params_[index] = value;
}

double Instance::GetParam(int index) const {
    if (index < 0 || index >= kParamCount) return 0;
    std::lock_guard lock(paramsMutex_);
    return params_[index];
}

std::shared_lock<std::shared_mutex> Instance::ThresholdsFor(const int32_t* sliders) {
    // Mapped sliders lie in their ranges, never at kUnbuiltSlider, so a fresh state is never current.
    const auto current = [&] {
        for (int k = 0; k < kSliderCount; ++k) {
            if (BuiltSlider(*state_, k) != sliders[k]) return false;
        }
        return true;
    };
    std::shared_lock reader(stateMutex_);
    while (!current()) {
        reader.unlock();
        {
            std::unique_lock writer(stateMutex_);
            RefreshThresholds(*state_, sliders);
        }
        reader.lock();
    }
    return reader;
}

void Instance::Update(const uint8_t* in, uint8_t* out) {
    Settings settings;
    {
        std::lock_guard lock(paramsMutex_);
        settings = SettingsFrom(params_);
    }
    const size_t count = static_cast<size_t>(width_) * height_;
    const Recolour action = RecolourFromChecks(settings.checks);
    const bool checkMode = settings.checks[kCheckMode] == 1;
    if (action.TouchesNothing() && !checkMode) {
        if (out != in) std::memcpy(out, in, count * 4);
        return;
    }
    const auto reader = ThresholdsFor(settings.sliders);
    if (checkMode) {
        // The chart spans the frame's rows: the whole frame at once.
        std::vector<Pixel> before(count), after(count);
        RgbaToPixels(in, count, settings.matrix, before.data());
        after = before;
        FilterFrame(*state_, after.data(), static_cast<int32_t>(width_), static_cast<int32_t>(height_),
                    static_cast<int32_t>(width_), action, true);
        StoreChangedRgba(before.data(), after.data(), count, settings.matrix, in, out);
        return;
    }
    // Every pixel is judged on its own: the frame goes through in runs of
    // pixels that stay in the cache, as one-row frames. Outside check mode the
    // filter leaves a pixel as converted or makes it colourless (black, white,
    // or stripped of its colour), so the store needs no copy of the run as it was.
    constexpr size_t kRun = 1024;
    Pixel pixels[kRun];
    for (size_t at = 0; at < count; at += kRun) {
        const size_t n = std::min(kRun, count - at);
        RgbaToPixels(in + 4 * at, n, settings.matrix, pixels);
        FilterFrame(*state_, pixels, static_cast<int32_t>(n), 1, static_cast<int32_t>(n), action, false);
        StoreColourlessRgba(pixels, n, settings.matrix, in + 4 * at, out + 4 * at);
    }
}

}  // namespace qv::frei0r
