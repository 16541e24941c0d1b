// The page's WebAssembly face: a picture in R'G'B' bytes as the browser
// decodes it, the filter run on it exactly as qv-gray apply runs it on a PNG,
// and the views, chart and scatter the page draws.
//
// The page owns one picture at a time. Buffers handed to JavaScript stay valid
// until the next call that names them as replaced (memory may grow, so the
// page makes fresh views of the heap after every call).
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/instance.h"
#include "filter/parameters.h"
#include "filter/threshold_table.h"
#include "web/parameters_json.h"
#include "picture/frame.h"
#include "picture/rgb.h"
#include "picture/test_picture.h"

namespace {

constexpr int kRgba = 4;

enum View : int32_t { kOriginal = 0, kResult = 1, kMask = 2, kOriginalAndMask = 3 };

struct Picture {
    int32_t width = 0, height = 0;
    qv::Matrix matrix = qv::Matrix::kBt601;
    std::vector<uint8_t> rgba;    // as decoded, or shown (a 16-bit picture's samples rounded to 8 bits)
    std::vector<uint16_t> rgba16; // a 16-bit picture's samples as decoded; empty for 8 bits
    std::vector<uint8_t> output;  // the view last rendered
    std::vector<uint32_t> scatter;
    std::vector<uint8_t> chart;
};

Picture picture;

size_t Count(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// pixels [first, first + count) of the picture in the filter's scale by the
// current matrix, from its 8 or 16-bit samples.
void ConvertPixels(size_t first, size_t count, Pixel* out) {
    if (!picture.rgba16.empty()) {
        qv::RgbToPixels(picture.rgba16.data() + first * kRgba, count, kRgba, 65535, picture.matrix, out);
    } else {
        qv::RgbToPixels(picture.rgba.data() + first * kRgba, count, kRgba, 255, picture.matrix, out);
    }
}

// The page's filter instance for pictures: its thresholds, rebuilt when a
// slider moves.
qv::FrameFilter& PictureFilter() {
    static qv::FrameFilter* filter = qv::FrameFilter::Create();  // kept for the page's lifetime
    return *filter;
}

// The same filter over frames of the filter's own pixels: the chart view, the
// readout, and the tests' frames.
qv::Filter& PageFilter() {
    static auto* filter = new qv::Filter{};  // 144 KB, kept for the page's lifetime
    return *filter;
}

// The page passes the sliders as the table orders them and the check boxes as
// 0 or 1 each, in their order.
qv::Settings SettingsFrom(const int32_t* sliders, const int32_t* checks) { return qv::SettingsFromArrays(sliders, checks); }

void RunFilter(Pixel* pixels, int32_t width, int32_t height, int32_t pitch, const int32_t* sliders,
               const int32_t* checks) {
    PageFilter().Run(SettingsFrom(sliders, checks), pixels, width, height, pitch);
}

// A 16-bit sample as the page shows it: the nearest 8-bit value.
uint8_t Shown(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535); }

// Rows [top, top + rows) of packed RGBA samples (8 or 16 bits, width wide),
// filtered with settings as rows of the whole picture (the chart's place)
// into out, rows outStride bytes apart, as the page shows them.
// The key of the result view and its downloads (qv_set_key): alpha as qv-gray's --key writes it.
qv::AlphaKey resultKey = qv::AlphaKey::kNone;
int32_t resultKeySoftness = 0;

void FilterRows(const void* in, int bits, int32_t width, int32_t top, int32_t rows, const qv::Settings& settings,
                uint8_t* out, ptrdiff_t outStride, std::vector<uint16_t>& deep, bool keyed = false) {
    qv::RgbFrame frame{};
    if (keyed) {
        frame.key = resultKey;
        frame.keySoftness = resultKeySoftness;
    }
    frame.format = bits == 16 ? qv::Rgba16(picture.matrix) : qv::Rgba8(picture.matrix);
    frame.in = in;
    frame.inStride = ptrdiff_t{width} * kRgba * (bits / 8);
    frame.region = {0, top, width, rows};
    frame.picture = {picture.width, picture.height};
    if (bits == 8) {
        frame.out = out;
        frame.outStride = outStride;
        PictureFilter().FilterRgb(settings, frame);
        return;
    }
    // 16-bit pictures: filtered at their depth, shown in 8 bits.
    deep.resize(Count(width, rows) * kRgba);
    frame.out = deep.data();
    frame.outStride = frame.inStride;
    PictureFilter().FilterRgb(settings, frame);
    for (int32_t r = 0; r < rows; ++r) {
        const uint16_t* from = deep.data() + Count(r, width) * kRgba;
        uint8_t* to = out + r * outStride;
        for (size_t i = 0; i < Count(width, kRgba); ++i) to[i] = Shown(from[i]);
    }
}

// The boxes the mask view judges with: non-gray white and gray black on,
// check mode as given.
struct Checks {
    int32_t on[qv::kCheckCount];
};
Checks MaskChecks(int32_t checkMode) {
    Checks c{};
    c.on[qv::kNonGrayWhite] = c.on[qv::kGrayBlack] = 1;
    c.on[qv::kCheckMode] = checkMode;
    return c;
}

// The picture filtered with checks into the output's rows, starting at
// column x of an output that is outWidth pixels wide; 16-bit pictures a strip
// of rows at a time.
void FilterInto(const int32_t* sliders, const int32_t* checks, int32_t outWidth, int32_t x, bool keyed = false) {
    const int32_t w = picture.width, h = picture.height;
    const qv::Settings settings = SettingsFrom(sliders, checks);
    uint8_t* out = picture.output.data() + static_cast<size_t>(x) * kRgba;
    const ptrdiff_t outStride = ptrdiff_t{outWidth} * kRgba;
    std::vector<uint16_t> deep;
    if (picture.rgba16.empty()) return FilterRows(picture.rgba.data(), 8, w, 0, h, settings, out, outStride, deep, keyed);
    const int32_t strip = std::max(1, 32768 / w);
    for (int32_t top = 0; top < h; top += strip) {
        const int32_t rows = std::min(strip, h - top);
        FilterRows(picture.rgba16.data() + Count(top, w) * kRgba, 16, w, top, rows, settings, out + top * outStride,
                   outStride, deep, keyed);
    }
}

void CopyOriginalInto(int32_t outWidth, int32_t x) {
    const size_t rowBytes = Count(picture.width, kRgba);
    for (int32_t r = 0; r < picture.height; ++r) {
        std::memcpy(picture.output.data() + (Count(r, outWidth) + static_cast<size_t>(x)) * kRgba,
                    picture.rgba.data() + Count(r, picture.width) * kRgba, rowBytes);
    }
}

// The check chart as painted, nothing recoloured, in both forms; it depends
// only on its size and the matrix.
struct PlainChart {
    int32_t size = 0;
    qv::Matrix matrix = qv::Matrix::kBt601;
    std::vector<Pixel> pixels;
    std::vector<uint8_t> rgba;
};

PlainChart plainChart;

const PlainChart& PlainChartFor(int32_t size, const int32_t* sliders) {
    if (plainChart.size != size || plainChart.matrix != picture.matrix) {
        int32_t paintOnly[qv::kCheckCount] = {};
        paintOnly[qv::kCheckMode] = 1;
        plainChart.pixels.assign(Count(size, size), Pixel{0, 0, 0});
        RunFilter(plainChart.pixels.data(), size, size, size, sliders, paintOnly);
        // Against a frame no chart pixel equals, every pixel is converted.
        plainChart.rgba.assign(Count(size, size) * kRgba, 255);
        qv::PixelsToRgb(plainChart.pixels.data(), plainChart.pixels.size(), kRgba, 255, picture.matrix,
                        plainChart.rgba.data());
        plainChart.size = size;
        plainChart.matrix = picture.matrix;
    }
    return plainChart;
}

}  // namespace

