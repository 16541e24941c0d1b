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

// Reads a PNG file. Palette, gray and depths below 8 bits are expanded to 8-bit
// RGB, 16-bit samples stay 16-bit; a transparency chunk or alpha channel gives
// 4 channels, otherwise 3. Colour chunks (gamma, profiles) are not applied: the
// samples are taken as non-linear R'G'B' as they stand. Throws
// std::runtime_error naming the file and the problem.
Image ReadPng(const std::string& path);

// True when the file starts with the PNG signature.
bool HasPngSignature(const uint8_t* bytes, size_t size);

}  // namespace qvtool
