// One filter instance: its thresholds and the kernel chosen for it. Every
// face owns one per filter it shows its host (the DLL one static instance,
// frei0r one per f0r_construct, the page one), fills in Settings and runs
// frames through it.
#pragma once

#include <cstdint>

#include "filter/classify.h"
#include "filter/kernels.h"
#include "filter/parameters.h"
#include "filter/pixel.h"
#include "filter/threshold_table.h"

namespace qv {

// A zero-initialised Filter (static storage, Filter{}, or zeroed memory) is a
// valid one: thresholds never built, kernel chosen at the first Refresh. No
// constructor runs, so the DLL's static instance needs no start-up code.
//
// Refresh writes the instance; Apply only reads it, so frames (or strips of
// one frame) may be applied on several threads at once while no Refresh
// overlaps them.
class Filter {
public:
    // Rebuilds the thresholds when a slider differs from the last build, and
    // chooses the kernel if none is chosen yet. Returns whether it rebuilt.
    bool Refresh(const int32_t* sliders);

    // Whether the thresholds were built from these sliders.
    bool BuiltFrom(const int32_t* sliders) const { return qv::BuiltFrom(thresholds_, sliders); }

    // The frame filtered in place with settings' boxes and check mode, over the
    // thresholds as last refreshed (settings' sliders are not read here).
    void Apply(const Settings& settings, Pixel* pixels, int32_t width, int32_t height, int32_t pitch) const;

    // Refresh with settings' sliders, then Apply.
    void Run(const Settings& settings, Pixel* pixels, int32_t width, int32_t height, int32_t pitch) {
        Refresh(settings.sliders);
        Apply(settings, pixels, width, height, pitch);
    }

    // Runs this instance's frames with kernel from now on; false, changing
    // nothing, when it does not run here (KernelRuns).
    bool UseKernel(Kernel kernel);
    Kernel kernel() const;

    const ThresholdState& thresholds() const { return thresholds_; }

private:
    ThresholdState thresholds_;
    ClassifyKernelFn kernelFunction_;  // nullptr: not chosen yet
    Kernel kernel_;
};

}  // namespace qv
