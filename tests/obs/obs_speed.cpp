// What the OBS filter costs at 1920x1080 and 60 frames a second, by OBS's own
// statistics: the average time the graphics thread spends on a frame
// (obs_get_average_frame_time_ns, OBS's "average time to render frame") and
// the frames it missed, with the filter on and off in alternate runs, on an
// image source (the GPU path) and on a fed asynchronous source (the CPU path).
// Beside it, OBS's own Color Correction filter on the same source, in the same
// runs: every effect filter in OBS pays for the extra pass it renders in.
//
// Environment as for the tests (tests/obs/run.sh speed); QV_OBS_WORK for the picture.
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/obs/obs_headless.h"

namespace {

using qv::obs_test::Env;
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A frame with smooth gradients, a gray ramp and colour: what a screen shows.
std::vector<uint8_t> MakeFrame(bool bgra) {
    std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* q = &p[(static_cast<size_t>(y) * kWidth + x) * 4];
            const auto v = static_cast<uint8_t>(x * 255 / kWidth);
            const bool grayBand = (y / 120) % 2 == 0;
            const uint8_t r = v, g = grayBand ? v : static_cast<uint8_t>(y * 255 / kHeight),
                          b = grayBand ? v : static_cast<uint8_t>(255 - v);
            q[0] = bgra ? b : r;
            q[1] = g;
            q[2] = bgra ? r : b;
            q[3] = 255;
        }
    return p;
}

// Median of OBS's per-second average frame times over `seconds`, after a
// second to settle; lagged frames over the same time.
// Also the processor time the whole process (OBS's threads and llvmpipe's)
// spent per frame rendered, which other work on the machine disturbs less.
struct Run {
    double frameMs;
    uint32_t lagged;
    double cpuMs;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Run Measure(int seconds, obs_source_t* feeder, const std::vector<uint8_t>& frame) {
    std::vector<double> samples;
    uint32_t lagStart = 0, framesStart = 0;
    double cpuStart = 0;
    const auto start = std::chrono::steady_clock::now();
    auto nextSample = start + std::chrono::seconds(1);
    int taken = -1;
    while (taken < seconds) {
        if (feeder) qv::obs_test::FeedBgra(feeder, frame.data(), kWidth, kHeight);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        if (std::chrono::steady_clock::now() >= nextSample) {
            if (taken < 0) {
                lagStart = obs_get_lagged_frames();
                framesStart = obs_get_total_frames();
                cpuStart = CpuSeconds();
            } else {
                samples.push_back(static_cast<double>(obs_get_average_frame_time_ns()) / 1e6);
            }
            ++taken;
            nextSample += std::chrono::seconds(1);
        }
    }
    std::sort(samples.begin(), samples.end());
    const uint32_t frames = obs_get_total_frames() - framesStart;
    return {samples[samples.size() / 2], obs_get_lagged_frames() - lagStart,
            frames ? (CpuSeconds() - cpuStart) * 1e3 / frames : 0.0};
}

bool WritePng(const std::vector<uint8_t>& rgba, const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 4;
    const std::string only = argc > 3 ? argv[3] : "";  // "gpu" or "cpu": that path alone
    Display* display = nullptr;
    const std::string error = qv::obs_test::StartObs(kWidth, kHeight, &display);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string loaded = qv::obs_test::LoadModules(", obs-filters,");
    qv::obs_test::RegisterFeeder();
    if (loaded.find("qv-gray=") == std::string::npos) {
        std::fprintf(stderr, "the filter's module did not load (%s)\n", loaded.c_str());
        return 1;
    }
    const std::string png = Env("QV_OBS_WORK") + "/speed.png";
    if (!WritePng(MakeFrame(false), png)) return 1;
    const std::vector<uint8_t> bgra = MakeFrame(true);

    obs_scene_t* scene = obs_scene_create("speed");
    obs_set_output_source(0, obs_scene_get_source(scene));
    obs_data_t* settings = obs_data_create();
    obs_data_set_bool(settings, "non_gray_white", true);
    obs_data_set_bool(settings, "gray_black", true);

    std::printf("1920x1080 at 60 fps, mask; OBS's average frame time (median of %d one-second figures per run), the "
                "process's processor time per frame, frames lagged\n",
                seconds);
    for (const bool cpu : {false, true}) {
        if (!only.empty() && only != (cpu ? "cpu" : "gpu")) continue;
        obs_source_t* source;
        if (cpu) {
            source = obs_source_create("qv_test_feeder", "speed-feeder", nullptr, nullptr);
        } else {
            obs_data_t* s = obs_data_create();
            obs_data_set_string(s, "file", png.c_str());
            source = obs_source_create("image_source", "speed-image", s, nullptr);
            obs_data_release(s);
        }
        obs_sceneitem_t* item = obs_scene_add(scene, source);
        obs_source_t* filter = obs_source_create("qv_gray_filter", "gray", settings, nullptr);
        obs_source_t* theirs = obs_source_create("color_filter_v2", "colour correction", nullptr, nullptr);
        obs_source_filter_add(source, filter);
        obs_source_filter_add(source, theirs);
        std::vector<double> ratios, costs, cpuCosts, theirRatios;
        const char* name = cpu ? "cpu" : "gpu";
        for (int pair = 0; pair < pairs; ++pair) {
            obs_source_set_enabled(filter, false);
            obs_source_set_enabled(theirs, false);
            const Run off = Measure(seconds, cpu ? source : nullptr, bgra);
            obs_source_set_enabled(filter, true);
            const Run on = Measure(seconds, cpu ? source : nullptr, bgra);
            obs_source_set_enabled(filter, false);
            obs_source_set_enabled(theirs, true);
            const Run other = Measure(seconds, cpu ? source : nullptr, bgra);
            ratios.push_back(on.frameMs / off.frameMs);
            costs.push_back(on.frameMs - off.frameMs);
            cpuCosts.push_back(on.cpuMs - off.cpuMs);
            theirRatios.push_back(on.frameMs / other.frameMs);
            std::printf("%-4s %4d | off %7.2f ms %5.2f cpu %3u lagged | qv_gray %7.2f ms %5.2f cpu %3u lagged | "
                        "colour correction %7.2f ms %5.2f cpu %3u lagged | qv_gray/off %.2f, qv_gray/colour correction %.2f\n",
                        name, pair + 1, off.frameMs, off.cpuMs, off.lagged, on.frameMs, on.cpuMs, on.lagged, other.frameMs,
                        other.cpuMs, other.lagged, on.frameMs / off.frameMs, on.frameMs / other.frameMs);
            std::fflush(stdout);
        }
        for (auto* v : {&ratios, &costs, &cpuCosts, &theirRatios}) std::sort(v->begin(), v->end());
        const auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
        std::printf("%-4s median: qv_gray adds %.2f ms to OBS's frame time (budget 16.67 ms), %.2f ms of processor time; "
                    "qv_gray/off %.2f, qv_gray/colour correction %.2f\n",
                    name, median(costs), median(cpuCosts), median(ratios), median(theirRatios));
        obs_source_filter_remove(source, filter);
        obs_source_filter_remove(source, theirs);
        obs_source_release(filter);
        obs_source_release(theirs);
        obs_sceneitem_remove(item);
        obs_source_release(source);
    }
    obs_data_release(settings);
    obs_set_output_source(0, nullptr);
    obs_scene_release(scene);
    obs_shutdown();
    XCloseDisplay(display);
    return 0;
}
