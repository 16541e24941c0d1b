// libFuzzer target: PNG files through qv-gray's reader, conversion, the filter
// and the writer. Input: one byte of check boxes (bits 0-3), then the file.
// Broken files must fail with an exception only; a file read back after
// writing must give the same picture and the same carried chunks; with every
// box off no sample may change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "format_fuzzing.h"
#include "tools/convert.h"
#include "tools/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int32_t checks[4];
    qvfuzz::ChecksFromByte(data[0], checks);
    const bool boxesOff = (data[0] & 15) == 0;
    qvtool::Image image;
    try {
        image = qvtool::DecodePng(data + 1, size - 1, "fuzz");
    } catch (const std::runtime_error&) {
        return 0;  // a broken file: named and refused
    }
    const std::vector<uint16_t> samples = image.samples;
    const std::vector<Pixel> before = qvtool::ImageToPixels(image, qv::Matrix::kBt601);
    std::vector<Pixel> pixels = before;
    qvfuzz::Filter(pixels, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), checks);
    qvtool::StoreChangedPixels(before, pixels, qv::Matrix::kBt601, image);
    if (boxesOff && image.samples != samples) qvfuzz::Broken("a sample changed with every box off");

    char* written = nullptr;
    size_t writtenSize = 0;
    std::FILE* out = open_memstream(&written, &writtenSize);
    if (!out) qvfuzz::Broken("cannot open a memory stream");
    try {
        qvtool::WritePng(out, "out", image);
    } catch (const std::runtime_error&) {
        qvfuzz::Broken("a picture that was read cannot be written");
    }
    std::fclose(out);
    try {
        const qvtool::Image again = qvtool::DecodePng(reinterpret_cast<const uint8_t*>(written), writtenSize, "again");
        if (again.samples != image.samples || again.channels != image.channels || again.bitDepth != image.bitDepth) {
            qvfuzz::Broken("the written picture reads back differently");
        }
        if (again.chunks.size() != image.chunks.size()) qvfuzz::Broken("carried chunks lost or added");
        for (size_t i = 0; i < again.chunks.size(); ++i) {
            if (again.chunks[i].name != image.chunks[i].name || again.chunks[i].data != image.chunks[i].data) {
                qvfuzz::Broken("a carried chunk changed");
            }
        }
    } catch (const std::runtime_error&) {
        qvfuzz::Broken("the written picture cannot be read back");
    }
    std::free(written);
    return 0;
}