extern "C" {

// The largest picture: its buffers (about 24 bytes a pixel with the side by
// side view) stay well inside WebAssembly's 2 GiB, and twice its width inside
// a canvas.
constexpr int32_t kMaxSide = 16000;
constexpr size_t kMaxPixels = 40'000'000;

// Makes room for a width x height RGBA picture and returns its bytes for the
// page to fill; qv_picture_loaded then takes it. Null, leaving the current
// picture as it is, when the picture is empty or larger than the limits above.
EMSCRIPTEN_KEEPALIVE uint8_t* qv_picture_buffer(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || Count(width, height) > kMaxPixels) {
        return nullptr;
    }
    picture.width = width;
    picture.height = height;
    picture.rgba.assign(Count(width, height) * kRgba, 0);
    picture.rgba16.clear();
    picture.rgba16.shrink_to_fit();
    return picture.rgba.data();
}

// The filled buffer becomes the picture; bt709 picks the matrix.
EMSCRIPTEN_KEEPALIVE void qv_picture_loaded(int32_t bt709) {
    picture.matrix = bt709 == 1 ? qv::Matrix::kBt709 : qv::Matrix::kBt601;
}

// The built-in test picture, as qv-gray writes it (out/test-picture.png, made
// with BT.601), becomes the picture; bt709 picks the matrix it is read with.
EMSCRIPTEN_KEEPALIVE void qv_load_test_picture(int32_t bt709) {
    const qv::PixelFrame frame = qv::MakeTestPicture(qv::Matrix::kBt601);
    uint8_t* bytes = qv_picture_buffer(frame.width, frame.height);
    std::memset(bytes, 255, frame.pixels.size() * kRgba);
    qv::PixelsToRgb(frame.pixels.data(), frame.pixels.size(), kRgba, 255, qv::Matrix::kBt601, bytes);
    qv_picture_loaded(bt709);
}

