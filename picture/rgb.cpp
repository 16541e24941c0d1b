/*
 * Converts packed R'G'B' samples to pixels and changed pixels back, giving the bytes of the double
 * reference formulas. With maxValue other than 255 each call passes the whole job to the
 * reference. 8-bit samples go in runs of kRun pixels, first through a KernelSet's vector loop if
 * it has one, then through the exact integer ConvertRun, with the reference used only for pixels
 * whose quotient is exactly a half. Coming back, colourless pixels are written from kGray and the
 * rest one at a time through the reference.
 */
#include "picture/rgb.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "filter/float_mode.h"
#include "picture/kernel_set.h"
#include "picture/rgb_exact.h"
#include "picture/rgb_reference.h"

namespace qv {
namespace {

// Pixels per run. It sizes the stack buffers below, keeps doubtful indices within uint16_t, and,
// being a multiple of 16, is a whole number of steps for every vector loop.
constexpr size_t kRun = 256;

// The 8-bit gray R' = G' = B' of each colourless luma y: round(255 y / 4095)
// = round(17 y / 273), what the double formulas give with either matrix. No
// y is a tie (17 y / 273 never ends in a half: 34 y is even, 273 odd), and
// the formulas err by far less than the 1/546 that separates any value from
// a half.
constexpr std::array<uint8_t, 4096> kGray = [] {
    std::array<uint8_t, 4096> gray{};
    // Adding 136, half of 273 rounded down, makes the integer division round to nearest: y = 4095
    // gives (69615 + 136) / 273 = 255, and y = 16 gives 408 / 273 = 1.
    for (int y = 0; y < 4096; ++y) gray[y] = static_cast<uint8_t>((17 * y + 136) / 273);
    return gray;
}();

bool Same(const Pixel& a, const Pixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

// Casting y to uint16_t turns any negative luma into 32768 or more, so a colourless pixel's y is
// always a valid kGray index.
bool Colourless(const Pixel& p) { return (p.cb | p.cr) == 0 && static_cast<uint16_t>(p.y) <= 4095; }

// Converts pixels [0, count <= kRun) of RGBA bytes, through separate planes,
// and marks in ties those the reference must convert. Returns whether there
// are any.
template <const Fractions& F>
uint32_t ConvertRun(const uint8_t* __restrict rgba, size_t count, Pixel* __restrict pixels,
                    uint8_t* __restrict ties) {
    // The quotients go to three separate arrays first and are packed into Pixels by a second loop,
    // so the arithmetic loop stores only plain int16_t values.
    int16_t ys[kRun], cbs[kRun], crs[kRun];
    uint32_t anyTie = 0;
    using C = Conversion<F>;
    for (size_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, rgba + 4 * i, 4);
        // Only the first three bytes are used; the fourth, alpha, never affects the result.
        const uint32_t r = word & 0xFF, g = word >> 8 & 0xFF, b = word >> 16 & 0xFF;
        // This is N of picture/rgb_exact.h. BT.601 white (all 255) gives N = 255000 and y =
        // floor((1638 * 255000 + 51000) / 102000) = 4095, remainder 51000, so there is no tie.
        const uint32_t n = F.kr * r + C::kKg * g + F.kb * b;
        uint32_t tie = 0;
        const int32_t y = Divide(n, C::kY, tie);
        // X = D b - N + 255 Eb is never negative, since D b - N is at least -255 Eb. Any BT.601
        // gray has X = 255 * 886 = 225930, giving floor(4097 * 225930 / 451860) = 2048, which is
        // stored below as cb 0.
        const int32_t cb = Divide(F.d * b - n + 255 * C::kEb, C::kCb, tie);
        const int32_t cr = Divide(F.d * r - n + 255 * C::kEr, C::kCr, tie);
        ys[i] = static_cast<int16_t>(y);
        cbs[i] = static_cast<int16_t>(cb - 2048);
        crs[i] = static_cast<int16_t>(cr - 2048);
        // One zero remainder in any of the three quotients sends the whole pixel to the reference.
        ties[i] = static_cast<uint8_t>(tie);
        anyTie |= tie;
    }
    for (size_t i = 0; i < count; ++i) pixels[i] = Pixel{ys[i], cbs[i], crs[i]};
    return anyTie;
}

// RGBA bytes, count <= kRun.
template <const Fractions& F>
void ToPixelsRun(const KernelSet& k, const uint8_t* rgba, size_t n, Matrix matrix, Pixel* to) {
    uint8_t ties[kRun];
    size_t done = 0;
    // The vector loop takes the largest multiple of its step, for example 96 of 100 pixels with a
    // step of 16. Each doubtful pixel it reports is redone by the exact loop, and by the reference
    // only on a tie.
    if (k.rgbaConvert) {
        uint16_t doubtful[kRun];
        done = n - n % k.rgbaConvertStep;
        const size_t doubts = k.rgbaConvert(rgba, done, matrix == Matrix::kBt709, to, doubtful);
        for (size_t d = 0; d < doubts; ++d) {
            const size_t i = doubtful[d];
            // The one-pixel call uses ties only as scratch; the tail below reads only the flags it
            // writes itself, from ties + done on.
            if (ConvertRun<F>(rgba + 4 * i, 1, to + i, ties) != 0) RgbToPixelsReference(rgba + 4 * i, 1, 4, 255, matrix, to + i);
        }
    }
    if (done == n) return;
    const uint32_t anyTie = ConvertRun<F>(rgba + 4 * done, n - done, to + done, ties + done);
    // Testing anyTie first skips the scan entirely for the usual run that has no ties.
    for (size_t i = done; anyTie != 0 && i < n; ++i) {
        if (ties[i]) RgbToPixelsReference(rgba + 4 * i, 1, 4, 255, matrix, to + i);
    }
}

// 8-bit samples in any layout, a run at a time: other layouts than RGBA bytes
// are first packed as RGBA bytes (the same values: maxValue 255 says they fit).
template <const Fractions& F, class Sample>
void ToPixelsExact(const KernelSet& k, const Sample* samples, size_t count, int channels, Matrix matrix, Pixel* pixels) {
    // Packed RGBA bytes are converted where they lie. Any other layout is copied into rgba with
    // each sample cast to a byte, which keeps its value because maxValue 255 bounds it.
    const bool packed = std::is_same_v<Sample, uint8_t> && channels == 4;
    uint8_t rgba[4 * kRun];
    for (size_t at = 0; at < count; at += kRun) {
        // For example, count 600 runs as 256, 256 and 88 pixels.
        const size_t n = count - at < kRun ? count - at : kRun;
        const Sample* from = samples + static_cast<size_t>(channels) * at;
        if (packed) {
            ToPixelsRun<F>(k, reinterpret_cast<const uint8_t*>(from), n, matrix, pixels + at);
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const Sample* s = from + static_cast<size_t>(channels) * i;
            rgba[4 * i] = static_cast<uint8_t>(s[0]);
            rgba[4 * i + 1] = static_cast<uint8_t>(s[1]);
            rgba[4 * i + 2] = static_cast<uint8_t>(s[2]);
            // Alpha is set to 0 because the conversion never reads it.
            rgba[4 * i + 3] = 0;
        }
        ToPixelsRun<F>(k, rgba, n, matrix, pixels + at);
    }
}

template <class Sample>
void PutGray(Sample* samples, int16_t y) {
    // y must be in 0..4095, which Colourless checks before every call.
    samples[0] = samples[1] = samples[2] = kGray[static_cast<size_t>(y)];
}

}  // namespace

template <class Sample>
void RgbToPixels(const KernelSet& k, const Sample* samples, size_t count, int channels, uint16_t maxValue,
                 Matrix matrix, Pixel* pixels) {
    // The reference sets round-to-nearest itself, so this path needs no guard.
    if (maxValue != 255) return RgbToPixelsReference(samples, count, channels, maxValue, matrix, pixels);
    // Any matrix other than kBt709 takes the BT.601 fractions; matrix is still passed on for the
    // reference fallback.
    if (matrix == Matrix::kBt709) {
        ToPixelsExact<kBt709>(k, samples, count, channels, matrix, pixels);
    } else {
        ToPixelsExact<kBt601>(k, samples, count, channels, matrix, pixels);
    }
}

template <class Sample>
void RgbToPixels(const Sample* samples, size_t count, int channels, uint16_t maxValue, Matrix matrix,
                 Pixel* pixels) {
    // This is held for the whole call, because the vector conversion's bounds assume
    // round-to-nearest.
    const NearestRounding nearest;
    RgbToPixels(ProcessKernels(), samples, count, channels, maxValue, matrix, pixels);
}

template <class Sample>
size_t StoreChangedRgb(const Pixel* before, const Pixel* after, size_t count, int channels, uint16_t maxValue,
                       Matrix matrix, Sample* samples) {
    if (maxValue != 255) return StoreChangedRgbReference(before, after, count, channels, maxValue, matrix, samples);
    size_t touched = 0;
    for (size_t i = 0; i < count; ++i) {
        // Unchanged pixels keep all their samples byte for byte, alpha included.
        if (Same(before[i], after[i])) continue;
        Sample* s = samples + static_cast<size_t>(channels) * i;
        if (Colourless(after[i])) {
            PutGray(s, after[i].y);
        } else {
            // One pixel goes through the reference. Its own count of 1 is discarded; this loop
            // does the counting.
            StoreChangedRgbReference(before + i, after + i, 1, channels, 255, matrix, s);
        }
        ++touched;
    }
    return touched;
}

template <class Sample>
void PixelsToRgb(const Pixel* pixels, size_t count, int channels, uint16_t maxValue, Matrix matrix, Sample* samples) {
    if (maxValue != 255) return PixelsToRgbReference(pixels, count, channels, maxValue, matrix, samples);
    for (size_t i = 0; i < count; ++i) {
        Sample* s = samples + static_cast<size_t>(channels) * i;
        if (Colourless(pixels[i])) {
            PutGray(s, pixels[i].y);
        } else {
            PixelsToRgbReference(pixels + i, 1, channels, 255, matrix, s);
        }
    }
}

// Instantiated for 8- and 16-bit samples only.
template void RgbToPixels(const uint8_t*, size_t, int, uint16_t, Matrix, Pixel*);
template void RgbToPixels(const uint16_t*, size_t, int, uint16_t, Matrix, Pixel*);
template void RgbToPixels(const KernelSet&, const uint8_t*, size_t, int, uint16_t, Matrix, Pixel*);
template void RgbToPixels(const KernelSet&, const uint16_t*, size_t, int, uint16_t, Matrix, Pixel*);
template size_t StoreChangedRgb(const Pixel*, const Pixel*, size_t, int, uint16_t, Matrix, uint8_t*);
template size_t StoreChangedRgb(const Pixel*, const Pixel*, size_t, int, uint16_t, Matrix, uint16_t*);
template void PixelsToRgb(const Pixel*, size_t, int, uint16_t, Matrix, uint8_t*);
template void PixelsToRgb(const Pixel*, size_t, int, uint16_t, Matrix, uint16_t*);

const char* RgbaLoopName() { return RgbaLoopsName(ProcessKernels().rgbaLoops); }

void StoreChangedRgba8(const KernelSet& k, const Pixel* before, const Pixel* after, size_t count, Matrix matrix,
                       const uint8_t* in, uint8_t* out) {
    size_t i = 0;
    if (k.storeChanged) {
        // Each whole run goes to the kernel as is, so kRun must be a multiple of the kernel's
        // step; this assertion holds that for steps of 8 and 16.
        static_assert(kRun % 16 == 0);
        for (; i + kRun <= count; i += kRun) {
            // Zero means every changed pixel in the run was colourless and has already been
            // written. Otherwise every changed pixel of the run, colourless or not, is rewritten
            // by the reference over the kernel's copy of in.
            if (k.storeChanged(before + i, after + i, kRun, in + 4 * i, out + 4 * i) == 0) continue;
            for (size_t p = i; p < i + kRun; ++p) {
                if (!Same(before[p], after[p])) StoreChangedRgbReference(before + p, after + p, 1, 4, 255, matrix, out + 4 * p);
            }
        }
    }
    // The tail must first hold in's bytes, because StoreChangedRgb writes only changed pixels and
    // only their R'G'B'. For example, 300 pixels leave a tail of 44 after one run.
    if (out != in) std::memcpy(out + 4 * i, in + 4 * i, 4 * (count - i));
    StoreChangedRgb(before + i, after + i, count - i, 4, 255, matrix, out + 4 * i);
}

void StoreChangedRgba8(const Pixel* before, const Pixel* after, size_t count, Matrix matrix, const uint8_t* in,
                       uint8_t* out) {
    // Round-to-nearest is held for the call, as the set overload asks of its callers.
    const NearestRounding nearest;
    StoreChangedRgba8(ProcessKernels(), before, after, count, matrix, in, out);
}

void StoreColourlessRgba8(const KernelSet& k, const Pixel* pixels, size_t count, const uint8_t* in, uint8_t* out) {
    uint32_t alphaMask;
    // The mask, built from bytes, selects the fourth byte, alpha. Multiplying a gray by 0x010101
    // repeats it in the three other bytes, so y = 4095 gives 0x00FFFFFF before alpha is ORed in.
    const uint8_t alphaBytes[4] = {0, 0, 0, 0xFF};
    std::memcpy(&alphaMask, alphaBytes, 4);
    size_t i = 0;
    if (k.storeColourless) {
        // The largest multiple of the step goes through the kernel. The loop below finishes the
        // tail, copying pixels that are not colourless from in unchanged.
        i = count - count % k.storeColourlessStep;
        k.storeColourless(pixels, i, in, out);
    }
    for (; i < count; ++i) {
        const Pixel& p = pixels[i];
        uint32_t word;
        std::memcpy(&word, in + 4 * i, 4);
        if (Colourless(p)) word = (word & alphaMask) | kGray[static_cast<size_t>(p.y)] * 0x010101u;
        std::memcpy(out + 4 * i, &word, 4);
    }
}

void StoreColourlessRgba8(const Pixel* pixels, size_t count, Matrix, const uint8_t* in, uint8_t* out) {
    // The matrix is unused, because a colourless pixel's gray is the same for either matrix.
    StoreColourlessRgba8(ProcessKernels(), pixels, count, in, out);
}

}  // namespace qv
