#include "tools/png_io.h"

#include <png.h>

#include <csetjmp>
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