EMSCRIPTEN_KEEPALIVE void qv_set_matrix(int32_t bt709) {
    const qv::Matrix matrix = bt709 == 1 ? qv::Matrix::kBt709 : qv::Matrix::kBt601;
    picture.matrix = matrix;
}

// The result view's key: 0 none, 1 gray transparent, 2 all but gray
// transparent; softness 0 .. qv::kMaxKeySoftness (filter/key.h).
EMSCRIPTEN_KEEPALIVE void qv_set_key(int32_t key, int32_t softness) {
    resultKey = key == 1 ? qv::AlphaKey::kGray : key == 2 ? qv::AlphaKey::kAllButGray : qv::AlphaKey::kNone;
    resultKeySoftness = std::clamp<int32_t>(softness, 0, qv::kMaxKeySoftness);
}

EMSCRIPTEN_KEEPALIVE int32_t qv_picture_width() { return picture.width; }
EMSCRIPTEN_KEEPALIVE int32_t qv_picture_height() { return picture.height; }

// Renders a view of the picture as RGBA bytes (twice the picture's width for
// the original beside its mask). sliders and checks: the table's sliders and
// boxes in its order. The mask view turns on nonGrayWhite and grayBlack and keeps
// checkMode.
EMSCRIPTEN_KEEPALIVE const uint8_t* qv_render(int32_t view, const int32_t* sliders, const int32_t* checks) {
    const int32_t w = picture.width, h = picture.height;
    const int32_t outWidth = view == kOriginalAndMask ? 2 * w : w;
    picture.output.resize(Count(outWidth, h) * kRgba);
    const Checks mask = MaskChecks(checks[qv::kCheckMode]);
    switch (view) {
        case kResult: FilterInto(sliders, checks, outWidth, 0, true); break;
        case kMask: FilterInto(sliders, mask.on, outWidth, 0); break;
        case kOriginalAndMask:
            CopyOriginalInto(outWidth, 0);
            FilterInto(sliders, mask.on, outWidth, w);
            break;
        default: CopyOriginalInto(outWidth, 0); break;
    }
    return picture.output.data();
}

// A whole view of a 16-bit picture at 16 bits (original, result or mask, as
// qv_render), as RGBA samples: the picture's samples where the filter left a
// pixel alone, what qv-gray apply writes where it changed one. Null for an
// 8-bit picture or the side-by-side view.
EMSCRIPTEN_KEEPALIVE const uint16_t* qv_render_deep(int32_t view, const int32_t* sliders, const int32_t* checks) {
    static std::vector<uint16_t> deep;
    if (picture.rgba16.empty() || view == kOriginalAndMask) return nullptr;
    if (view != kResult && view != kMask) {
        deep = picture.rgba16;
        return deep.data();
    }
    const Checks mask = MaskChecks(checks[qv::kCheckMode]);
    deep.resize(picture.rgba16.size());
    qv::RgbFrame frame{};
    frame.format = qv::Rgba16(picture.matrix);
    frame.in = picture.rgba16.data();
    frame.out = deep.data();
    frame.inStride = frame.outStride = ptrdiff_t{picture.width} * kRgba * 2;
    frame.region = {0, 0, picture.width, picture.height};
    frame.picture = {picture.width, picture.height};
    if (view == kResult) {
        frame.key = resultKey;
        frame.keySoftness = resultKeySoftness;
    }
    PictureFilter().FilterRgb(SettingsFrom(sliders, view == kMask ? mask.on : checks), frame);
    return deep.data();
}

