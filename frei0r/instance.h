// One frei0r filter instance: its parameter values and its own core filter.
#pragma once

#include <cstdint>

#include "filter/instance.h"
#include "frei0r/lock.h"
#include "frei0r/mapping.h"

namespace qv::frei0r {

// Made by Create and ended by Destroy. It links against the C library only:
// memory comes from malloc, locks are the system's (lock.h).
class Instance {
public:
    // Frames of width x height RGBA pixels, rows packed. Either may be zero.
    // nullptr when there is no memory for it.
    static Instance* Create(uint32_t width, uint32_t height);
    static void Destroy(Instance* instance);

    void SetParam(int index, double value);
    double GetParam(int index) const;  // the value last set, or the default

    // Filters in (width x height RGBA8888 pixels) into out; in may equal out.
    // Check mode needs two frame-sized buffers; where they cannot be had, the
    // frame passes unchanged. Calls may overlap on several threads, each on
    // its own in and out (a host filtering strips of one frame at once):
    // parameters are read once per call, and the thresholds are rebuilt under
    // an exclusive lock that waits for calls still reading them.
    void Update(const uint8_t* in, uint8_t* out);

private:
    Instance(uint32_t width, uint32_t height, Filter* filter);
    ~Instance();

    // Makes filter_ match sliders and returns holding its lock shared.
    void LockThresholdsFor(const int32_t* sliders);

    uint32_t width_, height_;
    mutable Mutex paramsMutex_;
    double params_[kParamCount];
    RwLock stateLock_;
    Filter* filter_;  // 144 KB, most of an instance; zero-filled until first built
};

}  // namespace qv::frei0r
