#include "filter/frame.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>


namespace qv {

// Pixels [0, n) of row: chroma from first, luminance y. Four pixels are 24
// bytes, three 64-bit words with the luminance in the same 16-bit slots each
// time (little-endian), so a word is first's word with those slots replaced.
static void CopyChartRow(Pixel* row, const Pixel* first, int64_t n, int16_t y) {
    static_assert(std::endian::native == std::endian::little);
    constexpr uint64_t kSlots0 = 0xFFFF00000000FFFFull, kSlots1 = 0x0000FFFF00000000ull, kSlots2 = 0x00000000FFFF0000ull;
    const uint64_t luma = static_cast<uint16_t>(y) * 0x0001000100010001ull;
    const auto* from = reinterpret_cast<const unsigned char*>(first);
    auto* to = reinterpret_cast<unsigned char*>(row);
    const auto put = [&](int64_t at, uint64_t slots) {
        uint64_t w;
        std::memcpy(&w, from + at, 8);
        w = (w & ~slots) | (luma & slots);
        std::memcpy(to + at, &w, 8);
    };
    int64_t c = 0;
    for (; c + 8 <= n; c += 8) {  // two periods at a time, which compilers pair into 16-byte operations
        const int64_t at = c * static_cast<int64_t>(sizeof(Pixel));
        put(at, kSlots0);
        put(at + 8, kSlots1);
        put(at + 16, kSlots2);
        put(at + 24, kSlots0);
        put(at + 32, kSlots1);
        put(at + 40, kSlots2);
    }
    for (; c < n; ++c) row[c] = Pixel{y, first[c].cb, first[c].cr};
}

// Pixels [0, n) of a chart row of n columns: luminance y, chroma c * 2048 / n
// in column c, stepped along the row as quotient and remainder.
static void PaintChartRow(Pixel* row, int64_t n, int16_t y) {
    const int64_t stepQuotient = 2048 / n, stepRemainder = 2048 % n;
    int64_t quotient = 0, remainder = 0;
    for (int64_t c = 0; c < n; ++c) {
        const auto chroma = static_cast<int16_t>(quotient);
        row[c] = Pixel{y, chroma, chroma};
        quotient += stepQuotient;
        remainder += stepRemainder;
        if (remainder >= n) {
            remainder -= n;
            ++quotient;
        }
    }
}

void DrawCheckChart(Pixel* pixels, int32_t width, int32_t height, int32_t pitch) {
    const int64_t n = width < height ? width : height;
    if (n <= 0) return;
    // Where rows lie apart, later rows take their chroma from row 0 as painted.
    const bool apart = pitch >= n || -static_cast<int64_t>(pitch) >= n;
    const Pixel* first = pixels;
    for (int64_t r = 0; r < n; ++r) {
        Pixel* row = pixels + static_cast<ptrdiff_t>(r) * pitch;
        const auto y = static_cast<int16_t>((n - r) * 4095 / n);
        if (r == 0 || !apart) {
            PaintChartRow(row, n, y);
            continue;
        }
        CopyChartRow(row, first, n, y);
    }
}

void DrawCheckChartPart(Pixel* pixels, int32_t pitch, int32_t size, int32_t left, int32_t top, int32_t width,
                        int32_t height) {
    const int64_t n = size;
    const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(int64_t{left} + width, n);
    const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(int64_t{top} + height, n);
    if (n <= 0 || c0 >= c1 || r0 >= r1) return;
    for (int64_t r = r0; r < r1; ++r) {
        Pixel* row = pixels + static_cast<ptrdiff_t>(r - top) * pitch;
        // As DrawCheckChart: luminance (n - r) * 4095 / n, and in column c the
        // chroma PaintChartRow reaches by stepping, floor(c * 2048 / n).
        const auto y = static_cast<int16_t>((n - r) * 4095 / n);
        for (int64_t c = c0; c < c1; ++c) {
            const auto chroma = static_cast<int16_t>(c * 2048 / n);
            row[c - left] = Pixel{y, chroma, chroma};
        }
    }
}

// Pixels [0, n) of row set to v, three 64-bit words per four pixels.
static void FillPixels(Pixel* row, int64_t n, Pixel v) {
    uint64_t words[3];
    Pixel four[4] = {v, v, v, v};
    std::memcpy(words, four, sizeof words);
    auto* to = reinterpret_cast<unsigned char*>(row);
    int64_t c = 0;
    for (; c + 4 <= n; c += 4) std::memcpy(to + c * static_cast<int64_t>(sizeof(Pixel)), words, sizeof words);
    for (; c < n; ++c) row[c] = v;
}

void DrawCheckChartAndRecolour(Pixel* pixels, int32_t width, int32_t height, int32_t pitch, const Thresholds& thresholds,
                               Recolour action, ClassifyKernelFn kernel) {
    const int64_t n = width < height ? width : height;
    const bool rowsApart = pitch >= width || -static_cast<int64_t>(pitch) >= width;
    if (n <= 0 || action.TouchesNothing() || !rowsApart) {
        DrawCheckChart(pixels, width, height, pitch);
        RecolourFrame(pixels, width, height, pitch, thresholds, action, kernel);
        return;
    }
    // Row 0 is painted and judged last: until then it holds the chart's chroma
    // for the other rows to copy.
    PaintChartRow(pixels, n, static_cast<int16_t>(4095));
    const Pixel* first = pixels;
    for (int64_t r = 1; r < n; ++r) {
        Pixel* row = pixels + static_cast<ptrdiff_t>(r) * pitch;
        const auto y = static_cast<int16_t>((n - r) * 4095 / n);
        // Column c has chroma floor(c * 2048 / n) in both cb and cr, its
        // magnitude, which is below the (integer) threshold t exactly when
        // c * 2048 < t * n: the first `gray` columns are gray, the rest not.
        const int64_t t = thresholds.table[y];
        const int64_t gray = t <= 0 ? 0 : std::min(n, (t * n + 2047) / 2048);
        switch (action.gray) {
            case GrayAction::kBlack: FillPixels(row, gray, Pixel{0, 0, 0}); break;
            case GrayAction::kStripChroma: FillPixels(row, gray, Pixel{y, 0, 0}); break;
            case GrayAction::kKeep: CopyChartRow(row, first, gray, y); break;
        }
        if (action.nonGrayWhite) {
            FillPixels(row + gray, n - gray, Pixel{kWhiteLuma, 0, 0});
        } else {
            CopyChartRow(row + gray, first + gray, n - gray, y);
        }
        if (width > n) kernel(row + n, static_cast<int32_t>(width - n), thresholds, action);
    }
    kernel(pixels, width, thresholds, action);
    for (int64_t r = n; r < height; ++r) kernel(pixels + static_cast<ptrdiff_t>(r) * pitch, width, thresholds, action);
}

void RecolourFrameReference(Pixel* pixels, int32_t width, int32_t height, int32_t pitch, const int32_t* table,
                            Recolour action) {
    if (width <= 0 || action.TouchesNothing()) return;
    for (int32_t r = 0; r < height; ++r) {
        ClassifyRowReference(pixels + static_cast<ptrdiff_t>(r) * pitch, width, table, action);
    }
}

void RecolourFrame(Pixel* pixels, int32_t width, int32_t height, int32_t pitch, const Thresholds& thresholds,
                   Recolour action, ClassifyKernelFn kernel) {
    if (width <= 0 || action.TouchesNothing()) return;
    for (int32_t r = 0; r < height; ++r) {
        kernel(pixels + static_cast<ptrdiff_t>(r) * pitch, width, thresholds, action);
    }
}

void FilterFrame(const ThresholdState& thresholds, Pixel* pixels, int32_t width, int32_t height, int32_t pitch,
                 Recolour action, bool checkMode, ClassifyKernelFn kernel) {
    if (checkMode) {
        DrawCheckChartAndRecolour(pixels, width, height, pitch, ThresholdsOf(thresholds), action, kernel);
    } else {
        RecolourFrame(pixels, width, height, pitch, ThresholdsOf(thresholds), action, kernel);
    }
}

}  // namespace qv