// The check chart, size x size, for the sliders: painted, then judged with
// checks (check mode forced on), as RGBA.
EMSCRIPTEN_KEEPALIVE const uint8_t* qv_chart(int32_t size, const int32_t* sliders, const int32_t* checks) {
    if (size <= 0 || size > 4096) return nullptr;
    const PlainChart& plain = PlainChartFor(size, sliders);
    int32_t withChart[qv::kCheckCount];
    std::copy(checks, checks + qv::kCheckCount, withChart);
    withChart[qv::kCheckMode] = 1;
    std::vector<Pixel> chart = plain.pixels;
    RunFilter(chart.data(), size, size, size, sliders, withChart);
    picture.chart.resize(plain.rgba.size());
    qv::StoreChangedRgba8(plain.pixels.data(), chart.data(), chart.size(), picture.matrix, plain.rgba.data(),
                          picture.chart.data());
    return picture.chart.data();
}

// The threshold table for the sliders (in the table's order), 4096 entries.
EMSCRIPTEN_KEEPALIVE const int32_t* qv_thresholds(const int32_t* sliders) {
    static int32_t table[qv::kThresholdEntries];
    qv::BuildThresholdTable(sliders, table);
    return table;
}

// Counts of the picture's pixels by (luma, max(|cb|, |cr|)): lumaBins columns
// over luma 0..4095 and chromaBins rows over magnitude 0..chromaMax (row 0 the
// smallest); pixels outside those ranges go to the nearest bin.
EMSCRIPTEN_KEEPALIVE const uint32_t* qv_scatter(int32_t lumaBins, int32_t chromaBins, int32_t chromaMax) {
    picture.scatter.assign(Count(lumaBins, chromaBins), 0);
    // At most about two million pixels, evenly spread, converted here: the
    // plot shows where the pixels lie, not how many there are.
    const size_t n = Count(picture.width, picture.height);
    const size_t step = std::max<size_t>(1, n / 2'000'000);
    for (size_t i = 0; i < n; i += step) {
        Pixel p;
        ConvertPixels(i, 1, &p);
        const int32_t y = std::clamp<int32_t>(p.y, 0, qv::kMaxLuma);
        const int32_t m = std::max(std::abs(int32_t{p.cb}), std::abs(int32_t{p.cr}));
        const int32_t col = y * lumaBins / (qv::kMaxLuma + 1);
        const int32_t row = std::min(chromaBins - 1, m * chromaBins / (chromaMax + 1));
        ++picture.scatter[Count(row, lumaBins) + static_cast<size_t>(col)];
    }
    return picture.scatter.data();
}

// For tests: the per-frame callback on a frame of Pixel values.
EMSCRIPTEN_KEEPALIVE int32_t qv_process_frame(Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                                              const int32_t* sliders, const int32_t* checks) {
    RunFilter(pixels, width, height, pitch, sliders, checks);
    return 1;
}

// For tests: 0 the plain loop, 1 the SSE2 kernel (WebAssembly SIMD). Returns
// 1 when that kernel is now in use.
EMSCRIPTEN_KEEPALIVE int32_t qv_select_kernel(int32_t kernel) {
    const qv::Kernel chosen = kernel == 1 ? qv::Kernel::kSse2 : qv::Kernel::kReference;
    qv::KernelSet set = PictureFilter().kernels();
    if (!qv::UseRowKernel(set, chosen)) return 0;
    PictureFilter().UseKernels(set);
    return PageFilter().UseKernel(chosen) ? 1 : 0;
}

// The filter's parameters as JSON, for the page to build its controls from:
// an array in the order qv_render takes them, sliders first, then the check
// boxes, then the options (web/parameters_json.h). A NUL-terminated UTF-8
// string that lives as long as the module.
EMSCRIPTEN_KEEPALIVE const char* qv_parameters_json() {
    static const std::string json = qv::web::ParametersJson();
    return json.c_str();
}

EMSCRIPTEN_KEEPALIVE void* qv_malloc(int32_t bytes) { return std::malloc(static_cast<size_t>(bytes)); }
EMSCRIPTEN_KEEPALIVE void qv_free(void* p) { std::free(p); }

}  // extern "C"

