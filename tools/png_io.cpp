#include "tools/png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/atomic_file.h"

namespace qvtool {

void WritePng(const std::string& path, const Image& image) {
    if (image.bitDepth != 8 && image.bitDepth != 16) throw std::invalid_argument("PNG bit depth must be 8 or 16");
    if (image.channels != 3 && image.channels != 4) throw std::invalid_argument("PNG needs 3 or 4 channels");
    AtomicFile file(path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("cannot write " + path + ": out of memory");
    }
    const size_t rowSamples = static_cast<size_t>(image.width) * image.channels;
    std::vector<uint8_t> row(rowSamples * (image.bitDepth / 8));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, file.stream());
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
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
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    file.Commit();
}

}  // namespace qvtool

namespace qvtool {
namespace {

constexpr uint64_t kMaxPngPixels = uint64_t{1} << 26;  // 8192 x 8192

struct ReadState {
    char error[256] = "";
    uint32_t width = 0, height = 0;
    int channels = 0, bitDepth = 0;
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
};

void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->error, sizeof state->error, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The libpng part, kept free of objects with destructors so that its error
// jump skips nothing. Returns false with state->error set on failure.
bool ReadPngRaw(std::FILE* file, ReadState* state) {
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
    png_init_io(png, file);
    png_set_user_limits(png, 65535, 65535);
    png_read_info(png, info);
    if (static_cast<uint64_t>(png_get_image_width(png, info)) * png_get_image_height(png, info) > kMaxPngPixels) {
        png_error(png, "image is larger than qv-gray handles (67108864 pixels)");
    }
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    state->width = png_get_image_width(png, info);
    state->height = png_get_image_height(png, info);
    state->channels = png_get_channels(png, info);
    state->bitDepth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    state->bytes.resize(rowBytes * state->height);
    state->rows.resize(state->height);
    for (uint32_t y = 0; y < state->height; ++y) state->rows[y] = state->bytes.data() + y * rowBytes;
    png_read_image(png, state->rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool HasPngSignature(const uint8_t* bytes, size_t size) {
    return size >= 8 && png_sig_cmp(const_cast<png_bytep>(bytes), 0, 8) == 0;
}

Image ReadPng(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    uint8_t signature[8] = {};
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    if (!HasPngSignature(signature, got)) {
        std::fclose(file);
        throw std::runtime_error(path + " is not a PNG file");
    }
    std::rewind(file);
    ReadState state;
    const bool ok = ReadPngRaw(file, &state);
    const bool endedEarly = std::feof(file) != 0;
    std::fclose(file);
    if (!ok && endedEarly) throw std::runtime_error(path + ": broken PNG: the file ends early");
    if (!ok) throw std::runtime_error(path + ": broken PNG: " + state.error);
    if ((state.channels != 3 && state.channels != 4) || (state.bitDepth != 8 && state.bitDepth != 16)) {
        throw std::runtime_error(path + ": unexpected PNG layout after expansion");
    }
    Image image;
    image.width = state.width;
    image.height = state.height;
    image.channels = state.channels;
    image.bitDepth = state.bitDepth;
    const size_t samples = static_cast<size_t>(state.width) * state.height * state.channels;
    image.samples.resize(samples);
    if (state.bitDepth == 8) {
        for (size_t i = 0; i < samples; ++i) image.samples[i] = state.bytes[i];
    } else {  // big-endian in the file
        for (size_t i = 0; i < samples; ++i) {
            image.samples[i] = static_cast<uint16_t>(state.bytes[2 * i] << 8 | state.bytes[2 * i + 1]);
        }
    }
    return image;
}

}  // namespace qvtool
