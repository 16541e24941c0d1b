// The VapourSynth and AviSynth+ plug-ins' frame code (their arguments read by
// scripting/face.h, their frames handed to qv::FrameFilter as they hand
// them), built for Linux and for 64-bit Windows, so that the code inside the
// Windows DLLs, run under Wine, can be compared byte for byte with the Linux
// build's. It generates frames of the layouts the plug-ins hand over, and for
// each set of arguments filters them and appends the bytes to OUT, in this
// order:
//   R'G'B' 8-bit packed R, G, B, A (rows bottom-up, as AviSynth+'s packed
//     RGB: a negative stride), written top-down, 4 bytes a pixel;
//   R'G'B' 16-bit planar (planes G, B, R, as VapourSynth's RGB48);
//   Y'CbCr 4:4:4 8-bit limited, 10-bit full, 16-bit limited (planes Y, Cb,
//     Cr; rows with padding after them).
// Samples of 10 and 16 bits are written as 16-bit little-endian words.
// On standard output it names the CPU flags the core sees (QV_GRAY_CPU).
// Usage: qv_face_frame WIDTH HEIGHT OUT [--input FILE] "VALUE..." ...
//   (each set: integers by row of the parameter table: curve, strength,
//    tolerance, the boxes 0 or 1, the matrix 0 BT.601 or 1 BT.709; --input
//    writes the frames as generated to FILE, in OUT's layout)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/cpu.h"
#include "scripting/face.h"

namespace {

// Row r of a plane starts at data + r * stride (bytes).
struct Plane {
    uint8_t* data;
    ptrdiff_t stride;
};

// xorshift32 with a fixed seed: the same frames on every build.
class Random {
public:
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    uint32_t state_ = 0x9E3779B9u;
};

int Clamp(int64_t v, int maximum) { return static_cast<int>(v < 0 ? 0 : v > maximum ? maximum : v); }

// Three samples of `bits` bits: a quarter anything, the rest near each
// other (a, c at 1 .. 2^(bits-1) from b) when `centre` is false (R'G'B'
// near gray), or a anywhere and b, c near the middle when it is true
// (Y'CbCr near gray).
void Triple(Random& random, int bits, bool centre, int out[3]) {
    const int maximum = (1 << bits) - 1;
    const uint32_t r = random.Next(), s = random.Next(), t = random.Next();
    if ((r & 3) == 0) {
        out[0] = static_cast<int>(s & static_cast<uint32_t>(maximum));
        out[1] = static_cast<int>(t & static_cast<uint32_t>(maximum));
        out[2] = static_cast<int>((s >> 16 ^ t >> 8) & static_cast<uint32_t>(maximum));
        return;
    }
    const int64_t spread = int64_t{1} << (r >> 2) % static_cast<uint32_t>(bits);
    const int level = static_cast<int>((r >> 8) & static_cast<uint32_t>(maximum));
    const int middle = centre ? (maximum + 1) / 2 : level;
    const auto near = [&](uint32_t v) { return Clamp(middle + static_cast<int64_t>(v % (2 * spread + 1)) - spread, maximum); };
    out[0] = centre ? level : near(s);
    out[1] = centre ? near(s) : middle;
    out[2] = near(t);
}

struct Frame {
    int bits;
    size_t width, height, stride;  // stride in samples
    std::vector<uint16_t> planes[3];

    Frame(int bits_, size_t w, size_t h, size_t padding) : bits(bits_), width(w), height(h), stride(w + padding) {
        for (auto& p : planes) p.assign(stride * height, 0);
    }
    Plane At(int c) {
        if (bits == 8) {
            // 8-bit samples: bytes in the same buffer, the stride in bytes.
            return {reinterpret_cast<uint8_t*>(planes[c].data()), static_cast<ptrdiff_t>(stride)};
        }
        return {reinterpret_cast<uint8_t*>(planes[c].data()), static_cast<ptrdiff_t>(stride * 2)};
    }
    void Set(int c, size_t x, size_t y, int v) {
        if (bits == 8) {
            reinterpret_cast<uint8_t*>(planes[c].data())[y * stride + x] = static_cast<uint8_t>(v);
        } else {
            planes[c][y * stride + x] = static_cast<uint16_t>(v);
        }
    }
    bool Write(FILE* file) const {
        std::vector<uint8_t> row;
        for (const auto& p : planes) {
            for (size_t y = 0; y < height; ++y) {
                row.clear();
                for (size_t x = 0; x < width; ++x) {
                    if (bits == 8) {
                        row.push_back(reinterpret_cast<const uint8_t*>(p.data())[y * stride + x]);
                    } else {
                        const uint16_t v = p[y * stride + x];
                        row.push_back(static_cast<uint8_t>(v & 255));
                        row.push_back(static_cast<uint8_t>(v >> 8));
                    }
                }
                if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
            }
        }
        return true;
    }
};

Frame Generated(int bits, bool ycbcr, size_t width, size_t height, size_t padding) {
    Frame f(bits, width, height, padding);
    Random random;
    for (int skip = 0; skip < bits; ++skip) random.Next();  // another frame for each depth
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            int s[3];
            Triple(random, bits, ycbcr, s);
            for (int c = 0; c < 3; ++c) f.Set(c, x, y, s[c]);
        }
    }
    return f;
}

std::vector<uint8_t> GeneratedRgba(size_t width, size_t height) {
    std::vector<uint8_t> rgba(width * height * 4);
    Random random;
    for (size_t i = 0; i < width * height; ++i) {
        int s[3];
        Triple(random, 8, false, s);
        for (int c = 0; c < 3; ++c) rgba[4 * i + static_cast<size_t>(c)] = static_cast<uint8_t>(s[c]);
        rgba[4 * i + 3] = static_cast<uint8_t>(random.Next() >> 24);
    }
    return rgba;
}

