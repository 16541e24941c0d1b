// The AviSynth+ plug-in, on the C API: QvGray(clip, curve, strength,
// tolerance, non_gray_white, make_gray, gray_black, check_mode, matrix) on
// YUV444 at 8 to 16 bits and R'G'B' at 8 or 16 bits (RGB24, RGB32, RGB48,
// RGB64, planar RGB and RGBA). docs/avisynth.md.
#include <cstdio>
#include <cstdlib>

#include "avisynth_c.h"
#include "scripting/face.h"

namespace {

using qv::kParamCount;
using qv::kParameters;
using qv::ParamKind;

// The function name AviSynth scripts call, registered in avisynth_c_plugin_init; Create's refuse
// also puts it before every error text, as in "QvGray: not enough memory".
constexpr char kFunction[] = "QvGray";

// Sliders integers, boxes booleans, the matrix a string.
constexpr qv::scripting::ArgumentList kParameterList = qv::scripting::MakeArgumentList("c", "[", "]i", "]b", "]s");

// How a frame's samples lie.
enum class Layout { kYcbcr, kPlanarRgb, kPackedRgb };

// Per-clip state: Create fills a local Instance, starts its call, then copies the whole struct
// into a malloc'd block that GetFrame reads through fi->user_data and FreeFilter ends and frees.
struct Instance {
    // Holds the parsed settings and the frame filter that GetFrame hands each frame to; StartCall
    // opens it in Create and EndCall closes it in FreeFilter.
    qv::scripting::Call call;
    // Chosen once in Create from the clip's format; it selects which of GetFrame's three branches
    // runs for every frame.
    Layout layout;
    // Bits per component as avs_bits_per_component reports them: 8 or 16 for RGB, anything from 8
    // to 16 for YUV444.
    int bits;
    // Stays 0 unless the layout is kPackedRgb.
    int packedChannels;  // packed R'G'B': 3 (BGR) or 4 (BGRA)
};

// Fetches frame n from the child and filters its whole picture in place, by the layout chosen in
// Create; returns null with fi->error set when the filter reports failure.
AVS_VideoFrame* AVSC_CC GetFrame(AVS_FilterInfo* fi, int n) {
    const auto* d = static_cast<const Instance*>(fi->user_data);
    const qv::scripting::Settings& settings = d->call.settings;
    AVS_VideoFrame* frame = avs_get_frame(fi->child, n);
    // When the settings change no pixel, the child's frame goes out as it is, so no writable copy
    // is made.
    if (!frame || !qv::ChangesPixels(settings)) return frame;
    // Has to come before avs_get_write_ptr_p, which needs a writable frame.
    avs_make_writable(fi->env, &frame);  // a copy if the frame is shared
    const int width = fi->vi.width, height = fi->vi.height;
    // The planes of ids in place, the whole picture.
    const auto whole = [&](auto& f, const int (&ids)[3]) {
        // ids[p] fills slot p of the frame, so the order the caller passes (Y, U, V or R, G, B)
        // decides which plane the filter takes as which.
        for (int p = 0; p < 3; ++p) {
            f.out[p] = avs_get_write_ptr_p(frame, ids[p]);
            f.in[p] = f.out[p];
            f.inStride[p] = f.outStride[p] = avs_get_pitch_p(frame, ids[p]);
        }
        f.region = {0, 0, width, height};
        f.picture = {width, height};
    };
    bool done;
    switch (d->layout) {
    case Layout::kYcbcr: {
        // Limited range unless the frame says full (_ColorRange 0).
        int error = 0;
        // A frame without _ColorRange sets error, which also falls to limited; only a read that
        // succeeds with the value 0 gives full.
        const int64_t range =
            avs_prop_get_int(fi->env, avs_get_frame_props_ro(fi->env, frame), "_ColorRange", 0, &error);
        qv::PlaneFrame f{};
        f.format = {d->bits, !error && range == 0 ? qv::Range::kFull : qv::Range::kLimited};
        whole(f, {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V});
        done = d->call.frames->FilterPlanes(settings, f);
        break;
    }
    case Layout::kPlanarRgb: {
        qv::RgbPlaneFrame f{};
        // The R'G'B' paths take the matrix from the settings; the YCbCr path has no use for it.
        f.format = {d->bits, settings.matrix};
        whole(f, {AVS_PLANAR_R, AVS_PLANAR_G, AVS_PLANAR_B});  // alpha, if any, left alone
        done = d->call.frames->FilterRgbPlanes(settings, f);
        break;
    }
    case Layout::kPackedRgb: {
        // Rows bottom-up, samples B, G, R(, A); alpha left alone.
        uint8_t* data = avs_get_write_ptr_p(frame, AVS_DEFAULT_PLANE);
        const ptrdiff_t pitch = avs_get_pitch_p(frame, AVS_DEFAULT_PLANE);
        // AviSynth keeps packed RGB upside down, so the last row in memory is the picture's top;
        // with the stride -pitch, picture row r lies at top - r * pitch, e.g. row 1 at (height -
        // 2) * pitch.
        uint8_t* top = data + (height - 1) * pitch;
        // The offsets 2, 1, 0 follow the samples' B, G, R order; kNone with softness 0 means no
        // key is applied, so alpha is not touched.
        const qv::RgbFrame f{{d->bits, d->packedChannels, 2, 1, 0, -1, settings.matrix},
                             top,
                             -pitch,
                             top,
                             -pitch,
                             {0, 0, width, height},
                             {width, height},
                             qv::AlphaKey::kNone,
                             0};
        done = d->call.frames->FilterRgb(settings, f);
        break;
    }
    // Any other layout counts as a failure.
    default:
        done = false;
    }
    // Only a false from the filter gets here: the writable frame is released and fi->error carries
    // the text instead.
    if (!done) {
        avs_release_video_frame(frame);
        fi->error = "QvGray: not enough memory for the frame";
        return nullptr;
    }
    return frame;
}

// user_data is null until Create has finished, so the call is ended only when it was started; free
// accepts a null pointer.
void AVSC_CC FreeFilter(AVS_FilterInfo* fi) {
    auto* d = static_cast<Instance*>(fi->user_data);
    if (d) qv::scripting::EndCall(d->call);
    std::free(d);
}

// Frames may be filtered on several threads at once.
int AVSC_CC SetCacheHints(AVS_FilterInfo*, int cachehints, int) {
    // Only the MT-mode query is answered; every other hint gets 0.
    return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

// Builds the filter: the clip is args[0] and parameter row r is args[1 + r]; the format is
// checked, then the arguments become settings, and only then is the Instance stored and the
// callbacks installed.
AVS_Value AVSC_CC Create(AVS_ScriptEnvironment* env, AVS_Value args, void*) {
    char message[256];
    // avs_save_string keeps the text in the environment, so the error outlives this local buffer;
    // snprintf cuts it to 255 characters.
    const auto refuse = [&](const char* why) {
        std::snprintf(message, sizeof message, "%s: %s", kFunction, why);
        return avs_new_value_error(avs_save_string(env, message, -1));
    };
    AVS_FilterInfo* fi = nullptr;
    // The final 1 makes the filter keep the child clip, which GetFrame reads frames from.
    AVS_Clip* clip = avs_new_c_filter(env, &fi, avs_array_elt(args, 0), 1);
    const AVS_VideoInfo& vi = fi->vi;
    const int bits = avs_bits_per_component(&vi);
    // Starts as YCbCr with no packed channels; the branches below override what differs.
    Instance instance{{}, Layout::kYcbcr, bits, 0};
    bool supported = false;
    // Planar formats are tested first, so they take the planar branch even though avs_is_rgb could
    // also accept them.
    if (avs_is_planar_rgb(&vi) || avs_is_planar_rgba(&vi)) {
        instance.layout = Layout::kPlanarRgb;
        supported = bits == 8 || bits == 16;
    } else if (avs_is_rgb(&vi)) {
        instance.layout = Layout::kPackedRgb;
        // RGB32 and RGB64 carry alpha (4 samples a pixel); RGB24 and RGB48 have 3.
        instance.packedChannels = avs_is_rgb32(&vi) || avs_is_rgb64(&vi) ? 4 : 3;
        supported = bits == 8 || bits == 16;
    } else if (avs_is_444(&vi)) {
        // Any depth from 8 to 16, e.g. 10 or 12 bits, passes here; the layout keeps its kYcbcr
        // default.
        supported = bits >= 8 && bits <= 16;
    }
    // Everything else, e.g. 4:2:0, 4:2:2, 10-bit RGB or 32-bit float, is refused, and the clip
    // made above is released first.
    if (!avs_has_video(&vi) || !supported) {
        avs_release_clip(clip);
        return refuse("only YUV444 at 8 to 16 bits and RGB at 8 or 16 bits (RGB24, RGB32, RGB48, RGB64, "
                      "planar RGB) are supported");
    }

    qv::scripting::Arguments arguments;
    // Row order here matches the order of kParameterList after the clip; an argument left out
    // keeps given false, so SettingsFrom can use that row's default.
    for (int row = 0; row < kParamCount; ++row) {
        const AVS_Value v = avs_array_elt(args, 1 + row);
        if (!avs_defined(v)) continue;
        arguments.given[row] = true;
        switch (kParameters[row].kind) {
        case ParamKind::kSlider:
            arguments.value[row] = avs_as_int(v);
            break;
        case ParamKind::kCheckBox:
            // Booleans share the integer value array as 0 or 1.
            arguments.value[row] = avs_as_bool(v) ? 1 : 0;
            break;
        case ParamKind::kOption: {
            char why[160];
            // MatrixArgument stores the parsed option in arguments itself and writes the reason
            // into why when the string is refused.
            if (!qv::scripting::MatrixArgument(row, avs_as_string(v), arguments, why, sizeof why)) {
                avs_release_clip(clip);
                return refuse(why);
            }
            break;
        }
        }
    }
    qv::scripting::Settings settings;
    char why[160];
    // Turns the given values into Settings, or fills why and fails; the clip is released on every
    // refusal path.
    if (!qv::scripting::SettingsFrom(arguments, settings, why, sizeof why)) {
        avs_release_clip(clip);
        return refuse(why);
    }
    // On any failure below, free takes a null d as well, and the clip is released before the error
    // is returned.
    auto* d = static_cast<Instance*>(std::malloc(sizeof(Instance)));
    // The call is started on the local instance before the copy, so a failure leaves nothing in
    // fi->user_data for FreeFilter.
    if (!d || !qv::scripting::StartCall(instance.call, settings)) {
        std::free(d);
        avs_release_clip(clip);
        return refuse("not enough memory");
    }
    *d = instance;
    fi->user_data = d;
    fi->get_frame = GetFrame;
    fi->free_filter = FreeFilter;
    fi->set_cache_hints = SetCacheHints;
    AVS_Value result;
    // The result takes its own reference to the clip, so releasing the local one after it leaves
    // the returned clip alive.
    avs_set_to_clip(&result, clip);
    avs_release_clip(clip);
    return result;
}

}  // namespace

#if defined(_WIN32)
// The entry point must be exported under its C name for AviSynth to find it.
#define QV_AVS_EXPORT extern "C" __declspec(dllexport)
#else
#define QV_AVS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Registers QvGray with its parameter string and Create; the returned text is the plug-in's
// description.
QV_AVS_EXPORT const char* AVSC_CC avisynth_c_plugin_init(AVS_ScriptEnvironment* env) {
    avs_add_function(env, kFunction, kParameterList.s, Create, nullptr);
    return "qv-gray: gray extraction";
}
