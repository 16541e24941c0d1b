#include "tools/png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "tools/atomic_file.h"

namespace qvtool {
namespace {

// The chunks carried from input to output: how the picture is meant to be
// shown (gamma, primaries, profile, pixel size) and its texts.
constexpr png_byte kKeptChunks[] = "gAMA\0cHRM\0sRGB\0iCCP\0pHYs\0tEXt\0zTXt\0iTXt";
constexpr int kKeptChunkCount = 8;

}  // namespace

namespace {

// Where writing stands: libpng's messages are kept here rather than printed,
// and a failing write keeps its errno, so that the caller says one line with the reason.
struct WriteState {
    std::FILE* file;
    int error = 0;
    char message[256] = "";
};

void OnWarning(png_structp, png_const_charp) {}

void OnWriteError(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, size, state->file) != size) {
        state->error = errno != 0 ? errno : EIO;
        png_error(png, "write error");
    }
}

void OnFlush(png_structp png) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (std::fflush(state->file) != 0) {
        state->error = errno != 0 ? errno : EIO;
        png_error(png, "write error");
    }
}

// The libpng part, kept free of objects with destructors so that its error
// jump skips nothing. row holds one row's bytes.
bool WritePngRaw(WriteState* state, const Image& image, png_unknown_chunk* chunks, int chunkCount, uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnWriteError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, state, OnWrite, OnFlush);
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.markSrgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (chunkCount > 0) {
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kKeptChunks, kKeptChunkCount);
        png_set_unknown_chunks(png, info, chunks, chunkCount);
    }
    png_write_info(png, info);
    const size_t rowSamples = static_cast<size_t>(image.width) * image.channels;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint16_t* src = image.samples.data() + y * rowSamples;
        if (image.bitDepth == 8) {
            for (size_t i = 0; i < rowSamples; ++i) row[i] = static_cast<uint8_t>(src[i]);
        } else {
            for (size_t i = 0; i < rowSamples; ++i) {  // PNG stores 16-bit samples big-endian
                row[2 * i] = static_cast<uint8_t>(src[i] >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(src[i]);
            }
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void WritePng(std::FILE* file, const std::string& name, const Image& image) {
    if (image.bitDepth != 8 && image.bitDepth != 16) throw std::invalid_argument("PNG bit depth must be 8 or 16");
    if (image.channels != 3 && image.channels != 4) throw std::invalid_argument("PNG needs 3 or 4 channels");
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * image.channels * (image.bitDepth / 8));
    std::vector<png_unknown_chunk> chunks(image.chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const PngChunk& c = image.chunks[i];
        std::memcpy(chunks[i].name, c.name.c_str(), std::min<size_t>(c.name.size(), 4));
        chunks[i].name[4] = 0;
        chunks[i].data = const_cast<png_byte*>(c.data.data());
        chunks[i].size = c.data.size();
        chunks[i].location = c.location;
    }
    WriteState state{file};
    if (!WritePngRaw(&state, image, chunks.data(), static_cast<int>(chunks.size()), row.data())) {
        throw std::runtime_error("cannot write " + name + ": " +
                                 (state.error ? std::strerror(state.error)
                                              : state.message[0] ? state.message : "out of memory"));
    }
}

void WritePng(const std::string& path, const Image& image) {
    AtomicFile file(path);
    WritePng(file.stream(), path, image);
    file.Commit();
}

namespace {

constexpr uint64_t kMaxPngPixels = uint64_t{1} << 26;  // 8192 x 8192
constexpr size_t kFirstRows = size_t{1} << 20;         // bytes of rows held before the file shows more
constexpr uint64_t kMaxDeflateRatio = 1032;            // deflate never expands one byte into more

struct ReadState {
    const uint8_t* input = nullptr;
    size_t size = 0, at = 0;
    bool endedEarly = false;
    bool outOfMemory = false;
    char error[256] = "";
    uint32_t width = 0, height = 0;
    int channels = 0, bitDepth = 0;
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    std::vector<PngChunk> chunks;
};

void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

void OnRead(png_structp png, png_bytep out, png_size_t count) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (state->size - state->at < count) {
        state->endedEarly = true;
        png_error(png, "the file ends early");
    }
    std::memcpy(out, state->input + state->at, count);
    state->at += count;
}

// Allocation inside the libpng part reports failure instead of throwing past its frames.
template <typename T>
bool Resize(std::vector<T>& v, size_t n) noexcept {
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool KeepChunks(png_structp png, png_infop info, bool grayInput, std::vector<PngChunk>& kept) noexcept {
    png_unknown_chunkp chunks = nullptr;
    const int n = png_get_unknown_chunks(png, info, &chunks);
    try {
        for (int i = 0; i < n; ++i) {
            const char* name = reinterpret_cast<const char*>(chunks[i].name);
            if (grayInput && std::strcmp(name, "iCCP") == 0) continue;
            kept.push_back({name, std::vector<uint8_t>(chunks[i].data, chunks[i].data + chunks[i].size),
                            chunks[i].location});
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

[[noreturn]] void OutOfMemory(png_structp png, ReadState* state) {
    state->outOfMemory = true;
    png_error(png, "out of memory");
}

// The libpng part, kept free of objects with destructors so that its error
// jump skips nothing. Returns false with state->error set on failure.
bool ReadPngRaw(ReadState* state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(state->error, sizeof state->error, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, state, OnRead);
    png_set_user_limits(png, 65535, 65535);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kKeptChunks, kKeptChunkCount);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (static_cast<uint64_t>(width) * height > kMaxPngPixels) {
        png_error(png, "image is larger than qv-gray handles (67108864 pixels)");
    }
    // Compressed rows cannot take fewer bytes than this; a file shorter is cut off.
    if (static_cast<uint64_t>(png_get_rowbytes(png, info)) * height / kMaxDeflateRatio > state->size) {
        state->endedEarly = true;
        png_error(png, "the file ends early");
    }
    const bool grayInput = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    state->width = width;
    state->height = height;
    state->channels = png_get_channels(png, info);
    state->bitDepth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t total = rowBytes * height;
    if (passes == 1) {
        // Rows are held as they arrive, so memory follows the data the file really has.
        for (uint32_t y = 0; y < height; ++y) {
            const size_t need = (y + 1) * rowBytes;
            if (need > state->bytes.size() &&
                !Resize(state->bytes, std::min(total, std::max({need, 2 * state->bytes.size(), kFirstRows})))) {
                OutOfMemory(png, state);
            }
            png_read_row(png, state->bytes.data() + y * rowBytes, nullptr);
        }
    } else {
        if (!Resize(state->bytes, total) || !Resize(state->rows, height)) OutOfMemory(png, state);
        for (uint32_t y = 0; y < height; ++y) state->rows[y] = state->bytes.data() + y * rowBytes;
        png_read_image(png, state->rows.data());
    }
    png_read_end(png, info);
    if (!KeepChunks(png, info, grayInput, state->chunks)) OutOfMemory(png, state);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::string Needs(const ReadState& state, size_t bytesPerSample) {
    const uint64_t bytes = uint64_t{state.width} * state.height * 4 * bytesPerSample;
    return "a " + std::to_string(state.width) + "x" + std::to_string(state.height) + " picture needs about " +
           std::to_string(bytes) + " bytes, more memory than is available";
}

}  // namespace

bool HasPngSignature(const uint8_t* bytes, size_t size) {
    return size >= 8 && png_sig_cmp(const_cast<png_bytep>(bytes), 0, 8) == 0;
}

Image DecodePng(const uint8_t* bytes, size_t size, const std::string& name) {
    if (!HasPngSignature(bytes, size)) throw std::runtime_error(name + " is not a PNG file");
    ReadState state;
    state.input = bytes;
    state.size = size;
    const bool ok = ReadPngRaw(&state);
    if (!ok && state.outOfMemory) throw std::runtime_error(name + ": " + Needs(state, 2));
    if (!ok && state.endedEarly) throw std::runtime_error(name + ": broken PNG: the file ends early");
    if (!ok) throw std::runtime_error(name + ": broken PNG: " + state.error);
    if ((state.channels != 3 && state.channels != 4) || (state.bitDepth != 8 && state.bitDepth != 16)) {
        throw std::runtime_error(name + ": unexpected PNG layout after expansion");
    }
    Image image;
    image.width = state.width;
    image.height = state.height;
    image.channels = state.channels;
    image.bitDepth = state.bitDepth;
    image.markSrgb = false;
    image.chunks = std::move(state.chunks);
    const size_t samples = static_cast<size_t>(state.width) * state.height * state.channels;
    try {
        image.samples.resize(samples);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(name + ": " + Needs(state, 2));
    }
    if (state.bitDepth == 8) {
        for (size_t i = 0; i < samples; ++i) image.samples[i] = state.bytes[i];
    } else {  // big-endian in the file
        for (size_t i = 0; i < samples; ++i) {
            image.samples[i] = static_cast<uint16_t>(state.bytes[2 * i] << 8 | state.bytes[2 * i + 1]);
        }
    }
    return image;
}

namespace {

// The largest picture taken (8192 x 8192, 16-bit RGBA) has 512 MiB of rows;
// stored without compression and with its other chunks it stays below this.
constexpr size_t kMaxPngFileBytes = size_t{1} << 30;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Appends up to count bytes from file, growing the buffer with what arrives
// (never by more than it holds already), so that a chunk that claims to be
// huge costs memory only as its bytes come. False when the file ends first.
bool Append(std::FILE* file, std::vector<uint8_t>& bytes, size_t count) {
    while (count > 0) {
        const size_t piece = std::min(count, std::max<size_t>(64 * 1024, bytes.size()));
        const size_t at = bytes.size();
        bytes.resize(at + piece);
        const size_t n = std::fread(bytes.data() + at, 1, piece, file);
        bytes.resize(at + n);
        if (n < piece) return false;
        count -= piece;
    }
    return true;
}

}  // namespace

Image ReadPng(std::FILE* file, const std::string& name) {
    // Chunk by chunk up to IEND: what follows the picture is not read into
    // memory, so a stream that goes on after it costs nothing.
    std::vector<uint8_t> bytes;
    bool complete = false;
    try {
        if (Append(file, bytes, 8) && HasPngSignature(bytes.data(), bytes.size())) {
            for (;;) {
                const size_t at = bytes.size();
                if (!Append(file, bytes, 8)) break;
                const uint32_t length = BigEndian32(bytes.data() + at);
                if (length > 0x7fffffffu) break;  // libpng names it
                if (bytes.size() + length > kMaxPngFileBytes) {
                    throw std::runtime_error(name + ": PNG of more than " + std::to_string(kMaxPngFileBytes) +
                                             " bytes, more than any picture qv-gray handles (67108864 pixels)");
                }
                if (!Append(file, bytes, size_t{length} + 4)) break;
                if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) {
                    complete = true;
                    break;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("cannot read " + name + ": the file does not fit in memory");
    }
    if (std::ferror(file)) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    // As pngcheck does, bytes after IEND (a second picture, or anything else) make the file an error:
    // taking the first picture alone would drop the rest without a word.
    if (complete && std::getc(file) != EOF) {
        throw std::runtime_error(name + ": additional data after the PNG's IEND chunk (a second picture, or other "
                                 "bytes); qv-gray reads one picture per file");
    }
    if (std::ferror(file)) throw std::runtime_error("cannot read " + name + ": " + std::strerror(errno));
    return DecodePng(bytes.data(), bytes.size(), name);
}

Image ReadPng(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    return ReadPng(file, path);
}

}  // namespace qvtool
