// Whole frames through the filter: the one pipeline every face hands its
// host's buffers to. A face maps its host's values onto qv::Settings, says how
// its samples lie, and calls one function; the conversion to the filter's
// pixels, the check chart, the gray test, the store of what changed and the
// choice of kernels all happen here.
//
//   qv::FrameFilter* filter = qv::FrameFilter::Create();      // one per filter instance
//   qv::PlaneFrame frame{};                                   // a VapourSynth frame, 4:4:4
//   frame.format = {bitsPerSample, qv::Range::kLimited};
//   for (int p = 0; p < 3; ++p) {
//       frame.in[p] = vsapi->getReadPtr(src, p);   frame.inStride[p] = vsapi->getStride(src, p);
//       frame.out[p] = vsapi->getWritePtr(dst, p); frame.outStride[p] = vsapi->getStride(dst, p);
//   }
//   frame.region = {0, 0, width, height};
//   frame.picture = {width, height};
//   filter->FilterPlanes(settings, frame);   // false: no memory for the thresholds, out holds in
//
// Every entry point may be called on several threads at once, on one filter:
// the thresholds are an immutable table replaced whole when the sliders
// change (filter/shared_thresholds.h), and each call keeps the table it took.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/key.h"
#include "filter/parameters.h"
#include "filter/shared_thresholds.h"
#include "picture/colour.h"
#include "picture/kernel_set.h"
#include "picture/sample_maps.h"
#include "picture/sample_scale.h"

namespace qv {

// A rectangle of a picture, in the picture's coordinates: the part a call
// filters. The check chart covers the top-left min(width, height) square of
// the whole picture, so tiles and slices filtered apart get their own part
// of the same chart.
struct Region {
    int32_t left, top, width, height;
};

struct Extent {
    int32_t width, height;
};

// How packed R'G'B'(A) samples lie: bits 8 (bytes) or 16 (native uint16, full
// 0..65535); channels 3 or 4 samples per pixel; the channel of each colour
// (0, 1, 2 for RGB and RGBA; 2, 1, 0 for BGR and BGRA); the alpha channel or
// -1 (none, or padding). matrix relates R'G'B' to the filter's pixels.
struct RgbFormat {
    int bits;
    int channels;
    int red, green, blue;
    int alpha;
    Matrix matrix;
};

inline constexpr RgbFormat Rgba8(Matrix matrix) { return {8, 4, 0, 1, 2, 3, matrix}; }
inline constexpr RgbFormat Rgba16(Matrix matrix) { return {16, 4, 0, 1, 2, 3, matrix}; }

// What happens to alpha, for formats that have it: kept (kNone), or 0 where
// the filter judges the pixel gray (kGray), or where it does not (kAllButGray).
// The judgement is the one the mask shows (gray black, non-gray white), chart
// included in check mode. With a softness (filter/key.h, KeyAlpha) alpha
// rises over that many chroma steps past the threshold instead of jumping.
enum class AlphaKey : uint8_t { kNone, kGray, kAllButGray };

// One region of R'G'B'(A) samples. in and out point at the region's first
// sample, rows stride bytes apart (any stride, negative too); out may be in.
// Samples of out outside the region are not touched.
struct RgbFrame {
    RgbFormat format;
    const void* in;
    ptrdiff_t inStride;
    void* out;
    ptrdiff_t outStride;
    Region region;
    Extent picture;
    AlphaKey key;
    int32_t keySoftness;  // 0 .. kMaxKeySoftness (filter/key.h); 0: the two-level key
};

// One region of three Y'CbCr planes, 4:4:4 (each plane region.width x
// region.height samples), one byte per sample at 8 bits and two native-endian
// bytes at 9 to 16. in[p] and out[p] point at the region's first sample of
// plane p (0 Y', 1 Cb, 2 Cr), rows inStride[p] and outStride[p] bytes apart;
// out may be in.
struct PlaneFormat {
    int bitDepth;  // 8 .. 16
    Range range;
};

struct PlaneFrame {
    PlaneFormat format;
    const uint8_t* in[3];
    ptrdiff_t inStride[3];
    uint8_t* out[3];
    ptrdiff_t outStride[3];
    Region region;
    Extent picture;
};

// One region of R'G'B'(A) planes, one plane per colour: bits 8 (bytes) or 16
// (native uint16, full 0..65535). in[p] and out[p] point at the region's
// first sample of plane p (0 R', 1 G', 2 B', 3 alpha), rows inStride[p] and
// outStride[p] bytes apart, each plane its own stride; out may be in. Alpha
// is there when in[3] and out[3] both are (nullptr: none), and is kept or
// keyed as in RgbFrame. matrix relates R'G'B' to the filter's pixels.
struct RgbPlaneFormat {
    int bits;
    Matrix matrix;
};

struct RgbPlaneFrame {
    RgbPlaneFormat format;
    const uint8_t* in[4];
    ptrdiff_t inStride[4];
    uint8_t* out[4];
    ptrdiff_t outStride[4];
    Region region;
    Extent picture;
    AlphaKey key;
    int32_t keySoftness;  // as in RgbFrame
};

// The work of one call cut into bands of whole rows, for a caller that runs
// them on its own threads: Bands() of them, each run once by RunBand(i), in
// any order and on any thread, while the job lives. Made by
// FrameFilter::Prepare*, which takes the thresholds the bands read.
class FrameJob {
public:
    FrameJob() = default;
    FrameJob(FrameJob&&) noexcept;
    FrameJob& operator=(FrameJob&&) noexcept;
    ~FrameJob();

