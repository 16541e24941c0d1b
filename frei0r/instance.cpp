/*
 * Carries one frei0r instance from Create to Destroy: malloc'd storage built with placement new,
 * parameter doubles guarded by a mutex, and a FrameFilter it owns. Update copies the parameters
 * into Settings and a Matrix under that mutex, then hands the whole packed RGBA frame to the
 * filter with the lock released.
 */
#include "frei0r/instance.h"

#include <cstdlib>
#include <new>

namespace qv::frei0r {
namespace {

// Holds the mutex for one scope, so every return path unlocks it; copying is deleted so each lock
// is released exactly once.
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
    FrameFilter* filter = FrameFilter::Create();
    void* memory = std::malloc(sizeof(Instance));
    // Either failure undoes the other, so a half-made instance is never returned.
    if (!filter || !memory) {
        FrameFilter::Destroy(filter);
        std::free(memory);
        return nullptr;
    }
    return new (memory) Instance(width, height, filter);
}

void Instance::Destroy(Instance* instance) {
    if (!instance) return;
    // The object was built by placement new over malloc'd bytes, so it is ended by hand and its
    // memory returned with free.
    instance->~Instance();
    std::free(instance);
}

Instance::Instance(uint32_t width, uint32_t height, FrameFilter* filter)
    : width_(width), height_(height), filter_(filter) {
    for (int i = 0; i < kParamCount; ++i) params_[i] = DefaultDouble(i);
}

Instance::~Instance() {
    FrameFilter::Destroy(filter_);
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

void Instance::Update(const uint8_t* in, uint8_t* out) {
    Settings settings;
    Matrix matrix;
    {
        // Settings and matrix come from one snapshot, so a SetParam on another thread cannot mix
        // old and new values.
        MutexGuard lock(paramsMutex_);
        settings = SettingsFrom(params_);
        matrix = MatrixFrom(params_);
    }
    const auto width = static_cast<int32_t>(width_), height = static_cast<int32_t>(height_);
    // Formed in ptrdiff_t because a width above INT32_MAX / 4 would overflow int32 when multiplied
    // by 4; width 640 gives 2560.
    const ptrdiff_t stride = ptrdiff_t{width} * 4;
    RgbFrame frame{};
    frame.format = Rgba8(matrix);
    frame.in = in;
    frame.inStride = stride;
    frame.out = out;
    frame.outStride = stride;
    frame.region = {0, 0, width, height};
    frame.picture = {width, height};
    filter_->FilterRgb(settings, frame);
}

}  // namespace qv::frei0r
