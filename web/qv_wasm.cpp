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
#include <vector>

#include <string>

#include "filter/instance.h"
#include "filter/parameters.h"
#include "filter/threshold_table.h"
#include "picture/rgb.h"
#include "picture/test_picture.h"

namespace {

constexpr int kRgba = 4;

enum View : int32_t { kOriginal = 0, kResult = 1, kMask = 2, kOriginalAndMask = 3 };

struct Picture {
    int32_t width = 0, height = 0;
    qv::Matrix matrix = qv::Matrix::kBt601;
    std::vector<uint8_t> rgba;    // as decoded
    std::vector<Pixel> bt601;     // rgba in the filter's scale, by either matrix,
    std::vector<Pixel> bt709;     // so that switching costs no conversion
    std::vector<Pixel> work;      // a frame the filter edits
    std::vector<uint8_t> output;  // the view last rendered
    std::vector<uint32_t> scatter;
    std::vector<uint8_t> chart;
};

Picture picture;

size_t Count(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

void Convert() {
    const size_t n = Count(picture.width, picture.height);
    picture.bt601.resize(n);
    picture.bt709.resize(n);
    qv::RgbToPixels(picture.rgba.data(), n, kRgba, 255, qv::Matrix::kBt601, picture.bt601.data());
    qv::RgbToPixels(picture.rgba.data(), n, kRgba, 255, qv::Matrix::kBt709, picture.bt709.data());
}

// The picture in the filter's scale by the current matrix.
const std::vector<Pixel>& Pixels() { return picture.matrix == qv::Matrix::kBt709 ? picture.bt709 : picture.bt601; }

// The page's one filter instance: its thresholds, rebuilt when a slider moves.
qv::Filter& PageFilter() {
    static auto* filter = new qv::Filter{};  // 144 KB, kept for the page's lifetime
    return *filter;
}

// The page passes the sliders as the table orders them and the check boxes as
// 0 or 1 each, in their order.
qv::Settings SettingsFrom(const int32_t* sliders, const int32_t* checks) {
    qv::Settings s{};
    for (int k = 0; k < qv::kSliderCount; ++k) s.sliders[k] = sliders[k];
    s.recolour = qv::RecolourFromBoxes(checks[qv::kNonGrayWhite] == 1, checks[qv::kMakeGray] == 1,
                                       checks[qv::kGrayBlack] == 1);
    s.checkMode = checks[qv::kCheckMode] == 1;
    return s;
}

void RunFilter(Pixel* pixels, int32_t width, int32_t height, int32_t pitch, const int32_t* sliders,
               const int32_t* checks) {
    PageFilter().Run(SettingsFrom(sliders, checks), pixels, width, height, pitch);
}

// JSON string contents: the table's texts hold no control bytes.
void AppendJsonString(std::string& out, const char* text) {
    out += '"';
    for (; *text != '\0'; ++text) {
        if (*text == '"' || *text == '\\') out += '\\';
        out += *text;
    }
    out += '"';
}

// The picture filtered with checks into the output's rows, starting at
// column x of an output that is outWidth pixels wide. Rows go through the
// filter a strip at a time, so that the frame it edits stays in the cache;
// the check chart spans rows, so in check mode the frame goes whole.
void FilterInto(const int32_t sliders[3], const int32_t checks[4], int32_t outWidth, int32_t x) {
    const int32_t w = picture.width, h = picture.height;
    const int32_t strip = checks[qv::kCheckMode] == 1 ? h : std::max(1, 32768 / w);
    picture.work.resize(Count(std::min(strip, h), w));
    for (int32_t top = 0; top < h; top += strip) {
        const int32_t rows = std::min(strip, h - top);
        const Pixel* before = Pixels().data() + Count(top, w);
        std::memcpy(picture.work.data(), before, Count(rows, w) * sizeof(Pixel));
        RunFilter(picture.work.data(), w, rows, w, sliders, checks);
        for (int32_t r = 0; r < rows; ++r) {
            const Pixel* after = picture.work.data() + Count(r, w);
            const uint8_t* original = picture.rgba.data() + Count(top + r, w) * kRgba;
            uint8_t* out = picture.output.data() + (Count(top + r, outWidth) + static_cast<size_t>(x)) * kRgba;
            // Outside check mode every pixel stays as converted or becomes
            // colourless: the store needs no copy of the pixels as they were.
            if (checks[qv::kCheckMode] == 1) {
                qv::StoreChangedRgba8(before + Count(r, w), after, static_cast<size_t>(w), picture.matrix, original, out);
            } else {
                qv::StoreColourlessRgba8(after, static_cast<size_t>(w), picture.matrix, original, out);
            }
        }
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

const PlainChart& PlainChartFor(int32_t size, const int32_t sliders[3]) {
    if (plainChart.size != size || plainChart.matrix != picture.matrix) {
        const int32_t paintOnly[4] = {0, 0, 0, 1};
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
    return picture.rgba.data();
}

// The filled buffer becomes the picture; bt709 picks the matrix.
EMSCRIPTEN_KEEPALIVE void qv_picture_loaded(int32_t bt709) {
    picture.matrix = bt709 == 1 ? qv::Matrix::kBt709 : qv::Matrix::kBt601;
    Convert();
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

EMSCRIPTEN_KEEPALIVE int32_t qv_picture_width() { return picture.width; }
EMSCRIPTEN_KEEPALIVE int32_t qv_picture_height() { return picture.height; }

// Renders a view of the picture as RGBA bytes (twice the picture's width for
// the original beside its mask). sliders: curve, strength, tolerance; checks:
// the four boxes. The mask view turns on nonGrayWhite and grayBlack and keeps
// checkMode.
EMSCRIPTEN_KEEPALIVE const uint8_t* qv_render(int32_t view, const int32_t* sliders, const int32_t* checks) {
    const int32_t w = picture.width, h = picture.height;
    const int32_t outWidth = view == kOriginalAndMask ? 2 * w : w;
    picture.output.resize(Count(outWidth, h) * kRgba);
    const int32_t mask[4] = {1, 0, 1, checks[qv::kCheckMode]};
    switch (view) {
        case kResult: FilterInto(sliders, checks, outWidth, 0); break;
        case kMask: FilterInto(sliders, mask, outWidth, 0); break;
        case kOriginalAndMask:
            CopyOriginalInto(outWidth, 0);
            FilterInto(sliders, mask, outWidth, w);
            break;
        default: CopyOriginalInto(outWidth, 0); break;
    }
    return picture.output.data();
}

// The check chart, size x size, for the sliders: painted, then judged with
// checks (check mode forced on), as RGBA.
EMSCRIPTEN_KEEPALIVE const uint8_t* qv_chart(int32_t size, const int32_t* sliders, const int32_t* checks) {
    if (size <= 0 || size > 4096) return nullptr;
    const PlainChart& plain = PlainChartFor(size, sliders);
    const int32_t withChart[4] = {checks[0], checks[1], checks[2], 1};
    std::vector<Pixel> chart = plain.pixels;
    RunFilter(chart.data(), size, size, size, sliders, withChart);
    picture.chart.resize(plain.rgba.size());
    qv::StoreChangedRgba8(plain.pixels.data(), chart.data(), chart.size(), picture.matrix, plain.rgba.data(),
                          picture.chart.data());
    return picture.chart.data();
}

// The threshold table for the sliders, 4096 entries.
EMSCRIPTEN_KEEPALIVE const int32_t* qv_thresholds(int32_t curve, int32_t strength, int32_t tolerance) {
    static int32_t table[qv::kThresholdEntries];
    qv::BuildThresholdTable(curve, strength, tolerance, table);
    return table;
}

// Counts of the picture's pixels by (luma, max(|cb|, |cr|)): lumaBins columns
// over luma 0..4095 and chromaBins rows over magnitude 0..chromaMax (row 0 the
// smallest); pixels outside those ranges go to the nearest bin.
EMSCRIPTEN_KEEPALIVE const uint32_t* qv_scatter(int32_t lumaBins, int32_t chromaBins, int32_t chromaMax) {
    picture.scatter.assign(Count(lumaBins, chromaBins), 0);
    for (const Pixel& p : Pixels()) {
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
    return PageFilter().UseKernel(kernel == 1 ? qv::Kernel::kSse2 : qv::Kernel::kReference) ? 1 : 0;
}

// The filter's parameters as JSON, for the page to build its controls from:
// an array in the order qv_render takes them, sliders first, then the check
// boxes, then the options, each
//   {"name": "curve", "label": "カーブ", "kind": "slider", "min": 0, "max": 100, "default": 50, "help": "..."}
// with kind "slider", "check" or "option"; label is null for options. A
// NUL-terminated UTF-8 string that lives as long as the module.
EMSCRIPTEN_KEEPALIVE const char* qv_parameters_json() {
    static const std::string json = [] {
        std::string out = "[";
        for (int i = 0; i < qv::kParamCount; ++i) {
            const qv::Parameter& p = qv::kParameters[i];
            out += i == 0 ? "\n" : ",\n";
            out += "{\"name\": ";
            AppendJsonString(out, p.name);
            out += ", \"label\": ";
            if (p.labelUtf8) {
                AppendJsonString(out, p.labelUtf8);
            } else {
                out += "null";
            }
            out += ", \"kind\": ";
            out += p.kind == qv::ParamKind::kSlider ? "\"slider\"" : p.kind == qv::ParamKind::kCheckBox ? "\"check\"" : "\"option\"";
            out += ", \"min\": " + std::to_string(p.minimum) + ", \"max\": " + std::to_string(p.maximum) +
                   ", \"default\": " + std::to_string(p.defaultValue) + ", \"help\": ";
            AppendJsonString(out, p.help);
            out += "}";
        }
        return out + "\n]";
    }();
    return json.c_str();
}

EMSCRIPTEN_KEEPALIVE void* qv_malloc(int32_t bytes) { return std::malloc(static_cast<size_t>(bytes)); }
EMSCRIPTEN_KEEPALIVE void qv_free(void* p) { std::free(p); }

}  // extern "C"
