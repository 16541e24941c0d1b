// PNG files through libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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

// A picture as decoded rows: after expansion (as ReadPng says), 8-bit samples
// or 16-bit ones in the machine's byte order, rows packed. The rows live in
// memory from calloc, so pages no row has reached cost nothing.
struct PngRows {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;
    int bitDepth = 8;
    std::vector<PngChunk> chunks;
    struct Free {
        void operator()(uint8_t* p) const noexcept;
    };
    std::unique_ptr<uint8_t[], Free> bytes;

    size_t RowBytes() const { return size_t{width} * static_cast<size_t>(channels) * (bitDepth / 8); }
    uint8_t* Row(uint32_t y) const { return bytes.get() + y * RowBytes(); }
};

// Decodes a PNG from file into rows. started is called once the header has
// been read and rows allocated (the rows hold nothing yet); then, as the file
// is read, progress(n) says that rows [0, n) are final, n never falling, the
// last call with n = height. Both run on the calling thread and may throw,
// which stops the reading. Inflating stops when the last row is complete:
// compressed data after it inside the picture data is not inflated (libpng
// warns of it and goes on), while the chunks after it are still read to IEND
// with their checksums, and bytes after IEND are an error as for ReadPng.
// carried chunks found after the picture data are added to rows.chunks at the
// end. Throws std::runtime_error as ReadPng does.
void ReadPngRows(std::FILE* file, const std::string& name, PngRows& rows, const std::function<void()>& started,
                 const std::function<void(uint32_t)>& progress);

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

// Writes rows as a PNG (the carried chunks of rows in their places, or an sRGB
// mark when markSrgb): rows are handed over in order as they are ready, so
// that compression runs while later rows are still being made. With a pool of
// several threads, the picture data is compressed in independent pieces that
// join into one zlib stream. Throws std::runtime_error naming name.
class PngRowWriter {
public:
    PngRowWriter(std::FILE* file, std::string name, const PngRows& rows, bool markSrgb, class WorkPool* pool);
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;
    // Rows [done, n) of rows are final and may be compressed.
    void RowsReady(uint32_t n);
    // Writes what is left; every row must be ready.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when the file starts with the PNG signature.
bool HasPngSignature(const uint8_t* bytes, size_t size);

}  // namespace qvtool
