// One frei0r filter instance: its parameter values and its own core filter.
#pragma once

#include <cstdint>

#include "frei0r/lock.h"
#include "frei0r/mapping.h"
#include "picture/frame.h"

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
    // Where the thresholds cannot be had (no memory) the frame passes
    // unchanged. Calls may overlap on several threads, each on its own in and
    // out (a host filtering strips of one frame at once): parameters are read
    // once per call, and the core's filter shares its thresholds safely.
    void Update(const uint8_t* in, uint8_t* out);

private:
    Instance(uint32_t width, uint32_t height, FrameFilter* filter);
    ~Instance();

    uint32_t width_, height_;
    mutable Mutex paramsMutex_;
    double params_[kParamCount];
    FrameFilter* filter_;
};

}  // namespace qv::frei0r
