// The AviSynth+ plug-in, on the C API: QvGray(clip, curve, strength,
// tolerance, non_gray_white, make_gray, gray_black, check_mode, matrix) on
// YUV444 at 8 to 16 bits and R'G'B' at 8 or 16 bits (RGB24, RGB32, RGB48,
// RGB64, planar RGB and RGBA). docs/avisynth.md.
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "avisynth_c.h"
#include "scripting/face.h"

namespace {

using qv::kParamCount;
using qv::kParameters;
using qv::ParamKind;
using qv::scripting::ArgumentName;
using qv::scripting::FrameFilter;

constexpr char kFunction[] = "QvGray";

// "c[curve]i...[matrix]s", from the parameter table: sliders integers, boxes
// booleans, the matrix a string.
struct ParameterList {
    char s[512];
};
constexpr ParameterList MakeParameterList() {
    ParameterList list{};
    int n = 0;
    const auto add = [&](const char* text) {
        for (int i = 0; text[i]; ++i) list.s[n++] = text[i];
    };
    add("c");
    for (int row = 0; row < kParamCount; ++row) {
        add("[");
        add(ArgumentName(row).s);
        add(kParameters[row].kind == ParamKind::kSlider ? "]i" : kParameters[row].kind == ParamKind::kCheckBox ? "]b" : "]s");
    }
    return list;
}
constexpr ParameterList kParameterList = MakeParameterList();

// How a frame's samples lie.
enum class Layout { kYcbcr, kPlanarRgb, kPackedRgb };

struct Instance {
    std::unique_ptr<FrameFilter> filter;
    Layout layout;
    int componentSize;  // bytes per sample
    int packedChannels; // packed R'G'B': 3 (BGR) or 4 (BGRA)
};

AVS_VideoFrame* AVSC_CC GetFrame(AVS_FilterInfo* fi, int n) {
    const auto* d = static_cast<const Instance*>(fi->user_data);
    AVS_VideoFrame* frame = avs_get_frame(fi->child, n);
    if (!frame || !d->filter->ChangesPixels()) return frame;
    avs_make_writable(fi->env, &frame);  // a copy if the frame is shared
    const int width = fi->vi.width, height = fi->vi.height;
    const auto plane = [frame](int id) {
        return qv::scripting::Plane{avs_get_write_ptr_p(frame, id), avs_get_pitch_p(frame, id)};
    };
    bool done;
    switch (d->layout) {
    case Layout::kYcbcr: {
        // Limited range unless the frame says full (_ColorRange 0).
        int error = 0;
        const int64_t range =
            avs_prop_get_int(fi->env, avs_get_frame_props_ro(fi->env, frame), "_ColorRange", 0, &error);
        const qv::Range r = !error && range == 0 ? qv::Range::kFull : qv::Range::kLimited;
        done = d->filter->FilterYcbcr(r, plane(AVS_PLANAR_Y), plane(AVS_PLANAR_U), plane(AVS_PLANAR_V), width,
                                      height);
        break;
    }
    case Layout::kPlanarRgb:
        done = d->filter->FilterRgb({plane(AVS_PLANAR_R), plane(AVS_PLANAR_G), plane(AVS_PLANAR_B), d->componentSize},
                                    width, height);
        break;
    case Layout::kPackedRgb: {
        // Rows bottom-up, samples B, G, R(, A).
        const qv::scripting::Plane p = plane(AVS_DEFAULT_PLANE);
        const qv::scripting::Plane top{p.data + (height - 1) * p.stride, -p.stride};
        const ptrdiff_t c = d->componentSize;
        done = d->filter->FilterRgb({{top.data + 2 * c, top.stride}, {top.data + c, top.stride}, top,
                                     c * d->packedChannels},
                                    width, height);
        break;
    }
    default:
        done = false;
    }
    if (!done) {
        avs_release_video_frame(frame);
        fi->error = "QvGray: not enough memory for the frame";
        return nullptr;
    }
    return frame;
}

void AVSC_CC FreeFilter(AVS_FilterInfo* fi) { delete static_cast<Instance*>(fi->user_data); }

// Frames may be filtered on several threads at once.
int AVSC_CC SetCacheHints(AVS_FilterInfo*, int cachehints, int) {
    return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

AVS_Value AVSC_CC Create(AVS_ScriptEnvironment* env, AVS_Value args, void*) {
    char message[256];
    const auto refuse = [&](const char* why) {
        std::snprintf(message, sizeof message, "%s: %s", kFunction, why);
        return avs_new_value_error(avs_save_string(env, message, -1));
    };
    AVS_FilterInfo* fi = nullptr;
    AVS_Clip* clip = avs_new_c_filter(env, &fi, avs_array_elt(args, 0), 1);
    const AVS_VideoInfo& vi = fi->vi;
    const int bits = avs_bits_per_component(&vi);
    Instance instance{nullptr, Layout::kYcbcr, avs_component_size(&vi), 0};
    bool supported = false;
    if (avs_is_planar_rgb(&vi) || avs_is_planar_rgba(&vi)) {
        instance.layout = Layout::kPlanarRgb;
        supported = bits == 8 || bits == 16;
    } else if (avs_is_rgb(&vi)) {
        instance.layout = Layout::kPackedRgb;
        instance.packedChannels = avs_is_rgb32(&vi) || avs_is_rgb64(&vi) ? 4 : 3;
        supported = bits == 8 || bits == 16;
    } else if (avs_is_444(&vi)) {
        supported = bits >= 8 && bits <= 16;
    }
    if (!avs_has_video(&vi) || !supported) {
        avs_release_clip(clip);
        return refuse("only YUV444 at 8 to 16 bits and RGB at 8 or 16 bits (RGB24, RGB32, RGB48, RGB64, "
                      "planar RGB) are supported");
    }

    qv::scripting::Arguments arguments;
    for (int row = 0; row < kParamCount; ++row) {
        const AVS_Value v = avs_array_elt(args, 1 + row);
        if (!avs_defined(v)) continue;
        arguments.given[row] = true;
        switch (kParameters[row].kind) {
        case ParamKind::kSlider:
            arguments.value[row] = avs_as_int(v);
            break;
        case ParamKind::kCheckBox:
            arguments.value[row] = avs_as_bool(v) ? 1 : 0;
            break;
        case ParamKind::kOption: {
            const char* name = avs_as_string(v);
            const int matrix = qv::scripting::MatrixFromName(name);
            if (matrix < 0) {
                avs_release_clip(clip);
                char why[160];
                std::snprintf(why, sizeof why, "%s must be \"bt601\" or \"bt709\", not \"%.40s\"", ArgumentName(row).s,
                              name ? name : "");
                return refuse(why);
            }
            arguments.value[row] = matrix;
            break;
        }
        }
    }
    qv::scripting::Settings settings;
    char why[160];
    if (!qv::scripting::SettingsFrom(arguments, settings, why, sizeof why)) {
        avs_release_clip(clip);
        return refuse(why);
    }
    instance.filter = FrameFilter::Make(
        settings, instance.layout == Layout::kYcbcr ? FrameFilter::Colour::kYcbcr : FrameFilter::Colour::kRgb, bits);
    if (!instance.filter) {
        avs_release_clip(clip);
        return refuse("not enough memory");
    }
    fi->user_data = new (std::nothrow) Instance(std::move(instance));
    if (!fi->user_data) {
        avs_release_clip(clip);
        return refuse("not enough memory");
    }
    fi->get_frame = GetFrame;
    fi->free_filter = FreeFilter;
    fi->set_cache_hints = SetCacheHints;
    AVS_Value result;
    avs_set_to_clip(&result, clip);
    avs_release_clip(clip);
    return result;
}

}  // namespace

#if defined(_WIN32)
#define QV_AVS_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_AVS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QV_AVS_EXPORT const char* AVSC_CC avisynth_c_plugin_init(AVS_ScriptEnvironment* env) {
    avs_add_function(env, kFunction, kParameterList.s, Create, nullptr);
    return "qv-gray: gray extraction";
}
