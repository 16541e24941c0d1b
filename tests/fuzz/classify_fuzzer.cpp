// libFuzzer target: random frames, sizes, slider triples over the whole int32
// range and check values, through ProcessFrame with every available kernel,
// each compared byte for byte with the chart painted (in check mode) and then
// every pixel judged by the plain loop, the gaps between rows included. The frame buffer ends where the last row does, so AddressSanitizer
// sees any read or write past it.
//
// Input: width, height and pitch bytes, 3 int32 sliders, 4 check bytes, then
// pixels (int16 y, cb, cr), repeated as needed to fill the frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/frame.h"
#include "filter/kernels.h"
#include "plugin/process_frame.h"
#include "tests/plugin/host_call.h"
#include "filter/threshold_table.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int32_t Int32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(Byte()) << (8 * k);
        return static_cast<int32_t>(v);
    }
};

// Mostly 0 and 1, sometimes other values, which count as off.
int32_t CheckValue(uint8_t b) {
    switch (b % 4) {
        case 0: return 0;
        case 1:
        case 2: return 1;
        default: return static_cast<int8_t>(b);
    }
}

std::vector<Pixel> Run(const std::vector<Pixel>& frame, int32_t width, int32_t height, int32_t pitch,
                       const int32_t* sliders, const int32_t* checks) {
    std::vector<Pixel> out = frame;
    if (qvtest::CallProcessFrame(sliders, checks, out.data(), width, height, pitch) != 1) {
        std::fprintf(stderr, "ProcessFrame did not return 1\n");
        std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const int32_t width = 1 + in.Byte() % 80;
    const int32_t height = 1 + in.Byte() % 4;
    const int32_t pitch = width + in.Byte() % 6;
    int32_t sliders[3];
    for (int32_t& s : sliders) s = in.Int32();
    int32_t checks[4];
    for (int32_t& c : checks) c = CheckValue(in.Byte());

    std::vector<Pixel> frame(static_cast<size_t>(height - 1) * pitch + width);
    const size_t pixelBytes = size > in.at ? size - in.at : 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        int16_t v[3] = {};
        if (pixelBytes >= 6) std::memcpy(v, data + in.at + (i * 6) % (pixelBytes - pixelBytes % 6), 6);
        frame[i] = Pixel{v[0], v[1], v[2]};
    }

    // Expected: the chart painted, then every pixel judged by the plain loop.
    qv::Filter& filter = qv::plugin::staticFilter;
    const qv::Kernel saved = filter.kernel();
    std::vector<Pixel> expected = frame;
    static int32_t table[qv::kThresholdEntries];
    qv::BuildThresholdTable(sliders, table);
    const qv::Settings settings = qv::plugin::SettingsFromHost(sliders, checks);
    if (settings.checkMode) qv::DrawCheckChart(expected.data(), width, height, pitch);
    qv::RecolourFrameReference(expected.data(), width, height, pitch, table, settings.recolour);
    for (qv::Kernel kernel : qv::kKernels) {
        if (!filter.UseKernel(kernel)) continue;
        const std::vector<Pixel> actual = Run(frame, width, height, pitch, sliders, checks);
        if (std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(Pixel)) != 0) {
            for (size_t i = 0; i < actual.size(); ++i) {
                const Pixel& e = expected[i];
                const Pixel& a = actual[i];
                if (e.y != a.y || e.cb != a.cb || e.cr != a.cr) {
                    std::fprintf(stderr,
                                 "%s differs from the plain loop at row %zu column %zu: expected (%d, %d, %d), got "
                                 "(%d, %d, %d); frame %dx%d pitch %d, sliders %d %d %d, checks %d %d %d %d\n",
                                 qv::KernelName(kernel), i / pitch, i % pitch, e.y, e.cb, e.cr, a.y, a.cb, a.cr, width,
                                 height, pitch, sliders[0], sliders[1], sliders[2], checks[0], checks[1], checks[2],
                                 checks[3]);
                    break;
                }
            }
            std::abort();
        }
    }
    filter.UseKernel(saved);
    return 0;
}
