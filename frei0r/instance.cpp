#include "frei0r/instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "picture/rgb.h"

namespace qv::frei0r {
namespace {

class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexGuard() { mutex_.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace

Instance* Instance::Create(uint32_t width, uint32_t height) {
    // A zero-filled filter has never been built: calloc gives one.
    auto* state = static_cast<Filter*>(std::calloc(1, sizeof(Filter)));
    void* memory = std::malloc(sizeof(Instance));
    if (!state || !memory) {
        std::free(state);
        std::free(memory);
        return nullptr;
    }
    return new (memory) Instance(width, height, state);
}

void Instance::Destroy(Instance* instance) {
    if (!instance) return;
    instance->~Instance();
    std::free(instance);
}

Instance::Instance(uint32_t width, uint32_t height, Filter* filter)
    : width_(width), height_(height), filter_(filter) {
    for (int i = 0; i < kParamCount; ++i) params_[i] = DefaultDouble(i);
}

Instance::~Instance() {
    std::free(filter_);
}

void Instance::SetParam(int index, double value) {
    if (index < 0 || index >= kParamCount) return;
    MutexGuard lock(paramsMutex_);
    params_[index] = value;
}

double Instance::GetParam(int index) const {
    if (index < 0 || index >= kParamCount) return 0;
    MutexGuard lock(paramsMutex_);
    return params_[index];
}

void Instance::LockThresholdsFor(const int32_t* sliders) {
    // Mapped sliders lie in their ranges, never at kUnbuiltSlider, so a fresh filter is never current.
    stateLock_.LockShared();
    while (!filter_->BuiltFrom(sliders)) {
        stateLock_.UnlockShared();
        stateLock_.Lock();
        filter_->Refresh(sliders);
        stateLock_.Unlock();
        stateLock_.LockShared();
    }
}

void Instance::Update(const uint8_t* in, uint8_t* out) {
    Settings settings;
    {
        MutexGuard lock(paramsMutex_);
        settings = SettingsFrom(params_);
    }
    const size_t count = static_cast<size_t>(width_) * height_;
    if (settings.recolour.TouchesNothing() && !settings.checkMode) {
        if (out != in) std::memcpy(out, in, count * 4);
        return;
    }
    LockThresholdsFor(settings.sliders);
    struct Unlock {
        RwLock& lock;
        ~Unlock() { lock.UnlockShared(); }
    } unlock{stateLock_};
    if (settings.checkMode) {
        // The chart spans the frame's rows: the whole frame at once.
        const PixelBuffer beforeBuffer = AllocatePixels(count), afterBuffer = AllocatePixels(count);
        Pixel* before = beforeBuffer.get();
        Pixel* after = afterBuffer.get();
        if (!before || !after) {
            if (out != in) std::memcpy(out, in, count * 4);
            return;
        }
        RgbToPixels(in, count, 4, 255, settings.matrix, before);
        std::memcpy(after, before, count * sizeof(Pixel));
        filter_->Apply(settings, after, static_cast<int32_t>(width_), static_cast<int32_t>(height_),
                       static_cast<int32_t>(width_));
        StoreChangedRgba8(before, after, count, settings.matrix, in, out);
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
        RgbToPixels(in + 4 * at, n, 4, 255, settings.matrix, pixels);
        filter_->Apply(settings, pixels, static_cast<int32_t>(n), 1, static_cast<int32_t>(n));
        StoreColourlessRgba8(pixels, n, settings.matrix, in + 4 * at, out + 4 * at);
    }
}

}  // namespace qv::frei0r
