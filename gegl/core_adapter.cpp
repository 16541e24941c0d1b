// The GEGL operation's one door into the core: the filter's table for the
// sliders, the R'G'B' conversions of picture/, the chart and the kernels of
// filter/.
#include "gegl/core_adapter.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cstdlib>
#include <cstring>

#include "filter/frame.h"
#include "filter/instance.h"
#include "filter/parameters.h"
#include "picture/rgb.h"

namespace qv::gegl_op {

// Memory from calloc and POSIX locks: the module needs the C library only.
class Filter {
public:
    qv::Filter core;  // zero-filled: never built
    pthread_rwlock_t lock;
};

namespace {

// Pixels converted at a time: a band of whole rows of about this many pixels
// (at least one row), so the work buffers stay small whatever the region.
constexpr int64_t kBandPixels = int64_t{1} << 15;

static_assert(kSliderProperties == kSliderCount && kBoxProperties == kCheckCount && kPropertyCount == kParamCount,
              "gegl/properties.h made from this table");

Recolour RecolourOf(const Settings& s) {
    return RecolourFromBoxes(s.boxes[kNonGrayWhite], s.boxes[kMakeGray], s.boxes[kGrayBlack]);
}

// Holds filter.lock shared, with the state built from sliders, while it lives.
class ThresholdsFor {
public:
    ThresholdsFor(Filter& filter, const int32_t (&sliders)[kSliderCount]) : lock_(filter.lock) {
        pthread_rwlock_rdlock(&lock_);
        while (!filter.core.BuiltFrom(sliders)) {
            pthread_rwlock_unlock(&lock_);
            pthread_rwlock_wrlock(&lock_);
            filter.core.Refresh(sliders);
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

    qv::Settings coreSettings{};
    coreSettings.recolour = RecolourOf(s);  // the chart is drawn here, part by part
    const Matrix matrix = s.bt709 ? Matrix::kBt709 : Matrix::kBt601;
    constexpr auto kMax = static_cast<uint16_t>(sizeof(Sample) == 1 ? 0xFF : 0xFFFF);
    const int64_t bandRows = std::max<int64_t>(1, kBandPixels / region.width);
    const size_t bandPixels = static_cast<size_t>(std::min(bandRows, region.height) * region.width);
    const PixelBuffer beforeBuffer = AllocatePixels(bandPixels), afterBuffer = AllocatePixels(bandPixels);
    Pixel* before = beforeBuffer.get();
    Pixel* after = afterBuffer.get();
    if (!before || !after) return false;

    // The chart's square: the picture's top-left min(width, height) pixels.
    const int64_t side = std::min(picture.width, picture.height);
    const ThresholdsFor reading(filter, s.sliders);
    for (int64_t row = 0; row < region.height; row += bandRows) {
        const int64_t rows = std::min(bandRows, region.height - row);
        const size_t n = static_cast<size_t>(rows * region.width);
        const size_t at = static_cast<size_t>(row * region.width) * channels;
        RgbToPixels(out + at, n, channels, kMax, matrix, before);
        std::memcpy(after, before, n * sizeof(Pixel));
        if (s.boxes[kCheckMode] && side > 0) {
            DrawCheckChartPart(after, static_cast<int32_t>(region.width), static_cast<int32_t>(side),
                               static_cast<int32_t>(region.x - picture.x),
                               static_cast<int32_t>(region.y + row - picture.y), static_cast<int32_t>(region.width),
                               static_cast<int32_t>(rows));
        }
        filter.core.Apply(coreSettings, after, static_cast<int32_t>(region.width), static_cast<int32_t>(rows),
                          static_cast<int32_t>(region.width));
        StoreChangedRgb(before, after, n, channels, kMax, matrix, out + at);
    }
    return true;
}

}  // namespace

namespace {

// Texts made at compile time, so the module holds them as constant data.
struct Text {
    char s[256];
};

// The table's name with a capital first letter ("Non-gray white"); the
// matrix, which GEGL offers as a list, is "Matrix".
constexpr Text LabelOf(int row) {
    Text t{};
    const char* name = kParameters[row].kind == ParamKind::kOption ? "matrix" : kParameters[row].name;
    for (int i = 0; name[i]; ++i) t.s[i] = name[i];
    if (t.s[0] >= 'a' && t.s[0] <= 'z') t.s[0] = static_cast<char>(t.s[0] - 'a' + 'A');
    return t;
}

// The table's help as a sentence.
constexpr Text DescriptionOf(int row) {
    Text t{};
    int n = 0;
    for (const char* c = kParameters[row].help; *c; ++c) t.s[n++] = *c;
    t.s[n] = '.';
    return t;
}

template <int... Rows>
struct Texts {
    static constexpr Text kLabels[sizeof...(Rows)] = {LabelOf(Rows)...};
    static constexpr Text kDescriptions[sizeof...(Rows)] = {DescriptionOf(Rows)...};
};
template <int... Rows>
constexpr auto TextsFor(std::integer_sequence<int, Rows...>) {
    return Texts<Rows...>{};
}
using AllTexts = decltype(TextsFor(std::make_integer_sequence<int, kParamCount>{}));

constexpr bool Fits(int row) {
    int n = 0;
    while (kParameters[row].help[n]) ++n;
    return n + 2 <= static_cast<int>(sizeof(Text::s));
}

// Whether C name id is the GObject name of row: the table's name, lower case,
// '-' for ' ', written with '_' for '-'; the matrix is "matrix".
constexpr bool NameFollowsTable(const char* id, int row) {
    const Parameter& p = kParameters[row];
    const char* name = p.kind == ParamKind::kOption ? "matrix" : p.name;
    int i = 0;
    for (; name[i]; ++i) {
        char expected = name[i] == ' ' || name[i] == '-' ? '_' : name[i];
        if (expected >= 'A' && expected <= 'Z') expected = static_cast<char>(expected - 'A' + 'a');
        if (id[i] != expected) return false;
    }
    return id[i] == '\0';
}

#define QV_GEGL_ROW(id, row) {#id, row},
struct Named {
    const char* id;
    int row;
};
constexpr Named kNamed[] = {QV_GEGL_PROPERTIES(QV_GEGL_ROW, QV_GEGL_ROW, QV_GEGL_ROW)};
#undef QV_GEGL_ROW

static_assert(sizeof kNamed / sizeof kNamed[0] == kParamCount, "one property for every row of the parameter table");
static_assert([] {
    for (int i = 0; i < kParamCount; ++i) {
        if (kNamed[i].row != i || !NameFollowsTable(kNamed[i].id, i) || !Fits(i)) return false;
    }
    return true;
}(), "the properties in the table's order, named by its names");

constexpr PropertyInfo InfoOf(int row) {
    const Parameter& p = kParameters[row];
    return {AllTexts::kLabels[row].s, AllTexts::kDescriptions[row].s, p.minimum, p.maximum, p.defaultValue};
}

template <int... Rows>
constexpr auto InfosFor(std::integer_sequence<int, Rows...>) {
    return std::array<PropertyInfo, sizeof...(Rows)>{InfoOf(Rows)...};
}
constexpr auto kInfos = InfosFor(std::make_integer_sequence<int, kParamCount>{});

}  // namespace

const PropertyInfo& PropertyOf(int row) { return kInfos[row]; }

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

bool ChangesPixels(const Settings& s) { return s.boxes[kCheckMode] || !RecolourOf(s).TouchesNothing(); }

bool FilterRegion(Filter& filter, const Settings& settings, const uint8_t* in, uint8_t* out, int channels,
                  const Rect& region, const Rect& picture) {
    return FilterSamples(filter, settings, in, out, channels, region, picture);
}

bool FilterRegion(Filter& filter, const Settings& settings, const uint16_t* in, uint16_t* out, int channels,
                  const Rect& region, const Rect& picture) {
    return FilterSamples(filter, settings, in, out, channels, region, picture);
}

}  // namespace qv::gegl_op
