// libobs without a screen, for the OBS filter's tests and its speed
// measurement: Xvfb's display through EGL (Mesa's llvmpipe), the canvas in
// BGRA (an RGBA output came out black on this libobs), the filter module from
// the folders QV_OBS_MODULE_BIN and QV_OBS_MODULE_DATA name, and OBS's own
// image source from the system's folders.
#pragma once

#include <obs-module.h>
#include <obs-nix-platform.h>
#include <obs.h>
#include <util/platform.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::obs_test {

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Starts libobs with a width x height canvas at 60 frames a second; "" or what failed.
inline std::string StartObs(uint32_t width, uint32_t height, Display** display) {
    *display = XOpenDisplay(nullptr);
    if (!*display) return "no X display (run under xvfb-run)";
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(*display);
    if (!obs_startup("en-US", nullptr, nullptr)) return "obs_startup failed";
    obs_video_info ovi{};
    ovi.graphics_module = "libobs-opengl";
    ovi.fps_num = 60;
    ovi.fps_den = 1;
    ovi.base_width = ovi.output_width = width;
    ovi.base_height = ovi.output_height = height;
    ovi.output_format = VIDEO_FORMAT_BGRA;
    ovi.gpu_conversion = true;
    ovi.colorspace = VIDEO_CS_SRGB;
    ovi.range = VIDEO_RANGE_FULL;
    ovi.scale_type = OBS_SCALE_POINT;
    if (obs_reset_video(&ovi) != OBS_VIDEO_SUCCESS) return "obs_reset_video failed";
    obs_audio_info oai{48000, SPEAKERS_STEREO};
    if (!obs_reset_audio(&oai)) return "obs_reset_audio failed";
    return "";
}

// Loads the filter's module, the image source and the modules named in
// `others` (", name, name,"); returns "name=binary;" for each loaded. The
// filter's module comes from QV_OBS_MODULE_BIN only: libobs searches its own
// folders first, where an installed qv-gray may lie.
inline std::string LoadModules(const std::string& others = "") {
    const std::string bin = Env("QV_OBS_MODULE_BIN");
    obs_add_module_path(bin.c_str(), Env("QV_OBS_MODULE_DATA").c_str());
    obs_add_module_path("/usr/lib/" QV_MULTIARCH "/obs-plugins", "/usr/share/obs/obs-plugins/%module%");
    struct Found {
        std::string bin, data, name;
    };
    struct Search {
        std::vector<Found> found;
        std::string others, bin;
    } search{{}, others, bin + "/qv-gray.so"};
    obs_find_modules2(
        [](void* param, const obs_module_info2* info) {
            auto* s = static_cast<Search*>(param);
            for (const Found& f : s->found) {
                if (f.name == info->name) return;  // the first folder that has it
            }
            const bool ours = std::strcmp(info->name, "qv-gray") == 0;
            std::error_code error;
            if (ours && !std::filesystem::equivalent(info->bin_path, s->bin, error)) return;
            if (ours || std::strcmp(info->name, "image-source") == 0 ||
                s->others.find(", " + std::string(info->name) + ",") != std::string::npos) {
                s->found.push_back({info->bin_path, info->data_path, info->name});
            }
        },
        &search);
    std::string loaded;
    for (const Found& f : search.found) {
        obs_module_t* module = nullptr;
        if (obs_open_module(&module, f.bin.c_str(), f.data.c_str()) == MODULE_SUCCESS && obs_init_module(module)) {
            loaded += f.name + "=" + f.bin + ";";
        }
    }
    obs_post_load_modules();
    return loaded;
}

// An asynchronous source fed with frames (FeedBgra), as a camera or a media
// source is: OBS hands its frames to filters on the CPU.
inline void RegisterFeeder() {
    obs_source_info info{};
    info.id = "qv_test_feeder";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    info.get_name = [](void*) { return "qv-gray test feeder"; };
    info.create = [](obs_data_t*, obs_source_t* source) -> void* { return source; };
    info.destroy = [](void*) {};
    obs_register_source(&info);
}

inline void FeedBgra(obs_source_t* source, const uint8_t* bgra, uint32_t width, uint32_t height) {
    obs_source_frame frame{};
    frame.data[0] = const_cast<uint8_t*>(bgra);
    frame.linesize[0] = width * 4;
    frame.width = width;
    frame.height = height;
    frame.format = VIDEO_FORMAT_BGRA;
    frame.full_range = true;
    frame.timestamp = os_gettime_ns();
    obs_source_output_video(source, &frame);
}

}  // namespace qv::obs_test