std::string FlagNames(uint32_t flags) {
    std::string names;
    for (const qv::CpuFlagName& f : qv::kCpuFlagNames) {
        if (!(flags & f.flag)) continue;
        if (!names.empty()) names += ',';
        names += f.name;
    }
    return names.empty() ? "none" : names;
}

bool ArgumentsFrom(const char* text, qv::scripting::Arguments& arguments) {
    int row = 0;
    for (char* end = nullptr;; text = end) {
        const long long v = std::strtoll(text, &end, 10);
        if (end == text) break;
        if (row == qv::kParamCount) return false;
        arguments.given[row] = true;
        arguments.value[row++] = v;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT [--input FILE] \"VALUE...\"...\n", argv[0]);
        return 2;
    }
    const long wide = std::strtol(argv[1], nullptr, 10), high = std::strtol(argv[2], nullptr, 10);
    if (wide <= 0 || high <= 0 || wide > 4096 || high > 4096) {
        std::fprintf(stderr, "bad size %s x %s\n", argv[1], argv[2]);
        return 2;
    }
    const int width = static_cast<int>(wide), height = static_cast<int>(high);
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const std::vector<uint8_t> rgba = GeneratedRgba(w, h);
    struct Ycbcr {
        int bits;
        qv::Range range;
    };
    const Ycbcr ycbcrs[] = {{8, qv::Range::kLimited}, {10, qv::Range::kFull}, {16, qv::Range::kLimited}};
    constexpr size_t kPadding = 13;  // samples after each Y'CbCr row

    int first = 4;
    if (argc > 5 && std::strcmp(argv[4], "--input") == 0) {
        FILE* in = std::fopen(argv[5], "wb");
        bool ok = in && std::fwrite(rgba.data(), 1, rgba.size(), in) == rgba.size() &&
                  Generated(16, false, w, h, 0).Write(in);
        for (const Ycbcr& format : ycbcrs) ok = ok && Generated(format.bits, true, w, h, kPadding).Write(in);
        if (!in || std::fclose(in) != 0 || !ok) return std::perror(argv[5]), 1;
        first = 6;
    }
    std::printf("cpu: %s\n", FlagNames(qv::CpuFlags()).c_str());

    FILE* file = std::fopen(argv[3], "wb");
    if (!file) return std::perror(argv[3]), 1;
    int status = 0;
    char error[128] = {};
    for (int arg = first; arg < argc && status == 0; ++arg) {
        qv::scripting::Arguments arguments;
        qv::scripting::Settings settings{};
        if (!ArgumentsFrom(argv[arg], arguments) || !qv::scripting::SettingsFrom(arguments, settings, error, sizeof error)) {
            std::fprintf(stderr, "set \"%s\": %s\n", argv[arg], error[0] ? error : "too many values");
            status = 2;
            break;
        }
        bool ok = true;

        qv::scripting::Call call{};
        ok = qv::scripting::StartCall(call, settings);
        const qv::FrameFilter* filter = call.frames;
        const int32_t wide32 = width, high32 = height;

        // Packed 8-bit R'G'B'A stored bottom-up: row r at the end minus r rows.
        std::vector<uint8_t> packed(rgba.size());
        const size_t row = w * 4;
        for (size_t y = 0; y < h; ++y) std::memcpy(&packed[(h - 1 - y) * row], &rgba[y * row], row);
        uint8_t* top = &packed[(h - 1) * row];
        const ptrdiff_t up = -static_cast<ptrdiff_t>(row);
        const qv::RgbFrame rgb8{{8, 4, 0, 1, 2, -1, settings.matrix}, top, up, top, up, {0, 0, wide32, high32},
                                {wide32, high32}, qv::AlphaKey::kNone, 0};
        ok = ok && filter->FilterRgb(settings, rgb8);
        for (size_t y = 0; y < h && ok; ++y) ok = std::fwrite(&packed[(h - 1 - y) * row], 1, row, file) == row;

        // Planes of 16-bit R'G'B' in the order G, B, R.
        Frame planar = Generated(16, false, w, h, 0);
        qv::RgbPlaneFrame rgb16{};
        rgb16.format = {16, settings.matrix};
        const int rgbPlanes[3] = {2, 0, 1};
        for (int c = 0; c < 3; ++c) {
            const Plane p = planar.At(rgbPlanes[c]);
            rgb16.in[c] = rgb16.out[c] = p.data;
            rgb16.inStride[c] = rgb16.outStride[c] = p.stride;
        }
        rgb16.region = {0, 0, wide32, high32};
        rgb16.picture = {wide32, high32};
        ok = ok && filter->FilterRgbPlanes(settings, rgb16);
        ok = ok && planar.Write(file);

        for (const Ycbcr& format : ycbcrs) {
            Frame frame = Generated(format.bits, true, w, h, kPadding);
            qv::PlaneFrame f{};
            f.format = {format.bits, format.range};
            for (int c = 0; c < 3; ++c) {
                const Plane p = frame.At(c);
                f.in[c] = f.out[c] = p.data;
                f.inStride[c] = f.outStride[c] = p.stride;
            }
            f.region = {0, 0, wide32, high32};
            f.picture = {wide32, high32};
            ok = ok && filter->FilterPlanes(settings, f);
            ok = ok && frame.Write(file);
        }
        if (call.frames) qv::scripting::EndCall(call);
        if (!ok) {
            std::fprintf(stderr, "set \"%s\": filtering or writing failed\n", argv[arg]);
            status = 1;
        }
    }
    if (std::fclose(file) != 0) std::perror(argv[3]), status = 1;
    return status;
}
