// The native library's answers for the WebAssembly module's tests.
//
//   qv_web_native tables < triples      one line "curve strength tolerance" per
//                                       table; writes 4096 int32 per table
//   qv_web_native frames IN OUT         IN holds frames, each a header of ten
//                                       int32 (width, height, pitch, the three
//                                       sliders, the four checks) and
//                                       pitch * height pixels; OUT gets the
//                                       pixels after ProcessFrame
//
// Numbers are little-endian, as WebAssembly writes them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "tests/plugin/host_call.h"
#include "filter/threshold_table.h"

namespace {

int Tables() {
    int32_t curve, strength, tolerance;
    int32_t table[qv::kThresholdEntries];
    while (std::cin >> curve >> strength >> tolerance) {
        qv::BuildThresholdTable(curve, strength, tolerance, table);
        std::cout.write(reinterpret_cast<const char*>(table), sizeof table);
    }
    return std::cout ? 0 : 1;
}

int Frames(const char* inPath, const char* outPath) {
    std::ifstream in(inPath, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> result;
    size_t at = 0;
    while (at < bytes.size()) {
        int32_t h[10];
        if (bytes.size() - at < sizeof h) return 1;
        std::memcpy(h, bytes.data() + at, sizeof h);
        at += sizeof h;
        const size_t n = static_cast<size_t>(h[2]) * static_cast<size_t>(h[1]);
        if (h[0] < 0 || h[1] < 0 || h[2] < h[0] || bytes.size() - at < n * sizeof(Pixel)) return 1;
        std::vector<Pixel> pixels(n + 1);  // never empty, so data() is a frame address
        std::memcpy(pixels.data(), bytes.data() + at, n * sizeof(Pixel));
        at += n * sizeof(Pixel);
        if (qvtest::CallProcessFrame(h + 3, h + 6, pixels.data(), h[0], h[1], h[2]) != 1) return 1;
        result.insert(result.end(), reinterpret_cast<const char*>(pixels.data()),
                      reinterpret_cast<const char*>(pixels.data() + n));
    }
    std::ofstream out(outPath, std::ios::binary);
    out.write(result.data(), static_cast<std::streamsize>(result.size()));
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "tables") == 0) return Tables();
    if (argc == 4 && std::strcmp(argv[1], "frames") == 0) return Frames(argv[2], argv[3]);
    std::fprintf(stderr, "usage: qv_web_native tables < triples | frames IN OUT\n");
    return 2;
}