// ---------------------------------------------------------------------------
// 16-bit pictures, views sampled onto the screen, and the pixel readout.

namespace {

std::vector<uint8_t> sampled;  // the last sampled view

}  // namespace

extern "C" {

// 1 when a width x height picture is within the limits of qv_picture_buffer,
// so that a file can be refused from its header, before it is decoded.
EMSCRIPTEN_KEEPALIVE int32_t qv_picture_fits(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && Count(width, height) <= kMaxPixels
               ? 1
               : 0;
}
EMSCRIPTEN_KEEPALIVE int32_t qv_max_side() { return kMaxSide; }
EMSCRIPTEN_KEEPALIVE int32_t qv_max_pixels() { return static_cast<int32_t>(kMaxPixels); }

// A picture being decoded, beside the current one until it is complete.
struct Staging {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;
};

Staging staging;

// Room for the next picture's RGBA samples (depth 8 or 16, native byte order),
// which the page's decoder fills in place; the current picture stays until
// qv_staging_commit. Null when the picture is empty or too large.
EMSCRIPTEN_KEEPALIVE void* qv_staging_buffer(int32_t width, int32_t height, int32_t depth) {
    staging = Staging{};
    if (!qv_picture_fits(width, height)) return nullptr;
    staging.width = width;
    staging.height = height;
    if (depth == 16) {
        staging.rgba16.assign(Count(width, height) * kRgba, 0);
        return staging.rgba16.data();
    }
    staging.rgba.assign(Count(width, height) * kRgba, 0);
    return staging.rgba.data();
}

// The staged picture becomes the picture; bt709 picks the matrix.
EMSCRIPTEN_KEEPALIVE void qv_staging_commit(int32_t bt709) {
    if (staging.width == 0) return;
    picture.width = staging.width;
    picture.height = staging.height;
    picture.rgba16 = std::move(staging.rgba16);
    if (picture.rgba16.empty()) {
        picture.rgba = std::move(staging.rgba);
    } else {
        picture.rgba.assign(picture.rgba16.size(), 0);
        for (size_t i = 0; i < picture.rgba16.size(); ++i) picture.rgba[i] = Shown(picture.rgba16[i]);
    }
    staging = Staging{};
    qv_picture_loaded(bt709);
}

// Drops a staged picture (its file was damaged, or a newer one was chosen).
EMSCRIPTEN_KEEPALIVE void qv_staging_drop() { staging = Staging{}; }

// A view sampled onto outWidth x outHeight pixels, for the screen: output
// pixel (i, j) shows the view's pixel (cols[i], rows[j]); a negative index, or
// one outside the view (twice the picture's width for the original beside
// its mask), leaves it transparent. Each pixel shown is the one the whole
// view has there, byte for byte: the filter judges every pixel alone, so only
// the sampled pixels go through it (in check mode, which paints a chart over
// the frame, the whole picture does).
EMSCRIPTEN_KEEPALIVE const uint8_t* qv_render_sampled(int32_t view, const int32_t* sliders, const int32_t* checks,
                                                      const int32_t* cols, int32_t outWidth, const int32_t* rows,
                                                      int32_t outHeight) {
    const int32_t w = picture.width, h = picture.height;
    sampled.assign(Count(std::max(outWidth, 0), std::max(outHeight, 0)) * kRgba, 0);
    if (outWidth <= 0 || outHeight <= 0) return sampled.data();
    const Checks mask = MaskChecks(checks[qv::kCheckMode]);
    const int32_t* judged = view == kResult ? checks : mask.on;
    // Output columns showing the original, and those showing the filter's work.
    std::vector<int32_t> plainAt, plainFrom, workAt, workFrom;
    for (int32_t i = 0; i < outWidth; ++i) {
        int32_t x = cols[i];
        if (x < 0) continue;
        if (view == kOriginalAndMask && x >= w) {
            x -= w;
            if (x < w) workAt.push_back(i), workFrom.push_back(x);
        } else if (x < w) {
            if (view == kResult || view == kMask) {
                workAt.push_back(i), workFrom.push_back(x);
            } else {
                plainAt.push_back(i), plainFrom.push_back(x);
            }
        }
    }
    std::vector<int32_t> outRows, fromRows;
    for (int32_t j = 0; j < outHeight; ++j) {
        if (rows[j] >= 0 && rows[j] < h) outRows.push_back(j), fromRows.push_back(rows[j]);
    }
    for (size_t k = 0; k < outRows.size(); ++k) {
        uint8_t* out = sampled.data() + Count(outRows[k], outWidth) * kRgba;
        const uint8_t* in = picture.rgba.data() + Count(fromRows[k], w) * kRgba;
        for (size_t c = 0; c < plainAt.size(); ++c) std::memcpy(out + plainAt[c] * kRgba, in + plainFrom[c] * kRgba, kRgba);
    }
    const size_t n = workAt.size();
    if (n == 0 || outRows.empty()) return sampled.data();

    if (judged[qv::kCheckMode] == 1) {
        picture.output.resize(Count(w, h) * kRgba);
        FilterInto(sliders, judged, w, 0, view == kResult);
        for (size_t k = 0; k < outRows.size(); ++k) {
            uint8_t* out = sampled.data() + Count(outRows[k], outWidth) * kRgba;
            const uint8_t* in = picture.output.data() + Count(fromRows[k], w) * kRgba;
            for (size_t c = 0; c < n; ++c) std::memcpy(out + workAt[c] * kRgba, in + workFrom[c] * kRgba, kRgba);
        }
        return sampled.data();
    }

    // The sampled pixels, a strip of rows at a time, as one frame n wide
    // (outside check mode the chart's place does not matter).
    const size_t strip = std::max<size_t>(1, 32768 / n);
    const bool deepPicture = !picture.rgba16.empty();
    std::vector<uint8_t> original(deepPicture ? 0 : n * strip * kRgba), rows8(n * strip * kRgba);
    std::vector<uint16_t> gathered(deepPicture ? n * strip * kRgba : 0), deep;
    const qv::Settings settings = SettingsFrom(sliders, judged);
    for (size_t top = 0; top < outRows.size(); top += strip) {
        const size_t count = std::min(strip, outRows.size() - top);
        for (size_t r = 0; r < count; ++r) {
            const size_t base = Count(fromRows[top + r], w);
            for (size_t c = 0; c < n; ++c) {
                if (deepPicture) {
                    std::memcpy(&gathered[(r * n + c) * kRgba], picture.rgba16.data() + (base + workFrom[c]) * kRgba,
                                kRgba * sizeof(uint16_t));
                } else {
                    std::memcpy(&original[(r * n + c) * kRgba], picture.rgba.data() + (base + workFrom[c]) * kRgba, kRgba);
                }
            }
        }
        const void* in = deepPicture ? static_cast<const void*>(gathered.data()) : original.data();
        FilterRows(in, deepPicture ? 16 : 8, static_cast<int32_t>(n), 0, static_cast<int32_t>(count), settings,
                   rows8.data(), static_cast<ptrdiff_t>(n) * kRgba, deep, view == kResult);
        for (size_t r = 0; r < count; ++r) {
            uint8_t* out = sampled.data() + Count(outRows[top + r], outWidth) * kRgba;
            const uint8_t* row = rows8.data() + r * n * kRgba;
            for (size_t c = 0; c < n; ++c) std::memcpy(out + workAt[c] * kRgba, row + c * kRgba, kRgba);
        }
    }
    return sampled.data();
}

// The pixel at (x, y) for the readout: luma, cb, cr in the filter's scale by
// the current matrix, the threshold at its luma, and 1 when the filter judges
// it gray (its mask pixel black), else 0. Null outside the picture.
EMSCRIPTEN_KEEPALIVE const int32_t* qv_probe(int32_t x, int32_t y, const int32_t* sliders) {
    static int32_t result[5];
    static int32_t table[qv::kThresholdEntries];
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return nullptr;
    Pixel p;
    ConvertPixels(Count(y, picture.width) + static_cast<size_t>(x), 1, &p);
    qv::BuildThresholdTable(sliders, table);
    Pixel judged = p;
    RunFilter(&judged, 1, 1, 1, sliders, MaskChecks(0).on);
    result[0] = p.y;
    result[1] = p.cb;
    result[2] = p.cr;
    result[3] = table[std::clamp<int32_t>(p.y, 0, qv::kMaxLuma)];
    result[4] = judged.y == 0 ? 1 : 0;
    return result;
}

}  // extern "C"