    // false when no thresholds could be had (no memory): then the job copies
    // in to out in its bands, so the frame passes unchanged.
    bool ok() const { return ok_; }
    int Bands() const { return bands_; }
    void RunBand(int band) const;
    // Every band on the calling thread, or spread over threads (at most
    // `threads`, the calling one among them) the core starts for the call.
    void Run(int threads = 1) const;

private:
    friend class FrameFilter;
    const class FrameFilter* filter_ = nullptr;
    // Set for the jobs that only convert (FrameFilter::Prepare*ToPixels, *FromPixels).
    Pixel* toPixels_ = nullptr;
    const Pixel* fromPixels_ = nullptr;
    ptrdiff_t pixelStride_ = 0;
    ThresholdsRef thresholds_;
    Settings settings_{};
    bool ok_ = false;
    bool planes_ = false;
    bool filtering_ = false;  // false: the bands only copy in to out
    RgbFrame rgb_{};
    PlaneFrame yuv_{};
    SampleMaps maps_{};
    int bands_ = 0;
    int32_t bandRows_ = 0;
    bool rgbPlanes_ = false;
    RgbPlaneFrame rgbp_{};
};

// One filter instance for faces that convert pictures: its thresholds, shared
// by every call, and its kernels, chosen once from the CPU flags.
class FrameFilter {
public:
    // nullptr when there is no memory. Memory from malloc; no exceptions.
    static FrameFilter* Create(uint32_t cpuFlags = CpuFlags());
    static void Destroy(FrameFilter* filter);

    // The region filtered with settings: in check mode the chart's part in
    // it first, then every pixel judged and recoloured; only samples whose
    // filter value changed are written back (alpha never, but by the key).
    // Returns false, with out holding in, when the thresholds could not be
    // built (no memory).
    bool FilterRgb(const Settings& settings, const RgbFrame& frame, int threads = 1) const;
    bool FilterPlanes(const Settings& settings, const PlaneFrame& frame, int threads = 1) const;
    bool FilterRgbPlanes(const Settings& settings, const RgbPlaneFrame& frame, int threads = 1) const;

    // The same as jobs, for a caller that runs the bands on its threads.
    FrameJob PrepareRgb(const Settings& settings, const RgbFrame& frame) const;
    FrameJob PreparePlanes(const Settings& settings, const PlaneFrame& frame) const;
    FrameJob PrepareRgbPlanes(const Settings& settings, const RgbPlaneFrame& frame) const;

    // For a host whose pixels go through a filter of its own (qv-gray drives
    // a plug-in): jobs that only convert, with no settings. ToPixels: the
    // region's samples (in) into pixels, row r of the region at
    // pixels + r * pixelStride. FromPixels: out = in, but with the samples of
    // every pixel that differs from what in converts to converted back (alpha
    // kept); out may be in. The formats are those of FilterRgb and
    // FilterPlanes; ok() is false for others, and such a job does nothing.
    FrameJob PrepareRgbToPixels(const RgbFrame& frame, Pixel* pixels, ptrdiff_t pixelStride) const;
    FrameJob PrepareRgbFromPixels(const RgbFrame& frame, const Pixel* pixels, ptrdiff_t pixelStride) const;
    FrameJob PreparePlanesToPixels(const PlaneFrame& frame, Pixel* pixels, ptrdiff_t pixelStride) const;
    FrameJob PreparePlanesFromPixels(const PlaneFrame& frame, const Pixel* pixels, ptrdiff_t pixelStride) const;

    // The thresholds for sliders, for faces that read them (the OBS effect's
    // tables); empty when there is no memory.
    ThresholdsRef Thresholds(const int32_t* sliders) const { return thresholds_.For(sliders); }

    const KernelSet& kernels() const { return kernels_; }
    // Runs this filter's frames with set from now on (tests and benchmarks
    // pick each kernel); not while frames run.
    void UseKernels(const KernelSet& set) { kernels_ = set; }
    // Tables built so far.
    uint64_t builds() const { return thresholds_.builds(); }

private:
    friend class FrameJob;
    FrameFilter() = default;
    // A job over region's bands, with the thresholds when they are to be read.
    FrameJob Plan(const Settings& settings, const Region& region, bool thresholds) const;
    void RunRgbBand(const FrameJob& job, int band) const;
    void RunPlaneBand(const FrameJob& job, int band) const;
    void RunPixelBand(const FrameJob& job, int32_t row0, int32_t row1) const;  // frame_pixels.cpp

    mutable SharedThresholds thresholds_;
    KernelSet kernels_;
};

// Whether settings can change any pixel: with every box off a frame passes
// unchanged (and is not even converted).
inline bool ChangesPixels(const Settings& settings) {
    return settings.checkMode || !settings.recolour.TouchesNothing();
}

}  // namespace qv
