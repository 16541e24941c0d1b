#include "frei0r/rgba.h"

#include <cstring>

#include "picture/rgb.h"

// The conversion loop is built for SSE2 and for AVX2, chosen at load by the CPU.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_VECTOR_CLONES
#endif

namespace qv::frei0r {

namespace {

// RgbToPixels computes, in doubles, with kr = Kr / D and kb = Kb / D exactly:
//   y  = round(4095 N / (255 D)),           N = Kr r + Kg g + Kb b, Kg = D - Kr - Kb,
//   cb = round(2048 (D b - N) / (255 Eb)),  Eb = D - Kb,
//   cr = round(2048 (D r - N) / (255 Er)),  Er = D - Kr.
// Each is floor((A X + B) / C) for an integer X: y with X = N, A = 1638,
// B = 51 D, C = 102 D; cb with X = D b - N + 255 Eb (so X >= 0), A = 4096,
// B = 255 Eb, C = 510 Eb, less 2048; cr likewise. Here they are computed
// exactly in integers. The doubles err by far less than the distance of any of
// these fractions from a half that it does not equal (at least 1 / C, C below
// 2.4 million), so the two agree wherever the fraction is not exactly a half,
// that is wherever the remainder is not 0; those few pixels are converted by
// RgbToPixels itself.
struct Fractions {
    int32_t kr, kb, d;
};
constexpr Fractions kBt601{299, 114, 1000};
constexpr Fractions kBt709{1063, 361, 5000};

struct Quotient {
    int32_t a, b, c;
};

// floor((a x + b) / c) for 0 <= x < 2^24 and c < 2^23, without a division: a
// single-precision estimate, at most one off, set right by the remainder,
// which is computed modulo 2^32 (its true value lies in (-c, 2c)). Sets tie
// when the remainder is 0. Plain arithmetic that compilers vectorise.
inline int32_t Divide(uint32_t x, const Quotient& q, const float scale, const float half, uint32_t& tie) {
    auto estimate = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(x)) * scale + half);
    auto rem = static_cast<int32_t>(static_cast<uint32_t>(q.a) * x + static_cast<uint32_t>(q.b) -
                                    static_cast<uint32_t>(estimate) * static_cast<uint32_t>(q.c));
    const int32_t low = rem >> 31;  // -1 when the estimate was one too high
    estimate += low;
    rem += low & q.c;
    const int32_t high = -static_cast<int32_t>(rem >= q.c);  // -1 when it was one too low
    estimate -= high;
    rem -= high & q.c;
    tie |= static_cast<uint32_t>(rem == 0);
    return estimate;
}

template <const Fractions& F>
struct Conversion {
    static constexpr int32_t kKg = F.d - F.kr - F.kb, kEb = F.d - F.kb, kEr = F.d - F.kr;
    static constexpr Quotient kY{1638, 51 * F.d, 102 * F.d};
    static constexpr Quotient kCb{4096, 255 * kEb, 510 * kEb};
    static constexpr Quotient kCr{4096, 255 * kEr, 510 * kEr};
};

constexpr size_t kRun = 256;

// Converts pixels [0, count <= kRun), through separate planes, and marks in ties those
// RgbToPixels must convert. Returns whether there are any.
template <const Fractions& F>
QV_VECTOR_CLONES uint32_t ConvertRun(const uint8_t* __restrict rgba, size_t count, Pixel* __restrict pixels,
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
        const uint32_t n = F.kr * r + C::kKg * g + F.kb * b;
        uint32_t tie = 0;
        const int32_t y = Divide(n, C::kY, yScale, 0.5f, tie);
        const int32_t cb = Divide(F.d * b - n + 255 * C::kEb, C::kCb, cbScale, 0.5f, tie);
        const int32_t cr = Divide(F.d * r - n + 255 * C::kEr, C::kCr, crScale, 0.5f, tie);
        ys[i] = static_cast<int16_t>(y);
        cbs[i] = static_cast<int16_t>(cb - 2048);
        crs[i] = static_cast<int16_t>(cr - 2048);
        ties[i] = static_cast<uint8_t>(tie);
        anyTie |= tie;
    }
    for (size_t i = 0; i < count; ++i) pixels[i] = Pixel{ys[i], cbs[i], crs[i]};
    return anyTie;
}

template <const Fractions& F>
void ToPixels(const uint8_t* rgba, size_t count, Matrix matrix, Pixel* pixels) {
    uint8_t ties[kRun];
    for (size_t at = 0; at < count; at += kRun) {
        const size_t n = count - at < kRun ? count - at : kRun;
        const bool anyTie = ConvertRun<F>(rgba + 4 * at, n, pixels + at, ties) != 0;
        Pixel* to = pixels + at;
        for (size_t i = 0; anyTie && i < n; ++i) {
            if (ties[i]) RgbToPixels(rgba + 4 * (at + i), 1, 4, 255, matrix, to + i);
        }
    }
}

// The R'G'B' bytes StoreChangedRgb writes for the colourless pixel of each
// luma 0..4095 (black, white, and the gray a pixel stripped of its colour
// becomes), made with its own conversion; alpha bits zero.
struct GrayWords {
    uint32_t rgb[4096];

    explicit GrayWords(Matrix matrix) {
        for (int y = 0; y < 4096; ++y) {
            const Pixel before{-1, 0, 0}, after{static_cast<int16_t>(y), 0, 0};
            uint8_t sample[4] = {};
            StoreChangedRgb(&before, &after, 1, 4, 255, matrix, sample);
            std::memcpy(&rgb[y], sample, 4);
        }
    }
};

const GrayWords& GrayWordsOf(Matrix matrix) {
    static const GrayWords bt601(Matrix::kBt601), bt709(Matrix::kBt709);
    return matrix == Matrix::kBt709 ? bt709 : bt601;
}

}  // namespace

void RgbaToPixels(const uint8_t* rgba, size_t count, Matrix matrix, Pixel* pixels) {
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
    std::memcpy(&alphaMask, alphaBytes, 4);
    for (size_t i = 0; i < count; ++i) {
        const Pixel& p = after[i];
        uint32_t word;
        std::memcpy(&word, in + 4 * i, 4);
        if (before[i].y == p.y && before[i].cb == p.cb && before[i].cr == p.cr) {
            std::memcpy(out + 4 * i, &word, 4);
        } else if ((p.cb | p.cr) == 0 && static_cast<uint16_t>(p.y) <= 4095) {
            word = (word & alphaMask) | gray.rgb[p.y];
            std::memcpy(out + 4 * i, &word, 4);
        } else {
            std::memcpy(out + 4 * i, &word, 4);
            StoreChangedRgb(before + i, after + i, 1, 4, 255, matrix, out + 4 * i);
        }
    }
}

}  // namespace qv::frei0r
