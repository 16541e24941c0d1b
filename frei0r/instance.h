// One frei0r filter instance: its parameter values and its own threshold state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "filter/threshold_table.h"
#include "frei0r/parameters.h"

namespace qv::frei0r {

class Instance {
public:
    // Frames of width x height RGBA pixels, rows packed. Either may be zero.
    Instance(uint32_t width, uint32_t height);

    void SetParam(int index, double value);
    double GetParam(int index) const;  // the value last set, or the default

    // Filters in (width x height RGBA8888 pixels) into out; in may equal out.
    // Calls may overlap on several threads, each on its own in and out (a
    // host filtering strips of one frame at once): parameters are read once
    // per call, and the thresholds are rebuilt under an exclusive lock that
    // waits for calls still reading them.
    void Update(const uint8_t* in, uint8_t* out);

private:
    // Makes state_ match sliders and returns holding a shared lock on it.
    std::shared_lock<std::shared_mutex> ThresholdsFor(const int32_t* sliders);

    uint32_t width_, height_;
    mutable std::mutex paramsMutex_;
    double params_[kParamCount];
    std::shared_mutex stateMutex_;
    std::unique_ptr<ThresholdState> state_;  // 144 KB, most of an instance
};

}  // namespace qv::frei0r
