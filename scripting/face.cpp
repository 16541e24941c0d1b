#include "scripting/face.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "filter/frame.h"
#include "picture/rgb.h"

namespace qv::scripting {

int MatrixFromName(const char* name) {
    if (!name) return -1;
    char lower[8] = {};
    for (int i = 0; name[i]; ++i) {
        if (i == 5) return -1;
        const char c = name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (std::strcmp(lower, "bt601") == 0) return 0;
    if (std::strcmp(lower, "bt709") == 0) return 1;
    return -1;
}

bool SettingsFrom(const Arguments& arguments, Settings& settings, char* error, size_t errorSize) {
    int64_t values[kParamCount];
    for (int row = 0; row < kParamCount; ++row) {
        const Parameter& p = kParameters[row];
        values[row] = arguments.given[row] ? arguments.value[row] : p.defaultValue;
        if (values[row] < p.minimum || values[row] > p.maximum) {
            if (p.kind == ParamKind::kSlider) {
                std::snprintf(error, errorSize, "%s must be in %d .. %d, not %lld", ArgumentName(row).s,
                              static_cast<int>(p.minimum), static_cast<int>(p.maximum),
                              static_cast<long long>(values[row]));
            } else {
                std::snprintf(error, errorSize, "%s must be 0 or 1, not %lld", ArgumentName(row).s,
                              static_cast<long long>(values[row]));
            }
            return false;
        }
    }
    for (int k = 0; k < kSliderCount; ++k) settings.sliders[k] = static_cast<int32_t>(values[k]);
    const auto on = [&values](int check) { return values[kFirstCheckParam + check] != 0; };
    settings.recolour = RecolourFromBoxes(on(kNonGrayWhite), on(kMakeGray), on(kGrayBlack));
    settings.checkMode = on(kCheckMode);
    settings.matrix = values[kBt709Param] != 0 ? Matrix::kBt709 : Matrix::kBt601;
    return true;
}

FrameFilter::FrameFilter(const Settings& settings, Colour colour, int bitDepth)
    : settings_(settings), colour_(colour), bitDepth_(bitDepth) {}

std::unique_ptr<FrameFilter> FrameFilter::Make(const Settings& settings, Colour colour, int bitDepth) {
    std::unique_ptr<FrameFilter> f(new (std::nothrow) FrameFilter(settings, colour, bitDepth));
    if (!f) return nullptr;
    f->filter_.reset(new (std::nothrow) Filter{});
    if (!f->filter_) return nullptr;
    // Built once here: frames only read the thresholds.
    f->filter_->Refresh(settings.sliders);
    if (colour == Colour::kYcbcr) {
        try {
            f->limited_ = std::make_unique<SampleConverter>(bitDepth, ScaleFor(bitDepth, Range::kLimited));
            f->full_ = std::make_unique<SampleConverter>(bitDepth, ScaleFor(bitDepth, Range::kFull));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return f;
}

bool FrameFilter::ChangesPixels() const { return settings_.checkMode || !settings_.recolour.TouchesNothing(); }

namespace {

// Pixels converted at a time: bands of whole rows of about this many pixels
// (at least one row), so that the work buffers stay small whatever the frame.
constexpr size_t kBandPixels = size_t{1} << 15;

int BandRows(int width) { return static_cast<int>(std::max<size_t>(1, kBandPixels / static_cast<size_t>(width))); }

// settings without check mode: the chart is drawn band by band, each band
// getting its part of the frame's chart.
Settings ForBands(const Settings& settings) {
    Settings s = settings;
    s.checkMode = false;
    return s;
}

}  // namespace

bool FrameFilter::FilterYcbcr(Range range, const Plane& y, const Plane& cb, const Plane& cr, int width,
                              int height) const {
    const size_t w = static_cast<size_t>(width);
    const int bandRows = std::min(BandRows(width), height);
    const PixelBuffer pixels = AllocatePixels(w * static_cast<size_t>(bandRows));
    if (!pixels) return false;
    const SampleConverter& convert = range == Range::kFull ? *full_ : *limited_;
    const Settings band = ForBands(settings_);
    const int side = std::min(width, height);
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        for (int r = 0; r < rows; ++r) {
            const ptrdiff_t at = top + r;
            convert.ToPixels(y.data + at * y.stride, cb.data + at * cb.stride, cr.data + at * cr.stride, w,
                             pixels.get() + r * w);
        }
        if (settings_.checkMode) DrawCheckChartPart(pixels.get(), width, side, 0, top, width, rows);
        filter_->Apply(band, pixels.get(), width, rows, width);
        for (int r = 0; r < rows; ++r) {
            const ptrdiff_t at = top + r;
            convert.StoreChanged(pixels.get() + r * w, w, y.data + at * y.stride, cb.data + at * cb.stride,
                                 cr.data + at * cr.stride);
        }
    }
    return true;
}

namespace {

template <class Sample>
Sample Load(const uint8_t* p) {
    Sample s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

template <class Sample>
void Store(uint8_t* p, Sample s) {
    std::memcpy(p, &s, sizeof s);
}

bool operator!=(const Pixel& a, const Pixel& b) { return a.y != b.y || a.cb != b.cb || a.cr != b.cr; }

// R'G'B' row by row through a packed row of samples (the order picture/'s
// conversions take), so that planar and packed frames in any channel order go
// the same way.
template <class Sample>
bool FilterRgbSamples(const Filter& filter, const Settings& settings, const RgbPlanes& rgb, int width, int height) {
    constexpr auto kMax = static_cast<uint16_t>(sizeof(Sample) == 1 ? 0xFF : 0xFFFF);
    const size_t w = static_cast<size_t>(width);
    const int bandRows = std::min(BandRows(width), height);
    const size_t count = w * static_cast<size_t>(bandRows);
    const PixelBuffer before = AllocatePixels(count), after = AllocatePixels(count);
    std::unique_ptr<Sample[]> row(new (std::nothrow) Sample[w * 3]);
    if (!before || !after || !row) return false;
    const Plane* channels[3] = {&rgb.r, &rgb.g, &rgb.b};
    const auto gather = [&](ptrdiff_t r) {
        for (int c = 0; c < 3; ++c) {
            const uint8_t* p = channels[c]->data + r * channels[c]->stride;
            for (size_t x = 0; x < w; ++x) row[3 * x + c] = Load<Sample>(p + x * rgb.step);
        }
    };
    const Settings band = ForBands(settings);
    const int side = std::min(width, height);
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        for (int r = 0; r < rows; ++r) {
            gather(top + r);
            RgbToPixels(row.get(), w, 3, kMax, settings.matrix, before.get() + r * w);
        }
        std::memcpy(after.get(), before.get(), w * static_cast<size_t>(rows) * sizeof(Pixel));
        if (settings.checkMode) DrawCheckChartPart(after.get(), width, side, 0, top, width, rows);
        filter.Apply(band, after.get(), width, rows, width);
        for (int r = 0; r < rows; ++r) {
            const Pixel* b = before.get() + r * w;
            const Pixel* a = after.get() + r * w;
            size_t x = 0;
            while (x < w && !(a[x] != b[x])) ++x;
            if (x == w) continue;
            const ptrdiff_t at = top + r;
            gather(at);
            StoreChangedRgb(b, a, w, 3, kMax, settings.matrix, row.get());
            for (; x < w; ++x) {
                if (!(a[x] != b[x])) continue;
                for (int c = 0; c < 3; ++c) {
                    Store(channels[c]->data + at * channels[c]->stride + x * rgb.step, row[3 * x + c]);
                }
            }
        }
    }
    return true;
}

}  // namespace

bool FrameFilter::FilterRgb(const RgbPlanes& rgb, int width, int height) const {
    return bitDepth_ == 8 ? FilterRgbSamples<uint8_t>(*filter_, settings_, rgb, width, height)
                          : FilterRgbSamples<uint16_t>(*filter_, settings_, rgb, width, height);
}

}  // namespace qv::scripting
