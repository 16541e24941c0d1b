// The GEGL operation's one door into the core: the filter's table for the
// sliders, the R'G'B' conversions of picture/, the chart and the kernels of
// filter/.
#include "gegl/core_adapter.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filter/classify_kernels.h"
#include "filter/frame_processing.h"
#include "filter/threshold_table.h"
#include "picture/rgb.h"
#include "plugin/filter_table.h"

namespace qv::gegl_op {

// Memory from calloc and POSIX locks: the module needs the C library only.
class Filter {
public:
    ThresholdState state;  // zero-filled: never built
    pthread_rwlock_t lock;
};

namespace {

// Pixels converted at a time: a band of whole rows of about this many pixels
// (at least one row), so the work buffers stay small whatever the region.
constexpr int64_t kBandPixels = int64_t{1} << 15;

struct Buffer {
    void* p;
    explicit Buffer(size_t bytes) : p(std::malloc(bytes)) {}
    ~Buffer() { std::free(p); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

void ChecksOf(const Settings& s, int32_t (&checks)[kCheckCount]) {
    checks[kNonGrayWhite] = s.nonGrayWhite ? 1 : 0;
    checks[kMakeGray] = s.makeGray ? 1 : 0;
    checks[kGrayBlack] = s.grayBlack ? 1 : 0;
    checks[kCheckMode] = s.checkMode ? 1 : 0;
}

// Holds filter.lock shared, with the state built from sliders, while it lives.
class ThresholdsFor {
public:
    ThresholdsFor(Filter& filter, const int32_t (&sliders)[kSliderCount]) : lock_(filter.lock) {
        const auto current = [&] {
            for (int k = 0; k < kSliderCount; ++k) {
                if (BuiltSlider(filter.state, k) != sliders[k]) return false;
            }
            return true;
        };
        pthread_rwlock_rdlock(&lock_);
        while (!current()) {
            pthread_rwlock_unlock(&lock_);
            pthread_rwlock_wrlock(&lock_);
            RefreshThresholds(filter.state, sliders);
            pthread_rwlock_unlock(&lock_);
            pthread_rwlock_rdlock(&lock_);
        }
    }
    ~ThresholdsFor() { pthread_rwlock_unlock(&lock_); }
    ThresholdsFor(const ThresholdsFor&) = delete;
    ThresholdsFor& operator=(const ThresholdsFor&) = delete;

private:
    pthread_rwlock_t& lock_;
};

template <class Sample>
bool FilterSamples(Filter& filter, const Settings& s, const Sample* in, Sample* out, int channels, const Rect& region,
                   const Rect& picture) {
    const size_t count = static_cast<size_t>(region.width) * static_cast<size_t>(region.height);
    if (out != in) std::memcpy(out, in, count * channels * sizeof(Sample));
    if (!ChangesPixels(s) || count == 0) return true;

    int32_t checks[kCheckCount];
    ChecksOf(s, checks);
    const Recolour action = RecolourFromChecks(checks);
    const Matrix matrix = s.bt709 ? Matrix::kBt709 : Matrix::kBt601;
    constexpr auto kMax = static_cast<uint16_t>(sizeof(Sample) == 1 ? 0xFF : 0xFFFF);
    const int64_t bandRows = std::max<int64_t>(1, kBandPixels / region.width);
    const size_t bandBytes = static_cast<size_t>(std::min(bandRows, region.height) * region.width) * sizeof(Pixel);
    const Buffer beforeBuffer(bandBytes), afterBuffer(bandBytes);
    auto* before = static_cast<Pixel*>(beforeBuffer.p);
    auto* after = static_cast<Pixel*>(afterBuffer.p);
    if (!before || !after) return false;

    // The chart's square: the picture's top-left min(width, height) pixels.
    const int64_t side = std::min(picture.width, picture.height);
    const int32_t sliders[kSliderCount] = {s.curve, s.strength, s.tolerance};
    const ThresholdsFor reading(filter, sliders);
    for (int64_t row = 0; row < region.height; row += bandRows) {
        const int64_t rows = std::min(bandRows, region.height - row);
        const size_t n = static_cast<size_t>(rows * region.width);
        const size_t at = static_cast<size_t>(row * region.width) * channels;
        RgbToPixels(out + at, n, channels, kMax, matrix, before);
        std::memcpy(after, before, n * sizeof(Pixel));
        if (s.checkMode && side > 0) {
            DrawCheckChartPart(after, static_cast<int32_t>(region.width), static_cast<int32_t>(side),
                               static_cast<int32_t>(region.x - picture.x),
                               static_cast<int32_t>(region.y + row - picture.y), static_cast<int32_t>(region.width),
                               static_cast<int32_t>(rows));
        }
        FilterFrame(filter.state, after, static_cast<int32_t>(region.width), static_cast<int32_t>(rows),
                    static_cast<int32_t>(region.width), action, false);
        StoreChangedRgb(before, after, n, channels, kMax, matrix, out + at);
    }
    return true;
}

}  // namespace

SliderRange SliderRangeOf(Slider slider) {
    const FilterTable* table = GetFilterTable();
    return {table->sliderMinimums[slider], table->sliderMaximums[slider], table->sliderDefaults[slider]};
}

Filter* NewFilter() {
    auto* filter = static_cast<Filter*>(std::calloc(1, sizeof(Filter)));
    if (filter && pthread_rwlock_init(&filter->lock, nullptr) != 0) {
        std::free(filter);
        return nullptr;
    }
    return filter;
}

void DeleteFilter(Filter* filter) {
    if (!filter) return;
    pthread_rwlock_destroy(&filter->lock);
    std::free(filter);
}

bool ChangesPixels(const Settings& s) {
    int32_t checks[kCheckCount];
    ChecksOf(s, checks);
    return s.checkMode || !RecolourFromChecks(checks).TouchesNothing();
}

bool FilterRegion(Filter& filter, const Settings& settings, const uint8_t* in, uint8_t* out, int channels,
                  const Rect& region, const Rect& picture) {
    return FilterSamples(filter, settings, in, out, channels, region, picture);
}

bool FilterRegion(Filter& filter, const Settings& settings, const uint16_t* in, uint16_t* out, int channels,
                  const Rect& region, const Rect& picture) {
    return FilterSamples(filter, settings, in, out, channels, region, picture);
}

}  // namespace qv::gegl_op
