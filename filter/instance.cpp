/*
 * Refresh picks the best kernel on a zero-initialised instance's first call, then rebuilds
 * thresholds; Apply passes both to FilterFrame.
 */
#include "filter/instance.h"

#include "filter/frame.h"

namespace qv {

bool Filter::Refresh(const int32_t* sliders) {
    // After this line kernelFunction_ is set, since the reference kernel is always built and needs
    // no CPU flags.
    if (kernelFunction_ == nullptr) UseKernel(BestKernel());
    return RefreshThresholds(thresholds_, sliders);
}

void Filter::Apply(const Settings& settings, Pixel* pixels, int32_t width, int32_t height, int32_t pitch) const {
    FilterFrame(thresholds_, pixels, width, height, pitch, settings.recolour, settings.checkMode, kernelFunction_);
}

bool Filter::UseKernel(Kernel kernel) {
    if (!KernelRuns(kernel)) return false;
    kernel_ = kernel;
    kernelFunction_ = KernelFunction(kernel);
    return true;
}

// Before any kernel is chosen, reports the one the first Refresh would pick.
Kernel Filter::kernel() const { return kernelFunction_ ? kernel_ : BestKernel(); }

}  // namespace qv
