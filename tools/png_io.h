// PNG files through libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvtool {

// A chunk carried from an input file to the output as it was.
struct PngChunk {
    std::string name;           // four letters, e.g. "gAMA"
    std::vector<uint8_t> data;  // the chunk's data, as in the file
    uint8_t location = 0;       // libpng's PNG_HAVE_IHDR, PNG_HAVE_PLTE or PNG_AFTER_IDAT
};

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;          // 3 RGB, 4 RGBA
    int bitDepth = 8;          // 8 or 16
    std::vector<uint16_t> samples;  // row-major, channels per pixel, 0..2^bitDepth - 1
    // A picture made here is marked sRGB; a picture read from a file instead
    // carries the file's colour and ancillary chunks and gets only those.
    bool markSrgb = true;
    std::vector<PngChunk> chunks;
};

// Writes to a temporary name beside path and renames it when complete (a
// device or FIFO is written directly: see AtomicFile).
void WritePng(const std::string& path, const Image& image);
// Writes to an open stream; name is for messages. Throws std::runtime_error.
void WritePng(std::FILE* file, const std::string& name, const Image& image);

// Reads a PNG file. Palette, gray and depths below 8 bits are expanded to 8-bit
// RGB, 16-bit samples stay 16-bit; a transparency chunk or alpha channel gives
// 4 channels, otherwise 3. Colour chunks (gamma, profiles) are not applied: the
// samples are taken as non-linear R'G'B' as they stand; they are kept in
// chunks (gAMA, cHRM, sRGB, iCCP, pHYs, tEXt, zTXt, iTXt; a gray input's
// iCCP is dropped, as its gray profile would not fit the RGB output). Throws
// std::runtime_error naming the file and the problem.
Image ReadPng(const std::string& path);
// Reads a PNG from an open stream up to its IEND chunk; anything after it
// (a second picture, trailing bytes) is an error, found by reading one byte
// more. name is for messages.
Image ReadPng(std::FILE* file, const std::string& name);
// Decodes a PNG held in memory.
Image DecodePng(const uint8_t* bytes, size_t size, const std::string& name);

// True when the file starts with the PNG signature.
bool HasPngSignature(const uint8_t* bytes, size_t size);

}  // namespace qvtool
