// libFuzzer target: YUV4MPEG2 streams through qv-gray's reader, sample
// conversion, the filter and the writer. Input: one byte of options (bits
// 0-3 the check boxes, bit 4 a range override, bit 5 full range, bits 6-7 the
// sample kernel among those the CPU runs), then the stream. Malformed streams must fail with an exception only; memory must
// follow the bytes read; with every box off the output must equal the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "format_fuzzing.h"
#include "picture/sample_planes.h"
#include "tools/y4m.h"

namespace {

std::vector<qv::SampleKernel> AvailableKernels() {
    std::vector<qv::SampleKernel> kernels;
    for (const qv::SampleKernel k : qv::kSampleKernels) {
        if (qv::SampleKernelAvailable(k)) kernels.push_back(k);
    }
    return kernels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<qv::SampleKernel> kernels = AvailableKernels();
    if (size < 2) return 0;
    const uint8_t options = data[0];
    std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    int32_t checks[4];
    qvfuzz::ChecksFromByte(options, checks);
    const bool boxesOff = (options & 15) == 0;

    std::FILE* in = fmemopen(stream.data(), stream.size(), "rb");
    char* written = nullptr;
    size_t writtenSize = 0;
    std::FILE* out = open_memstream(&written, &writtenSize);
    if (!in || !out) qvfuzz::Broken("cannot open memory streams");
    bool complete = false;
    bool retagged = false;
    qvtool::Y4mFrame frame;
    try {
        qvtool::Y4mReader reader(in, "fuzz");
        qvtool::Y4mFormat format = reader.format();
        if (options & 16) {
            const std::string header = format.header;
            qvtool::SetY4mRange(format, options & 32 ? qv::Range::kFull : qv::Range::kLimited);
            retagged = format.header != header;
            if (qvtool::ParseY4mHeader(format.header).range != format.range) qvfuzz::Broken("range tag not written");
        }
        const qv::SampleConverter convert(format.bitDepth, qv::ScaleFor(format.bitDepth, format.range),
                                          kernels[(options >> 6) % kernels.size()]);
        qvtool::Y4mWriter writer(out, "out", format);
        std::vector<Pixel> pixels;
        while (reader.ReadFrame(frame)) {
            const size_t n = format.PlaneSamples(), b = static_cast<size_t>(format.BytesPerSample());
            uint8_t* y = frame.data.data();
            pixels.resize(n);
            convert.ToPixels(y, y + n * b, y + 2 * n * b, n, pixels.data());
            qvfuzz::Filter(pixels, format.width, format.height, checks);
            const size_t touched = convert.StoreChanged(pixels.data(), n, y, y + n * b, y + 2 * n * b);
            if (boxesOff && touched != 0) qvfuzz::Broken("a pixel changed with every box off");
            writer.WriteFrame(frame);
        }
        complete = true;
    } catch (const std::runtime_error&) {
        // a malformed stream: named and refused
    }
    // The frame buffer follows the bytes that came, even for a header that promises gigabytes.
    if (frame.data.capacity() > 2 * stream.size() + (size_t{1} << 20)) qvfuzz::Broken("memory beyond the data");
    std::fclose(in);
    std::fclose(out);
    if (complete && boxesOff && !retagged && std::string(written, writtenSize) != stream) {
        qvfuzz::Broken("every box off did not give the stream back");
    }
    std::free(written);
    return 0;
}
