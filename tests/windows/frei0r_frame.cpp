// A small frei0r host, built for Linux (dlopen) and for 64-bit Windows
// (LoadLibrary), so that the Windows DLL under Wine and the Linux plug-in can
// be given the same frame and compared byte for byte. It generates one
// frame, and for each parameter set filters it (f0r_update out of place, then
// in place and through f0r_update2, which must agree) and appends the bytes
// to OUT. On standard output it names the CPU flags the core here sees
// (QV_GRAY_CPU applied), the same code the plug-in reads them with.
// Usage: qv_frei0r_frame PLUGIN WIDTH HEIGHT OUT [--input FILE] "VALUE..." ...
//   (each set: the values in parameter order, sliders 0..1, boxes 0 or 1;
//    --input writes the generated frame to FILE)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

extern "C" {
#include <frei0r.h>
}

#include "filter/cpu.h"

namespace {

class Library {
public:
    explicit Library(const char* path) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path);
#else
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~Library() {
        if (!handle_) return;
#if defined(_WIN32)
        FreeLibrary(handle_);
#else
        dlclose(handle_);
#endif
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return handle_ != nullptr; }

    template <class F>
    F Find(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
#else
        return reinterpret_cast<F>(dlsym(handle_, name));
#endif
    }

private:
#if defined(_WIN32)
    HMODULE handle_;
#else
    void* handle_;
#endif
};

// A frame with every kind of pixel the filter tells apart: near-gray ones at
// several distances from gray over the whole luma range, strongly coloured
// ones, and any alpha (xorshift32, a fixed seed).
std::vector<uint32_t> GeneratedFrame(size_t pixels) {
    uint32_t state = 0x9E3779B9u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    auto clamp = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    std::vector<uint32_t> frame(pixels);
    for (uint32_t& pixel : frame) {
        const uint32_t r = next();
        const int level = static_cast<int>(r & 255), spread = 1 << (r >> 8 & 7);  // 1 .. 128
        const uint32_t s = next();
        uint32_t red, green, blue;
        if ((r >> 11 & 3) == 0) {
            red = s & 255, green = s >> 8 & 255, blue = s >> 16 & 255;
        } else {
            red = clamp(level + static_cast<int>(s % (2 * spread + 1)) - spread);
            green = clamp(level);
            blue = clamp(level + static_cast<int>((s >> 12) % (2 * spread + 1)) - spread);
        }
        const uint32_t alpha = s >> 24;
        // RGBA8888: bytes R, G, B, A in memory, whatever the word order.
        const uint8_t bytes[4] = {static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                                  static_cast<uint8_t>(blue), static_cast<uint8_t>(alpha)};
        std::memcpy(&pixel, bytes, 4);
    }
    return frame;
}

std::vector<double> Values(const char* text) {
    std::vector<double> values;
    for (char* end = nullptr;; text = end) {
        const double v = std::strtod(text, &end);
        if (end == text) break;
        values.push_back(v);
    }
    return values;
}

bool Write(const char* path, const char* mode, const std::vector<uint32_t>& frame) {
    FILE* file = std::fopen(path, mode);
    if (!file) return false;
    const bool ok = std::fwrite(frame.data(), 4, frame.size(), file) == frame.size();
    return std::fclose(file) == 0 && ok;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PLUGIN WIDTH HEIGHT OUT [--input FILE] \"VALUE...\"...\n", argv[0]);
        return 2;
    }
    const long width = std::strtol(argv[2], nullptr, 10), height = std::strtol(argv[3], nullptr, 10);
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        std::fprintf(stderr, "bad size %s x %s\n", argv[2], argv[3]);
        return 2;
    }
    const char* out = argv[4];
    int first = 5;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::vector<uint32_t> in = GeneratedFrame(pixels);
    if (argc > 6 && std::strcmp(argv[5], "--input") == 0) {
        if (!Write(argv[6], "wb", in)) return std::perror(argv[6]), 1;
        first = 7;
    }
    std::printf("cpu: %s\n", FlagNames(qv::CpuFlags()).c_str());

    const Library plugin(argv[1]);
    if (!plugin.Loaded()) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    const auto init = plugin.Find<decltype(&f0r_init)>("f0r_init");
    const auto deinit = plugin.Find<decltype(&f0r_deinit)>("f0r_deinit");
    const auto info = plugin.Find<decltype(&f0r_get_plugin_info)>("f0r_get_plugin_info");
    const auto construct = plugin.Find<decltype(&f0r_construct)>("f0r_construct");
    const auto destruct = plugin.Find<decltype(&f0r_destruct)>("f0r_destruct");
    const auto set = plugin.Find<decltype(&f0r_set_param_value)>("f0r_set_param_value");
    const auto get = plugin.Find<decltype(&f0r_get_param_value)>("f0r_get_param_value");
    const auto update = plugin.Find<decltype(&f0r_update)>("f0r_update");
    const auto update2 = plugin.Find<decltype(&f0r_update2)>("f0r_update2");
    if (!init || !deinit || !info || !construct || !destruct || !set || !get || !update || !update2) {
        std::fprintf(stderr, "%s lacks a frei0r function\n", argv[1]);
        return 1;
    }
    if (init() != 1) return std::fprintf(stderr, "f0r_init failed\n"), 1;
    f0r_plugin_info_t about{};
    info(&about);
    if (about.color_model != F0R_COLOR_MODEL_RGBA8888) return std::fprintf(stderr, "not an RGBA8888 filter\n"), 1;

    FILE* file = std::fopen(out, "wb");
    if (!file) return std::perror(out), 1;
    int status = 0;
    for (int arg = first; arg < argc && status == 0; ++arg) {
        const std::vector<double> values = Values(argv[arg]);
        if (values.size() > static_cast<size_t>(about.num_params)) {
            std::fprintf(stderr, "%zu values for %d parameters\n", values.size(), about.num_params);
            status = 2;
            break;
        }
        f0r_instance_t instance = construct(static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!instance) {
            std::fprintf(stderr, "f0r_construct failed\n");
            status = 1;
            break;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            double value = values[i], back = -1;
            set(instance, &value, static_cast<int>(i));
            get(instance, &back, static_cast<int>(i));
            if (back != value) std::fprintf(stderr, "parameter %zu reads %g after %g\n", i, back, value), status = 1;
        }
        std::vector<uint32_t> result(pixels), inPlace = in, second(pixels);
        update(instance, 0.0, in.data(), result.data());
        update(instance, 0.04, inPlace.data(), inPlace.data());
        update2(instance, 0.08, in.data(), nullptr, nullptr, second.data());
        if (inPlace != result || second != result) {
            std::fprintf(stderr, "set \"%s\": in place or f0r_update2 differs from f0r_update\n", argv[arg]);
            status = 1;
        }
        destruct(instance);
        if (std::fwrite(result.data(), 4, pixels, file) != pixels) std::perror(out), status = 1;
    }
    if (std::fclose(file) != 0) std::perror(out), status = 1;
    deinit();
    return status;
}
