/*
 * Writes a keyed PNG. It first builds a four-channel copy of the input, copying it or widening it
 * with opaque alpha. The core's FrameFilter then computes alpha over that copy in place, from the
 * session's settings and the key options. The plug-in filters the original rows through
 * PngRowFilter, and Merge copies their R'G'B' into the copy over the core's colours, keeping its
 * alpha. Order matters: the core must key the copy before the plug-in changes rows, and Merge must
 * run after both.
 */
#include "tools/key.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "picture/frame.h"
#include "tools/convert.h"
#include "tools/work_pool.h"

namespace qvtool {

namespace {

// Releases a core filter through FrameFilter::Destroy when the holder goes out of scope.
struct FilterDeleter {
    void operator()(qv::FrameFilter* f) const { qv::FrameFilter::Destroy(f); }
};

// Copies the first three samples of each pixel from colours (three or four channels) into the
// four-channel keyed buffer, leaving each alpha sample as it is. keyed is const, but its buffer is
// still writable through get().
template <class Sample>
void Merge(const PngRows& colours, const PngRows& keyed) {
    const size_t pixels = size_t{colours.width} * colours.height;
    const auto* from = reinterpret_cast<const Sample*>(colours.bytes.get());
    auto* to = reinterpret_cast<Sample*>(keyed.bytes.get());
    const auto channels = static_cast<size_t>(colours.channels);
    for (size_t i = 0; i < pixels; ++i) std::memcpy(to + 4 * i, from + channels * i, 3 * sizeof(Sample));
}

template <class Sample>
void Widen(const PngRows& rows, const PngRows& keyed) {
    const size_t pixels = size_t{rows.width} * rows.height;
    const auto* from = reinterpret_cast<const Sample*>(rows.bytes.get());
    auto* to = reinterpret_cast<Sample*>(keyed.bytes.get());
    // Opaque is the top sample value for the depth: 255 for 8-bit samples and 65535 for 16-bit
    // samples.
    constexpr Sample kOpaque = sizeof(Sample) == 1 ? 0xFF : 0xFFFF;
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(to + 4 * i, from + 3 * i, 3 * sizeof(Sample));
        to[4 * i + 3] = kOpaque;
    }
}

}  // namespace

void WriteKeyedPng(Session& session, const ApplyOptions& o, PngRows& rows, std::FILE* out, const std::string& outName,
                   WorkPool* pool) {
    // SettingsFromArrays reads the filter's full count of sliders and boxes from these arrays, so
    // shorter arrays are refused.
    if (session.sliders.size() < qv::kSliderCount || session.checks.size() < qv::kCheckCount) {
        throw std::runtime_error("--key needs a plug-in with the filter's sliders and boxes");
    }
    // Bytes per sample: depth 8 gives 1 and depth 16 gives 2.
    const int bytes = rows.bitDepth / 8;
    PngRows keyed;
    keyed.width = rows.width;
    keyed.height = rows.height;
    keyed.channels = 4;
    keyed.bitDepth = rows.bitDepth;
    keyed.chunks = rows.chunks;
    keyed.bytes.reset(static_cast<uint8_t*>(std::malloc(keyed.RowBytes() * keyed.height + 1)));
    if (!keyed.bytes) throw std::bad_alloc();
    if (rows.channels == 4) {
        // Four-channel input already has the keyed layout, so it is copied whole, alpha included.
        std::memcpy(keyed.bytes.get(), rows.bytes.get(), keyed.RowBytes() * keyed.height);
    } else if (bytes == 1) {
        Widen<uint8_t>(rows, keyed);
    } else {
        Widen<uint16_t>(rows, keyed);
    }

    // Alpha from the core, over the picture as it came.
    const std::unique_ptr<qv::FrameFilter, FilterDeleter> core(qv::FrameFilter::Create());
    if (!core) throw std::bad_alloc();
    const qv::Settings settings = qv::SettingsFromArrays(session.sliders.data(), session.checks.data());
    const auto width = static_cast<int32_t>(rows.width), height = static_cast<int32_t>(rows.height);
    qv::RgbFrame frame{};
    frame.format = {rows.bitDepth, 4, 0, 1, 2, 3, o.matrix};
    frame.in = frame.out = keyed.bytes.get();
    frame.inStride = frame.outStride = static_cast<ptrdiff_t>(keyed.RowBytes());
    frame.region = {0, 0, width, height};
    frame.picture = {width, height};
    frame.key = o.key;
    frame.keySoftness = o.keySoftness;
    const int threads = o.threads > 0 ? o.threads : DefaultThreads();
    // A false result from FilterRgb is reported as memory exhaustion.
    if (!core->FilterRgb(settings, frame, threads)) throw std::bad_alloc();

    // The colours from the plug-in, as without the key.
    PngRowFilter filter(session, o.matrix, rows, pool);
    filter.Rows(rows.height);
    if (bytes == 1) {
        Merge<uint8_t>(rows, keyed);
    } else {
        Merge<uint16_t>(rows, keyed);
    }

    // The writer is given all rows at once, then finished.
    PngRowWriter writer(out, outName, keyed, false, pool);
    writer.RowsReady(keyed.height);
    writer.Finish();
}

}  // namespace qvtool
