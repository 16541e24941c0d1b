// How the frame jobs (frame.cpp, frame_pixels.cpp) walk a frame: rows cut
// into pieces that fit the stack and the first-level cache, bands of rows of
// about the same number of pixels. Internal to picture/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qv::frame_rows {

// Pixels of one row converted, judged and stored at a time: small enough for
// the stack of any thread (WebAssembly's included) and the first-level cache.
inline constexpr int32_t kPiece = 512;
// Rows per band: about this many pixels, at least one row.
inline constexpr int64_t kBandPixels = int64_t{1} << 15;

// Sample offset of row `row` (rows stride bytes apart, negative too).
template <class T>
T* At(T* base, ptrdiff_t stride, int32_t row, size_t offset) {
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + stride * row) + offset;
}

inline int32_t BandRows(int32_t width) {
    return static_cast<int32_t>(std::max<int64_t>(1, kBandPixels / std::max<int32_t>(width, 1)));
}

inline int BandsOf(int32_t height, int32_t rows) {
    return height <= 0 ? 0 : static_cast<int>((int64_t{height} + rows - 1) / rows);
}

}  // namespace qv::frame_rows
