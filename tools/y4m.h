// YUV4MPEG2 streams, the format ffmpeg pipes (-f yuv4mpegpipe).
//
// A stream is one header line, "YUV4MPEG2" and space-separated tagged
// parameters (W width, H height, C colour space, X extensions, ...), then
// frames: a line "FRAME" with optional parameters, and the planes Y, Cb, Cr
// (and A for C444alpha) at full resolution, one byte per sample for 8 bits
// and two little-endian bytes for deeper samples. Accepted colour spaces: 444,
// 444alpha, 444p9, 444p10, 444p12, 444p14, 444p16; range from XCOLORRANGE
// (LIMITED when absent). Header and frame lines are kept byte for byte so that
// a stream written back is identical wherever the samples are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <utility>
#include <vector>

#include "picture/sample_scale.h"

namespace qvtool {

using qv::Range;
using qv::SampleScale;
using qv::ScaleFor;


struct Y4mFormat {
    int32_t width = 0;
    int32_t height = 0;
    int bitDepth = 8;
    bool alpha = false;  // a fourth plane, passed through
    Range range = Range::kLimited;
    std::string header;  // the header line as read, with its newline

    int BytesPerSample() const { return bitDepth > 8 ? 2 : 1; }
    size_t PlaneSamples() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    size_t FrameBytes() const { return PlaneSamples() * BytesPerSample() * (alpha ? 4 : 3); }
};

// Leaves the elements a vector grows by uninitialised: a frame's bytes are
// read over them at once, and zeroing them first would cost as much again.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct Y4mFrame {
    std::string header;  // "FRAME..." with its newline
    std::vector<uint8_t, UninitialisedAllocator<uint8_t>> data;  // the planes, FrameBytes() long
};

// Parses a header line (without or with its newline); throws std::runtime_error naming the problem.
Y4mFormat ParseY4mHeader(std::string_view line);

// Makes format use range and its header name it: an XCOLORRANGE tag is
// rewritten in place; one is added only for full range (none means limited).
void SetY4mRange(Y4mFormat& format, Range range);

class Y4mReader {
public:
    // Reads the header; throws std::runtime_error naming the problem.
    Y4mReader(std::FILE* in, std::string name);

    const Y4mFormat& format() const { return format_; }

    // Reads the next frame into frame. Returns false at the end of a stream
    // that ends between frames; throws std::runtime_error on a malformed or
    // truncated frame.
    bool ReadFrame(Y4mFrame& frame);

    int64_t framesRead() const { return frames_; }

    // True when the input is a regular file, whose frames are there to be read at once.
    bool fromFile() const;

private:
    std::optional<std::string> ReadLine(const char* what);

    std::FILE* in_;
    std::string name_;
    Y4mFormat format_;
    int64_t frames_ = 0;
};

class Y4mWriter {
public:
    // Writes format.header; throws std::runtime_error on a write error.
    Y4mWriter(std::FILE* out, std::string name, const Y4mFormat& format);

    // Writes one frame and flushes it to the output.
    void WriteFrame(const Y4mFrame& frame);

private:
    void Write(const void* bytes, size_t size);

    std::FILE* out_;
    std::string name_;
    size_t frameBytes_;
};

// Sample i of plane p (0 Y, 1 Cb, 2 Cr, 3 A).
inline int32_t GetSample(const Y4mFormat& f, const uint8_t* data, int plane, size_t i) {
    if (f.bitDepth == 8) return data[plane * f.PlaneSamples() + i];
    const uint8_t* p = data + 2 * (plane * f.PlaneSamples() + i);
    return p[0] | (p[1] << 8);
}

inline void SetSample(const Y4mFormat& f, uint8_t* data, int plane, size_t i, int32_t value) {
    if (f.bitDepth == 8) {
        data[plane * f.PlaneSamples() + i] = static_cast<uint8_t>(value);
        return;
    }
    uint8_t* p = data + 2 * (plane * f.PlaneSamples() + i);
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace qvtool
