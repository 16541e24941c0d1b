// A minimal frei0r host for comparing builds: loads a plug-in, sets its
// parameters, and filters raw RGBA frames from standard input to standard
// output, one f0r_update per frame. The same source built for each machine
// runs each machine's plug-in, so their bytes can be compared.
// Usage: qv_frei0r_apply PLUGIN WIDTH HEIGHT [VALUE...]   (values in parameter order)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "plugin_loader.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PLUGIN WIDTH HEIGHT [VALUE...]\n", argv[0]);
        return 2;
    }
    try {
        const qvtest::Frei0rPlugin plugin(argv[1]);
        const long width = std::strtol(argv[2], nullptr, 10), height = std::strtol(argv[3], nullptr, 10);
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
            std::fprintf(stderr, "bad size %s x %s\n", argv[2], argv[3]);
            return 2;
        }
        if (plugin.init() != 1) throw std::runtime_error("f0r_init failed");
        f0r_instance_t instance = plugin.construct(static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!instance) throw std::runtime_error("f0r_construct failed");
        for (int i = 4; i < argc; ++i) plugin.Set(instance, i - 4, std::strtod(argv[i], nullptr));
        const size_t words = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::vector<uint32_t> in(words), out(words);
        double time = 0;
        int status = 0;
        for (;;) {
            const size_t got = std::fread(in.data(), 4, words, stdin);
            if (got == 0) break;
            if (got != words) {
                std::fprintf(stderr, "a frame cut short: %zu of %zu pixels\n", got, words);
                status = 1;
                break;
            }
            plugin.update(instance, time, in.data(), out.data());
            time += 1.0 / 25;
            if (std::fwrite(out.data(), 4, words, stdout) != words) {
                std::perror("write");
                status = 1;
                break;
            }
        }
        plugin.destruct(instance);
        plugin.deinit();
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
