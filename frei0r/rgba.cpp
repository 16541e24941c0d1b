/*
 * Converts packed RGBA8 pixels into the filter's Pixels (luma and two chroma) and writes filtered
 * Pixels back as RGBA. Input goes in runs of kRun pixels: where the CPU and rounding mode allow, a
 * vector kernel converts most of a run and lists doubtful pixels, and the plain integer loop
 * converts the rest. Any pixel whose division is marked as a tie is converted again by
 * RgbToPixels. Output copies unchanged pixels and fills colourless ones from per-matrix gray
 * tables built once. The remaining pixels go through StoreChangedRgb.
 */
#include "frei0r/rgba.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "filter/cpu.h"
#include "frei0r/rgba_exact.h"
#include "picture/rgb.h"

#if QV_FREI0R_AVX2
#include <xmmintrin.h>
#endif

namespace qv::frei0r {

namespace {

// Bounds the stack arrays of a run and keeps every doubtful index within uint16_t.
constexpr size_t kRun = 256;

// Converts pixels [0, count <= kRun), through separate planes, and marks in ties those
// RgbToPixels must convert. Returns whether there are any.
template <const Fractions& F>
uint32_t ConvertRun(const uint8_t* __restrict rgba, size_t count, Pixel* __restrict pixels,
                                     uint8_t* __restrict ties) {
    int16_t ys[kRun], cbs[kRun], crs[kRun];
    uint32_t anyTie = 0;
    using C = Conversion<F>;
    const float yScale = static_cast<float>(C::kY.a) / static_cast<float>(C::kY.c);
    const float cbScale = static_cast<float>(C::kCb.a) / static_cast<float>(C::kCb.c);
    const float crScale = static_cast<float>(C::kCr.a) / static_cast<float>(C::kCr.c);
    for (size_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, rgba + 4 * i, 4);
        const uint32_t r = word & 0xFF, g = word >> 8 & 0xFF, b = word >> 16 & 0xFF;
        // n is the exact weighted sum of the three colour bytes, alpha ignored; Divide turns it
        // and the two chroma numerators into Y, Cb and Cr with the float scale a / c, setting tie
        // where RgbToPixels must redo the pixel.
        const uint32_t n = F.kr * r + C::kKg * g + F.kb * b;
        uint32_t tie = 0;
        const int32_t y = Divide(n, C::kY, yScale, tie);
        const int32_t cb = Divide(F.d * b - n + 255 * C::kEb, C::kCb, cbScale, tie);
        const int32_t cr = Divide(F.d * r - n + 255 * C::kEr, C::kCr, crScale, tie);
        ys[i] = static_cast<int16_t>(y);
        cbs[i] = static_cast<int16_t>(cb - 2048);
        crs[i] = static_cast<int16_t>(cr - 2048);
        ties[i] = static_cast<uint8_t>(tie);
        anyTie |= tie;
    }
    for (size_t i = 0; i < count; ++i) pixels[i] = Pixel{ys[i], cbs[i], crs[i]};
    return anyTie;
}

#if QV_FREI0R_AVX2
// The AVX2 loops multiply and add with FMA, and rely on single precision
// rounding to nearest, as it does unless the host changed it.
bool HaveAvx2() {
    constexpr uint32_t kNeeds = kCpuAvx2 | kCpuFma;
    // Checked on every call, so a host that changes MXCSR rounding between frames sends later
    // frames through the plain loop.
    return (CpuFlags() & kNeeds) == kNeeds && (_mm_getcsr() & _MM_ROUND_MASK) == _MM_ROUND_NEAREST;
}

// Where the AVX2 loops may run, their AVX-512 forms run instead if the flags allow.
bool HaveAvx512() { return (CpuFlags() & kCpuAvx512) != 0; }
#endif

template <const Fractions& F>
void ToPixels(const uint8_t* rgba, size_t count, Matrix matrix, Pixel* pixels) {
    uint8_t ties[kRun];
    for (size_t at = 0; at < count; at += kRun) {
        const size_t n = count - at < kRun ? count - at : kRun;
        const uint8_t* from = rgba + 4 * at;
        Pixel* to = pixels + at;
        size_t done = 0;
#if QV_FREI0R_AVX2
        if (HaveAvx2()) {
            uint16_t doubtful[kRun];
            size_t doubts;
            if (HaveAvx512()) {
                // Kernels take whole vectors only: a run of 90 gives 80 pixels to AVX-512 or 88 to
                // AVX2, and the rest to the plain loop below.
                done = n & ~size_t{15};
                doubts = x86::ConvertRunAvx512(from, done, matrix == Matrix::kBt709, to, doubtful);
            } else {
                done = n & ~size_t{7};
                doubts = x86::ConvertRunAvx2(from, done, matrix == Matrix::kBt709, to, doubtful);
            }
            for (size_t k = 0; k < doubts; ++k) {
                const size_t i = doubtful[k];
                // Each doubtful pixel is redone by the plain loop alone, using ties as scratch,
                // and only a real tie reaches RgbToPixels.
                if (ConvertRun<F>(from + 4 * i, 1, to + i, ties) != 0) RgbToPixels(from + 4 * i, 1, 4, 255, matrix, to + i);
            }
        }
#endif
        if (done == n) continue;
        // ties is offset by done so that ties[i] belongs to pixel i of the run.
        const uint32_t anyTie = ConvertRun<F>(from + 4 * done, n - done, to + done, ties + done);
        for (size_t i = done; anyTie != 0 && i < n; ++i) {
            if (ties[i]) RgbToPixels(from + 4 * i, 1, 4, 255, matrix, to + i);
        }
    }
}

// The R'G'B' bytes StoreChangedRgb writes for the colourless pixel of each
// luma 0..4095 (black, white, and the gray a pixel stripped of its colour
// becomes), made with its own conversion; alpha bits zero.
struct GrayWords {
    uint32_t rgb[4096];

