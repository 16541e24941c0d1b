/*
 * Decodes JPEG files with libjpeg into PngRows. Decode installs an error handler that longjmps
 * back to a setjmp point, so library failures come back as false with a message rather than ending
 * the process. It also keeps APP1 markers so ExifOrientation can read the stored orientation.
 * ReadJpegRows takes the decoded buffer as is for orientation 1; for any other orientation it
 * copies every pixel into a new buffer, swapping width and height for orientations 5 to 8.
 */
#include "tools/jpeg_io.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace qvtool {
namespace {

// Assembles an unsigned value from the given number of bytes in either byte order. For example,
// the bytes 01 12 give 0x0112 big-endian and 0x1201 little-endian.
uint32_t Read(const uint8_t* p, int bytes, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{p[bigEndian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
    return v;
}

// pub must be the first member, because libjpeg only holds a pointer to it and ErrorExit casts
// that pointer back to the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr cinfo) {
    ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    // libjpeg's error_exit must not return to the library, so control jumps back to Decode's
    // setjmp.
    std::longjmp(e->jump, 1);
}

// Discards libjpeg's warnings and trace messages.
void Quiet(j_common_ptr, int) {}

// What the decoder hands back; plain data, as it crosses setjmp.
struct Decoded {
    // Allocated with malloc so that the setjmp path can free it, and so that ReadJpegRows can hand
    // it to a PngRows buffer.
    uint8_t* pixels = nullptr;  // width * height * 3, malloc'd
    uint32_t width = 0, height = 0;
    int orientation = 1;
    bool outOfMemory = false;
};

// Returns false with message set when libjpeg fails.
bool Decode(std::FILE* file, Decoded& d, char* message) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = Quiet;  // warnings (damaged data) decode on, as djpeg does
    // setjmp returns nonzero when ErrorExit jumps back; any pixel buffer is freed and the message
    // copied out before the decompressor is destroyed.
    if (setjmp(err.jump)) {
        std::free(d.pixels);
        d.pixels = nullptr;
        std::strcpy(message, err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    // Keeps every APP1 marker (up to 0xffff bytes each) so its data is still available after the
    // header is read.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        // The first APP1 marker that starts with the Exif signature decides the orientation; the
        // length check guards the six-byte memcmp.
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            d.orientation = ExifOrientation(m->data, m->data_length);
            break;
        }
    }
    // Asking for RGB output gives three bytes per pixel, which the stride below assumes.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    const size_t stride = size_t{d.width} * 3;
    d.pixels = static_cast<uint8_t*>(std::malloc(stride * d.height));
    // Width and height are already set, so the caller can name the picture size when memory runs
    // out.
    if (!d.pixels) {
        d.outOfMemory = true;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is read straight into its own row of the buffer.
        JSAMPROW row = d.pixels + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int ExifOrientation(const uint8_t* data, size_t size) {
    // Six signature bytes plus the eight-byte TIFF header are the least that can be read.
    if (size < 6 + 8 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
    const uint8_t* tiff = data + 6;
    const size_t n = size - 6;
    bool big;
    // "II" means little-endian and "MM" big-endian; anything else is treated as stored upright.
    if (std::memcmp(tiff, "II*\0", 4) == 0) {
        big = false;
    } else if (std::memcmp(tiff, "MM\0*", 4) == 0) {
        big = true;
    } else {
        return 1;
    }
    // The first directory's offset is relative to the TIFF header. It must lie past the header and
    // leave room for its two-byte entry count.
    const uint32_t ifd = Read(tiff + 4, 4, big);
    if (ifd < 8 || ifd > n || n - ifd < 2) return 1;
    const uint32_t count = Read(tiff + ifd, 2, big);
    // The count of 12-byte entries must fit in what remains; dividing avoids overflowing 12 *
    // count. For example, 30 bytes left allow at most 2 entries.
    if ((n - ifd - 2) / 12 < count) return 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = tiff + ifd + 2 + 12 * i;
        // 0x0112 is the Exif orientation tag; other tags are skipped.
        if (Read(entry, 2, big) != 0x0112) continue;
        // One SHORT, held in the entry itself.
        if (Read(entry + 2, 2, big) != 3 || Read(entry + 4, 4, big) != 1) return 1;
        // A SHORT value sits in the first two bytes of the entry's value field.
        const uint32_t value = Read(entry + 8, 2, big);
        // Values outside 1..8 are treated as 1.
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

void ReadJpegRows(std::FILE* file, const std::string& name, PngRows& rows) {
    Decoded d;
    char message[JMSG_LENGTH_MAX] = "";
    if (!Decode(file, d, message)) {
        if (d.outOfMemory) {
            throw std::runtime_error(name + ": a " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                                     " picture needs more memory than is available");
        }
        throw std::runtime_error(name + ": broken or unsupported JPEG: " + message);
    }
    std::unique_ptr<uint8_t[], PngRows::Free> decoded(d.pixels);
    // Orientations 5 to 8 turn the picture by a quarter, so the output width is the stored height.
    const bool across = d.orientation >= 5;  // turned by a quarter: width and height swap
    rows.width = across ? d.height : d.width;
    rows.height = across ? d.width : d.height;
    rows.channels = 3;
    rows.bitDepth = 8;
    if (d.orientation == 1) {
        rows.bytes = std::move(decoded);
        return;
    }
    // The turned picture needs a buffer of its own; the stored pixels are read from the decoded
    // buffer while it is filled.
    rows.bytes.reset(static_cast<uint8_t*>(std::malloc(rows.RowBytes() * rows.height)));
    if (!rows.bytes) throw std::bad_alloc();
    // Signed 64-bit coordinates keep sy * w + sx from overflowing on large pictures.
    const int64_t w = d.width, h = d.height;
    for (int64_t y = 0; y < rows.height; ++y) {
        uint8_t* out = rows.Row(static_cast<uint32_t>(y));
        for (int64_t x = 0; x < rows.width; ++x) {
            // Example for orientation 6 with a stored 4 x 3 picture: the output is 3 x 4, and
            // output pixel (0, 0) takes stored pixel (0, 2), the bottom-left one.
            int64_t sx = 0, sy = 0;  // the stored pixel shown at (x, y)
            switch (d.orientation) {
                case 2: sx = w - 1 - x; sy = y; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sx = x; sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                // Only 8 reaches the default: orientation 1 returned earlier, and ExifOrientation
                // gives nothing outside 1..8.
                default: sx = w - 1 - y; sy = x; break;  // 8
            }
            std::memcpy(out + 3 * x, decoded.get() + 3 * (sy * w + sx), 3);
        }
    }
}

}  // namespace qvtool
