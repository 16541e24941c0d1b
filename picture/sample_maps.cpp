#include "picture/sample_maps.h"

#include <algorithm>

#include "picture/sample_planes.h"

namespace qv {
namespace {

// Added to filter values on the way in so that every intermediate is
// non-negative (the lowest value is chroma sample 0 at full range, -2056).
constexpr int32_t kInBias = 4096;

// floor((a * u + b) / d) + offset for u = clamp(x, lo, hi) + bias, u >= 0.
// With mul = ceil(a 2^s / d) and add = ceil(b 2^s / d) the computed quotient
// exceeds the true one by less than (u + 1) / 2^s <= 1 / d, while the true
// quotient's fraction is at most (d - 1) / d: the floor is the same.
LinearMap MakeLinearMap(uint64_t a, uint64_t b, uint64_t d, int32_t lo, int32_t hi, int32_t bias, int32_t offset) {
    const uint64_t uMax = static_cast<uint64_t>(hi + bias);
    uint32_t s = 0;
    uint64_t mul = a, add = b;
    if ((d & (d - 1)) == 0) {
        while ((uint64_t{1} << s) < d) ++s;
    } else {
        while ((uint64_t{1} << s) < d * (uMax + 1)) ++s;
        mul = ((a << s) + d - 1) / d;
        add = (b / d << s) + (((b % d) << s) + d - 1) / d;
    }
    const bool narrow = uMax * mul + add <= 0xFFFFFFFFu;
    return {lo, hi, bias, static_cast<uint32_t>(mul), add, s, offset, narrow};
}

}  // namespace

SampleMaps MakeSampleMaps(const SampleScale& scale) {
    const int64_t b = scale.black, n = scale.neutral, d = scale.white - scale.black, s = scale.chromaSpan;
    SampleMaps m{};
    m.lumaIn = MakeLinearMap(8190, static_cast<uint64_t>(d - 8190 * b + 2 * d * kInBias), 2 * d, 0, scale.maxSample, 0,
                             -kInBias);
    m.chromaIn = MakeLinearMap(8192, static_cast<uint64_t>(s - 8192 * n + 2 * s * kInBias), 2 * s, 0,
                               scale.maxSample, 0, -kInBias);
    // Filter values beyond these bounds come back as 0 or maxSample either way.
    m.lumaOut = MakeLinearMap(d, 2047, 4095, -4095, 8190, 4095, static_cast<int32_t>(b - d));
    m.chromaOut = MakeLinearMap(s, 2048, 4096, -4096, 8191, 4096, static_cast<int32_t>(n - s));
    m.black = scale.black;
    m.white = scale.white;
    m.neutral = scale.neutral;
    m.maxSample = scale.maxSample;
    return m;
}

int16_t LumaIn(const SampleMaps& m, int32_t sample) {
    const int32_t v = std::min(sample, m.maxSample);
    int32_t y = m.lumaIn(v);
    if (v < m.black) {
        y = std::min(y, -1);
    } else if (v > m.white) {
        y = std::max(y, 4096);
    } else if (v != m.black && v != m.white) {
        y = std::clamp(y, 1, 4094);
    }
    return static_cast<int16_t>(y);
}

int16_t ChromaIn(const SampleMaps& m, int32_t sample) {
    const int32_t v = std::min(sample, m.maxSample);
    int32_t c = m.chromaIn(v);
    if (v > m.neutral) c = std::max(c, 1);
    if (v < m.neutral) c = std::min(c, -1);
    return static_cast<int16_t>(c);
}

int32_t LumaOut(const SampleMaps& m, int16_t y) { return std::clamp(m.lumaOut(y), 0, m.maxSample); }

int32_t ChromaOut(const SampleMaps& m, int16_t c) { return std::clamp(m.chromaOut(c), 0, m.maxSample); }

template <int Bytes>
void PlanesToPixelsPlain(const SampleMaps& maps, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t count,
                         Pixel* pixels) {
    for (size_t i = 0; i < count; ++i) {
        pixels[i] = Pixel{LumaIn(maps, LoadSample<Bytes>(y, i)), ChromaIn(maps, LoadSample<Bytes>(cb, i)),
                          ChromaIn(maps, LoadSample<Bytes>(cr, i))};
    }
}

template <int Bytes>
size_t PlanesStorePlain(const SampleMaps& maps, const Pixel* pixels, size_t count, uint8_t* y, uint8_t* cb,
                        uint8_t* cr) {
    size_t touched = 0;
    for (size_t i = 0; i < count; ++i) {
        const Pixel& p = pixels[i];
        bool changed = false;
        if (LumaIn(maps, LoadSample<Bytes>(y, i)) != p.y) {
            StoreSample<Bytes>(y, i, LumaOut(maps, p.y));
            changed = true;
        }
        if (ChromaIn(maps, LoadSample<Bytes>(cb, i)) != p.cb) {
            StoreSample<Bytes>(cb, i, ChromaOut(maps, p.cb));
            changed = true;
        }
        if (ChromaIn(maps, LoadSample<Bytes>(cr, i)) != p.cr) {
            StoreSample<Bytes>(cr, i, ChromaOut(maps, p.cr));
            changed = true;
        }
        touched += changed;
    }
    return touched;
}

template void PlanesToPixelsPlain<1>(const SampleMaps&, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Pixel*);
template void PlanesToPixelsPlain<2>(const SampleMaps&, const uint8_t*, const uint8_t*, const uint8_t*, size_t, Pixel*);
template size_t PlanesStorePlain<1>(const SampleMaps&, const Pixel*, size_t, uint8_t*, uint8_t*, uint8_t*);
template size_t PlanesStorePlain<2>(const SampleMaps&, const Pixel*, size_t, uint8_t*, uint8_t*, uint8_t*);

}  // namespace qv