    void Fill(Matrix matrix) {
        for (int y = 0; y < 4096; ++y) {
            // A before of luma -1 differs from every after, so each luma forms a changed pair.
            const Pixel before{-1, 0, 0}, after{static_cast<int16_t>(y), 0, 0};
            uint8_t sample[4] = {};
            StoreChangedRgb(&before, &after, 1, 4, 255, matrix, sample);
            std::memcpy(&rgb[y], sample, 4);
        }
    }
};

// Filled once, on whichever thread first needs them; pthread_once rather than
// a function-local static, which would need the C++ runtime's guards.
GrayWords grayBt601, grayBt709;
pthread_once_t grayOnce = PTHREAD_ONCE_INIT;

const GrayWords& GrayWordsOf(Matrix matrix) {
    // Both 16 KiB tables are filled together on the first call for either matrix; concurrent first
    // callers wait until filling ends.
    pthread_once(&grayOnce, [] {
        grayBt601.Fill(Matrix::kBt601);
        grayBt709.Fill(Matrix::kBt709);
    });
    return matrix == Matrix::kBt709 ? grayBt709 : grayBt601;
}

}  // namespace

const char* ConversionLoopName() {
#if QV_FREI0R_AVX2
    // Reports the loop that current conditions would pick; because HaveAvx2 reads the rounding
    // mode, later calls may answer differently.
    if (HaveAvx2()) return HaveAvx512() ? "avx512" : "avx2";
#endif
    return "plain";
}

void RgbaToPixels(const uint8_t* rgba, size_t count, Matrix matrix, Pixel* pixels) {
    // The matrix picks the template, so its fractions are compile-time constants.
    if (matrix == Matrix::kBt709) {
        ToPixels<kBt709>(rgba, count, matrix, pixels);
    } else {
        ToPixels<kBt601>(rgba, count, matrix, pixels);
    }
}

void StoreChangedRgba(const Pixel* before, const Pixel* after, size_t count, Matrix matrix, const uint8_t* in,
                      uint8_t* out) {
    const GrayWords& gray = GrayWordsOf(matrix);
    uint32_t alphaMask;
    const uint8_t alphaBytes[4] = {0, 0, 0, 0xFF};
    // Built from bytes, the mask keeps the fourth byte, alpha, whatever the machine's byte order.
    std::memcpy(&alphaMask, alphaBytes, 4);
    size_t i = 0;
#if QV_FREI0R_AVX2
    if (HaveAvx2()) {
        for (; i + kRun <= count; i += kRun) {
            // A zero return skips the run; otherwise each pixel whose Pixel changed is written
            // again by StoreChangedRgb.
            if (x86::StoreRunAvx2(before + i, after + i, kRun, in + 4 * i, out + 4 * i) == 0) continue;
            for (size_t k = i; k < i + kRun; ++k) {
                const Pixel& p = after[k];
                if (before[k].y != p.y || before[k].cb != p.cb || before[k].cr != p.cr) {
                    StoreChangedRgb(before + k, after + k, 1, 4, 255, matrix, out + 4 * k);
                }
            }
        }
    }
#endif
    for (; i < count; ++i) {
        const Pixel& p = after[i];
        uint32_t word;
        std::memcpy(&word, in + 4 * i, 4);
        if (before[i].y == p.y && before[i].cb == p.cb && before[i].cr == p.cr) {
            std::memcpy(out + 4 * i, &word, 4);
        } else if ((p.cb | p.cr) == 0 && static_cast<uint16_t>(p.y) <= 4095) {
            word = (word & alphaMask) | gray.rgb[p.y];
            std::memcpy(out + 4 * i, &word, 4);
        } else {
            // word was read before out is written, so in may equal out; StoreChangedRgb then
            // writes over this copy of the input pixel.
            std::memcpy(out + 4 * i, &word, 4);
            StoreChangedRgb(before + i, after + i, 1, 4, 255, matrix, out + 4 * i);
        }
    }
}

void StoreColourlessRgba(const Pixel* pixels, size_t count, Matrix matrix, const uint8_t* in, uint8_t* out) {
    const GrayWords& gray = GrayWordsOf(matrix);
    uint32_t alphaMask;
    const uint8_t alphaBytes[4] = {0, 0, 0, 0xFF};
    std::memcpy(&alphaMask, alphaBytes, 4);
    size_t i = 0;
#if QV_FREI0R_AVX2
    if (HaveAvx2() && HaveAvx512()) {
        // For count 37, either kernel takes 32 pixels and the loop below takes the last 5.
        i = count & ~size_t{15};
        x86::StoreColourlessRunAvx512(pixels, i, in, out);
    } else if (HaveAvx2()) {
        i = count & ~size_t{7};
        x86::StoreColourlessRunAvx2(pixels, i, in, out);
    }
#endif
    for (; i < count; ++i) {
        const Pixel& p = pixels[i];
        uint32_t word;
        std::memcpy(&word, in + 4 * i, 4);
        // A pixel with chroma, or with luma outside 0..4095, passes through as its input word.
        if ((p.cb | p.cr) == 0 && static_cast<uint16_t>(p.y) <= 4095) word = (word & alphaMask) | gray.rgb[p.y];
        std::memcpy(out + 4 * i, &word, 4);
    }
}

}  // namespace qv::frei0r
