/*
 * Filters a frame's region in bands of rows, split over system threads. FrameFilter's Prepare
 * calls build a FrameJob holding the frame, the settings, a thresholds reference and the band
 * layout. Run hands out band indices through a shared atomic counter. Each band is copied
 * unchanged, passed to the filter's pixel routine, or filtered in row pieces of at most kPiece
 * pixels. A filtered piece is converted to pixels, gets its part of the check chart, and is
 * classified and recoloured; then only its changed pixels are stored back, with an alpha key where
 * one is asked for.
 */
#include "picture/frame.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "filter/float_mode.h"
#include "filter/frame.h"
#include "filter/system_threads.h"  // the core's own threads
#include "picture/frame_rows.h"
#include "picture/rgb.h"
#include "picture/sample_planes.h"

namespace qv {
namespace {

using frame_rows::At;
using frame_rows::BandRows;
using frame_rows::BandsOf;
using frame_rows::kPiece;

// The chart's square: the picture's top-left min(width, height) pixels.
int32_t ChartSide(const Extent& picture) { return std::max(0, std::min(picture.width, picture.height)); }

// Pixels [0, n) of one row piece at picture column left, row top: the chart's
// part there in check mode, then every pixel judged and recoloured.
void FilterPiece(const KernelSet& k, const Thresholds& thresholds, const Settings& s, int32_t side, int32_t left,
                 int32_t top, Pixel* pixels, int32_t n) {
    // The chart is drawn before classifying, so its pixels are judged and recoloured like the
    // picture's. The piece is passed as a one-row strip n wide at (left, top).
    if (s.checkMode && side > 0) DrawCheckChartPart(pixels, n, side, left, top, n, 1);
    // Classification is skipped outright when the recolour settings change no pixel.
    if (!s.recolour.TouchesNothing()) k.classify(pixels, n, thresholds, s.recolour);
}

template <class Sample>
void CopyRow(const Sample* in, Sample* out, size_t samples) {
    // Equal pointers mean in-place filtering and need no copy. memmove tolerates overlapping rows.
    if (in != out) std::memmove(out, in, samples * sizeof(Sample));
}

// Where the samples of one row piece lie: the first sample of each colour
// (0 R', 1 G', 2 B') and of alpha (nullptr: none) in in and out, a pixel's
// samples step samples after the one before. direct: packed R', G', B'(, A)
// from in[0] in this order, which the converters take as they lie; the
// others are gathered and spread back, and out already holds in's samples.
template <class Sample>
struct PieceSamples {
    const Sample* in[4];
    Sample* out[4];
    size_t step;
    bool direct;
};

// One row piece of R'G'B'(A) samples.
template <class Sample>
void RgbPiece(const KernelSet& k, const Thresholds& thresholds, const Settings& s, Matrix matrix, AlphaKey key,
              int32_t keySoftness, int32_t side, int32_t left, int32_t top, const PieceSamples<Sample>& p, int32_t n) {
    constexpr bool kBytes = sizeof(Sample) == 1;
    constexpr auto kMax = static_cast<uint16_t>(kBytes ? 255 : 65535);
    // Keying needs a key and alpha samples on both sides.
    const bool keyed = key != AlphaKey::kNone && p.in[3] && p.out[3];
    const auto count = static_cast<size_t>(n);

    // The samples as the converters take them: colour first. Other layouts
    // are gathered into four-sample pixels here.
    Sample staged[4 * kPiece];
    const Sample* from = p.in[0];
    int fromChannels = static_cast<int>(p.step);
    // Staged holds four samples per pixel, with alpha set to full scale. n never exceeds kPiece,
    // so the pixels fit.
    if (!p.direct) {
        for (size_t i = 0; i < count; ++i) {
            staged[4 * i] = p.in[0][i * p.step];
            staged[4 * i + 1] = p.in[1][i * p.step];
            staged[4 * i + 2] = p.in[2][i * p.step];
            staged[4 * i + 3] = kMax;
        }
        from = staged;
        fromChannels = 4;
    }
    // Outside check mode every pixel stays as converted or becomes
    // colourless, and the only 8-bit colours that convert to colourless
    // pixels are the grays, which convert back to themselves: packed 8-bit
    // pixels need no copy of the pixels as they were.
    const bool colourless = kBytes && fromChannels == 4 && !s.checkMode;
    Pixel before[kPiece], after[kPiece];
    // On the colourless path, pixels convert straight into after and before is never filled.
    Pixel* converted = colourless ? after : before;
    RgbToPixels(k, from, count, fromChannels, kMax, matrix, converted);
    Sample keyAlpha[kPiece];
    if (keyed) {
        // Judged as the gray test judges them: the chart's pixels where it lies.
        Pixel chart[kPiece];
        const Pixel* judged = converted;
        // The key sees the same values the gray test will, chart included. It works on a copy
        // because FilterPiece draws the chart into after itself.
        if (s.checkMode && side > 0) {
            std::memcpy(chart, converted, count * sizeof(Pixel));
            DrawCheckChartPart(chart, n, side, left, top, n, 1);
            judged = chart;
        }
        const bool keepGray = key == AlphaKey::kAllButGray;
        const KeySteps steps = KeyStepsOf(keySoftness);
        for (size_t i = 0; i < count; ++i) {
            const Pixel& q = judged[i];
            // Luma is clamped to 0..kMaxLuma to index the thresholds table, and the larger chroma
            // magnitude is used: cb -300 and cr 120 give 300.
            const int32_t y = q.y < 0 ? 0 : (q.y > kMaxLuma ? kMaxLuma : q.y);
            const int32_t cb = q.cb < 0 ? -q.cb : q.cb, cr = q.cr < 0 ? -q.cr : q.cr;
            keyAlpha[i] = static_cast<Sample>(
                KeyAlphaBySteps(thresholds.table[y], cb > cr ? cb : cr, keepGray, steps, p.in[3][i * p.step]));
        }
    }
    // after starts as a copy of before, which stays as converted so the store can tell which
    // pixels changed.
    if (!colourless) std::memcpy(after, before, count * sizeof(Pixel));
    FilterPiece(k, thresholds, s, side, left, top, after, n);

    // Stored: into out directly when its samples lie as the converters
    // took them, else into the staged pixels and their colour spread back.
    Sample* to = p.direct ? p.out[0] : staged;
    const Sample* original = p.direct ? p.in[0] : staged;
    // Packed four-sample 8-bit pixels use the RGBA stores. Other pieces copy the original samples
    // into place, then StoreChangedRgb writes only the pixels it finds changed. When staged,
    // original and to are the same buffer, so the copy is skipped.
    if constexpr (kBytes) {
        if (fromChannels == 4) {
            const auto* o = reinterpret_cast<const uint8_t*>(original);
            auto* t = reinterpret_cast<uint8_t*>(to);
            if (colourless) {
                StoreColourlessRgba8(k, after, count, o, t);
            } else {
                StoreChangedRgba8(k, before, after, count, matrix, o, t);
            }
        } else {
            CopyRow(original, to, count * fromChannels);
            StoreChangedRgb(before, after, count, fromChannels, kMax, matrix, to);
        }
    } else {
        CopyRow(original, to, count * fromChannels);
        StoreChangedRgb(before, after, count, fromChannels, kMax, matrix, to);
    }
    // Only colour is spread back. Out's alpha keeps the sample the caller copied there, unless the
    // key overwrites it below.
    if (!p.direct) {
        for (size_t i = 0; i < count; ++i) {
            p.out[0][i * p.step] = staged[4 * i];
            p.out[1][i * p.step] = staged[4 * i + 1];
            p.out[2][i * p.step] = staged[4 * i + 2];
        }
    }
    if (keyed) {
        for (size_t i = 0; i < count; ++i) p.out[3][i * p.step] = keyAlpha[i];
    }
}

// Direct means red, green and blue sit at offsets 0, 1 and 2. For other layouts, each piece is
// copied to out first, so out already holds in's samples before RgbPiece spreads the colour back.
template <class Sample>
void RgbRows(const KernelSet& k, const Thresholds& thresholds, const Settings& s, const RgbFrame& f, int32_t row0,
             int32_t row1) {
    const RgbFormat& fmt = f.format;
    const int32_t side = ChartSide(f.picture);
    const auto channels = static_cast<size_t>(fmt.channels);
    const bool direct = fmt.red == 0 && fmt.green == 1 && fmt.blue == 2;
    // Alpha pointers are passed only when a key is wanted and the format has alpha; otherwise
    // RgbPiece never touches alpha.
    const bool alpha = f.key != AlphaKey::kNone && fmt.alpha >= 0;
    for (int32_t r = row0; r < row1; ++r) {
        const auto* in = At(static_cast<const Sample*>(f.in), f.inStride, r, 0);
        auto* out = At(static_cast<Sample*>(f.out), f.outStride, r, 0);
        for (int32_t x = 0; x < f.region.width; x += kPiece) {
            const int32_t n = std::min(kPiece, f.region.width - x);
            const Sample* i = in + x * channels;
            Sample* o = out + x * channels;
            if (!direct) CopyRow(i, o, static_cast<size_t>(n) * channels);
            const PieceSamples<Sample> p{{i + fmt.red, i + fmt.green, i + fmt.blue, alpha ? i + fmt.alpha : nullptr},
                                         {o + fmt.red, o + fmt.green, o + fmt.blue, alpha ? o + fmt.alpha : nullptr},
                                         channels,
                                         direct};
            // The chart is placed by picture coordinates, hence the region's left and top offsets.
            RgbPiece(k, thresholds, s, fmt.matrix, f.key, f.keySoftness, side, f.region.left + x, f.region.top + r, p, n);
        }
    }
}

template <class Sample>
void RgbPlaneRows(const KernelSet& k, const Thresholds& thresholds, const Settings& s, const RgbPlaneFrame& f,
                  int32_t row0, int32_t row1) {
    const int32_t side = ChartSide(f.picture);
    // Alpha counts as a fourth plane only when both its in and out planes exist.
    const int planes = f.in[3] && f.out[3] ? 4 : 3;
    for (int32_t r = row0; r < row1; ++r) {
        for (int32_t x = 0; x < f.region.width; x += kPiece) {
            const int32_t n = std::min(kPiece, f.region.width - x);
            // Plane pieces are never direct: with step 1 and each colour behind its own pointer,
            // RgbPiece always stages them.
            PieceSamples<Sample> p{{}, {}, 1, false};
            for (int c = 0; c < planes; ++c) {
                p.in[c] = At(reinterpret_cast<const Sample*>(f.in[c]), f.inStride[c], r, static_cast<size_t>(x));
                p.out[c] = At(reinterpret_cast<Sample*>(f.out[c]), f.outStride[c], r, static_cast<size_t>(x));
                // Each plane's piece is copied to out first, which RgbPiece's gather and spread
                // rely on.
                CopyRow(p.in[c], p.out[c], static_cast<size_t>(n));
            }
            RgbPiece(k, thresholds, s, f.format.matrix, f.key, f.keySoftness, side, f.region.left + x, f.region.top + r, p,
                     n);
        }
    }
}

void CopyRgbRows(const RgbFrame& f, int32_t row0, int32_t row1) {
    // Row bytes are width times channels, times 1 for samples of up to 8 bits, else times 2.
    const size_t bytes = static_cast<size_t>(f.region.width) * f.format.channels * (f.format.bits > 8 ? 2 : 1);
    for (int32_t r = row0; r < row1; ++r) {
        CopyRow(At(static_cast<const uint8_t*>(f.in), f.inStride, r, 0), At(static_cast<uint8_t*>(f.out), f.outStride, r, 0),
                bytes);
    }
}

void CopyRgbPlaneRows(const RgbPlaneFrame& f, int32_t row0, int32_t row1) {
    const size_t bytes = static_cast<size_t>(f.region.width) * (f.format.bits > 8 ? 2 : 1);
    const int planes = f.in[3] && f.out[3] ? 4 : 3;
    for (int p = 0; p < planes; ++p) {
        for (int32_t r = row0; r < row1; ++r) {
            CopyRow(At(f.in[p], f.inStride[p], r, 0), At(f.out[p], f.outStride[p], r, 0), bytes);
        }
    }
}

void CopyPlaneRows(const PlaneFrame& f, int32_t row0, int32_t row1) {
    const size_t bytes = static_cast<size_t>(f.region.width) * (f.format.bitDepth > 8 ? 2 : 1);
    for (int p = 0; p < 3; ++p) {
        for (int32_t r = row0; r < row1; ++r) {
            CopyRow(At(f.in[p], f.inStride[p], r, 0), At(f.out[p], f.outStride[p], r, 0), bytes);
        }
    }
}

// next is the next band to claim. Relaxed order suffices because starting and joining the threads
// orders the job's data, and fetch_add alone gives each band to exactly one thread.
struct ThreadShare {
    const FrameJob* job;
    std::atomic<int> next{0};
};

void RunShare(ThreadShare& share) {
    // Each thread, the caller included, claims bands until the counter passes Bands().
    for (int band; (band = share.next.fetch_add(1, std::memory_order_relaxed)) < share.job->Bands();) {
        share.job->RunBand(band);
    }
}

#if defined(_WIN32)
using SystemThread = HANDLE;
DWORD WINAPI RunShareThread(void* share) {
    RunShare(*static_cast<ThreadShare*>(share));
    return 0;
}
bool StartThread(SystemThread& thread, ThreadShare& share) {
    thread = CreateThread(nullptr, 0, RunShareThread, &share, 0, nullptr);
    return thread != nullptr;
}
// Waits for the thread to finish, then releases its handle.
void JoinThread(SystemThread thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
using SystemThread = pthread_t;
void* RunShareThread(void* share) {
    RunShare(*static_cast<ThreadShare*>(share));
    return nullptr;
}
bool StartThread(SystemThread& thread, ThreadShare& share) {
    return pthread_create(&thread, nullptr, RunShareThread, &share) == 0;
}
void JoinThread(SystemThread thread) { pthread_join(thread, nullptr); }
#endif

}  // namespace

FrameJob::FrameJob(FrameJob&& other) noexcept { *this = static_cast<FrameJob&&>(other); }

FrameJob& FrameJob::operator=(FrameJob&& other) noexcept {
    filter_ = other.filter_;
    toPixels_ = other.toPixels_;
    fromPixels_ = other.fromPixels_;
    pixelStride_ = other.pixelStride_;
    thresholds_ = static_cast<ThresholdsRef&&>(other.thresholds_);
    settings_ = other.settings_;
    ok_ = other.ok_;
    planes_ = other.planes_;
    filtering_ = other.filtering_;
    rgb_ = other.rgb_;
    yuv_ = other.yuv_;
    maps_ = other.maps_;
    bands_ = other.bands_;
    bandRows_ = other.bandRows_;
    rgbPlanes_ = other.rgbPlanes_;
    rgbp_ = other.rgbp_;
    // A moved-from job has no bands, so RunBand does nothing on it.
    other.bands_ = 0;
    return *this;
}

FrameJob::~FrameJob() = default;

void FrameJob::RunBand(int band) const {
    // Band indices outside 0..bands_-1 are ignored. The last band may be short: height 100 with
    // 32-row bands gives band 3 rows 96 to 99.
    if (band < 0 || band >= bands_) return;
    const int32_t height = planes_ ? yuv_.region.height : rgbPlanes_ ? rgbp_.region.height : rgb_.region.height;
    const int32_t row0 = band * bandRows_, row1 = std::min(height, row0 + bandRows_);
    // Jobs converting to or from pixels go to the filter's own band routine instead.
    if (toPixels_ || fromPixels_) {
        filter_->RunPixelBand(*this, row0, row1);
        return;
    }
    // A job that is not filtering just copies its rows, so in-place frames are left as they were.
    if (!filtering_) {
        if (planes_) {
            CopyPlaneRows(yuv_, row0, row1);
        } else if (rgbPlanes_) {
            CopyRgbPlaneRows(rgbp_, row0, row1);
        } else {
            CopyRgbRows(rgb_, row0, row1);
        }
        return;
    }
    const NearestRounding nearest;  // once per band: the vector loops need it, and the double formulas
    const KernelSet& k = filter_->kernels_;
    // Thresholds are read once per band and shared by all its pieces.
    const Thresholds t = thresholds_.thresholds();
    if (planes_) {
        const PlaneFrame& f = yuv_;
        const int bytes = f.format.bitDepth > 8 ? 2 : 1;
        // Kernels are indexed by bytes per sample minus one.
        const PlanesToPixelsFn toPixels = k.planesToPixels[bytes - 1];
        const PlanesStoreFn store = k.planesStore[bytes - 1];
        const int32_t side = ChartSide(f.picture);
        Pixel pixels[kPiece];
        for (int32_t r = row0; r < row1; ++r) {
            for (int32_t x = 0; x < f.region.width; x += kPiece) {
                const int32_t n = std::min(kPiece, f.region.width - x);
                const size_t at = static_cast<size_t>(x) * bytes;
                const uint8_t* in[3];
                uint8_t* out[3];
                for (int p = 0; p < 3; ++p) {
                    in[p] = At(f.in[p], f.inStride[p], r, at);
                    out[p] = At(f.out[p], f.outStride[p], r, at);
                }
                toPixels(maps_, in[0], in[1], in[2], static_cast<size_t>(n), pixels);
                FilterPiece(k, t, settings_, side, f.region.left + x, f.region.top + r, pixels, n);
                // Out gets the input samples first; then store rewrites only the samples of
                // changed pixels.
                for (int p = 0; p < 3; ++p) CopyRow(in[p], out[p], static_cast<size_t>(n) * bytes);
                store(maps_, pixels, static_cast<size_t>(n), out[0], out[1], out[2]);
            }
        }
        return;
    }
    if (rgbPlanes_) {
        if (rgbp_.format.bits > 8) {
            RgbPlaneRows<uint16_t>(k, t, settings_, rgbp_, row0, row1);
        } else {
            RgbPlaneRows<uint8_t>(k, t, settings_, rgbp_, row0, row1);
        }
        return;
    }
    if (rgb_.format.bits > 8) {
        RgbRows<uint16_t>(k, t, settings_, rgb_, row0, row1);
    } else {
        RgbRows<uint8_t>(k, t, settings_, rgb_, row0, row1);
    }
}

void FrameJob::Run(int threads) const {
    ThreadShare share{this};
    constexpr int kMaxThreads = 64;
    SystemThread started[kMaxThreads];
    int count = 0;
    // Starts one fewer extra thread than min(threads, bands, 65), since the caller runs a share
    // too. For example, 8 threads with 3 bands start 2, and a thread count of 1 or zero bands
    // start none.
    const int wanted = std::min({threads, bands_, kMaxThreads + 1}) - 1;
    for (; count < wanted; ++count) {
        if (!StartThread(started[count], share)) break;  // the rest run here
    }
    RunShare(share);
    // Every started thread is joined before Run returns, so the job outlives them all.
    for (int i = 0; i < count; ++i) JoinThread(started[i]);
}

FrameFilter* FrameFilter::Create(uint32_t cpuFlags) {
    // Allocated with malloc and constructed in place. Returns nullptr if allocation fails, and
    // Destroy must be the one to free it.
    void* memory = std::malloc(sizeof(FrameFilter));
    if (!memory) return nullptr;
    auto* filter = new (memory) FrameFilter();
    filter->kernels_ = SelectKernels(cpuFlags);
    return filter;
}

void FrameFilter::Destroy(FrameFilter* filter) {
    // A null filter is ignored.
    if (!filter) return;
    filter->~FrameFilter();
    std::free(filter);
}

FrameJob FrameFilter::Plan(const Settings& settings, const Region& region, bool thresholds) const {
    FrameJob job;
    job.filter_ = this;
    job.settings_ = settings;
    // A zero-width region gets no bands at all.
    job.bandRows_ = BandRows(region.width);
    job.bands_ = region.width > 0 ? BandsOf(region.height, job.bandRows_) : 0;
    job.ok_ = true;
    // Thresholds are looked up only when asked for. Filtering then depends on getting them, and ok
    // turns false if the lookup fails.
    if (thresholds) {
        job.thresholds_ = thresholds_.For(settings.sliders);
        job.ok_ = static_cast<bool>(job.thresholds_);
        job.filtering_ = job.ok_;
    }
    return job;
}

FrameJob FrameFilter::PrepareRgb(const Settings& settings, const RgbFrame& frame) const {
    const bool key = frame.key != AlphaKey::kNone && frame.format.alpha >= 0;
    // A key needs thresholds even when the settings change no pixel.
    FrameJob job = Plan(settings, frame.region, ChangesPixels(settings) || key);
    job.rgb_ = frame;
    return job;
}

FrameJob FrameFilter::PrepareRgbPlanes(const Settings& settings, const RgbPlaneFrame& frame) const {
    const bool key = frame.key != AlphaKey::kNone && frame.in[3] && frame.out[3];
    FrameJob job = Plan(settings, frame.region, ChangesPixels(settings) || key);
    job.rgbPlanes_ = true;
    job.rgbp_ = frame;
    return job;
}

FrameJob FrameFilter::PreparePlanes(const Settings& settings, const PlaneFrame& frame) const {
    const int depth = frame.format.bitDepth;
    // Depths outside 8..16 get no thresholds and leave ok false.
    const bool depthOk = depth >= 8 && depth <= 16;
    FrameJob job = Plan(settings, frame.region, depthOk && ChangesPixels(settings));
    job.planes_ = true;
    job.yuv_ = frame;
    if (!depthOk) job.ok_ = false;
    // Sample maps are built only for a job that filters.
    if (job.filtering_) job.maps_ = MakeSampleMaps(ScaleOfDepth(depth, frame.format.range));
    return job;
}

// The result is ok(), set when the job was prepared; Run itself returns nothing.
bool FrameFilter::FilterRgb(const Settings& settings, const RgbFrame& frame, int threads) const {
    const FrameJob job = PrepareRgb(settings, frame);
    job.Run(threads);
    return job.ok();
}

bool FrameFilter::FilterRgbPlanes(const Settings& settings, const RgbPlaneFrame& frame, int threads) const {
    const FrameJob job = PrepareRgbPlanes(settings, frame);
    job.Run(threads);
    return job.ok();
}

bool FrameFilter::FilterPlanes(const Settings& settings, const PlaneFrame& frame, int threads) const {
    const FrameJob job = PreparePlanes(settings, frame);
    job.Run(threads);
    return job.ok();
}

}  // namespace qv
