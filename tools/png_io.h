// PNG files through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtool {

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;          // 3 RGB, 4 RGBA
    int bitDepth = 8;          // 8 or 16
    std::vector<uint16_t> samples;  // row-major, channels per pixel, 0..2^bitDepth - 1
};

// Writes to a temporary name beside path and renames it when complete.
void WritePng(const std::string& path, const Image& image);

}  // namespace qvtool
